/*
 * Keeps a table of embedding vectors per agent in that agent's vectors.json and ranks lists of
 * memories that the caller passes in. Reads work on a shared snapshot without the write lock;
 * edits hold the agent's lock from fetching the table until it is saved, and save_table takes that
 * lock again inside. Semantic search compares the query's vector with the stored ones and can
 * embed and save what is missing. Keyword search scores words through KeywordQuery, either memory
 * by memory or from a prepared MemoryListTerms. Hybrid search runs both, scales each to its best
 * score and merges the hits by id.
 */
#include "vexil/silvane.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/agent_id.h"
#include "common/errors.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/text.h"

namespace vexil {

namespace {

using common::Json;

// Called before a list's size or emptiness is looked at, so a map or a text in its place is
// refused with its name and kind instead of being treated as a collection.
void require_list(const Json& value, const char* name) {
  if (!value.is_array()) {
    throw common::TypeError(std::string(name) + " must be a list, not " + value.type_name());
  }
}

// Hands the same reference back, so the check can stand inside the expression that uses the
// memory.
const Json& require_map(const Json& memory) {
  if (!memory.is_object()) {
    throw common::TypeError(std::string("a memory must be a map, not ") + memory.type_name());
  }
  return memory;
}

// The memory's id when it names a vector: nothing for an absent, null or empty id. The
// view points into the record.
std::optional<std::string_view> memory_id(const Json& memory) {
  // The truthiness test comes first, so 0 and false also count as no id. Another value that is not
  // text, such as 7, throws.
  auto found = memory.find("id");
  if (found == memory.end() || !common::truthy(*found)) return std::nullopt;
  if (!found->is_string()) {
    throw common::TypeError(std::string("a memory id must be text, not ") + found->type_name());
  }
  return std::string_view(found->get_ref<const std::string&>());
}

// An absent key gives an empty text, but a key that is present must hold one: a stored null
// throws.
std::string text_field(const Json& memory, const char* key) {
  auto found = memory.find(key);
  if (found == memory.end()) return "";
  if (!found->is_string()) {
    throw common::TypeError(std::string("memory field \"") + key + "\" must be text, not " +
                            found->type_name());
  }
  return found->get<std::string>();
}

// The text a memory is embedded and searched by: its lossless restatement, else its
// content.
std::string memory_text(const Json& memory) {
  // A null or empty restatement falls through to the content. One that holds something other than
  // text, such as 5, is not skipped: text_field throws for it.
  auto restatement = memory.find("lossless_restatement");
  if (restatement != memory.end() && common::truthy(*restatement)) {
    return text_field(memory, "lossless_restatement");
  }
  return text_field(memory, "content");
}

// Returns the texts lower-cased, since they are matched against a lower-cased query. An absent key
// gives an empty list; a lone text in place of a list throws.
std::vector<std::string> text_list_field(const Json& memory, const char* key) {
  std::vector<std::string> texts;
  auto found = memory.find(key);
  if (found == memory.end()) return texts;
  if (!found->is_array()) {
    throw common::TypeError(std::string("memory field \"") + key + "\" must be a list");
  }
  for (const Json& item : *found) {
    if (!item.is_string()) {
      throw common::TypeError(std::string("memory field \"") + key + "\" must hold texts");
    }
    texts.push_back(common::lower(item.get<std::string>()));
  }
  return texts;
}

// A memory without an importance counts as 0.5, which becomes a factor of 1.5 in
// KeywordQuery::total. Booleans are handled before the number test because JSON does not class
// them as numbers: true is 1 and false is 0.
double importance_of(const Json& memory) {
  auto found = memory.find("importance");
  if (found == memory.end()) return 0.5;
  if (found->is_boolean()) return found->get<bool>() ? 1.0 : 0.0;
  if (!found->is_number()) {
    throw common::TypeError(std::string("memory field \"importance\" must be a number, not ") +
                            found->type_name());
  }
  return found->get<double>();
}

// At most `top_k` of `count`, 0 for a negative `top_k`.
std::size_t clamp_count(std::int64_t top_k, std::size_t count) {
  if (top_k <= 0) return 0;
  // The cast to unsigned is sound because zero and negatives have already returned. A top_k of 10
  // with 4 items gives 4.
  return static_cast<std::uint64_t>(top_k) < count ? static_cast<std::size_t>(top_k) : count;
}

// A score with the index of what was scored: an index into the caller's memories in the two basic
// searches, but into the list of merged hits in hybrid_search.
struct Scored {
  double score;
  std::size_t position;
};

// Keeps the best `top_k` of the (score, position) pairs, which come in position order
// and score no NaN, best first, equal scores in position order. The positions make the
// order total, so sorting only the best gives the head of a stable sort of all.
void keep_best(std::vector<Scored>& scored, std::int64_t top_k) {
  const std::size_t kept = clamp_count(top_k, scored.size());
  // Scores 0.9, 0.7, 0.9 at positions 0, 1, 2 with a top_k of 2 leave positions 0 and 2, in that
  // order. The rest ends up in no particular order and is cut off by the resize.
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept),
                    scored.end(), [](const Scored& a, const Scored& b) {
                      return a.score > b.score || (a.score == b.score && a.position < b.position);
                    });
  scored.resize(kept);
}

