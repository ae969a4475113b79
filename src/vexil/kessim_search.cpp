// The store's keyword memory search.
#include <algorithm>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/file_cache.h"
#include "common/numbers.h"
#include "common/text.h"
#include "vexil/kessim.h"
#include "vexil/kessim_internal.h"

namespace vexil {

using common::Json;

// Ranks an agent's memories against the words of a query, and prepares the lower-cased fields that
// the scoring reads. search_memory reduces the query to its useful words, scores the terms kept
// with the agent's cached records, then filters, sorts and copies the best. AgentRecords makes
// those terms on first request and extends or drops them as the list changes, so that terms and
// records match by position. Query words are looked up in this set after lower-casing, so its
// entries must be lower case.
const std::unordered_set<std::string_view> LocalKessim::STOPWORDS = {
    "a",       "an",    "the",    "is",       "are",        "was",   "were",    "be",
    "been",    "being", "have",   "has",      "had",        "do",    "does",    "did",
    "will",    "would", "could",  "should",   "may",        "might", "must",    "shall",
    "can",     "need",  "dare",   "to",       "of",         "in",    "for",     "on",
    "with",    "at",    "by",     "from",     "as",         "into",  "through", "during",
    "before",  "after", "above",  "below",    "between",    "under", "again",   "further",
    "then",    "once",  "here",   "there",    "when",       "where", "why",     "how",
    "all",     "each",  "few",    "more",     "most",       "other", "some",    "such",
    "no",      "nor",   "not",    "only",     "own",        "same",  "so",      "than",
    "too",     "very",  "just",   "and",      "but",        "if",    "or",      "because",
    "until",   "while", "about",  "against",  "up",         "down",  "out",     "off",
    "over",    "any",   "both",   "this",     "that",       "these", "those",   "am",
    "i",       "me",    "my",     "myself",   "we",         "our",   "ours",    "ourselves",
    "you",     "your",  "yours",  "yourself", "yourselves", "he",    "him",     "his",
    "himself", "she",   "her",    "hers",     "herself",    "it",    "its",     "itself",
    "they",    "them",  "their",  "theirs",   "themselves", "what",  "which",   "who",
    "whom",    "doing", "having", "loves",    "like",       "likes", "user",    "agent",
};

namespace kessim_internal {

namespace {

// The field as text, "" when missing or null.
std::string optional_text(const Json& memory, std::string_view key) {
  auto found = memory.find(key);
  if (found == memory.end() || found->is_null()) return {};
  if (!found->is_string()) {
    throw common::TypeError("memory field \"" + std::string(key) + "\" must be a text");
  }
  return found->get<std::string>();
}

// Missing or null gives an empty list, while a single item that is not text refuses the whole
// field.
std::vector<std::string> optional_texts(const Json& memory, std::string_view key) {
  std::vector<std::string> texts;
  auto found = memory.find(key);
  if (found == memory.end() || found->is_null()) return texts;
  if (!found->is_array()) {
    throw common::TypeError("memory field \"" + std::string(key) + "\" must be a list of texts");
  }
  for (const Json& item : *found) {
    if (!item.is_string()) {
      throw common::TypeError("memory field \"" + std::string(key) + "\" must be a list of texts");
    }
    texts.push_back(common::lower(item.get_ref<const std::string&>()));
  }
  return texts;
}

}  // namespace

MemoryTerms search_fields(const Json& memory) {
  if (!memory.is_object()) throw common::TypeError("a memory must be a map");
  MemoryTerms fields;
  std::string text = optional_text(memory, "lossless_restatement");
  // An empty restatement falls through to the content, the same choice add_memory makes for the
  // text it stages.
  if (text.empty()) text = optional_text(memory, "content");
  fields.text = common::lower(text);
  fields.keywords = optional_texts(memory, "keywords");
  fields.topic = common::lower(optional_text(memory, "topic"));
  fields.persons = optional_texts(memory, "persons");
  auto importance = memory.find("importance");
  // When absent or null, the field keeps the default of MemoryTerms. Whole numbers are accepted
  // and converted, 3 to 3.0, but the text "3" is refused.
  if (importance != memory.end() && !importance->is_null()) {
    if (!importance->is_number()) {
      throw common::TypeError("memory field \"importance\" must be a number");
    }
    fields.importance = importance->get<double>();
  }
  return fields;
}

std::shared_ptr<const MemoryListTerms> AgentRecords::search_terms() const {
  return terms(search_terms_, search_fields);
}

std::shared_ptr<const MemoryListTerms> AgentRecords::vector_search_terms() const {
  return terms(vector_search_terms_, keyword_terms);
}

// The reference names one of the two mutable members, so a const call can fill it. The mutex keeps
// two searches from building the same terms at once, and the returned pointer keeps them alive if
// erase resets the member later.
std::shared_ptr<const MemoryListTerms> AgentRecords::terms(
    std::shared_ptr<const MemoryListTerms>& made, MemoryListTerms::Rule rule) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!made) made = std::make_shared<const MemoryListTerms>(list.value(), rule);
  return made;
}

