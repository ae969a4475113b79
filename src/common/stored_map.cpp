/*
 * Members read from text are views into one string that copies of the map share, so the views stay
 * valid in a copy; appended members hold a parsed value instead, and pieces() keeps whatever text
 * it has to print.
 */
#include "common/stored_map.h"

#include <utility>

#include "common/errors.h"
#include "common/stored_json.h"

namespace common {

StoredMap::StoredMap(std::shared_ptr<const std::string> text, std::string_view what)
    : source_(std::move(text)) {
  std::vector<MemberText> members;
  const Json value = loads_member_texts(*source_, members);
  if (!value.is_object()) {
    throw TypeError(std::string(what) + " must be a map, not " + value.type_name());
  }
  members_.reserve(members.size());
  positions_.reserve(members.size());
  for (MemberText& member : members) {
    // The key is copied here, before the next line moves it away.
    positions_.emplace(member.key, members_.size());
    members_.push_back(Member{std::move(member.key), member.value, member.printed, nullptr, ""});
  }
  // With no members, no view points into the text, so it can be released.
  if (members_.empty()) source_.reset();
}

std::optional<std::size_t> StoredMap::position(std::string_view key) const {
  auto found = positions_.find(std::string(key));
  if (found == positions_.end()) return std::nullopt;
  return found->second;
}

Json StoredMap::value(std::size_t i) const {
  const Member& member = members_[i];
  return member.added ? *member.added : loads(member.value_read);
}

void StoredMap::push_back(std::string key, Json value) {
  positions_.emplace(key, members_.size());
  members_.push_back(
      Member{std::move(key), {}, {}, std::make_shared<const Json>(std::move(value)), ""});
}

std::vector<std::string_view> StoredMap::pieces() {
  return detail::indented_pieces('{', members_.size(), [this](std::size_t i) -> std::string_view {
    Member& member = members_[i];
    if (!member.printed_read.empty()) return member.printed_read;
    // Kept in the member because the returned view must outlive this call; a later push_back() may
    // reallocate members_ and so end views of short strings.
    if (member.printed.empty()) member.printed = dumps_indented_member(member.key, value(i));
    return member.printed;
  });
}

}  // namespace common
