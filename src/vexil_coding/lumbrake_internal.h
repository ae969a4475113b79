// The term index behind Lumbrake's searches; shared by its source files and its
// benchmark, not part of its interface.
#ifndef VEXIL_VEXIL_CODING_LUMBRAKE_INTERNAL_H_
#define VEXIL_VEXIL_CODING_LUMBRAKE_INTERNAL_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "platform/vector_file.h"
#include "vexil_coding/lumbrake.h"

namespace vexil_coding::lumbrake_internal {

// Texts, one per row, kept end to end so that one scan finds every row holding a needle.
class TextColumn {
 public:
  void append(std::string_view row_text);
  std::size_t rows() const { return starts_.size(); }
  std::string_view row(std::size_t i) const;

  // Calls visit(row) once for every row that contains `needle`, in row order.
  template <typename Visit>
  void for_each_row_containing(std::string_view needle, Visit&& visit) const;

 private:
  std::string text_;                 // the rows, each followed by a NUL
  std::vector<std::size_t> starts_;  // offset of each row in text_
};

// What one term is to one chunk, beyond being one of its overlap terms.
enum PostingFlag : std::uint8_t {
  kInTextBag = 1,    // in _get_chunk_text_bag (counts for document frequency)
  kSummaryWord = 2,  // an [a-z0-9_]+ word of the lower-cased summary
  kContentWord = 4,  // likewise of the content
  kNamePart = 8,     // in _decompose_compound of the lower-cased name
  kWholeName = 16,   // equal to the lower-cased name
};

struct Posting {
  std::uint32_t chunk;
  std::uint8_t flags;
};

// The postings of every term of one segment, filed chunk by chunk while the segment is
// built and then packed into one array: a file has thousands of terms, most of them in
// a chunk or two, which a map of vectors would allocate one by one.
class TermPostings {
 public:
  // Adds `flags` to the posting of `term` for `chunk`, made when absent (with no flags
  // yet). Chunks come in increasing order.
  void add(std::string_view term, std::uint32_t chunk, std::uint8_t flags);
  // Packs the postings filed; add() is not called after.
  void finish();
  // The postings of `term` in chunk order, once finished; empty when no chunk has it.
  std::span<const Posting> find(std::string_view term) const;

 private:
  // The slot of `term` (with hash `hash`) in slots_, or of the empty place it would take.
  std::size_t slot_of(std::string_view term, std::size_t hash) const;
  std::string_view term(std::uint32_t t) const;
  void grow();

  std::string texts_;                 // every term, end to end
  std::vector<std::size_t> starts_;   // term t is texts_[starts_[t], starts_[t + 1])
  std::vector<std::size_t> hashes_;   // of term t
  std::vector<std::uint32_t> slots_;  // t + 1 for term t, 0 for none; a power of two long
  // While filing: each posting with its term, in order, and each term's last posting.
  std::vector<std::pair<std::uint32_t, Posting>> filed_;
  std::vector<std::size_t> last_;
  // Once finished: term t's postings are postings_[offsets_[t], offsets_[t + 1]).
  std::vector<Posting> postings_;
  std::vector<std::size_t> offsets_;
};

struct CorpusFile {
  std::string path;               // "file_path" as stored
  std::string path_lower;         // lower-cased
  std::string path_key;           // normalised (common::normpath)
  std::string error;              // a record of the wrong shape: the TypeError text, else ""
  std::uint32_t first_chunk = 0;  // in the corpus
  std::uint32_t chunk_count = 0;
};

struct CorpusChunk {
  std::string type;                         // lower-cased "type"
  std::optional<std::string> vector_key;    // truthy "hash_id", else truthy "embedding_id"
  std::optional<std::string> parent_class;  // the name before its first ".", if dotted
  double start_line = 0.0;
  double end_line = 0.0;
  bool line_fields_are_numbers = true;
  std::string error;  // a field of the wrong kind: the TypeError text, else ""
};

// The texts of a chunk that searches look into, lower-cased.
enum class ChunkText { kName, kParent, kSummary, kContent };

// One file context, parsed and split into terms once; its chunks are numbered from 0.
// A search after one file was indexed rebuilds that file's segment only.
class FileSegment {
 public:
  // Indexes `context`, one record of the agent's file contexts, keeping only what the
  // searches read (not the record itself). A record or chunk of the wrong shape is
  // noted on it, to fail only the searches that reach it.
  explicit FileSegment(const common::Json& context);

