// Varrick: query-aware memory retrieval over the memory vector store.
//
// retrieve() analyses the query (keywords, capitalised words taken as persons, a time
// window it names, a complexity score), searches LocalSilvane::hybrid_search to a depth
// that grows with the complexity, raises hits that name the query's persons, drops
// dated hits outside the time window, may widen a short result in reflection rounds,
// and cuts the list to the requested count. A Varrick keeps no state beyond its store
// and settings: one instance serves every agent and thread. Nothing here writes files
// or output; the store's own auto-embedding may extend its vector files.
//
// Hits are LocalSilvane's hit maps; boosted hits are copies, and the caller's memories
// are never changed. Time windows are computed from common::now() (local, naive).
#ifndef VEXIL_VEXIL_VARRICK_H_
#define VEXIL_VEXIL_VARRICK_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/json.h"
#include "vexil/silvane.h"

namespace vexil {

// Settings of a retriever. semantic_top_k, keyword_top_k, enable_query_expansion and
// min_score_threshold are kept but read by nothing.
struct RetrievalConfig {
  std::int64_t semantic_top_k = 10;
  std::int64_t keyword_top_k = 10;
  std::int64_t final_top_k = 5;  // results when the caller names no count
  double semantic_weight = 0.6;
  double keyword_weight = 0.4;
  bool enable_query_expansion = false;
  bool enable_reflection = false;  // when the caller of retrieve does not say
  std::int64_t max_reflection_rounds = 2;
  double min_score_threshold = 0.1;

  bool operator==(const RetrievalConfig&) const = default;
};

class Varrick {
 public:
  // Without a store, the process-wide get_silvane() store; without settings, defaults.
  explicit Varrick(std::shared_ptr<LocalSilvane> silvane = nullptr,
                   std::optional<RetrievalConfig> config = std::nullopt);

  const std::shared_ptr<LocalSilvane>& silvane() const { return silvane_; }
  const RetrievalConfig& config() const { return config_; }

  // The best hits of `memories` for `query`, at most k of them: k is `top_k` when given
  // and not 0, else config().final_top_k; a negative k gives []. Errors of the analysis,
  // the search, the time filter or the reflection rounds propagate. `terms`, when given,
  // are the keyword terms of `memories` (LocalSilvane::keyword_search), for every search.
  common::Json retrieve(std::string_view agent_id, std::string_view query,
                        const common::Json& memories, std::optional<std::int64_t> top_k = {},
                        std::optional<bool> enable_reflection = {},
                        const MemoryListTerms* terms = nullptr) const;

  // {"keywords", "persons", "time_filter" (map or null), "entities" ([]), "complexity",
  // "original_query"}.
  common::Json _analyze_query(std::string_view query) const;
  // The 103 stop words of the analysis.
  static std::unordered_set<std::string> _get_stopwords();
  // {"type", "start", "end"} for the first time pattern the (lower-cased) query
  // matches, or null.
  common::Json _extract_time_filter(std::string_view query) const;
  // A score in [0, 1]. Throws TypeError when keywords or persons are not lists or the
  // time filter is neither a map nor null.
  double _estimate_complexity(std::string_view query, const common::Json& keywords,
                              const common::Json& persons, const common::Json& time_filter) const;

  // base_k × (1 + complexity), truncated, between base_k and 3 × base_k (complexity 0.5
  // when the analysis has none). Never overflows.
  std::int64_t _compute_dynamic_k(const common::Json& query_analysis, std::int64_t base_k) const;
  // A new list: hits naming query persons raised by 0.2 each, hits dated outside the
  // time window dropped (undated or unparsable dates are kept), then a stable sort by
  // "hybrid_score". Throws ValueError when the window's own dates do not parse.
  common::Json _apply_symbolic_filter(const common::Json& results,
                                      const common::Json& query_analysis) const;

  // Up to max_reflection_rounds rounds of hybrid searches for variant queries while
  // fewer than target_k hits are held; new hits are added with 0.9 × their score.
  // `terms` as for retrieve.
  common::Json _retrieve_with_reflection(std::string_view agent_id, std::string_view original_query,
                                         const common::Json& memories,
                                         const common::Json& initial_results,
                                         const common::Json& query_analysis, std::int64_t target_k,
                                         const MemoryListTerms* terms = nullptr) const;
  // At most 3 variant queries from the analysis' keywords and persons.
  common::Json _generate_additional_queries(std::string_view original_query,
                                            const common::Json& query_analysis,
                                            const common::Json& current_results) const;

  // The store's own searches, passed through.
  common::Json search_semantic_only(std::string_view agent_id, std::string_view query,
                                    const common::Json& memories, std::int64_t top_k = 5) const;
  common::Json search_keyword_only(std::string_view query, const common::Json& memories,
                                   std::int64_t top_k = 5) const;

 private:
  std::shared_ptr<LocalSilvane> silvane_;
  RetrievalConfig config_;
};

// The process-wide retriever: the first call creates it from its arguments, later
// calls return it and ignore theirs. A failed creation leaves no retriever behind.
std::shared_ptr<Varrick> get_retriever(std::shared_ptr<LocalSilvane> silvane = nullptr,
                                       std::optional<RetrievalConfig> config = std::nullopt);

// Forgets the shared retriever; holders of the old one keep using it.
void reset_retriever();

}  // namespace vexil

#endif  // VEXIL_VEXIL_VARRICK_H_
