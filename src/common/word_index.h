// An index of the distinct words of a list of texts, which finds the texts holding a
// term as a substring without searching each text.
//
// A word is a maximal run of word bytes: ASCII letters and digits, "_", and every byte
// of 0x80 or above (so no UTF-8 character is ever split). Wherever a term made of word
// bytes alone occurs, it lies inside one word; the texts that hold it are therefore
// those with a word that holds it. Texts repeat their words (identifiers, keywords),
// so searching each distinct word once reads far less than searching every text.
// A term holding any other byte can cross a word's end and cannot be looked up.
//
// Immutable once made; safe to search from many threads.
#ifndef VEXIL_COMMON_WORD_INDEX_H_
#define VEXIL_COMMON_WORD_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/joined_texts.h"

namespace common {

class WordIndex {
 public:
  // Whether `term` can be looked up: not empty, and made of word bytes alone.
  static bool can_look_up(std::string_view term);

  // An index of `texts`, numbered by position. Keeps no reference to them. Throws
  // common::ValueError for more texts than four bytes can number.
  explicit WordIndex(const std::vector<std::string_view>& texts);

  // The numbers of the texts that hold `term` (common::contains), ascending. Throws
  // common::ValueError unless can_look_up(term).
  std::vector<std::size_t> texts_holding(std::string_view term) const;

  // About how many bytes of memory the index takes, for a cache's budget.
  std::size_t byte_cost() const;

 private:
  std::size_t text_count_;
  JoinedTexts words_;  // every distinct word, numbered in the order first seen
  // The texts holding word w, ascending: holders_[holder_starts_[w], holder_starts_[w + 1]).
  std::vector<std::size_t> holder_starts_;
  std::vector<std::uint32_t> holders_;  // four bytes each: there are many
};

}  // namespace common

#endif  // VEXIL_COMMON_WORD_INDEX_H_