// A copy of each scored memory, in order, with its score under `score_key`.
Json scored_hits(const std::vector<Scored>& scored, const Json& memories, const char* score_key) {
  Json hits = Json::array();
  for (const Scored& s : scored) {
    // The copy leaves the caller's memories unchanged. A value already stored under score_key is
    // overwritten in the copy.
    Json hit = memories[s.position];
    hit[score_key] = s.score;
    hits.push_back(std::move(hit));
  }
  return hits;
}

// Words that say little about a memory and are dropped from a query. They must be lower case,
// because keyword_search looks up pieces of a lower-cased query. The set is built on the first
// call and shared afterwards.
const std::unordered_set<std::string>& keyword_stop_words() {
  static const std::unordered_set<std::string> words = {
      "a",       "an",      "the",    "is",     "are",     "was",   "were", "be",    "been",
      "being",   "have",    "has",    "had",    "do",      "does",  "did",  "will",  "would",
      "could",   "should",  "may",    "might",  "must",    "shall", "can",  "need",  "to",
      "of",      "in",      "for",    "on",     "with",    "at",    "by",   "from",  "as",
      "into",    "through", "during", "before", "after",   "and",   "but",  "if",    "or",
      "because", "until",   "while",  "about",  "against", "up",    "down", "out",   "off",
      "over",    "under",   "i",      "me",     "my",      "we",    "our",  "you",   "your",
      "he",      "him",     "his",    "she",    "her",     "it",    "its",  "they",  "them",
      "their",   "what",    "which",  "who",    "whom",    "this",  "that", "these", "those",
      "am",      "how",     "when",   "where",  "why",     "all",   "each", "few",   "more",
      "most",    "other",   "some",   "such",   "no",      "nor",   "not",  "only",  "own",
      "same",    "so",      "than",   "too",    "very",    "just",  "user", "agent", "memory",
      "loves",   "like",    "likes"};
  return words;
}

// Reads a score back from a hit; an absent or non-numeric one counts as 0 instead of throwing.
double score_of(const Json& hit, const char* key) {
  auto found = hit.find(key);
  if (found == hit.end() || !found->is_number()) return 0.0;
  return found->get<double>();
}

}  // namespace

// Lower-cases everything a query is matched against, so that plain substring tests ignore case.
// The first field of a wrong kind throws, and no partly filled terms are returned.
MemoryTerms keyword_terms(const Json& memory) {
  require_map(memory);
  MemoryTerms terms;
  terms.text = common::lower(memory_text(memory));
  terms.keywords = text_list_field(memory, "keywords");
  terms.topic = common::lower(text_field(memory, "topic"));
  terms.persons = text_list_field(memory, "persons");
  terms.importance = importance_of(memory);
  return terms;
}

// Prepares the terms of a whole list so that several queries can share them. Record i belongs to
// memories[i], and the index structures refer to records by that number.
MemoryListTerms::MemoryListTerms(const Json& memories, Rule rule) : rule_(rule) {
  require_list(memories, "memories");
  terms_.reserve(memories.size());
  errors_.reserve(memories.size());
  for (const Json& memory : memories) push_back(memory);
}

// Raises the error met while reading record i, at the moment the record is used. One unreadable
// memory therefore does not stop the list from being built. The index is not checked and must be
// below size().
const MemoryTerms& MemoryListTerms::of(std::size_t i) const {
  if (errors_[i]) std::rethrow_exception(errors_[i]);
  return terms_[i];
}

// Adds one record to every structure under the same number. Only common::Error is kept for later;
// another exception leaves before anything has been changed.
void MemoryListTerms::push_back(const Json& memory) {
  // Stays empty when the rule throws. The empty text is still added to text_words_, which keeps
  // its numbering in step with terms_ and errors_.
  MemoryTerms terms;
  std::exception_ptr error;
  try {
    terms = rule_(memory);
  } catch (const common::Error&) {
    error = std::current_exception();
  }
  // The number this record is about to get, read before terms_ grows.
  const std::size_t record = terms_.size();
  // Files the record once per key. Records arrive in rising order, so looking at the last entry is
  // enough: with the keyword "ai" twice in record 4, the second call finds 4 at the end and adds
  // nothing.
  auto file = [record](std::vector<std::size_t>& holding) {
    if (holding.empty() || holding.back() != record) holding.push_back(record);
  };
  // A record whose terms could not be read is filed nowhere: its score is its error.
  text_words_.push_back(terms.text);
  if (!error) {
    for (const std::string& keyword : terms.keywords) file(keyword_records_[keyword]);
    file(topic_records_[terms.topic]);
    for (const std::string& person : terms.persons) file(person_records_[person]);
  }
  // Moved last, because the loops above still read the keywords, topic and persons.
  terms_.push_back(std::move(terms));
  errors_.push_back(std::move(error));
}

