// Vector files: one JSON object per file mapping ids to lists of numbers, the form
// both vector stores keep per agent. Part of the platform_embedding library.
//
// File form (byte-exact, what Python's json.dumps writes by default): the object on
// one line, no line break at the end, ", " between members and between numbers,
// ": " after each key, non-ASCII characters of keys escaped as \uXXXX (surrogate
// pairs beyond the BMP), floats in shortest round-trip form with ".0" on integral
// values ("1e-05", "1e+16" outside [1e-4, 1e16)), NaN and the infinities as "NaN",
// "Infinity", "-Infinity". Numbers read as integers are written back as integers.
// Example: {"a": [0.25, 1], "\u00e9": [1e-05, -2.0]}
#ifndef VEXIL_PLATFORM_VECTOR_FILE_H_
#define VEXIL_PLATFORM_VECTOR_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/file_cache.h"
#include "common/files.h"
#include "common/json.h"
#include "platform/embedding.h"

namespace platform {

// An insertion-ordered map from id to vector, the numbers of all entries held in one
// contiguous array for scoring. A replaced vector keeps its entry's place.
class VectorTable {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Entry i, in table order.
  const std::string& id(std::size_t i) const { return entries_[i].id; }
  std::span<const double> vector(std::size_t i) const;
  // euclidean_norm(vector(i)), kept so that scoring does not recompute it.
  double norm(std::size_t i) const { return entries_[i].norm; }

  // The position of `id`, or nothing.
  std::optional<std::size_t> find(std::string_view id) const;
  // A number unique in the process that stands for the table's ids in their order: new
  // whenever an entry is added or removed, kept by copies. Positions found in a table
  // hold while it is unchanged.
  std::uint64_t layout() const { return layout_; }
  bool contains(std::string_view id) const { return find(id).has_value(); }

  // Sets the vector of `id`: replaced in place when present, appended otherwise.
  void set(std::string_view id, std::span<const double> values);
  // The same for a JSON list of numbers; integers in it are written back as integers.
  // Throws TypeError as create_vector does.
  void set_list(std::string_view id, const common::Json& list);
  // Removes `id`; false when it was absent.
  bool erase(std::string_view id);
  // Removes every id of `ids` that is present, in one pass over the table, and returns
  // how many entries went.
  std::size_t erase_all(const std::vector<std::string>& ids);

  // Entry i as the JSON list it is written as.
  common::Json list(std::size_t i) const;

  // The dot product of a query of finite components with every entry, in table order:
  // for an entry of the query's length and a finite norm, bit-identical to
  // dot_product(query, vector(i)); 0 for any other entry. `query_nonzero` is
  // nonzero_positions(query). The products are summed from an index of each
  // component's non-zero values, made at the first call and kept while entries are only
  // appended (any other change drops it), so a search costs the query's non-zero
  // components times the entries holding them, not the whole table. Thread-safe on a
  // table nobody changes.
  std::vector<double> dot_products(std::span<const double> query,
                                   std::span<const std::size_t> query_nonzero) const;

  // The table of a parsed vector file. Throws TypeError when the value is not an
  // object or a member is not a list of numbers.
  static VectorTable from_json(const common::Json& object);
  // The table of a vector file's text, read straight into the table without building
  // the JSON value, when the text is plain: an object of distinct ASCII ids without
  // escapes, each mapped to a list of numbers that all have a fraction or an exponent.
  // Nothing for any other text, which from_json of the parsed value reads alike (or
  // rejects with the parser's own error). The table keeps the text: an entry whose text
  // there is in the form above is written from it until its vector changes.
  static std::optional<VectorTable> from_plain_text(std::shared_ptr<const std::string> text);
  // The file text of the table, in the form above.
  std::string dump() const;
  // The same text as pieces to write one after another (common::write_file_atomic),
  // keeping each entry's text until its vector changes, so that the next save of a table
  // most of whose entries stay prints only the new ones. Valid until the next change.
  std::vector<std::string_view> printed_pieces();

 private:
  struct Entry {
    std::string id;
    std::size_t id_hash = 0;  // hash_of(id)
    std::size_t offset = 0;
    std::size_t length = 0;
    double norm = 0.0;
    // The list as read, when it holds integers; written back instead of the doubles.
    std::shared_ptr<const common::Json> exact;
    std::string text;  // as dumped, "" until printed_pieces prints it
    // The entry's text in the file read (in *source_), when it is exactly the form
    // written and the vector is as read; "" otherwise.
    std::string_view read;
  };

