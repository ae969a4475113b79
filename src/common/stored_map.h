// A store file's top-level JSON map kept as the text of each member, each value parsed
// when asked for: a large registry that is read to look a few members up and to append
// some costs a check of its text, not a JSON value of every member held in memory.
//
// pieces() gives exactly dumps_indented of the map: the text read for the members found
// in that form, the others printed at the first pieces() that needs them.
//
// Changes are not thread-safe, const calls are: the stores share one as an immutable
// snapshot and change a copy nobody else holds (common::FileCache::exclusive).
#ifndef VEXIL_COMMON_STORED_MAP_H_
#define VEXIL_COMMON_STORED_MAP_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace common {

class StoredMap {
 public:
  StoredMap() = default;  // {}
  // The map in `text`: common::JsonError as loads() gives it, common::TypeError
  // ("<what> must be a map, not <type>") when the text holds another value.
  StoredMap(std::shared_ptr<const std::string> text, std::string_view what);

  std::size_t size() const { return members_.size(); }
  // The position of the member `key`; nothing when absent.
  std::optional<std::size_t> position(std::string_view key) const;
  // The value of member i: parsed from the text read (again at each call), or as added.
  Json value(std::size_t i) const;

  // Appends the member `key`, which must not be there yet.
  void push_back(std::string key, Json value);

  // The bytes of dumps_indented of the map, as pieces to write one after another
  // (common::write_file_atomic); valid until the next change.
  std::vector<std::string_view> pieces();

 private:
  struct Member {
    std::string key;
    std::string_view value_read;    // into *source_; empty for a member added here
    std::string_view printed_read;  // into *source_, when read in the printed form
    std::shared_ptr<const Json> added;
    std::string printed;  // printed here, when pieces() needed it
  };

  std::shared_ptr<const std::string> source_;  // the text read
  std::vector<Member> members_;
  std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace common

#endif  // VEXIL_COMMON_STORED_MAP_H_
