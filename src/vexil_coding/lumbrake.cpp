// Lumbrake's search entry and its scoring pass.
#include "vexil_coding/lumbrake.h"

#include <algorithm>
#include <cmath>

#include "common/errors.h"
#include "common/file_cache.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "vexil_coding/lumbrake_internal.h"

namespace vexil_coding {

using common::Json;
using lumbrake_internal::Candidate;
using lumbrake_internal::ChunkCorpus;
using lumbrake_internal::ChunkText;
using lumbrake_internal::PreparedQuery;
using lumbrake_internal::Selection;

namespace {

const common::Logger& logger() { return common::Logger::get("corvane_mcp.vexil_coding.lumbrake"); }

// The type words of a query and the chunk type each names.
const std::map<std::string, std::string, std::less<>>& type_words() {
  // Built on the first call and shared by later ones; C++ makes that initialisation thread-safe,
  // so concurrent searches need no lock here.
  static const std::map<std::string, std::string, std::less<>> kTypeWords = {
      {"class", "class"},        {"classes", "class"}, {"function", "function"},
      {"functions", "function"}, {"module", "module"}, {"modules", "module"},
      {"block", "block"},        {"blocks", "block"},  {"import", "import"},
      {"method", "method"},      {"methods", "method"}};
  return kTypeWords;
}

// The hit's view of a stored chunk: everything but the keys that identify its storage.
Json hit_chunk(const Json& chunk) {
  Json copy = Json::object();
  for (auto it = chunk.begin(); it != chunk.end(); ++it) {
    const std::string& key = it.key();
    if (key == "hash_id" || key == "embedding_id" || key == "vector" || key == "token_count" ||
        key == "language") {
      continue;
    }
    copy[key] = it.value();
  }
  return copy;
}

}  // namespace

// An agent's corpus with the stamps of the records it was made from, and its segments by
// those stamps, so that the next search rebuilds only the records that changed.
struct Lumbrake::CachedCorpus {
  // In record order. Equality of the whole list is the test for reusing `corpus`, so a reordered,
  // added or dropped record fails it as well as a changed one.
  std::vector<std::uint64_t> stamps;
  std::shared_ptr<const ChunkCorpus> corpus;
  // Segments are shared with the corpora built from them, so one stays alive while a running
  // search uses it, even after this entry is replaced.
  std::unordered_map<std::uint64_t, std::shared_ptr<const lumbrake_internal::FileSegment>> segments;
};

Lumbrake::Lumbrake(CodingContextStore& store, Belvish& silvane,
                   std::shared_ptr<platform::EmbeddingClient> embedding_client)
    : store_(&store),
      silvane_(&silvane),
      embedding_client_(embedding_client ? std::move(embedding_client)
                                         : silvane.embedding_client()) {}

// Defined here because the unique_ptrs in corpora_ need CachedCorpus to be a complete type when
// they are destroyed, and the header only declares it.
Lumbrake::~Lumbrake() = default;

// Compares the records' stamps with the cached ones: the same list returns the cached corpus,
// otherwise a new one is put together from reused and freshly parsed segments. `records` is set on
// every path, since the caller needs the chunk maps even when the corpus comes from the cache.
std::shared_ptr<const ChunkCorpus> Lumbrake::load_corpus(
    std::string_view agent_id, std::shared_ptr<const common::StoredJson>& records) {
  // The store answers from its own cache of the file, with every effect of a read.
  records = store_->_agent_records_view(agent_id, "file_contexts");
  std::vector<std::uint64_t> stamps(records->size());
  for (std::size_t i = 0; i < stamps.size(); ++i) stamps[i] = records->stamp(i);

  // With caching off, everything is parsed anew and corpora_ is neither read nor written.
  if (!common::FileCache::caching_enabled()) {
    return std::make_shared<const ChunkCorpus>(records->value());
  }
  const std::string path = store_->_get_agent_path(agent_id).string();
  std::unique_ptr<CachedCorpus> cached;
  {
    // The lock covers only the map lookup. Parsing happens after it is released, so a slow rebuild
    // for one agent does not hold up searches of others.
    std::lock_guard guard(cache_mutex_);
    auto found = corpora_.find(path);
    if (found != corpora_.end()) {
      if (found->second->stamps == stamps) return found->second->corpus;
      // The outdated entry is moved out, so this thread alone owns it and can read its segments
      // without the lock. A second search for the same agent in the meantime finds no entry and
      // parses every record itself, which costs time but gives the same result.
      cached = std::move(found->second);
      corpora_.erase(found);
    }
  }
  auto fresh = std::make_unique<CachedCorpus>();
  std::vector<std::shared_ptr<const lumbrake_internal::FileSegment>> segments;
  segments.reserve(stamps.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    std::shared_ptr<const lumbrake_internal::FileSegment> segment;
    if (cached) {
      // Matching goes by stamp, not by position. If the stamps were {7, 9, 12} and are now {7, 15,
      // 12}, only the record stamped 15 is parsed.
      if (auto same = cached->segments.find(stamps[i]); same != cached->segments.end()) {
        segment = same->second;
      }
    }
    if (!segment) {
      segment = std::make_shared<const lumbrake_internal::FileSegment>(records->value()[i]);
    }
    fresh->segments.emplace(stamps[i], segment);
    segments.push_back(std::move(segment));
  }
  fresh->corpus = std::make_shared<const ChunkCorpus>(std::move(segments));
  fresh->stamps = std::move(stamps);
  // The pointer is copied out first because `fresh` is moved into the map below, after which it
  // can no longer be read.
  std::shared_ptr<const ChunkCorpus> corpus = fresh->corpus;
  std::lock_guard guard(cache_mutex_);
  // When two searches rebuild at once, the last to get here wins. Should it hold the older
  // records, the next search sees differing stamps and rebuilds, so no stale corpus is served.
  corpora_[path] = std::move(fresh);
  return corpus;
}

namespace lumbrake_internal {

// Gives the weight of the vector score; the keyword score gets the remainder, so "symbol" means
// 0.35 for vectors and 0.65 for keywords. Any intent not listed keeps the caller's `alpha`.
double alpha_for_intent(std::string_view intent, double alpha) {
  if (intent == "symbol") return 0.35;
  if (intent == "usage") return 0.4;
  if (intent == "broad") return 0.45;
  if (intent == "line") return 0.3;
  return alpha;
}

// Turns the query text into all that scoring needs. The order matters: the query's own keywords
// are copied before expansion, and route pieces are added after it, so those pieces are not
// expanded themselves.
PreparedQuery prepare_query(const Lumbrake& retriever, std::string_view query,
                            const std::vector<std::string>& route_tokens) {
  PreparedQuery prepared;
  prepared.intent = Lumbrake::_detect_query_intent(query);
  try {
    prepared.vector = retriever.embedding_client()->embed(query);
  } catch (const std::exception& error) {
    logger().warning("Embedding generation failed for query '" + std::string(query) +
                     "': " + error.what());
    // An empty vector is the signal score_chunks uses to skip the cosine part. The weights do not
    // shift to make up for it: keywords still count for only 1 - alpha.
    prepared.vector.clear();
  }

  const std::vector<std::string> query_words = common::split_whitespace(query);
  for (const std::string& token : query_words) {
    std::string word = common::strip(common::lower(token), kPunctuation);
    if (word.empty() || STOP_WORDS.contains(word)) continue;
    prepared.keywords.merge(Lumbrake::_decompose_compound(word));
    prepared.keywords.insert(std::move(word));
  }
  prepared.keywords.erase("");
  // Taken before any related term is added. IDF and the summary and content boosts are measured
  // against this set alone, so expansion cannot dilute them.
  prepared.original_keywords = prepared.keywords;
  prepared.keywords = retriever._expand_concepts(prepared.keywords);
  prepared.line_numbers = Lumbrake::_extract_line_numbers(query);
  for (const std::string& token : route_tokens) {
    // "/" is among the stripped characters, so "/api/users/" becomes the pattern "api/users" and
    // the extra keywords "api" and "users".
    std::string pattern = common::strip(token, kPunctuation);
    // An empty pattern is a substring of every chunk; it names no route.
    if (pattern.empty()) continue;
    for (const std::string& segment : common::split(pattern, "/")) {
      if (!segment.empty() && !STOP_WORDS.contains(segment)) {
        prepared.keywords.insert(common::lower(segment));
      }
    }
    prepared.route_patterns.push_back(std::move(pattern));
  }
  // Pairs are formed after stop words are dropped, so "parse the config" yields "parse config",
  // provided neither word is itself a stop word.
  std::vector<std::string> plain_words;
  for (const std::string& word : common::split_whitespace(common::lower(query))) {
    if (!STOP_WORDS.contains(word)) plain_words.push_back(word);
  }
  // Written as i + 1 < size because size() - 1 would wrap to a huge value for an empty list.
  for (std::size_t i = 0; i + 1 < plain_words.size(); ++i) {
    prepared.bigrams.push_back(plain_words[i] + " " + plain_words[i + 1]);
  }

  return prepared;
}

// Works in two passes: the first walks the postings term by term and fills per-chunk arrays, the
// second combines them chunk by chunk. `selection.kept` and `positions` are indexed by chunk
// number and must cover the whole corpus; a negative position means the chunk has no vector.
std::vector<Candidate> score_chunks(const ChunkCorpus& corpus, const Selection& selection,
                                    const PreparedQuery& query, double alpha,
                                    const platform::VectorTable& vectors,
                                    const std::vector<std::int64_t>& positions) {
  const std::size_t n = corpus.chunk_count();
  // Without keywords the arrays below stay empty, so every read of them must remain behind this
  // flag.
  const bool keyword_pass = !query.keywords.empty();

  // Per-chunk parts of the keyword score, gathered term by term from the postings.
  std::vector<double> idf_sum, name_boost;
  std::vector<std::uint32_t> overlap, expanded, summary_hits, content_hits;
  std::vector<char> route_hit, type_hit, relationship_hit, bigram_hit;
  double idf_total = 0.0;
  const double original_count = static_cast<double>(query.original_keywords.size());
  if (keyword_pass) {
    idf_sum.assign(n, 0.0);
    name_boost.assign(n, 0.0);
    overlap.assign(n, 0);
    expanded.assign(n, 0);
    summary_hits.assign(n, 0);
    content_hits.assign(n, 0);
    route_hit.assign(n, 0);
    type_hit.assign(n, 0);
    relationship_hit.assign(n, 0);
    bigram_hit.assign(n, 0);

    // Smoothed IDF over the selected chunks, for the query's own keywords only.
    const double total_docs = static_cast<double>(std::max<std::size_t>(1, selection.count));
    std::map<std::string_view, double> idf;
    for (const std::string& term : query.original_keywords) {
      std::size_t df = 0;
      corpus.for_each_posting(term, [&](const Posting& p) {
        if ((p.flags & kInTextBag) && selection.kept[p.chunk]) ++df;
      });
      // With 100 selected chunks, a term found in 9 weighs ln(101/10) + 1, about 3.31, and one
      // found in all 100 weighs 1. A term found nowhere still adds its weight to idf_total, which
      // lowers the share the other terms can reach.
      const double value = std::log((total_docs + 1.0) / (static_cast<double>(df) + 1.0)) + 1.0;
      idf.emplace(term, value);
      idf_total += value;
    }
    // Happens only when the query has no keywords of its own, for example when they all come from
    // route words; it prevents a division by zero below.
    if (idf_total == 0.0) idf_total = 1.0;

    // Name matches do not add up: the strongest one counts, be it the whole name (0.8), a part of
    // it (0.5) or a mere substring (0.4).
    auto raise = [](double& boost, double value) { boost = std::max(boost, value); };
    std::set<std::string_view> chunk_types;
    for (const std::string& term : query.keywords) {
      const auto original = idf.find(term);
      const bool is_original = original != idf.end();
      corpus.for_each_posting(term, [&](const Posting& p) {
        const std::uint32_t c = p.chunk;
        if (!selection.kept[c]) return;
        ++overlap[c];
        if (is_original) {
          idf_sum[c] += original->second;
          if (p.flags & kSummaryWord) ++summary_hits[c];
          if (p.flags & kContentWord) ++content_hits[c];
        } else {
          // Terms added by expansion or routes earn no IDF, only a small flat credit in the final
          // formula.
          ++expanded[c];
        }
        if (p.flags & kWholeName) raise(name_boost[c], 0.8);
        if (p.flags & kNamePart) raise(name_boost[c], 0.5);
      });
      corpus.for_each_chunk_containing(ChunkText::kName, term, [&](std::size_t c) {
        if (selection.kept[c]) raise(name_boost[c], 0.4);
      });
      // No check of `kept` is needed here or for the other flags set below, since the final pass
      // skips chunks that are not selected.
      corpus.for_each_child_of(term, [&](std::size_t c) { relationship_hit[c] = 1; });
      // Short terms are left out because they turn up by chance inside many parent names. The
      // length is in code points, so non-ASCII terms are not favoured for their extra bytes.
      if (common::code_point_length(term) >= 4) {
        corpus.for_each_chunk_containing(ChunkText::kParent, term, [&](std::size_t c) {
          if (corpus.chunk(c).parent_class) relationship_hit[c] = 1;
        });
      }
      if (auto type = type_words().find(term); type != type_words().end()) {
        // Types are collected first so that the chunks are walked once, however many type words
        // the query holds; "class" and "classes" both land on one entry.
        chunk_types.insert(type->second);
      }
    }
    if (!chunk_types.empty()) {
      for (std::size_t c = 0; c < n; ++c) {
        const std::string& type = corpus.chunk(c).type;
        if (!type.empty() && chunk_types.contains(type)) type_hit[c] = 1;
      }
    }
    for (const std::string& pattern : query.route_patterns) {
      // A flag rather than a count: a pattern found in both content and summary, or several
      // matching patterns, still give one boost.
      auto mark = [&](std::size_t c) { route_hit[c] = 1; };
      corpus.for_each_chunk_containing(ChunkText::kContent, pattern, mark);
      corpus.for_each_chunk_containing(ChunkText::kSummary, pattern, mark);
    }
    for (const std::string& bigram : query.bigrams) {
      corpus.for_each_chunk_containing(ChunkText::kSummary, bigram,
                                       [&](std::size_t c) { bigram_hit[c] = 1; });
    }
  }

  double query_norm = 0.0;
  if (!query.vector.empty()) {
    query_norm = platform::euclidean_norm(query.vector);
    // The dot product with an all-zero vector is 0, so dividing by 1 gives a cosine of 0 instead
    // of NaN. The chunk norm is treated the same way below.
    if (query_norm == 0.0) query_norm = 1.0;
  }
  // An embedding of a short query has few non-zero components; over a chunk vector of
  // finite components (a finite norm) the product of those alone is the whole product.
  const std::vector<std::size_t> query_nonzero = platform::nonzero_positions(query.vector);

  std::vector<Candidate> candidates;
  for (std::size_t c = 0; c < n; ++c) {
    if (!selection.kept[c]) continue;
    const CorpusChunk& chunk = corpus.chunk(c);

    double vec_score = 0.0;
    if (!query.vector.empty() && positions[c] >= 0) {
      const auto at = static_cast<std::size_t>(positions[c]);
      const std::span<const double> chunk_vector = vectors.vector(at);
      if (!chunk_vector.empty()) {
        const double chunk_norm = vectors.norm(at) == 0.0 ? 1.0 : vectors.norm(at);
        // Skipping zero components would hide a 0 * infinity, so a chunk vector with a non-finite
        // norm gets the full product. Should the cosine turn out NaN, it fails the test below and
        // the vector score stays 0.
        const double dot =
            std::isfinite(vectors.norm(at))
                ? platform::sparse_dot_product(query.vector, query_nonzero, chunk_vector)
                : platform::dot_product(query.vector, chunk_vector);
        const double cosine = dot / (query_norm * chunk_norm);
        if (cosine > 0.0) vec_score = cosine;
      }
    }

    double kw_score = 0.0;
    if (keyword_pass) {
      double base_kw = 0.0;
      if (overlap[c] > 0) {
        const double expanded_credit = static_cast<double>(expanded[c]) * 0.3;
        // Each expanded term is worth 0.3 * 0.1 = 0.03. Example: the query's own terms weigh 3.0
        // and 1.0, and the chunk holds the first plus two expanded ones: 3/4 * 0.7 + 0.06 = 0.585.
        base_kw = std::min(1.0, (idf_sum[c] / idf_total) * 0.7 + expanded_credit * 0.1);
      }
      // Hits come only from the query's own keywords, so a count above 0 implies original_count is
      // not 0. One hit out of two keywords gives 0.2 here and 0.175 for content.
      const double summary_boost =
          summary_hits[c] > 0 ? static_cast<double>(summary_hits[c]) / original_count * 0.4 : 0.0;
      const double content_boost =
          content_hits[c] > 0
              ? std::min(static_cast<double>(content_hits[c]) / original_count * 0.35, 0.35)
              : 0.0;
      // A chunk with no term overlap can still score here through a route, type, parent or name
      // substring match. The cap holds the sum at 1.0: a base of 0.585 with a whole-name match of
      // 0.8 counts as 1.0.
      kw_score =
          std::min(1.0, base_kw + name_boost[c] + summary_boost + content_boost +
                            (route_hit[c] ? 0.6 : 0.0) + (type_hit[c] ? 0.2 : 0.0) +
                            (relationship_hit[c] ? 0.3 : 0.0) + (bigram_hit[c] ? 0.25 : 0.0));
    }

    double line_boost = 0.0;
    // A chunk whose start and end are both 0 is taken to have no line information.
    if (!query.line_numbers.empty() && (chunk.start_line != 0.0 || chunk.end_line != 0.0)) {
      const double start = chunk.start_line;
      const double end = chunk.end_line;
      const double span = std::max(1.0, end - start);
      for (std::int64_t number : query.line_numbers) {
        const auto line = static_cast<double>(number);
        if (start <= line && line <= end) {
          const double tightness = std::min(1.0, 20.0 / span);
          line_boost = std::max(line_boost, 0.5 + 0.4 * tightness);
        } else if (std::fabs(line - start) <= 10.0 || std::fabs(line - end) <= 10.0) {
          line_boost = std::max(line_boost, 0.3);
        }
      }
    }

    // The line boost is added unweighted, so scores can exceed 1. With alpha 0.35, cosine 0.6,
    // keywords 0.8 and boost 0.7 the result is 0.21 + 0.52 + 0.7 = 1.43.
    const double final_score = vec_score * alpha + kw_score * (1.0 - alpha) + line_boost;
    // The threshold looks at the unrounded score, so 0.0101 is kept although it is then stored as
    // 0.01.
    if (final_score > 0.01) {
      candidates.push_back(Candidate{round_score(final_score), static_cast<std::uint32_t>(c)});
    }
  }
  return candidates;
}

// `contexts` must be the records `corpus` was built from, because the chunk maps shown in the hits
// are looked up there by chunk number.
Json select_hits(const ChunkCorpus& corpus, const Json& contexts, std::vector<Candidate> candidates,
                 std::int64_t top_k) {
  Json hits = Json::array();
  if (top_k <= 0 || candidates.empty()) return hits;
  // The cast to unsigned relies on the check above having ruled out negative values.
  const std::size_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(top_k), candidates.size());
  // A stable sort by score, highest first: equal scores keep chunk order.
  auto better = [](const Candidate& a, const Candidate& b) {
    // partial_sort is not stable, so the chunk number has to settle ties. Scores are already
    // rounded: 0.7312 and 0.7308 are both 0.731, and the earlier chunk comes first.
    return a.score > b.score || (a.score == b.score && a.chunk < b.chunk);
  };
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count),
                    candidates.end(), better);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = candidates[i].chunk;
    Json hit = Json::object();
    hit["file_path"] = corpus.files()[corpus.file_of(c)].path;
    hit["chunk"] = hit_chunk(corpus.chunk_map(contexts, c));
    hit["score"] = candidates[i].score;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace lumbrake_internal