KeywordQuery::KeywordQuery(std::vector<std::string> words) : words_(std::move(words)) {
  for (const std::string& word : words_) {
    // Longer words weigh more when found in the text. "python" has 6 code points and gets 0.3 +
    // 0.30 = 0.6; a word of 3 gets 0.45. Computed once here, as it does not depend on the memory.
    text_weights_.push_back(0.3 + 0.05 * static_cast<double>(common::code_point_length(word)));
  }
  // A phrase needs two words or more; for a single word it would repeat the text match. An empty
  // phrase_ means there is none.
  if (words_.size() >= 2) phrase_ = common::join(words_, " ");
}

// Scores a single memory without an index. It must set the same bits as ListScores does, since
// both hand them to total and are expected to give the same score.
KeywordScore KeywordQuery::score(const MemoryTerms& terms) const {
  std::vector<std::uint8_t> matches(words_.size(), 0);
  for (std::size_t w = 0; w < words_.size(); ++w) {
    const std::string& word = words_[w];
    if (common::contains(terms.text, word)) matches[w] |= kInText;
    // Keywords match in both directions: the word "programming" finds the keyword "program", and
    // the word "program" finds "programming". Text, topic and persons are only tested for
    // containing the word.
    if (std::any_of(terms.keywords.begin(), terms.keywords.end(), [&](const std::string& keyword) {
          return common::contains(keyword, word) || common::contains(word, keyword);
        })) {
      matches[w] |= kInKeyword;
    }
    if (common::contains(terms.topic, word)) matches[w] |= kInTopic;
    if (std::any_of(terms.persons.begin(), terms.persons.end(),
                    [&](const std::string& person) { return common::contains(person, word); })) {
      matches[w] |= kInPerson;
    }
  }
  const bool phrase_held = !phrase_.empty() && common::contains(terms.text, phrase_);
  return total(phrase_held, matches.data(), terms.importance);
}

// Turns the match bits into a score. Take the words "python" and "backend", both found in text and
// keywords, importance 0.5 and no phrase: (0.6 + 0.6) + (0.65 + 0.6) = 2.45, times 1.5 for two of
// two words in the text, times 1.5 for importance, gives 5.5125.
KeywordScore KeywordQuery::total(bool phrase_held, const std::uint8_t* matches,
                                 double importance) const {
  KeywordScore result;
  if (phrase_held) result.score += 2.0;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    double word_score = 0.0;
    // Only a match in the text raises matched. Keyword, topic and person matches add to the score
    // but not to the share of words found.
    if (matches[w] & kInText) {
      word_score += text_weights_[w];
      ++result.matched;
    }
    if (matches[w] & kInKeyword) word_score += 0.6;
    if (matches[w] & kInTopic) word_score += 0.4;
    if (matches[w] & kInPerson) word_score += 0.5;
    result.score += word_score;
  }
  // The factor runs from 0.5 when no word is in the text to 1.5 when all are. The test avoids
  // dividing by zero for a query without words.
  if (!words_.empty()) {
    result.score *= 0.5 + static_cast<double>(result.matched) / static_cast<double>(words_.size());
  }
  result.score *= 1 + importance;
  return result;
}

KeywordQuery::ListScores KeywordQuery::score_list(const MemoryListTerms& list) const {
  return ListScores(*this, list);
}

// Works out the matches of all records at once in a flat table with one row per record and one
// byte per word. With three words, the byte for record 2 and word 1 is at 2 * 3 + 1 = 7.
KeywordQuery::ListScores::ListScores(const KeywordQuery& query, const MemoryListTerms& list)
    : query_(query), list_(list), matches_(list.size() * query.words_.size(), 0) {
  const std::size_t stride = query.words_.size();
  for (std::size_t w = 0; w < stride; ++w) {
    const std::string& word = query.words_[w];
    // Combines with OR, so a word found in the text, a keyword and the topic keeps all three bits
    // in one byte.
    auto mark = [&](const std::vector<std::size_t>& records, Match match) {
      for (std::size_t record : records) matches_[record * stride + w] |= match;
    };
    // Uses the word index where it can answer for this word; otherwise each readable text is
    // scanned. The record numbers it returns fit because texts were added in record order.
    if (list.text_words_.can_look_up(word)) {
      mark(list.text_words_.texts_holding(word), kInText);
    } else {
      for (std::size_t record = 0; record < list.size(); ++record) {
        if (!list.errors_[record] && common::contains(list.terms_[record].text, word)) {
          matches_[record * stride + w] |= kInText;
        }
      }
    }
    // Each distinct keyword is compared with the word once, and the outcome is applied to all
    // records that hold it. Topics and persons below work the same way.
    for (const auto& [keyword, records] : list.keyword_records_) {
      if (common::contains(keyword, word) || common::contains(word, keyword)) {
        mark(records, kInKeyword);
      }
    }
    for (const auto& [topic, records] : list.topic_records_) {
      if (common::contains(topic, word)) mark(records, kInTopic);
    }
    for (const auto& [person, records] : list.person_records_) {
      if (common::contains(person, word)) mark(records, kInPerson);
    }
  }
  if (!query.phrase_.empty()) {
    // Only a text that holds every word can hold them all joined.
    phrase_.assign(list.size(), 0);
    for (std::size_t record = 0; record < list.size(); ++record) {
      const std::uint8_t* matches = matches_.data() + record * stride;
      // The bits already set rule out most of the work, so the text is searched for the phrase
      // only where every word was found. A phrase implies at least two words, so the row is not
      // empty.
      if (std::all_of(matches, matches + stride, [](std::uint8_t m) { return m & kInText; }) &&
          common::contains(list.terms_[record].text, query.phrase_)) {
        phrase_[record] = 1;
      }
    }
  }
}