  // For each component of one vector length, the entries of that length and a finite
  // norm holding a non-zero value there, with the value, for entries [0, rows).
  struct ComponentIndex {
    std::size_t length = 0;
    std::size_t rows = 0;
    std::vector<std::vector<std::uint32_t>> entries;
    std::vector<std::vector<double>> values;
  };
  // The index as made so far, shared by copies of the table until one of them extends it.
  class ComponentIndexHolder {
   public:
    ComponentIndexHolder() = default;
    ComponentIndexHolder(const ComponentIndexHolder& other) : index_(other.get()) {}
    ComponentIndexHolder& operator=(const ComponentIndexHolder& other);
    std::shared_ptr<const ComponentIndex> get() const;
    void set(std::shared_ptr<const ComponentIndex> index);

   private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ComponentIndex> index_;
  };

  void place(Entry& entry, std::span<const double> values);
  // Drops the entry's text as read, and the text read once no entry points into it.
  void forget_read(Entry& entry);
  void compact();
  std::string entry_text(std::size_t i) const;
  // Entry i's text as kept (printed, or as read), or "".
  std::string_view kept_text(std::size_t i) const;

  static std::uint64_t new_layout();

  static std::size_t hash_of(std::string_view id);
  // The slot in id_slots_ holding the entry of `id` (with hash `hash`), or the empty
  // slot it would take.
  std::size_t slot_of(std::string_view id, std::size_t hash) const;
  // Files entry i in id_slots_, which must have room for it.
  void file_id(std::size_t i);
  // Files every entry afresh, in slots for as many again.
  void file_all_ids();

  std::vector<Entry> entries_;
  std::shared_ptr<const std::string> source_;  // the file text entries were read from
  std::size_t entries_read_ = 0;               // entries whose text points into source_
  std::uint64_t layout_ = new_layout();
  std::vector<double> values_;
  std::size_t unused_values_ = 0;  // left behind by replaced or removed entries
  // Each entry's place by its id: entry i + 1 in the slot its id's hash leads to, or the
  // first free one after it (wrapping); 0 in a free slot. A power of two long, never more
  // than half taken.
  std::vector<std::uint32_t> id_slots_;
  mutable ComponentIndexHolder components_;
};

// The vector files of one store, parsed into tables kept in a common::FileCache (the
// process-wide one unless another is given): a table is parsed once and served from
// memory while its file keeps its identity on disk; a file changed by anyone else is
// read again. Writes are atomic and cache the table written. A file that cannot be read
// as a vector table is never overwritten: it is renamed to
// "<name>.corrupt-<YYYYmmdd_HHMMSS>" first. Thread-safe. Tables handed out are
// immutable snapshots.
class VectorFileCache {
 public:
  // `null_is_empty`: a file holding the JSON null reads as an empty table.
  explicit VectorFileCache(bool null_is_empty,
                           common::FileCache& cache = common::FileCache::process())
      : null_is_empty_(null_is_empty), cache_(cache) {}

  // The table in the file; nullptr when there is no file. Throws common::Error
  // (IoError, JsonError, TypeError) when it cannot be read as a vector table.
  std::shared_ptr<const VectorTable> load(const std::filesystem::path& path);

  // The table in the file to be changed and saved: the cached one itself when nobody
  // else holds it (it leaves the cache until saved), else a copy; an empty table when
  // there is no file. Throws as load does.
  std::shared_ptr<VectorTable> edit(const std::filesystem::path& path);

  // Writes the table to the file and caches it. Returns the name a damaged file in
  // the way was kept under. Throws IoError, leaving the old file as it was.
  std::optional<std::filesystem::path> save(const common::TempDirectory& temp,
                                            const std::filesystem::path& path,
                                            std::shared_ptr<const VectorTable> table);

  // Removes the file, when it exists, and its cached table. Throws IoError.
  void remove(const std::filesystem::path& path);

 private:
  VectorTable parse(const std::filesystem::path& path, std::string bytes) const;

  const bool null_is_empty_;
  common::FileCache& cache_;
  std::mutex mutex_;  // one save at a time, so a damaged file is kept aside once
  // The identity each file had when it was last read or written whole: a save over a
  // file still in that state need not check that it can be read.
  std::unordered_map<std::string, common::FileIdentity> readable_;
};

}  // namespace platform

#endif  // VEXIL_PLATFORM_VECTOR_FILE_H_