Json Lumbrake::_hybrid_search_chunks(
    std::string_view agent_id, std::string_view query, std::int64_t top_k, double alpha,
    const std::optional<std::string>& file_filter, const std::vector<std::string>& route_tokens,
    bool /*is_broad*/, const std::optional<std::vector<std::string>>& file_paths_filter) {
  // Runs before anything is loaded, so the query is embedded even if the filters later leave no
  // chunk.
  const PreparedQuery prepared = lumbrake_internal::prepare_query(*this, query, route_tokens);

  std::shared_ptr<const common::StoredJson> records;
  // `records` stays in scope until the hits are built, which keeps the matching chunk maps alive
  // even if another search replaces the cached corpus.
  const std::shared_ptr<const ChunkCorpus> corpus = load_corpus(agent_id, records);
  std::shared_ptr<const platform::VectorTable> vectors = silvane_->_load_vectors(agent_id);
  if (vectors == nullptr) vectors = std::make_shared<const platform::VectorTable>();

  // The files to search.
  std::optional<std::set<std::string>> wanted_paths;
  // An empty list means no restriction, the same as no list at all.
  if (file_paths_filter && !file_paths_filter->empty()) {
    wanted_paths.emplace();
    for (const std::string& path : *file_paths_filter) wanted_paths->insert(common::normpath(path));
  }
  std::string name_filter;
  if (file_filter && !file_filter->empty()) {
    name_filter = common::lower(common::replace_all(*file_filter, "\\", "/"));
  }
  const std::string_view name_filter_base = common::base_name(name_filter);

  Selection selection;
  selection.kept.assign(corpus->chunk_count(), 0);
  for (const lumbrake_internal::CorpusFile& file : corpus->files()) {
    // Parse errors are stored in the corpus and thrown only here. This check precedes the filters,
    // so a malformed record fails the search even when its path would have been filtered out.
    if (!file.error.empty()) throw common::TypeError(file.error);
    if (wanted_paths && !wanted_paths->contains(file.path_key)) continue;
    // The second test lets a file word with the wrong directory still match: "src/util.py" is not
    // in "lib/util.py", but the last components agree.
    if (!name_filter.empty() && !common::contains(file.path_lower, name_filter) &&
        !common::contains(common::base_name(file.path_lower), name_filter_base)) {
      continue;
    }
    for (std::uint32_t c = file.first_chunk; c < file.first_chunk + file.chunk_count; ++c) {
      const lumbrake_internal::CorpusChunk& chunk = corpus->chunk(c);
      if (!chunk.error.empty()) throw common::TypeError(chunk.error);
      // score_chunks reads the line fields only when the query names line numbers, so other
      // searches tolerate bad ones.
      if (!prepared.line_numbers.empty() && !chunk.line_fields_are_numbers) {
        throw common::TypeError("chunk fields \"start_line\" and \"end_line\" must be numbers");
      }
      selection.kept[c] = 1;
    }
    // Every chunk of a kept file was marked above, so this equals the number of set entries in
    // `kept`, which the IDF uses as its document total.
    selection.count += file.chunk_count;
  }
  if (selection.count == 0) return Json::array();

  // Positions index into this very `vectors` snapshot, so the two must be passed on together.
  const auto positions = corpus->vector_positions(vectors);
  std::vector<Candidate> candidates = lumbrake_internal::score_chunks(
      *corpus, selection, prepared, lumbrake_internal::alpha_for_intent(prepared.intent, alpha),
      *vectors, *positions);
  return lumbrake_internal::select_hits(*corpus, records->value(), std::move(candidates), top_k);
}

