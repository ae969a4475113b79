/*
 * Keeps a JSON value together with the printed text of each top-level item, so that printing again
 * redoes only the items that changed. An item's text is either a view into the text it was read
 * from or a string printed here. printed_ and stamps_ run parallel to the items of value_, and
 * positions_ maps an object's keys to the same indexes, so every change must update them together.
 * Each change also takes a new stamp for version_.
 */
#include "common/stored_json.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace common {
namespace {

DumpOptions member_options() {
  DumpOptions options;
  options.indent = 2;
  options.level = 1;
  return options;
}

// The value must be an object, since get_ptr gives null for any other type.
Json::object_t& members_of(Json& value) { return *value.get_ptr<Json::object_t*>(); }

std::uint64_t new_stamp() {
  // One counter serves all objects and threads, so no two changes share a stamp, and the first is
  // 1. Relaxed order is enough because only the number itself matters.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

StoredJson::StoredJson(Json value) { assign(std::move(value)); }

StoredJson::StoredJson(Json value, std::shared_ptr<const std::string> text,
                       const std::vector<std::string_view>& printed_items) {
  // assign() clears source_ and items_read_, so it has to come first. The views must point into
  // *text, which source_ keeps alive for as long as any of them is in use.
  assign(std::move(value));
  source_ = std::move(text);
  for (std::size_t i = 0; i < printed_.size() && i < printed_items.size(); ++i) {
    printed_[i].read = printed_items[i];
    if (!printed_items[i].empty()) ++items_read_;
  }
  if (items_read_ == 0) source_.reset();
}

void StoredJson::forget_read(std::size_t i) {
  // items_read_ counts the items that still have a view into source_, and the text is released
  // with the last one. Call this before an entry is overwritten or erased, or the count stays too
  // high and the text is kept.
  if (printed_[i].read.empty()) return;
  printed_[i].read = std::string_view();
  if (--items_read_ == 0) source_.reset();
}

void StoredJson::assign(Json value) {
  value_ = std::move(value);
  source_.reset();
  items_read_ = 0;
  printed_.assign(value_.is_array() || value_.is_object() ? value_.size() : 0, ItemText());
  stamps_.resize(printed_.size());
  for (std::uint64_t& stamp : stamps_) stamp = new_stamp();
  version_ = new_stamp();
  rebuild_positions();
}

void StoredJson::rebuild_positions() {
  positions_.clear();
  if (!value_.is_object()) return;
  std::size_t i = 0;
  // Only objects have positions, so position() finds nothing in an array.
  for (const auto& member : value_.get_ref<const Json::object_t&>()) positions_[member.first] = i++;
}

Json& StoredJson::item(std::size_t i) {
  // The old text is dropped before the caller gets the reference. Ask for the item again for each
  // later change: a write through an older reference, after pieces() has printed the item, would
  // leave the stored text out of date.
  forget_read(i);
  printed_[i] = ItemText();
  stamps_[i] = new_stamp();
  version_ = stamps_[i];
  if (value_.is_array()) return value_[i];
  return (members_of(value_).begin() + static_cast<std::ptrdiff_t>(i))->second;
}

std::optional<std::size_t> StoredJson::position(std::string_view key) const {
  auto found = positions_.find(std::string(key));
  if (found == positions_.end()) return std::nullopt;
  return found->second;
}

void StoredJson::push_back(Json item) {
  value_.push_back(std::move(item));
  printed_.emplace_back();
  stamps_.push_back(new_stamp());
  version_ = stamps_.back();
}

void StoredJson::push_back(std::string key, Json value) {
  // The size before the append is the new member's index. This must come before key is moved from
  // below. The key must be new, as emplace would keep an existing position.
  positions_.emplace(key, printed_.size());
  using Members = Json::object_t::Container;
  Members& members = members_of(value_);
  if (members.size() == members.capacity()) {
    // A member is a pair with a const key, which has no move that cannot throw: the
    // vector's own growth would copy every value. Move the values into a larger one.
    Members grown;
    // Capacity goes from 0 to 8, then doubles to 16, 32 and so on, so appending stays cheap on
    // average. References to members end here.
    grown.reserve(std::max<std::size_t>(8, 2 * members.size()));
    for (auto& member : members) grown.emplace_back(member.first, std::move(member.second));
    members.swap(grown);
  }
  // Appended without the map's own search for the key, which the caller has made.
  members.emplace_back(std::move(key), std::move(value));
  printed_.emplace_back();
  stamps_.push_back(new_stamp());
  version_ = stamps_.back();
}

void StoredJson::erase(std::size_t i) {
  forget_read(i);
  printed_.erase(printed_.begin() + static_cast<std::ptrdiff_t>(i));
  stamps_.erase(stamps_.begin() + static_cast<std::ptrdiff_t>(i));
  // The other items keep their stamps, so only version_ shows that one is gone.
  version_ = new_stamp();
  if (value_.is_array()) {
    value_.erase(value_.begin() + static_cast<std::ptrdiff_t>(i));
  } else {
    auto& members = members_of(value_);
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
    // Later members move down by one: erasing b from a, b, c changes c from 2 to 1.
    rebuild_positions();
  }
}

std::string StoredJson::print_item(std::size_t i) const {
  const DumpOptions options = member_options();
  if (value_.is_array()) return dumps(value_[i], options);
  const auto& member =
      *(value_.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
  return dumps_indented_member(member.first, member.second);
}

std::vector<std::string_view> StoredJson::pieces() {
  if (!value_.is_array() && !value_.is_object()) {
    printed_whole_ = dumps_indented(value_);
    return {printed_whole_};
  }
  // The views point into text held by this object, so use them before the next change to it.
  return detail::indented_pieces(
      value_.is_array() ? '[' : '{', printed_.size(), [this](std::size_t i) {
        if (printed_[i].empty()) {
          printed_[i].printed = print_item(i);
          printed_[i].printed.shrink_to_fit();  // kept until the item changes
        }
        return printed_[i].get();
      });
}

std::size_t StoredJson::size_of(const std::vector<std::string_view>& pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  return size;
}

std::string StoredJson::dump() {
  const std::vector<std::string_view> parts = pieces();
  std::string out;
  out.reserve(size_of(parts));
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace common