KeywordScore KeywordQuery::ListScores::operator[](std::size_t i) const {
  // Fetched first, so a record whose terms could not be read throws its stored error here instead
  // of getting a score.
  const MemoryTerms& terms = list_.of(i);
  // phrase_ has no entries at all when the query has no phrase, so its emptiness is tested before
  // it is indexed.
  return query_.total(!phrase_.empty() && phrase_[i] != 0,
                      matches_.data() + i * query_.words_.size(), terms.importance);
}

// Works from an absolute root, so a later change of the working directory does not move the store.
// The root directory is created here if it is absent.
LocalSilvane::LocalSilvane(std::string_view root_path,
                           std::shared_ptr<platform::EmbeddingClient> embedding_client,
                           bool auto_embed)
    : root_path_(common::path_absolute(root_path)),
      temp_(root_path_, {"vectors.json"}),
      auto_embed_(auto_embed),
      embedding_client_(std::move(embedding_client)) {
  // Without a client from the caller, one is requested with a cache directory under this store's
  // root.
  if (!embedding_client_) {
    embedding_client_ = platform::get_embedding_client(root_path_ / ".embedding_cache");
  }
  common::create_directories(root_path_);
}

// The id goes through safe_agent_id before it becomes a folder name. The vectors path is built on
// this, so reading, saving, locking and removal all agree on the place.
std::filesystem::path LocalSilvane::_get_agent_path(std::string_view agent_id) const {
  return root_path_ / "agents" / common::safe_agent_id(agent_id);
}

std::filesystem::path LocalSilvane::_get_vectors_path(std::string_view agent_id) const {
  return _get_agent_path(agent_id) / "vectors.json";
}

// The table for reading, fetched without the write lock. A failure to load is printed and becomes
// null, which callers treat as having no vectors. Shared ownership keeps the table alive while the
// caller holds it, and edits go through editable instead.
std::shared_ptr<const platform::VectorTable> LocalSilvane::snapshot(
    std::string_view agent_id) const {
  try {
    return files_.load(_get_vectors_path(agent_id));
  } catch (const std::exception& error) {
    common::print_stderr(std::string("[Silvane] Failed to load vectors: ") + error.what());
    return nullptr;
  }
}

// Returns a copy the caller may change freely; nothing is written until it is passed to
// _save_vectors.
platform::VectorTable LocalSilvane::_load_vectors(std::string_view agent_id) const {
  auto table = snapshot(agent_id);
  return table ? *table : platform::VectorTable();
}

// The returned lock must be kept in a named variable for the whole fetch, change and save. The
// mutex is recursive because save_table locks again while store_added, add_vectors_batch or
// delete_vector already holds the lock.
common::StoreWriteLock<std::recursive_mutex> LocalSilvane::lock_agent_files(
    std::string_view agent_id) {
  try {
    return {common::agent_lock_file(root_path_, agent_id), {_get_agent_path(agent_id)}, mutex_};
  } catch (const common::Error& error) {
    // The lock guards a save, so its failure is reported as that save's.
    common::print_stderr(std::string("[Silvane] Failed to save vectors: ") + error.what());
    throw;
  }
}

void LocalSilvane::_save_vectors(std::string_view agent_id, const platform::VectorTable& vectors) {
  save_table(agent_id, std::make_shared<const platform::VectorTable>(vectors));
}

// The table to change and then hand to save_table. Its callers hold the agent's lock already, so
// no other holder of that lock can save in between. After a failed load the edit starts from an
// empty table.
std::shared_ptr<platform::VectorTable> LocalSilvane::editable(std::string_view agent_id) {
  try {
    return files_.edit(_get_vectors_path(agent_id));
  } catch (const std::exception& error) {
    common::print_stderr(std::string("[Silvane] Failed to load vectors: ") + error.what());
    return std::make_shared<platform::VectorTable>();
  }
}