void AgentRecords::push_back(Json record) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::shared_ptr<const MemoryListTerms>* made : {&search_terms_, &vector_search_terms_}) {
    // Terms not asked for yet stay unmade; the first request builds them from the full list, this
    // record included.
    if (!*made) continue;
    // The member's own reference is moved in, not copied, so it does not count as one more holder
    // beside the searches that may still be reading these terms.
    std::shared_ptr<MemoryListTerms> extended = common::FileCache::exclusive(std::move(*made));
    extended->push_back(record);
    *made = std::move(extended);
  }
  // Moved last, since the loop above still reads the record for up to two sets of terms.
  list.push_back(std::move(record));
}

void AgentRecords::erase(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  list.erase(i);
  // Records after the removed one shift down by one place, so the old terms would be paired with
  // the wrong records.
  search_terms_.reset();
  vector_search_terms_.reset();
}

}  // namespace kessim_internal

namespace {

// "What does Tom like" keeps just "tom". "What about them" consists of stopwords alone, so the
// second pass keeps all three words instead of searching for nothing. "Is it" has no word longer
// than two characters and yields an empty list.
std::vector<std::string> query_words_of(std::string_view query) {
  const std::vector<std::string> words = common::split_whitespace(common::lower(query));
  std::vector<std::string> kept;
  for (const std::string& word : words) {
    // Length is in code points: "né" takes three bytes in UTF-8 but counts as two and is dropped.
    if (common::code_point_length(word) > 2 && !LocalKessim::STOPWORDS.contains(word)) {
      kept.push_back(word);
    }
  }
  if (!kept.empty()) return kept;
  for (const std::string& word : words) {
    if (common::code_point_length(word) > 2) kept.push_back(word);
  }
  return kept;
}

}  // namespace

Json LocalKessim::search_memory(std::string_view agent_id, std::string_view query,
                                std::int64_t top_k, std::optional<std::string_view> memory_type) {
  const KeywordQuery keywords(query_words_of(query));
  // Must outlive the hits, which point into its list.
  const auto cached = records(agent_id, "memories");
  const Json& memories = cached->list.value();
  const auto all_terms = cached->search_terms();
  // Scores cover the whole list, before the type filter, so index i means the same record in both.
  const KeywordQuery::ListScores scores = keywords.score_list(*all_terms);

  // Only the records that make the cut are copied.
  struct Hit {
    double score;
    std::int64_t matched;
    const Json* record;
  };
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const Json& memory = memories[i];
    if (memory_type && !memory_type->empty() &&
        kessim_internal::text_or_empty(memory, "memory_type") != *memory_type) {
      continue;
    }
    const KeywordScore score = scores[i];
    // Both conditions must hold: a score above the threshold without a matched word is not a hit.
    // The unrounded score is tested, so 0.3004 passes and is then reported as 0.3.
    if (score.score > 0.3 && score.matched > 0) {
      hits.push_back({common::py_round(score.score, 3), score.matched, &memory});
    }
  }
  // Sorts by the rounded score: 0.5121 and 0.5124 both count as 0.512 and keep their stored order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.score > b.score; });
  Json results = Json::array();
  for (const Hit& hit : hits) {
    // Compared as signed numbers, so a top_k of 0 or less stops at once with an empty result.
    if (static_cast<std::int64_t>(results.size()) >= top_k) break;
    // The cached list is shared with other readers, so the score fields go into a copy.
    Json record = *hit.record;
    record["score"] = hit.score;
    record["matched_words"] = hit.matched;
    // Taken from the reduced query, so stopwords dropped earlier are not counted.
    record["total_query_words"] = keywords.words().size();
    results.push_back(std::move(record));
  }
  return results;
}

}  // namespace vexil