  const CorpusFile& file() const { return file_; }  // first_chunk is 0
  const std::vector<CorpusChunk>& chunks() const { return chunks_; }
  // The postings of a term, in chunk order; empty when no chunk has it.
  std::span<const Posting> postings(std::string_view term) const { return postings_.find(term); }
  // The chunks whose parent class is exactly `parent`.
  const std::vector<std::uint32_t>* chunks_with_parent(std::string_view parent) const;
  const TextColumn& texts(ChunkText which) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename Value>
  using TermTable = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;

  void index_chunk(const common::Json& chunk);

  CorpusFile file_;
  std::vector<CorpusChunk> chunks_;
  TermPostings postings_;
  TermTable<std::vector<std::uint32_t>> by_parent_;
  TextColumn names_, parents_, summaries_, contents_;
};

// One agent's file contexts as segments, one per record, with the chunks numbered
// across them in file order.
class ChunkCorpus {
 public:
  explicit ChunkCorpus(std::vector<std::shared_ptr<const FileSegment>> segments);
  // Segments made afresh from `contexts` (a list of records, else common::TypeError).
  explicit ChunkCorpus(const common::Json& contexts);

  const std::vector<CorpusFile>& files() const { return files_; }
  std::size_t chunk_count() const { return chunks_.size(); }
  const CorpusChunk& chunk(std::size_t c) const { return *chunks_[c].chunk; }
  // The stored map of chunk c in `contexts`: the records the corpus was made from, or
  // records of the same stamps.
  const common::Json& chunk_map(const common::Json& contexts, std::size_t c) const;
  // The file of chunk c, an index into files().
  std::uint32_t file_of(std::size_t c) const { return chunks_[c].file; }

  // Calls visit(Posting) for every posting of `term`, in chunk order.
  template <typename Visit>
  void for_each_posting(std::string_view term, Visit&& visit) const;
  // Calls visit(chunk) for every chunk whose parent class is exactly `parent`.
  template <typename Visit>
  void for_each_child_of(std::string_view parent, Visit&& visit) const;
  // Calls visit(chunk) for every chunk whose text `which` contains `needle`, in order.
  template <typename Visit>
  void for_each_chunk_containing(ChunkText which, std::string_view needle, Visit&& visit) const;

  // For each chunk, the position of its vector in `vectors`, or -1. Computed once per
  // table and layout (the last one is kept): the vector store changes its cached table
  // in place when nobody else holds it.
  std::shared_ptr<const std::vector<std::int64_t>> vector_positions(
      const std::shared_ptr<const platform::VectorTable>& vectors) const;

 private:
  struct ChunkRef {
    const CorpusChunk* chunk;
    std::uint32_t file;
  };

  std::vector<std::shared_ptr<const FileSegment>> segments_;  // one per file
  std::vector<CorpusFile> files_;
  std::vector<ChunkRef> chunks_;