Json Lumbrake::search(std::string_view agent_id, std::string_view query, std::int64_t top_k,
                      double hybrid_alpha,
                      const std::optional<std::vector<std::string>>& file_paths_filter) {
  std::string searched(query);
  std::optional<std::string> file_word;
  std::vector<std::string> route_words;
  // Walks the original query while `searched` is edited, so the cut below cannot disturb the loop.
  for (const std::string& raw : common::split_whitespace(query)) {
    std::string clean = common::strip(raw, kPunctuation);
    if (clean.empty()) continue;
    const std::string_view extension = common::extension(clean);
    if (KNOWN_FILE_EXTENSIONS.contains(common::lower(extension))) {
      file_word = clean;
      // Cuts the raw word, not the cleaned one, so for "src/app.py: login" the colon goes too and
      // "login" remains.
      searched = common::strip(common::replace_all(searched, raw, ""));
      // Only the first file word counts, and words after it are not considered as routes either.
      break;
    }
    if (clean.find('/') != std::string::npos && extension.empty()) {
      route_words.push_back(std::move(clean));
    }
  }
  if (searched.empty()) searched = "summary overview";

  bool broad = false;
  for (const std::string& word : common::split_whitespace(common::lower(searched))) {
    if (BROAD_INTENT_SIGNALS.contains(word)) broad = true;
  }
  // Raises 5, 6 and 7 to 8 and leaves larger values alone; a caller asking for fewer than 5 gets
  // no more than that.
  if (broad && top_k >= 5) top_k = std::max<std::int64_t>(top_k, 8);

  Json results = _hybrid_search_chunks(agent_id, searched, top_k, hybrid_alpha, file_word,
                                       route_words, broad, file_paths_filter);
  // Read before `results` is moved into the answer below.
  const std::size_t count = results.size();
  Json result = Json::object();
  result["status"] = "search_results";
  result["query"] = searched;
  result["filter"] = file_word ? Json(*file_word) : Json(nullptr);
  result["results"] = std::move(results);
  result["count"] = count;
  return result;
}

}  // namespace vexil_coding
