// Lumbrake: code search over one agent's indexed chunks.
//
// A search reads the agent's file contexts from the coding context store
// (_load_agent_data(agent, "file_contexts")) and its chunk vectors from Belvish
// (_load_vectors), embeds the query once, and scores every stored chunk by
//   final = vec_score * alpha + kw_score * (1 - alpha) + line_boost
// where vec_score is the cosine of the query and chunk vectors (0 when negative or
// missing), kw_score is a smoothed-IDF keyword overlap plus capped boosts for name,
// summary, content, route, type, parent-class and bigram matches (at most 1.0), and
// line_boost rewards chunks that hold or lie near a line number named in the query.
// alpha follows the query's intent: "symbol" 0.35, "usage" 0.4, "broad" 0.45,
// "line" 0.3, "concept" the caller's weight. Chunks scoring 0.01 or less are dropped;
// the rest are ranked by their score rounded to 3 places, ties in file-then-chunk order.
// All arithmetic is in double, in a fixed order, so ranks and scores are reproducible.
//
// Caches. Re-splitting every chunk into terms on each call is far too slow for large
// agents, so Lumbrake keeps, per agent, each file context parsed into a term index of its
// chunks, by the record's stamp in the store's view of "file_contexts.json"
// (CodingContextStore::_agent_records_view, which answers from the store's cache of the
// file and has every effect of a read); a search after one file changed rebuilds that
// file's index only. Per Belvish snapshot it keeps the position of each chunk's vector.
// A cached entry gives exactly the results a fresh read would.
//
// Errors: common::TypeError when a stored record or chunk field is of the wrong kind
// (a context that is not a map, a non-text "file_path", "chunks" not a list, a chunk
// that is not a map, a non-text "name", "summary", "content" or "type", "keywords" not
// a list of texts, or, when the query names line numbers, non-numeric "start_line" or
// "end_line"); only chunks of the files a search keeps are checked. Errors of the stores
// propagate unchanged. A failed query embedding is logged as a warning on the logger
// "corvane_mcp.vexil_coding.lumbrake" ("Embedding generation failed for query '<query>':
// <error>") and the search goes on without vectors.
//
// Thread-safe: concurrent searches on one object are allowed; a lock guards only the
// caches. The store and the vector store must outlive the retriever.
#ifndef VEXIL_VEXIL_CODING_LUMBRAKE_H_
#define VEXIL_VEXIL_CODING_LUMBRAKE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/stored_json.h"
#include "platform/embedding.h"
#include "vexil_coding/belvish.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding {

namespace lumbrake_internal {
class ChunkCorpus;
}

// A set of lower-case terms; sorted, so that every pass over it has a fixed order.
using TermSet = std::set<std::string, std::less<>>;
// Concept or query word -> related code terms.
using TermMap = std::map<std::string, TermSet, std::less<>>;

// Words that carry no search meaning (81 entries): "is", "the", "how", "show", ...
extern const TermSet STOP_WORDS;
// Words that make a query broad (10 entries): "all", "every", "list", "show", ...
extern const TermSet BROAD_INTENT_SIGNALS;
// Extensions that make a query word a file name (37, compared lower-cased): ".py", ...
extern const TermSet KNOWN_FILE_EXTENSIONS;
// The 32 ASCII punctuation characters stripped from the ends of query words.
inline constexpr std::string_view kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

class Lumbrake {
 public:
  // One-level query expansion tables: a concept word names code terms (25 keys), a
  // query word names related words (17 keys, none of them a concept word).
  static const TermMap CONCEPT_MAP;
  static const TermMap SYNONYM_MAP;
  // The weight of vectors a search uses unless told otherwise.
  static constexpr double kDefaultHybridAlpha = 0.55;

  // Searches `store`'s file contexts and `silvane`'s vectors, embedding queries with
  // `embedding_client`, or with silvane's client when none is given.
  Lumbrake(CodingContextStore& store, Belvish& silvane,
           std::shared_ptr<platform::EmbeddingClient> embedding_client = nullptr);
  ~Lumbrake();

  Lumbrake(const Lumbrake&) = delete;
  Lumbrake& operator=(const Lumbrake&) = delete;