void LocalSilvane::save_table(std::string_view agent_id,
                              std::shared_ptr<const platform::VectorTable> table) {
  std::filesystem::path path = _get_vectors_path(agent_id);
  common::create_directories(path.parent_path());
  // Taken here as well, for a caller such as _save_vectors that holds no lock yet.
  auto lock = lock_agent_files(agent_id);
  try {
    // A path comes back when the existing file was unreadable and has been set aside; the message
    // tells where it went.
    if (auto aside = files_.save(temp_, path, std::move(table))) {
      common::print_stderr("[Silvane] Kept unreadable vectors file as " + aside->string());
    }
  } catch (const std::exception& error) {
    common::print_stderr(std::string("[Silvane] Failed to save vectors: ") + error.what());
    throw;
  }
}

// Merges new vectors into the table fetched under the lock, not into the snapshot a search has
// been using. What others saved since that snapshot is kept that way. An id that is already
// present gets the new vector.
void LocalSilvane::store_added(std::string_view agent_id, const platform::VectorTable& added) {
  auto lock = lock_agent_files(agent_id);
  std::shared_ptr<platform::VectorTable> table = editable(agent_id);
  for (std::size_t i = 0; i < added.size(); ++i) table->set(added.id(i), added.vector(i));
  save_table(agent_id, std::move(table));
}

namespace {

// An empty vector is "no vector" to every caller; storing one would make the memory
// incomparable with every query.
platform::Vector embed_text(platform::EmbeddingClient& client, std::string_view text) {
  platform::Vector vector = client.embed(text);
  if (vector.empty()) throw common::ValueError("the embedding client returned an empty vector");
  return vector;
}

// A stored vector of another length (left by another embedding client) can never be
// compared with this client's vectors, so it counts as missing.
bool comparable(std::span<const double> stored, const platform::EmbeddingClient& client) {
  return stored.size() == static_cast<std::size_t>(client.dimension());
}

// stored_size is the length before replacement, so a caller that overwrites the vector has to read
// it first.
void report_re_embedded(std::string_view id, std::size_t stored_size,
                        const platform::EmbeddingClient& client) {
  common::print_stderr("[Silvane] Re-embedded " + std::string(id) + ": stored vector has " +
                       std::to_string(stored_size) + " values, client dimension " +
                       std::to_string(client.dimension()));
}

}  // namespace

std::optional<platform::Vector> LocalSilvane::add_vector(std::string_view agent_id,
                                                         std::string_view entry_id,
                                                         std::string_view text) {
  // The text is embedded before store_added takes the lock, so other writers do not wait for the
  // embedding. A failure to embed or to save is printed and gives an empty result; it does not
  // throw.
  try {
    platform::Vector vector = embed_text(*embedding_client_, text);
    platform::VectorTable added;
    added.set(entry_id, vector);
    store_added(agent_id, added);
    return vector;
  } catch (const std::exception& error) {
    common::print_stderr(std::string("[Silvane] Failed to add vector: ") + error.what());
    return std::nullopt;
  }
}

// Embeds the entries that have an id and a text but no usable vector, and returns how many were
// embedded. Of five entries, one without an id and two already stored, the result is 2 if both
// others succeed.
int LocalSilvane::add_vectors_batch(std::string_view agent_id, const Json& entries) {
  require_list(entries, "entries");
  if (entries.empty()) return 0;
  // Held across the whole batch, embedding included, so the table that is saved is still based on
  // the latest one. An id repeated in the batch is found in the table the second time and skipped.
  auto lock = lock_agent_files(agent_id);
  std::shared_ptr<platform::VectorTable> table = editable(agent_id);
  int count = 0;
  for (const Json& entry : entries) {
    // The checks sit outside the try block below: an entry that is not a map, or an id that is not
    // text, throws out of the whole call before the table is saved.
    std::optional<std::string_view> id = memory_id(require_map(entry));
    if (!id) continue;
    const std::optional<std::size_t> stored = table->find(*id);
    if (stored && comparable(table->vector(*stored), *embedding_client_)) continue;
    std::string text = memory_text(entry);
    if (text.empty()) continue;
    // A failed embedding costs only this entry. It is not counted, and the loop goes on with the
    // next one.
    try {
      // Read before set replaces the vector, as the report needs the old length.
      const std::size_t stored_size = stored ? table->vector(*stored).size() : 0;
      table->set(*id, embed_text(*embedding_client_, text));
      if (stored) report_re_embedded(*id, stored_size, *embedding_client_);
      ++count;
    } catch (const std::exception& error) {
      // Standard error, not standard output: the host may speak its protocol there.
      common::print_stderr("[Silvane] Failed to embed " + std::string(*id) + ": " + error.what());
    }
  }
  // When nothing was embedded, the file is not written.
  if (count > 0) {
    save_table(agent_id, std::move(table));
    common::print_stderr("[Silvane] Added " + std::to_string(count) + " vectors for " +
                         std::string(agent_id));
  }
  return count;
}

