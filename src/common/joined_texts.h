// Many texts kept end to end in one buffer, so that the texts holding a part are found
// by one search over all of them instead of one search per text.
#ifndef VEXIL_COMMON_JOINED_TEXTS_H_
#define VEXIL_COMMON_JOINED_TEXTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class JoinedTexts {
 public:
  // Appends text number size().
  void push_back(std::string_view text);

  std::size_t size() const { return starts_.size(); }
  std::string_view text(std::size_t i) const;

  // The numbers of the texts that hold `part` (contains(text(i), part)), in increasing
  // order; every text for an empty part.
  std::vector<std::size_t> holding(std::string_view part) const;

  // The bytes held, for a cache's account.
  std::size_t byte_size() const { return joined_.size() + starts_.size() * sizeof(std::size_t); }

 private:
  // Between two texts, so that a part without it is found inside one text only.
  static constexpr char kSeparator = '\0';

  std::string joined_;
  std::vector<std::size_t> starts_;  // of each text in joined_
};

}  // namespace common

#endif  // VEXIL_COMMON_JOINED_TEXTS_H_