  CodingContextStore& store() const { return *store_; }
  Belvish& silvane() const { return *silvane_; }
  const std::shared_ptr<platform::EmbeddingClient>& embedding_client() const {
    return embedding_client_;
  }

  // ---- Search ----

  // Searches the agent's chunks and returns the CodeSearchResult
  //   {"status": "search_results", "query": <as searched>, "filter": <file word or null>,
  //    "results": [SearchHit...], "count": <number of results>}.
  // The first query word (punctuation stripped) with a known extension becomes the file
  // word: only files whose lower-cased path holds it, or whose last component holds its
  // last component, are searched, and every occurrence of the raw word is cut from the
  // query (an empty remainder becomes "summary overview"). Earlier words holding "/" and
  // no extension are route words. A broad query (a word of BROAD_INTENT_SIGNALS) with
  // top_k of 5 or more asks for at least 8 hits. A non-empty `file_paths_filter` keeps
  // only the files whose normalised path is among the normalised given paths.
  common::Json search(
      std::string_view agent_id, std::string_view query, std::int64_t top_k = 5,
      double hybrid_alpha = kDefaultHybridAlpha,
      const std::optional<std::vector<std::string>>& file_paths_filter = std::nullopt);

  // The scoring pass behind search: the ranked list of SearchHit maps
  //   {"file_path": <the context's path>, "chunk": <the chunk map without "hash_id",
  //    "embedding_id", "vector", "token_count" and "language">, "score": <rounded>},
  // at most `top_k` of them (none when top_k is 0 or negative). `alpha` weighs vectors
  // for "concept" queries only; `is_broad` is accepted and ignored (the intent decides).
  common::Json _hybrid_search_chunks(
      std::string_view agent_id, std::string_view query, std::int64_t top_k, double alpha,
      const std::optional<std::string>& file_filter = std::nullopt,
      const std::vector<std::string>& route_tokens = {}, bool is_broad = false,
      const std::optional<std::vector<std::string>>& file_paths_filter = std::nullopt);

  // ---- Query analysis (pure functions over the tables above) ----

  // The lower-case parts of an identifier: with punctuation stripped from its ends, the
  // "_"-separated pieces and the camelCase words of at least 2 characters, plus the whole
  // lower-cased token. "getUserName" -> {"get", "user", "name", "getusername"};
  // "XMLParser" -> {"parser", "xmlparser"}; "_" -> {}.
  static TermSet _decompose_compound(std::string_view token);

  // Line numbers named in a query: first those after "line"/"lines" (any case, an
  // optional ":"), then free-standing runs of 3 or more digits below 50000, each in text
  // order, duplicates kept. A number too large for 64 bits saturates at INT64_MAX.
  static std::vector<std::int64_t> _extract_line_numbers(std::string_view query);

  // The keywords plus the terms CONCEPT_MAP and SYNONYM_MAP give each of them (one level).
  TermSet _expand_concepts(const TermSet& keywords) const;

  // "line", "broad", "usage", "concept" (more than 2 non-stop words) or "symbol".
  static std::string _detect_query_intent(std::string_view query);

  // The lower-case terms of a chunk map: its keywords, the [a-z0-9_]+ words of its
  // summary and content, its name and the name's parts. common::TypeError when `chunk`
  // is not a map or one of those fields is of the wrong kind.
  static TermSet _get_chunk_text_bag(const common::Json& chunk);

 private:
  struct CachedCorpus;

  // The parsed and indexed file contexts of the agent, rebuilt for the records that
  // changed since the last search.
  // The corpus of the agent's file contexts, and in `records` the records it was made
  // from, which hold the chunk maps the hits show.
  std::shared_ptr<const lumbrake_internal::ChunkCorpus> load_corpus(
      std::string_view agent_id, std::shared_ptr<const common::StoredJson>& records);

  CodingContextStore* store_;
  Belvish* silvane_;
  std::shared_ptr<platform::EmbeddingClient> embedding_client_;
  std::mutex cache_mutex_;
  std::unordered_map<std::string, std::unique_ptr<CachedCorpus>> corpora_;  // by agent path
};

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_LUMBRAKE_H_