std::optional<platform::Vector> LocalSilvane::get_vector(std::string_view agent_id,
                                                         std::string_view entry_id) const {
  auto table = snapshot(agent_id);
  if (!table) return std::nullopt;
  std::optional<std::size_t> position = table->find(entry_id);
  if (!position) return std::nullopt;
  std::span<const double> values = table->vector(*position);
  // Copied, because the span points into the table and the snapshot is released on return.
  return platform::Vector(values.begin(), values.end());
}

bool LocalSilvane::delete_vector(std::string_view agent_id, std::string_view entry_id) {
  // Looked up first, without the lock: deleting what is not there writes nothing, not
  // even a lock file.
  {
    auto table = snapshot(agent_id);
    if (!table || !table->contains(entry_id)) return false;
  }
  auto lock = lock_agent_files(agent_id);
  // Fetched again, since the snapshot above was taken without the lock and may be out of date.
  std::shared_ptr<platform::VectorTable> table = editable(agent_id);
  if (!table->erase(entry_id)) return false;  // another writer removed it meanwhile
  save_table(agent_id, std::move(table));
  return true;
}

void LocalSilvane::clear_vectors(std::string_view agent_id) {
  {
    // The file is removed under the lock, so it does not vanish between another writer's fetch and
    // save. The inner block releases the lock before the message is printed.
    auto lock = lock_agent_files(agent_id);
    files_.remove(_get_vectors_path(agent_id));
  }
  common::print_stderr("[Silvane] Cleared vectors for " + std::string(agent_id));
}

Json LocalSilvane::get_stats(std::string_view agent_id) const {
  auto table = snapshot(agent_id);
  Json stats = Json::object();
  stats["agent_id"] = std::string(agent_id);
  // A table that could not be loaded counts as 0 vectors. The dimension and cache size below come
  // from the client, so they do not depend on the agent.
  stats["vector_count"] = table ? table->size() : 0;
  stats["dimension"] = embedding_client_->dimension();
  stats["cache_size"] = embedding_client_->cache_size();
  return stats;
}

// Ranks the memories by cosine similarity to the query. It may also write: with auto_embed_ set,
// memories lacking a comparable vector are embedded and saved. A query that cannot be embedded
// gives an empty list.
Json LocalSilvane::semantic_search(std::string_view agent_id, std::string_view query,
                                   const Json& memories, std::int64_t top_k, double threshold) {
  require_list(memories, "memories");
  // A negative top_k returns before any embedding. A top_k of 0 goes on: missing vectors are still
  // embedded and saved, and keep_best then keeps no hits.
  if (memories.empty() || top_k < 0) return Json::array();
  platform::Vector query_vector;
  try {
    query_vector = embed_text(*embedding_client_, query);
  } catch (const std::exception& error) {
    common::print_stderr(std::string("[Silvane] Failed to embed query: ") + error.what());
    return Json::array();
  }
  // The norm and the non-zero positions depend on the query alone, so they are computed once for
  // all comparisons.
  const double query_norm = platform::euclidean_norm(query_vector);
  const std::vector<std::size_t> query_nonzero = platform::nonzero_positions(query_vector);
  auto table = snapshot(agent_id);
  // Every stored vector's product at once, for a finite query; the others are summed
  // one by one below.
  const std::vector<double> products = table && std::isfinite(query_norm)
                                           ? table->dot_products(query_vector, query_nonzero)
                                           : std::vector<double>();
  platform::VectorTable added;  // embedded during this search, saved once at its end
  auto save_added = [&] {
    if (added.empty()) return;
    try {
      store_added(agent_id, added);
    } catch (const std::exception&) {
      // Reported by _save_vectors; the ranking does not depend on the save.
    }
  };

  std::vector<Scored> scored;
  std::size_t next_stored = 0;  // memories usually come in the order their vectors were stored
  try {
    for (std::size_t position = 0; position < memories.size(); ++position) {
      const Json& memory = require_map(memories[position]);
      std::optional<std::string_view> id = memory_id(memory);
      if (!id) continue;
      double similarity;
      std::optional<std::size_t> stored;
      // Tries the slot after the last one found before searching by id. With a, b, c stored and
      // passed in that order, each is met at slots 0, 1, 2 without a lookup. After a jump, the
      // guess continues behind the slot that was found.
      if (table && next_stored < table->size() && table->id(next_stored) == *id) {
        stored = next_stored;
      } else if (table) {
        stored = table->find(*id);
      }
      if (stored) next_stored = *stored + 1;
      if (stored && comparable(table->vector(*stored), *embedding_client_)) {
        std::span<const double> vector = table->vector(*stored);
        // comparable goes by the dimension the client reports; this goes by the length of the
        // query vector it really returned. Should the two differ, the search throws instead of
        // reading past the shorter one.
        if (vector.size() != query_vector.size()) {
          throw common::ValueError("cannot compare vectors of lengths " +
                                   std::to_string(query_vector.size()) + " and " +
                                   std::to_string(vector.size()));
        }
        // A finite norm means finite components, whose zero products may be skipped.
        const double norm = table->norm(*stored);
        // The ready product is used when both norms are finite. A stored vector with a non-finite
        // norm is summed in full, because zero times infinity is not zero. When the query is not
        // finite there are no ready products, and the sum runs over its non-zero positions.
        const double dot = !std::isfinite(norm) ? platform::dot_product(query_vector, vector)
                           : products.empty()
                               ? platform::sparse_dot_product(query_vector, query_nonzero, vector)
                               : products[*stored];
        similarity = platform::cosine_from_parts(dot, query_norm, norm);
      } else {
        // With auto_embed_ off, a memory without a comparable vector is left out of the result,
        // and so is one without text.
        if (!auto_embed_) continue;
        std::string text = memory_text(memory);
        if (text.empty()) continue;
        platform::Vector vector;
        try {
          vector = embed_text(*embedding_client_, text);
        } catch (const std::exception& error) {
          common::print_stderr(std::string("[Silvane] Failed to add vector: ") + error.what());
          continue;
        }
        // The snapshot is untouched by this search, as new vectors go to added, so the old length
        // can still be read here.
        if (stored) report_re_embedded(*id, table->vector(*stored).size(), *embedding_client_);
        added.set(*id, vector);
        similarity = embedding_client_->cosine_similarity(query_vector, vector);
      }
      // A NaN similarity fails this comparison, which upholds keep_best's condition that no score
      // is NaN.
      if (similarity >= threshold) scored.push_back({similarity, position});
    }
  } catch (...) {
    // An error part-way, such as a memory that is not a map, still saves the vectors embedded so
    // far, so that work need not be repeated. The error then goes on to the caller.
    save_added();
    throw;
  }
  save_added();

  keep_best(scored, top_k);
  return scored_hits(scored, memories, "semantic_score");
}

