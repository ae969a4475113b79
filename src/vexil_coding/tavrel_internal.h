// Helpers shared by the source files of the coding context store; not part of its
// interface.
#ifndef VEXIL_VEXIL_CODING_TAVREL_INTERNAL_H_
#define VEXIL_VEXIL_CODING_TAVREL_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_cache.h"
#include "common/files.h"
#include "common/json.h"
#include "common/stored_json.h"
#include "common/stored_map.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding::tavrel_internal {

// The per-agent file names.
inline constexpr std::string_view kFileContexts = "file_contexts";
inline constexpr std::string_view kCodingSessions = "coding_sessions";

// `key` in double quotes, for error messages.
std::string quoted(std::string_view key);

// Throws common::ValueError for an empty agent id, whose safe id would name "agents".
void require_agent_id(std::string_view agent_id);

// `value` itself; common::TypeError naming `what` unless it is a map (a list).
const common::Json& require_map(const common::Json& value, std::string_view what);
const common::Json& require_list(const common::Json& value, std::string_view what);

// A copy of map[key], or `fallback` when the map has no such key; a present null stays
// null. `map` must be a map (common::TypeError otherwise).
common::Json get_or(const common::Json& map, std::string_view key, const common::Json& fallback);
// The text under `key`, or `fallback` when absent; common::TypeError when the stored
// value is not a text.
std::string text_or(const common::Json& map, std::string_view key, std::string_view fallback);
// The list under `key`, or an empty list when absent; common::TypeError for another kind.
const common::Json& list_or_empty(const common::Json& map, std::string_view key);

// The source path key of a record's "file_path" ("" when absent, so ".").
std::string record_path_key(const common::Json& record);

// The freshness word of a stored record against the file at `path_key` on disk.
std::string freshness_of(const std::string& path_key, const common::Json& record,
                         common::FileCache& cache);
// The SHA-256 digest of the text of the regular file at `path_key`, or "" when there is
// no such file or it cannot be read. Both keep each source file's digest in `cache`, by
// the file's identity: the freshness of every stored file is asked for often, and
// hashing them all each time costs far more than looking at each.
std::string content_hash_of(const std::string& path_key, common::FileCache& cache);

// A sum of stored JSON numbers as Python adds them: integers stay integers, one float
// makes the sum a float, a boolean counts 0 or 1. common::TypeError for a value that is
// not a number, common::ValueError when an integer sum leaves int64.
class NumberSum {
 public:
  void add(const common::Json& value, std::string_view what);
  // The sum as an integer or float JSON number.
  common::Json value() const;
  double as_double() const;

 private:
  bool is_float_ = false;
  std::int64_t integer_ = 0;
  double float_ = 0.0;
};

// record[key] + amount, stored back; common::KeyError when the key is absent.
void add_to_counter(common::Json& record, std::string_view key, std::int64_t amount);

// round(100 * hits / (hits + misses), 2), or the integer 0 when the two sum to 0 or less.
common::Json hit_rate(const NumberSum& hits, const NumberSum& misses);

// The number of elements of the record's "chunks" (0 when absent).
std::int64_t chunk_count(const common::Json& record);

// A JSON value read as UTF-8 JSON from `path`. Throws common::IoError when it cannot be
// read, common::ValueError when its bytes are not UTF-8 and common::JsonError (naming the
// path) when it is not JSON.
common::Json read_json_file(const std::filesystem::path& path);
// The same for the bytes read from `path`.
common::Json parse_json_text(const std::filesystem::path& path, const std::string& data);
// The same as a stored file's value, keeping the items' texts found in the file.
common::StoredJson parse_stored_text(const std::filesystem::path& path, std::string data);
// The map in `data`, read as common::StoredMap (`what` names it when it is no map),
// checked as parse_stored_text checks it.
common::StoredMap parse_stored_map(const std::filesystem::path& path, std::string data,
                                   std::string_view what);

// Removes the items at `positions` (ascending) from the list.
void erase_positions(common::StoredJson& records, const std::vector<std::size_t>& positions);

// How many bytes of memory a cached file's parsed form and printed text take, per byte
// of the file: a rough measure for the cache's budget.
inline constexpr std::size_t kCachedBytesPerFileByte = 4;

}  // namespace vexil_coding::tavrel_internal

namespace vexil_coding {

// One per-agent file as read under the store's lock.
struct CodingContextStore::AgentFile {
  std::filesystem::path path;
  std::unique_ptr<common::HeldFile> before;  // so that a failed commit can put it back
  std::shared_ptr<const common::StoredJson> snapshot;
  std::shared_ptr<common::StoredJson> edited;  // set by edit()
};

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_TAVREL_INTERNAL_H_
