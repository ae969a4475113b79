// An index of the distinct words of a list of texts, which finds the texts holding a
// term as a substring without searching each text.
//
// A text is split into words at the bytes its Split names. Wherever a term holding none
// of those bytes occurs, it lies inside one word; the texts that hold it are therefore
// those with a word that holds it. Texts repeat their words (identifiers, keywords,
// the words of notes), so searching each distinct word once reads far less than
// searching every text. A term holding a splitting byte can cross a word's end and
// cannot be looked up.
//
// Texts are added at the end. Safe to search from many threads while nobody adds.
#ifndef VEXIL_COMMON_WORD_INDEX_H_
#define VEXIL_COMMON_WORD_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/joined_texts.h"

namespace common {

class WordIndex {
 public:
  enum class Split {
    // Words are runs of ASCII letters and digits, "_", and bytes of 0x80 or above (so
    // no UTF-8 character is ever split): for source code.
    kAtNonWordBytes,
    // Words are runs of anything but ASCII white space: for the words of prose.
    kAtWhiteSpace,
  };

  explicit WordIndex(Split split) : split_(split) {}
  // An index of `texts`, numbered by position. Keeps no reference to them.
  WordIndex(Split split, const std::vector<std::string_view>& texts);

  // Adds text number size(). Throws common::ValueError past the texts four bytes can
  // number.
  void push_back(std::string_view text);
  std::size_t size() const { return text_count_; }

  // Whether `term` can be looked up: not empty, and holding no byte that splits words.
  bool can_look_up(std::string_view term) const;

  // The numbers of the texts that hold `term` (common::contains), ascending. Throws
  // common::ValueError unless can_look_up(term).
  std::vector<std::size_t> texts_holding(std::string_view term) const;

  // About how many bytes of memory the index takes, for a cache's budget.
  std::size_t byte_cost() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  bool splits_at(char c) const;

  Split split_;
  std::size_t text_count_ = 0;
  JoinedTexts words_;  // every distinct word, numbered in the order first seen
  // The number of each word in words_.
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> numbers_;
  // The texts holding each word, ascending; four bytes each: there are many.
  std::vector<std::vector<std::uint32_t>> holders_;
};

}  // namespace common

#endif  // VEXIL_COMMON_WORD_INDEX_H_
