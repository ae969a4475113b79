/*
 * Joins texts in one buffer and turns a match's offset there back into a text's number by binary
 * search over the starts.
 */
#include "common/joined_texts.h"

#include <algorithm>

#include "common/text.h"

namespace common {

void JoinedTexts::push_back(std::string_view text) {
  if (!starts_.empty()) joined_ += kSeparator;
  starts_.push_back(joined_.size());
  joined_ += text;
}

std::string_view JoinedTexts::text(std::size_t i) const {
  // Less one for the separator: "ab" and "c" start at 0 and 3, so text 0 ends at 2.
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : joined_.size();
  return std::string_view(joined_).substr(starts_[i], end - starts_[i]);
}

std::vector<std::size_t> JoinedTexts::holding(std::string_view part) const {
  std::vector<std::size_t> found;
  if (part.empty() || part.find(kSeparator) != std::string_view::npos) {
    // Such a part may stand across two texts of the buffer: each is searched alone.
    for (std::size_t i = 0; i < size(); ++i) {
      if (contains(text(i), part)) found.push_back(i);
    }
    return found;
  }
  for (std::size_t at = find_text(joined_, part); at != std::string_view::npos;) {
    // The last start not past the match: with starts 0 and 3, offset 3 gives 2 - 1 = 1.
    const std::size_t i =
        static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                 starts_.begin()) -
        1;
    found.push_back(i);
    if (i + 1 == size()) break;
    // Skips the rest of text i, so its number is listed once.
    at = find_text(joined_, part, starts_[i + 1]);
  }
  return found;
}

}  // namespace common
