// A store file's top-level JSON list or map, kept with the printed text of each of its
// items, so that rewriting a large file most of whose items stay as they were is mostly
// copying bytes.
//
// dump() gives exactly dumps_indented(value()): the form of the record stores' files.
// An item's text is printed when dump() first needs it (or taken from the file it was
// read from, where already in that form) and kept until the item is changed through
// this class (item(), push_back(), erase(), assign()), which are the only ways to change
// the value. A value that is neither a list nor a map is printed whole.
//
// Each item also carries a stamp, a number unique in the process that is given anew
// whenever the item is changed and kept by copies, so that a reader of successive
// snapshots of a file can tell the items that changed from those it has seen. The
// whole value carries one too (version()), given anew by every change of any item: a
// value derived from the list is keyed by it, since the list may be changed in place.
//
// Not thread-safe; the stores share one as an immutable snapshot and change a copy or
// a value nobody else holds (common::FileCache::exclusive).
#ifndef VEXIL_COMMON_STORED_JSON_H_
#define VEXIL_COMMON_STORED_JSON_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace common {

class StoredJson {
 public:
  StoredJson() = default;
  explicit StoredJson(Json value);
  // The value read from `text` with loads(*text, printed_items) (or load_file_text):
  // the items' texts found already in their printed form are kept, with the text they
  // lie in, so that a first dump copies them.
  StoredJson(Json value, std::shared_ptr<const std::string> text,
             const std::vector<std::string_view>& printed_items);

  const Json& value() const { return value_; }
  bool is_list() const { return value_.is_array(); }
  bool is_map() const { return value_.is_object(); }
  // Items of a list or members of a map; 0 for any other value.
  std::size_t size() const { return printed_.size(); }

  // Item or member i, to be changed; its text is printed again at the next dump(), and
  // it gets a new stamp.
  Json& item(std::size_t i);
  // The stamp of item or member i.
  std::uint64_t stamp(std::size_t i) const { return stamps_[i]; }
  // The stamp of the whole value: equal versions, of this object or of copies, hold
  // equal values.
  std::uint64_t version() const { return version_; }
  // The position of the member `key` of a map; nothing when absent.
  std::optional<std::size_t> position(std::string_view key) const;

  // Appends to a list; to a map, the member `key` (which must not be there yet).
  void push_back(Json item);
  void push_back(std::string key, Json value);
  // Removes item or member i.
  void erase(std::size_t i);
  // Replaces the whole value.
  void assign(Json value);

  // dumps_indented(value()).
  std::string dump();
  // The same bytes as pieces to write one after another (common::write_file_atomic),
  // valid until the next change.
  std::vector<std::string_view> pieces();
  // The bytes of a dump in pieces.
  static std::size_t size_of(const std::vector<std::string_view>& pieces);

 private:
  void rebuild_positions();
  std::string print_item(std::size_t i) const;
  // Drops item i's text as read, and the text read once no item points into it.
  void forget_read(std::size_t i);

  // An item's text at nesting level 1 (a member's with its key): printed here, or
  // found in the text the value was read from; neither until dump() needs it.
  struct ItemText {
    std::string printed;
    std::string_view read;  // into *source_
    bool empty() const { return printed.empty() && read.empty(); }
    std::string_view get() const { return printed.empty() ? read : std::string_view(printed); }
  };

  Json value_;
  std::shared_ptr<const std::string> source_;  // the text read, while items point into it
  std::size_t items_read_ = 0;                 // items whose text points into source_
  std::vector<ItemText> printed_;              // per item
  std::vector<std::uint64_t> stamps_;          // per item
  std::uint64_t version_ = 0;
  std::string printed_whole_;  // a value that is neither a list nor a map
  std::unordered_map<std::string, std::size_t> positions_;  // maps only
};

namespace detail {

// The pieces of dumps_indented of a list (`open` '[') or a map ('{') of `count` items,
// item i's text at nesting level 1 (a member's with its key) being item_text(i).
template <typename ItemText>
std::vector<std::string_view> indented_pieces(char open, std::size_t count, ItemText&& item_text) {
  const bool list = open == '[';
  if (count == 0) return {list ? "[]" : "{}"};
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * count + 1);
  pieces.push_back(list ? "[\n  " : "{\n  ");
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) pieces.push_back(",\n  ");
    pieces.push_back(item_text(i));
  }
  pieces.push_back(list ? "\n]" : "\n}");
  return pieces;
}

}  // namespace detail

}  // namespace common

#endif  // VEXIL_COMMON_STORED_JSON_H_
