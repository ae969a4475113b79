/*
 * Turns a free-text query into a ranked list of memory hits. retrieve drives the path:
 * _analyze_query builds one analysis map, and that map sets the search depth, steers the person
 * and date filter and supplies the variant queries of the reflection rounds. Hits pass between the
 * steps as Json lists ranked by "hybrid_score", and the steps work on their own copies. Apart from
 * the store, the one mutable state shared between calls is the process-wide retriever, guarded by
 * a mutex.
 */
#include "vexil/varrick.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"

namespace vexil {

namespace {

using common::Json;

void require(bool ok, const char* argument, const char* kind) {
  if (!ok) throw common::TypeError(std::string(argument) + " must be " + kind);
}

double hybrid_score(const Json& hit) {
  auto found = hit.find("hybrid_score");
  if (found == hit.end()) return 0.0;
  if (!found->is_number()) throw common::TypeError("\"hybrid_score\" must be a number");
  return found->get<double>();
}

void sort_by_hybrid_score(Json& hits) {
  std::vector<std::pair<double, Json>> scored;
  scored.reserve(hits.size());
  // Each score is read once, before the sort, so a score that is not a number throws here.
  // std::move is only a cast: the hit moves when the pair is built, after its score was read. Hits
  // before a bad one are already moved out, so pass a list that the throw discards, as both
  // callers do.
  for (Json& hit : hits) scored.emplace_back(hybrid_score(hit), std::move(hit));
  // Highest score first; equal scores keep the order they came in.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  hits = Json::array();
  for (auto& entry : scored) hits.push_back(std::move(entry.second));
}

// A non-empty text "id" of a hit, or nothing.
std::optional<std::string> usable_id(const Json& hit) {
  auto found = hit.find("id");
  if (found == hit.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// The first `count` hits (all when there are fewer, none for a negative count).
Json first(const Json& hits, std::int64_t count) {
  Json cut = Json::array();
  // The index is compared as a signed number; against an unsigned count, -1 would become huge and
  // let the whole list through.
  for (std::size_t i = 0; i < hits.size() && static_cast<std::int64_t>(i) < count; ++i) {
    cut.push_back(hits[i]);
  }
  return cut;
}

struct TimePattern {
  const char* pattern;
  const char* label;
  int window_days;
};
// Table order decides, since _extract_time_filter stops at the first match: "recently, or today"
// gives "today". Windows count days back from now and end at now, so "last week" means the past
// seven days, not the previous calendar week.
constexpr TimePattern kTimePatterns[] = {
    {R"(\btoday\b)", "today", 0},           {R"(\byesterday\b)", "yesterday", 1},
    {R"(\blast\s+week\b)", "last_week", 7}, {R"(\blast\s+month\b)", "last_month", 30},
    {R"(\bthis\s+week\b)", "this_week", 7}, {R"(\bthis\s+month\b)", "this_month", 30},
    {R"(\brecent(ly)?\b)", "recent", 7},
};

// The calendar date of an ISO text as it stands (its offset is not applied).
std::tuple<int, int, int> date_of(const common::DateTime& time) {
  return {time.year(), time.month(), time.day()};
}

}  // namespace

Varrick::Varrick(std::shared_ptr<LocalSilvane> silvane, std::optional<RetrievalConfig> config)
    : silvane_(silvane ? std::move(silvane) : get_silvane()),
      config_(config.value_or(RetrievalConfig{})) {}

// Entries are lower case, so a token must be lowered before the lookup. Request words such as
// "remember" and "find" are listed too, or they would become keywords.
std::unordered_set<std::string> Varrick::_get_stopwords() {
  return {"a",     "an",      "the",   "is",    "are",   "was",   "were",    "be",       "been",
          "being", "have",    "has",   "had",   "do",    "does",  "did",     "will",     "would",
          "could", "should",  "may",   "might", "must",  "shall", "can",     "need",     "to",
          "of",    "in",      "for",   "on",    "with",  "at",    "by",      "from",     "as",
          "what",  "when",    "where", "why",   "how",   "who",   "which",   "that",     "this",
          "these", "those",   "and",   "but",   "or",    "if",    "because", "until",    "while",
          "about", "against", "i",     "me",    "my",    "we",    "our",     "you",      "your",
          "he",    "him",     "his",   "she",   "her",   "it",    "its",     "they",     "them",
          "their", "am",      "all",   "each",  "few",   "more",  "most",    "other",    "some",
          "such",  "no",      "nor",   "not",   "only",  "own",   "same",    "so",       "than",
          "too",   "very",    "just",  "user",  "agent", "tell",  "know",    "remember", "recall",
          "find",  "search",  "get",   "show"};
}

Json Varrick::_extract_time_filter(std::string_view query) const {
  // Compiled once, on the first call, even when threads race for it. Index i must stay the index
  // of the same entry in kTimePatterns, where label and window are read.
  static const std::vector<common::Regex> patterns = [] {
    std::vector<common::Regex> compiled;
    for (const TimePattern& p : kTimePatterns) {
      compiled.emplace_back(p.pattern, common::Regex::kIgnoreCase);
    }
    return compiled;
  }();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!patterns[i].contains_match(query)) continue;
    common::DateTime now = common::now();
    Json filter = Json::object();
    filter["type"] = kTimePatterns[i].label;
    // Both ends carry the time of day, but _apply_symbolic_filter compares dates only. For "today"
    // start equals end, and the window still covers the whole day.
    filter["start"] = (now - common::Duration::days(kTimePatterns[i].window_days)).isoformat();
    filter["end"] = now.isoformat();
    return filter;
  }
  return nullptr;
}

// Adds capped parts. "Where does Alice live" has 4 words (0.2), the keywords "alice" and "live"
// (0.2), one person (0.2) and a question word (0.1), about 0.7 in all. The word part is full at 6
// words, the keyword part at 2, the person part at 1.
double Varrick::_estimate_complexity(std::string_view query, const Json& keywords,
                                     const Json& persons, const Json& time_filter) const {
  require(keywords.is_array(), "keywords", "a list");
  require(persons.is_array(), "persons", "a list");
  require(time_filter.is_object() || time_filter.is_null(), "time_filter", "a map or null");
  const std::string lowered = common::lower(query);
  double score = 0.0;
  score += std::min(static_cast<double>(common::split_whitespace(query).size()) / 20, 0.3);
  score += std::min(static_cast<double>(keywords.size()) / 10, 0.2);
  if (!persons.empty()) score += std::min(static_cast<double>(persons.size()) / 5, 0.2);
  if (time_filter.is_object() && !time_filter.empty()) score += 0.1;
  for (const char* word : {"what", "when", "where", "why", "how", "who", "which"}) {
    if (common::contains(lowered, word)) {
      score += 0.1;
      break;
    }
  }
  if (common::contains(lowered, " and ") || common::contains(query, ",")) score += 0.1;
  return std::min(score, 1.0);
}

Json Varrick::_analyze_query(std::string_view query) const {
  const std::string lowered = common::lower(query);
  const std::vector<std::string> words = common::split_whitespace(lowered);

  Json persons = Json::array();
  // Persons are sought in the query as typed, since the capital letter is the clue; keywords come
  // from the lowered words. A name can therefore land in both lists.
  for (const std::string& token : common::split_whitespace(query)) {
    std::u32string points = common::to_code_points(token);
    // Code points instead of bytes let a first letter such as "É" be tested whole. The empty check
    // must come before points[0].
    if (points.empty() || !common::is_upper(points[0]) || points.size() < 2) continue;
    if (_get_stopwords().contains(common::lower(token))) continue;
    persons.push_back(token);
  }
  Json time_filter = _extract_time_filter(lowered);
  const std::unordered_set<std::string> stopwords = _get_stopwords();
  Json keywords = Json::array();
  for (const std::string& word : words) {
    if (!stopwords.contains(word) && common::code_point_length(word) >= 3) keywords.push_back(word);
  }

  Json analysis = Json::object();
  analysis["keywords"] = keywords;
  analysis["persons"] = persons;
  analysis["time_filter"] = time_filter;
  analysis["entities"] = Json::array();
  analysis["complexity"] = _estimate_complexity(query, keywords, persons, time_filter);
  analysis["original_query"] = std::string(query);
  return analysis;
}

std::int64_t Varrick::_compute_dynamic_k(const Json& query_analysis, std::int64_t base_k) const {
  double complexity = 0.5;
  if (auto found = query_analysis.find("complexity");
      found != query_analysis.end() && found->is_number()) {
    complexity = found->get<double>();
  }
  // In doubles, then clamped, so neither a huge base_k nor an odd complexity overflows.
  double raw = std::trunc(static_cast<double>(base_k) * (1 + 1.0 * complexity));
  double cap = 3.0 * static_cast<double>(base_k);
  // With base_k 5, complexity 0.7 gives 8 (8.5 truncated), complexity 4 is cut from 25 to 15, and
  // a negative one is lifted to 5. Argument order matters for NaN: min returns raw and max then
  // returns base_k, whereas max with its arguments swapped would return the NaN.
  double depth = std::max(static_cast<double>(base_k), std::min(raw, cap));
  // Casting a double outside the int64 range is undefined; this limit sits just below 2^63, about
  // 9.22e18.
  if (!(depth < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  // Doubles above 2^53 skip integers, so a large base_k can come back slightly smaller; this max
  // restores it.
  return std::max(base_k, static_cast<std::int64_t>(depth));
}

Json Varrick::_apply_symbolic_filter(const Json& results, const Json& query_analysis) const {
  Json hits = results;

  std::vector<std::string> query_persons;
  if (auto found = query_analysis.find("persons"); found != query_analysis.end()) {
    for (const Json& person : *found)
      query_persons.push_back(common::lower(person.get<std::string>()));
  }
  if (!query_persons.empty()) {
    for (Json& hit : hits) {
      std::vector<std::string> named;
      if (auto found = hit.find("persons"); found != hit.end() && found->is_array()) {
        for (const Json& person : *found) {
          if (!person.is_string()) throw common::TypeError("hit \"persons\" must hold texts");
          named.push_back(common::lower(person.get<std::string>()));
        }
      }
      // Whole names are compared without regard to case: "alice" matches "Alice" but not "Alice
      // Smith". A hit at 0.5 naming two of the query's persons rises to 0.9; one naming none is
      // left untouched.
      int matches = 0;
      for (const std::string& person : query_persons) {
        if (std::find(named.begin(), named.end(), person) != named.end()) ++matches;
      }
      if (matches > 0) hit["hybrid_score"] = hybrid_score(hit) + 0.2 * matches;
    }
  }

  auto filter = query_analysis.find("time_filter");
  if (filter != query_analysis.end() && filter->is_object()) {
    // The window is parsed once and outside the try below, so a bad window ends the call while a
    // bad hit date only spares its hit.
    auto start = date_of(common::DateTime::fromisoformat(filter->at("start").get<std::string>()));
    auto end = date_of(common::DateTime::fromisoformat(filter->at("end").get<std::string>()));
    Json kept = Json::array();
    for (Json& hit : hits) {
      const Json* date = nullptr;
      // A null "created_at" falls back to "timestamp". A truthy one that is not text, such as a
      // number, is still chosen, and the hit then stays as undated.
      if (auto created = hit.find("created_at"); created != hit.end() && common::truthy(*created)) {
        date = &*created;
      } else if (auto stamp = hit.find("timestamp"); stamp != hit.end()) {
        date = &*stamp;
      }
      bool keep = true;
      if (date && date->is_string() && !date->get_ref<const std::string&>().empty()) {
        try {
          auto day = date_of(common::DateTime::fromisoformat(
              common::replace_all(date->get_ref<const std::string&>(), "Z", "+00:00")));
          keep = start <= day && day <= end;
        } catch (const common::ValueError&) {
          // A date that does not parse keeps its hit.
        }
      }
      if (keep) kept.push_back(std::move(hit));
    }
    hits = std::move(kept);
  }

  sort_by_hybrid_score(hits);
  return hits;
}

Json Varrick::_generate_additional_queries(std::string_view original_query,
                                           const Json& query_analysis,
                                           const Json& current_results) const {
  (void)original_query;  // the variants depend on the analysis alone
  require(query_analysis.is_object(), "query_analysis", "a map");
  require(current_results.is_array(), "current_results", "a list");
  Json additional = Json::array();
  Json keywords = query_analysis.value("keywords", Json::array());
  if (keywords.empty()) return additional;
  // Variants are pushed in order of priority, because only the first three survive. Keywords "cat"
  // and "alice" with person "Alice" give "alice", "cat alice" and "Alice"; three keywords of four
  // or more letters fill the list alone.
  for (std::size_t i = 0; i < keywords.size() && i < 3; ++i) {
    if (common::code_point_length(keywords[i].get<std::string>()) >= 4) {
      additional.push_back(keywords[i]);
    }
  }
  if (keywords.size() >= 2) {
    additional.push_back(keywords[0].get<std::string>() + " " + keywords[1].get<std::string>());
  }
  Json persons = query_analysis.value("persons", Json::array());
  for (std::size_t i = 0; i < persons.size() && i < 2; ++i) additional.push_back(persons[i]);
  return first(additional, 3);
}

Json Varrick::_retrieve_with_reflection(std::string_view agent_id, std::string_view original_query,
                                        const Json& memories, const Json& initial_results,
                                        const Json& query_analysis, std::int64_t target_k,
                                        const MemoryListTerms* terms) const {
  require(memories.is_array(), "memories", "a list");
  require(initial_results.is_array(), "initial_results", "a list");
  require(query_analysis.is_object(), "query_analysis", "a map");
  Json current = initial_results;
  std::unordered_set<std::string> seen;
  for (const Json& hit : current) {
    if (auto id = usable_id(hit)) seen.insert(*id);
  }
  const std::int64_t rounds = config_.max_reflection_rounds;
  for (std::int64_t round = 0; round < rounds; ++round) {
    // The count is tested between rounds, not inside one, so a round may overshoot target_k;
    // retrieve cuts the surplus.
    if (static_cast<std::int64_t>(current.size()) >= target_k) break;
    Json queries = _generate_additional_queries(original_query, query_analysis, current);
    if (queries.empty()) break;
    for (const Json& query : queries) {
      Json hits = silvane_->hybrid_search(agent_id, query.get<std::string>(), memories, target_k,
                                          config_.semantic_weight, config_.keyword_weight,
                                          /*threshold=*/0.0, terms);
      for (Json& hit : hits) {
        std::optional<std::string> id = usable_id(hit);
        // insert tests and records in one step, so a repeated id keeps the entry and score it
        // first had. A new hit without an id is dropped, since it could not be told from a repeat.
        if (!id || !seen.insert(*id).second) continue;
        // A variant's 0.8 becomes 0.72 and so ranks below an original hit at 0.75.
        hit["hybrid_score"] = hybrid_score(hit) * 0.9;
        current.push_back(std::move(hit));
      }
    }
    sort_by_hybrid_score(current);
  }
  return current;
}

Json Varrick::retrieve(std::string_view agent_id, std::string_view query, const Json& memories,
                       std::optional<std::int64_t> top_k, std::optional<bool> enable_reflection,
                       const MemoryListTerms* terms) const {
  require(memories.is_array(), "memories", "a list");
  const std::int64_t k = (top_k && *top_k != 0) ? *top_k : config_.final_top_k;
  if (memories.empty() || k < 0) return Json::array();
  Json analysis = _analyze_query(query);
  // The search never returns more hits than there are memories.
  const std::int64_t depth = std::min<std::int64_t>(_compute_dynamic_k(analysis, k),
                                                    static_cast<std::int64_t>(memories.size()));
  // Searching deeper than k leaves spare hits for the filter to drop or promote: k 5 at complexity
  // 0.7 asks for 8, or for 6 when there are only 6 memories.
  Json hits = silvane_->hybrid_search(agent_id, query, memories, depth, config_.semantic_weight,
                                      config_.keyword_weight, /*threshold=*/0.0, terms);
  if (!analysis["persons"].empty() || !analysis["time_filter"].is_null()) {
    hits = _apply_symbolic_filter(hits, analysis);
  }
  if (enable_reflection.value_or(config_.enable_reflection) &&
      static_cast<std::int64_t>(hits.size()) < k) {
    hits = _retrieve_with_reflection(agent_id, query, memories, hits, analysis, k, terms);
  }
  // Cut last, because a boost can carry a hit from beyond place k into the result.
  return first(hits, k);
}

// No analysis, filter or reflection here, and top_k goes on as given: 0 is not replaced by
// config().final_top_k.
Json Varrick::search_semantic_only(std::string_view agent_id, std::string_view query,
                                   const Json& memories, std::int64_t top_k) const {
  return silvane_->semantic_search(agent_id, query, memories, top_k);
}

Json Varrick::search_keyword_only(std::string_view query, const Json& memories,
                                  std::int64_t top_k) const {
  return silvane_->keyword_search(query, memories, top_k);
}

namespace {

std::mutex retriever_mutex;
std::shared_ptr<Varrick> shared_retriever;

}  // namespace

std::shared_ptr<Varrick> get_retriever(std::shared_ptr<LocalSilvane> silvane,
                                       std::optional<RetrievalConfig> config) {
  // Held while the retriever is built, so two first callers cannot build two. The constructor may
  // call get_silvane() under this lock, and that must not come back to get_retriever: the mutex is
  // not recursive.
  std::lock_guard<std::mutex> lock(retriever_mutex);
  if (!shared_retriever) shared_retriever = std::make_shared<Varrick>(std::move(silvane), config);
  return shared_retriever;
}

void reset_retriever() {
  std::lock_guard<std::mutex> lock(retriever_mutex);
  shared_retriever.reset();
}

}  // namespace vexil