// Ranks by words alone and touches neither the client nor the vector file. When terms is given, it
// must have been built from these memories in this order; only the length is checked.
Json LocalSilvane::keyword_search(std::string_view query, const Json& memories, std::int64_t top_k,
                                  const MemoryListTerms* terms) const {
  require_list(memories, "memories");
  if (terms && terms->size() != memories.size()) {
    throw common::ValueError("keyword terms of another list of memories");
  }
  std::vector<std::string> pieces = common::split_whitespace(common::lower(query));
  std::vector<std::string> words;
  for (const std::string& piece : pieces) {
    // Drops stop words and pieces shorter than three code points: "the user likes python" leaves
    // just "python".
    if (!keyword_stop_words().contains(piece) && common::code_point_length(piece) >= 3) {
      words.push_back(piece);
    }
  }
  // When that leaves nothing, the stop words are let back in and only the length counts. "what
  // does the user like" is made of stop words alone and so searches for all five.
  if (words.empty()) {
    for (const std::string& piece : pieces) {
      if (common::code_point_length(piece) >= 3) words.push_back(piece);
    }
  }
  if (words.empty() || top_k < 0) return Json::array();

  const KeywordQuery keywords(std::move(words));
  // Filled only when prepared terms were given. Otherwise each memory's terms are worked out in
  // the loop, where an unreadable memory throws just as it does with prepared terms.
  std::optional<KeywordQuery::ListScores> listed;
  if (terms) listed.emplace(keywords.score_list(*terms));
  std::vector<Scored> scored;
  for (std::size_t position = 0; position < memories.size(); ++position) {
    const KeywordScore score =
        listed ? (*listed)[position] : keywords.score(keyword_terms(memories[position]));
    // A word found only among the keywords is not enough: with importance 0.5 it scores 0.6 * 0.5
    // * 1.5 = 0.45, above the limit, but matched is 0 and the memory is left out.
    if (score.score > 0.3 && score.matched > 0) {
      // The limit is tested on the exact score, and the rounded one is ranked. 1.2341 and 1.2344
      // both become 1.234 and so keep their order in the list.
      scored.push_back({common::py_round(score.score, 3), position});
    }
  }

  keep_best(scored, top_k);
  return scored_hits(scored, memories, "keyword_score");
}

