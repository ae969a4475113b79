// The parsed, term-indexed file contexts of one agent, one segment per file.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "vexil_coding/lumbrake_internal.h"

namespace vexil_coding::lumbrake_internal {

using common::Json;

// Turns the raw file records into searchable form in two layers. A segment reads one record, then
// for each chunk files its terms, its parent class and one row in each of the four text columns; a
// corpus strings segments together and renumbers their chunks. One number ties a segment's parts
// together: a chunk's place in the chunk list is also its text row and its number in the postings.
// Records and chunks of the wrong shape are kept with an error text instead of being dropped,
// which keeps that numbering whole.
void TextColumn::append(std::string_view row_text) {
  starts_.push_back(text_.size());
  text_.append(row_text);
  text_.push_back('\0');
}

// A row ends where the next one starts, less its NUL; the last row ends with the text. After
// appending "ab" and "", the text is 4 bytes and the starts are 0 and 3, so row 0 has 3 - 0 - 1 =
// 2 bytes and row 1 has 4 - 3 - 1 = 0. The index must be below rows().
std::string_view TextColumn::row(std::size_t i) const {
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
  return std::string_view(text_).substr(starts_[i], end - starts_[i] - 1);
}

namespace {

// A line field as a number; nothing when it is present but not a number.
std::optional<double> line_field(const Json& chunk, std::string_view key) {
  auto found = chunk.find(key);
  // An absent field counts as the number 0, while a present null is no number and gives nothing.
  if (found == chunk.end()) return 0.0;
  if (found->is_number()) return found->get<double>();
  return std::nullopt;
}

// The key of the chunk's vector: a truthy "hash_id", else a truthy "embedding_id";
// only a text can name an entry of the vector map.
std::optional<std::string> vector_key_of(const Json& chunk) {
  for (const char* key : {"hash_id", "embedding_id"}) {
    auto found = chunk.find(key);
    if (found == chunk.end() || !common::truthy(*found)) continue;
    // A truthy "hash_id" that is not a text ends the search: "embedding_id" is not tried in its
    // place.
    if (!found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

FileSegment::FileSegment(const Json& context) {
  const Json* chunks = nullptr;
  if (!context.is_object()) {
    file_.error = std::string("file context must be a map, not ") + context.type_name();
  } else {
    // An absent path is no error and is indexed as the empty text; only a present path of another
    // kind is refused.
    auto path = context.find("file_path");
    if (path != context.end() && !path->is_string()) {
      file_.error =
          std::string("file context \"file_path\" must be a text, not ") + path->type_name();
    } else {
      if (path != context.end()) file_.path = path->get<std::string>();
      file_.path_lower = common::lower(file_.path);
      file_.path_key = common::normpath(file_.path);
    }
    auto found = context.find("chunks");
    if (found != context.end()) {
      if (found->is_array()) {
        // Points into the caller's record, so it is used only within this constructor.
        chunks = &*found;
      } else if (file_.error.empty()) {
        file_.error =
            std::string("file context \"chunks\" must be a list, not ") + found->type_name();
      }
    }
  }
  // A record with an error gets no chunks at all, even when its list is well formed.
  if (file_.error.empty() && chunks != nullptr) {
    for (const Json& chunk : *chunks) index_chunk(chunk);
  }
  // Must follow the last index_chunk(), which still files postings; it also runs when nothing was
  // filed.
  postings_.finish();
  file_.chunk_count = static_cast<std::uint32_t>(chunks_.size());
}

// Every path through here adds one entry to chunks_ and one row to each text column. An early
// return that skipped either would shift the texts of all later chunks.
void FileSegment::index_chunk(const Json& chunk) {
  const auto index = static_cast<std::uint32_t>(chunks_.size());
  CorpusChunk entry;
  ChunkFields fields;
  try {
    fields = read_chunk_fields(chunk);
  } catch (const common::TypeError& error) {
    entry.error = error.what();
  }
  if (!entry.error.empty()) {
    chunks_.push_back(std::move(entry));
    // Empty rows hold the failed chunk's place; it gets no postings and no parent entry.
    for (TextColumn* column : {&names_, &parents_, &summaries_, &contents_}) column->append("");
    return;
  }
  entry.type = common::lower(fields.type);
  entry.vector_key = vector_key_of(chunk);
  const std::optional<double> start = line_field(chunk, "start_line");
  const std::optional<double> end = line_field(chunk, "end_line");
  entry.line_fields_are_numbers = start.has_value() && end.has_value();
  entry.start_line = start.value_or(0.0);
  entry.end_line = end.value_or(0.0);

  const std::string name = common::lower(fields.name);
  const std::string summary = common::lower(fields.summary);
  const std::string content = common::lower(fields.content);
  if (std::size_t dot = name.find('.'); dot != std::string::npos) {
    // Only the first dot counts: "router.get.all" has the parent "router". A name starting with a
    // dot has an empty parent, which is still a parent and is filed under "".
    entry.parent_class = name.substr(0, dot);
    by_parent_[*entry.parent_class].push_back(index);
  }
  names_.append(name);
  parents_.append(entry.parent_class.value_or(""));
  summaries_.append(summary);
  contents_.append(content);

  // The chunk's overlap terms (its lower-cased keywords and their parts, its summary and
  // content words, its name and the name's parts), each with what else it is: a term
  // met again in the same chunk adds its flags to the chunk's posting.
  auto mark = [&](std::string_view term, std::uint8_t flags) {
    if (!term.empty()) postings_.add(term, index, flags);  // query terms are never empty
  };
  if (fields.keywords != nullptr) {
    for (const Json& keyword : *fields.keywords) {
      // The reference is taken without a check because read_chunk_fields() has already refused
      // keywords that are not texts.
      const std::string& text = keyword.get_ref<const std::string&>();
      mark(common::lower(text), kInTextBag);
      // The parts come from the keyword as written, since its capitals mark where to split:
      // "rateLimit" yields "rate" and "limit". With no flags they are overlap terms only and do
      // not count for document frequency.
      for_each_compound_part(text, [&](std::string_view part) { mark(part, 0); });
    }
  }
  for_each_ascii_word(summary,
                      [&](std::string_view word) { mark(word, kInTextBag | kSummaryWord); });
  for_each_ascii_word(content,
                      [&](std::string_view word) { mark(word, kInTextBag | kContentWord); });
  const std::uint8_t name_in_bag = name.empty() ? 0 : kInTextBag;
  for_each_compound_part(name, [&](std::string_view part) { mark(part, kNamePart | name_in_bag); });
  // Flags gather on one posting. For the name "get_user", "get" and "user" receive 8 + 1 = 9,
  // while "get_user" is both a part and the whole name and ends with 8 + 1 + 16 = 25, before any
  // flags from the summary or content.
  mark(name, kWholeName | name_in_bag);
  chunks_.push_back(std::move(entry));
}

// The keys are lower-cased, so `parent` must be too. Gives a null pointer, not an empty list, when
// there is none.
const std::vector<std::uint32_t>* FileSegment::chunks_with_parent(std::string_view parent) const {
  auto found = by_parent_.find(parent);
  return found == by_parent_.end() ? nullptr : &found->second;
}

const TextColumn& FileSegment::texts(ChunkText which) const {
  switch (which) {
    case ChunkText::kName:
      return names_;
    case ChunkText::kParent:
      return parents_;
    case ChunkText::kSummary:
      return summaries_;
    case ChunkText::kContent:
      break;
  }
  return contents_;
}

// Chunk numbers run on from file to file: with segments of 3 and 2 chunks, the second starts at 3
// and its chunk 1 becomes 4. The file entry is copied before its first_chunk is set, so a segment
// stays unchanged and can serve several corpora.
ChunkCorpus::ChunkCorpus(std::vector<std::shared_ptr<const FileSegment>> segments)
    : segments_(std::move(segments)) {
  files_.reserve(segments_.size());
  for (const std::shared_ptr<const FileSegment>& segment : segments_) {
    CorpusFile file = segment->file();
    file.first_chunk = static_cast<std::uint32_t>(chunks_.size());
    const auto index = static_cast<std::uint32_t>(files_.size());
    // The stored address stays valid because segments_ shares ownership of the segment.
    for (const CorpusChunk& chunk : segment->chunks()) chunks_.push_back(ChunkRef{&chunk, index});
    files_.push_back(std::move(file));
  }
}

namespace {

// Each record yields a segment, even a malformed one, so a file's index is also its record's
// index; chunk_map() depends on this.
std::vector<std::shared_ptr<const FileSegment>> segments_of(const Json& contexts) {
  if (!contexts.is_array()) throw common::TypeError("file contexts must be a list");
  std::vector<std::shared_ptr<const FileSegment>> segments;
  segments.reserve(contexts.size());
  for (const Json& context : contexts) segments.push_back(std::make_shared<FileSegment>(context));
  return segments;
}

}  // namespace

ChunkCorpus::ChunkCorpus(const Json& contexts) : ChunkCorpus(segments_of(contexts)) {}

const Json& ChunkCorpus::chunk_map(const Json& contexts, std::size_t c) const {
  const std::uint32_t f = chunks_[c].file;
  return contexts.at(f).at("chunks").at(c - files_[f].first_chunk);
}

std::shared_ptr<const std::vector<std::int64_t>> ChunkCorpus::vector_positions(
    const std::shared_ptr<const platform::VectorTable>& vectors) const {
  std::lock_guard guard(positions_mutex_);
  // An in-place change keeps the table's address, so the layout is compared as well. A table that
  // is gone locks to null and cannot match a new one at the same address.
  if (positions_ != nullptr && positions_for_.lock() == vectors &&
      positions_layout_ == vectors->layout()) {
    return positions_;
  }
  auto positions = std::make_shared<std::vector<std::int64_t>>(chunks_.size(), -1);
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    const std::optional<std::string>& key = chunks_[i].chunk->vector_key;
    if (!key) continue;
    if (auto at = vectors->find(*key)) (*positions)[i] = static_cast<std::int64_t>(*at);
  }
  // The cache is replaced only after the whole lookup, under the mutex; callers holding the
  // earlier list keep it alive.
  positions_for_ = vectors;
  positions_layout_ = vectors->layout();
  positions_ = std::move(positions);
  return positions_;
}

}  // namespace vexil_coding::lumbrake_internal