  mutable std::mutex positions_mutex_;
  // Not owned: holding the table would make the vector store copy it at its next change.
  mutable std::weak_ptr<const platform::VectorTable> positions_for_;
  mutable std::uint64_t positions_layout_ = 0;  // positions_for_'s layout() then
  mutable std::shared_ptr<const std::vector<std::int64_t>> positions_;
};

// A query as the scoring pass uses it.
struct PreparedQuery {
  std::string intent;
  platform::Vector vector;    // empty: no vector scores
  TermSet keywords;           // after expansion and route segments
  TermSet original_keywords;  // before expansion
  std::vector<std::int64_t> line_numbers;
  std::vector<std::string> route_patterns;
  std::vector<std::string> bigrams;  // adjacent non-stop words of the query
};

// The vector weight for a query intent; `alpha` is the caller's, for "concept".
double alpha_for_intent(std::string_view intent, double alpha);

// Analyses the query and embeds it with the retriever's client (a failure is logged and
// leaves no vector).
PreparedQuery prepare_query(const Lumbrake& retriever, std::string_view query,
                            const std::vector<std::string>& route_tokens);

// A chunk that scored above the threshold.
struct Candidate {
  double score;  // rounded to 3 places
  std::uint32_t chunk;
};

// The chunks a search reaches, after the file filters.
struct Selection {
  std::vector<char> kept;  // per chunk
  std::size_t count = 0;
};

// Scores the selected chunks in chunk order; `positions` from
// corpus.vector_positions(vectors). `alpha` is the mixing weight for the intent.
std::vector<Candidate> score_chunks(const ChunkCorpus& corpus, const Selection& selection,
                                    const PreparedQuery& query, double alpha,
                                    const platform::VectorTable& vectors,
                                    const std::vector<std::int64_t>& positions);

// The SearchHit maps of the best `top_k` candidates: highest score first, ties in chunk
// order. `contexts`: the records the corpus was made from.
common::Json select_hits(const ChunkCorpus& corpus, const common::Json& contexts,
                         std::vector<Candidate> candidates, std::int64_t top_k);

// The chunk fields the retriever reads, checked for kind; defaults when absent.
struct ChunkFields {
  const common::Json* keywords = nullptr;  // a list of texts, or nullptr when absent
  std::string_view name, summary, content, type;
};
// Throws common::TypeError for a chunk that is not a map or a field of the wrong kind.
ChunkFields read_chunk_fields(const common::Json& chunk);

// Calls visit(part) for every part of Lumbrake::_decompose_compound(token), in no
// particular order and perhaps more than once (the set holds each part once).
void for_each_compound_part(std::string_view token,
                            const std::function<void(std::string_view)>& visit);

// Calls visit(word) for every match of [a-z0-9_]+ in an already lower-cased text, in
// order; the words are views into `lowered`.
template <typename Visit>
void for_each_ascii_word(std::string_view lowered, Visit&& visit);

// common::py_round(x, 3), computed without going through text.
double round_score(double x);

template <typename Visit>
void for_each_ascii_word(std::string_view lowered, Visit&& visit) {
  auto is_word_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t i = 0;
  while (i < lowered.size()) {
    if (!is_word_byte(lowered[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < lowered.size() && is_word_byte(lowered[i])) ++i;
    visit(lowered.substr(start, i - start));
  }
}

template <typename Visit>
void TextColumn::for_each_row_containing(std::string_view needle, Visit&& visit) const {
  if (needle.find('\0') != std::string_view::npos) {
    // The needle could straddle a row separator: look at each row by itself.
    for (std::size_t i = 0; i < rows(); ++i) {
      if (row(i).find(needle) != std::string_view::npos) visit(i);
    }
    return;
  }
  const std::string_view all(text_);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = common::find_text(all, needle, from);
    if (at == std::string_view::npos) return;
    auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
    const std::size_t i = static_cast<std::size_t>(next - starts_.begin()) - 1;
    visit(i);
    if (next == starts_.end()) return;
    from = *next;
  }
}

template <typename Visit>
void ChunkCorpus::for_each_posting(std::string_view term, Visit&& visit) const {
  for (std::size_t f = 0; f < segments_.size(); ++f) {
    for (const Posting& p : segments_[f]->postings(term)) {
      visit(Posting{files_[f].first_chunk + p.chunk, p.flags});
    }
  }
}

template <typename Visit>
void ChunkCorpus::for_each_child_of(std::string_view parent, Visit&& visit) const {
  for (std::size_t f = 0; f < segments_.size(); ++f) {
    const std::vector<std::uint32_t>* children = segments_[f]->chunks_with_parent(parent);
    if (children == nullptr) continue;
    for (std::uint32_t c : *children) visit(files_[f].first_chunk + c);
  }
}

template <typename Visit>
void ChunkCorpus::for_each_chunk_containing(ChunkText which, std::string_view needle,
                                            Visit&& visit) const {
  for (std::size_t f = 0; f < segments_.size(); ++f) {
    const std::uint32_t first = files_[f].first_chunk;
    segments_[f]->texts(which).for_each_row_containing(
        needle, [&](std::size_t row) { visit(first + row); });
  }
}

}  // namespace vexil_coding::lumbrake_internal

#endif  // VEXIL_VEXIL_CODING_LUMBRAKE_INTERNAL_H_