Json LocalSilvane::hybrid_search(std::string_view agent_id, std::string_view query,
                                 const Json& memories, std::int64_t top_k, double semantic_weight,
                                 double keyword_weight, double threshold,
                                 const MemoryListTerms* terms) {
  require_list(memories, "memories");
  if (memories.empty() || top_k < 0) return Json::array();
  // min(3 × top_k, number of memories), without overflowing for a huge top_k.
  const std::size_t count = memories.size();
  // With a top_k of 5, 20 memories give 15 candidates and 10 give 10. Taking more than top_k lets
  // a memory that ranks in the middle of both lists overtake one that is high in only one.
  const std::int64_t candidates =
      static_cast<std::uint64_t>(top_k) >= count
          ? static_cast<std::int64_t>(count)
          : std::min<std::int64_t>(3 * top_k, static_cast<std::int64_t>(count));

  // Called with a threshold of 0, because the caller's threshold applies to the weighted sum
  // further down. Both result lists must outlive merged, whose records point into them.
  Json semantic = semantic_search(agent_id, query, memories, candidates, 0.0);
  Json keyword = keyword_search(query, memories, candidates, terms);

  // The best score of a list, used as divisor so that the best hit becomes 1 and the two kinds can
  // be added. Keyword scores 4.0 and 1.0 become 1.0 and 0.25. An empty list or a best of 0 gives
  // 1, which avoids dividing by zero.
  auto scale_of = [](const Json& hits, const char* key) {
    double best = 0.0;
    bool any = false;
    for (const Json& hit : hits) {
      double score = score_of(hit, key);
      if (!any || score > best) best = score;
      any = true;
    }
    return (!any || best == 0.0) ? 1.0 : best;
  };
  // One memory's scaled scores from both searches. A search that did not return it leaves its part
  // at 0.
  struct Merged {
    const Json* entry;
    double semantic = 0.0;
    double keyword = 0.0;
  };
  std::vector<Merged> merged;
  std::unordered_map<std::string, std::size_t> by_id;
  // The key that joins the two lists. A hit without an id has nothing to be joined by and is left
  // out of the hybrid result.
  auto key_of = [](const Json& hit) -> std::optional<std::string> {
    auto found = hit.find("id");
    if (found == hit.end() || !common::truthy(*found)) return std::nullopt;
    return found->is_string() ? found->get<std::string>() : common::dumps(*found);
  };

  const double semantic_scale = scale_of(semantic, "semantic_score");
  for (const Json& hit : semantic) {
    std::optional<std::string> id = key_of(hit);
    if (!id) continue;
    Merged record{&hit, score_of(hit, "semantic_score") / semantic_scale, 0.0};
    // Maps an id to an index in merged, not to an address, because the vector may move its records
    // as it grows.
    auto [found, inserted] = by_id.emplace(*id, merged.size());
    if (inserted) {
      merged.push_back(record);
    } else {
      merged[found->second] = record;
    }
  }
  const double keyword_scale = scale_of(keyword, "keyword_score");
  for (const Json& hit : keyword) {
    std::optional<std::string> id = key_of(hit);
    if (!id) continue;
    double scaled = score_of(hit, "keyword_score") / keyword_scale;
    auto [found, inserted] = by_id.emplace(*id, merged.size());
    if (inserted) {
      merged.push_back(Merged{&hit, 0.0, scaled});
    } else {
      // Found by both searches: only the keyword part is filled in, and the entry and semantic
      // part stay as they are.
      merged[found->second].keyword = scaled;
    }
  }

  Json hits = Json::array();
  std::vector<Scored> scored;
  for (const Merged& record : merged) {
    // With weights 0.7 and 0.3, scaled scores of 1.0 and 0.5 give 0.7 + 0.15 = 0.85.
    double weighted = semantic_weight * record.semantic + keyword_weight * record.keyword;
    // Written as a negated comparison so that a NaN is dropped as well, which keep_best relies on.
    if (!(weighted >= threshold)) continue;
    Json hit = *record.entry;
    hit["hybrid_score"] = common::py_round(weighted, 3);
    // The two parts are stored as scaled, so the best semantic hit shows 1.0 here and not its
    // cosine similarity.
    hit["semantic_score"] = common::py_round(record.semantic, 3);
    hit["keyword_score"] = common::py_round(record.keyword, 3);
    // The position is the index this hit is about to get in hits, so it must be read before the
    // push. Ranking goes by the rounded score.
    scored.push_back({hit["hybrid_score"].get<double>(), hits.size()});
    hits.push_back(std::move(hit));
  }
  keep_best(scored, top_k);
  Json ranked = Json::array();
  // Each position occurs once in scored, so no hit is moved from twice.
  for (const Scored& s : scored) ranked.push_back(std::move(hits[s.position]));
  return ranked;
}

namespace {

// Guards shared_silvane alone; the instance has a lock of its own for its files.
std::mutex silvane_mutex;
std::shared_ptr<LocalSilvane> shared_silvane;

}  // namespace

// Creates the shared store on first use. The root_path counts only for the call that creates it:
// until reset_silvane is called, later calls get the same store whatever path they pass.
std::shared_ptr<LocalSilvane> get_silvane(std::string_view root_path) {
  std::lock_guard<std::mutex> lock(silvane_mutex);
  if (!shared_silvane) shared_silvane = std::make_shared<LocalSilvane>(root_path);
  return shared_silvane;
}

void reset_silvane() {
  std::lock_guard<std::mutex> lock(silvane_mutex);
  // Gives up the shared reference only. Whoever still holds the store can go on using it, and the
  // next get_silvane builds a new one, possibly with another root.
  shared_silvane.reset();
}

}  // namespace vexil
