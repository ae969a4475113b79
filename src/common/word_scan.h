// Looking through text eight bytes at a time, for the hot loops of the readers.
//
// A word is the eight bytes at a place, the first byte in the lowest position. Each
// test flags the bytes of a word that pass it (sets their high bit), but only the first
// flagged byte is exact: a byte after the first that passes may be flagged whether it
// passes or not. Tests combine with `|`; ask only for the first flagged byte.
//
//   const word_scan::Word stops =
//       word_scan::equal(word, '"') | word_scan::below(word, 0x20);
//   if (stops != 0) return p + word_scan::first(stops);
#ifndef VEXIL_COMMON_WORD_SCAN_H_
#define VEXIL_COMMON_WORD_SCAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace common::word_scan {

using Word = std::uint64_t;

inline constexpr Word kOnes = 0x0101010101010101ULL;
inline constexpr Word kHighs = 0x8080808080808080ULL;

// The eight bytes at p.
inline Word load(const char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}
inline Word load(const unsigned char* p) { return load(reinterpret_cast<const char*>(p)); }

// Bytes below n, for n at most 0x80. A borrow starts only at such a byte and runs
// upwards, so the first flag is exact.
inline Word below(Word word, unsigned char n) { return (word - kOnes * n) & ~word & kHighs; }
// Bytes equal to c.
inline Word equal(Word word, unsigned char c) { return below(word ^ (kOnes * c), 1); }
// Bytes of 0x80 and up.
inline Word high(Word word) { return word & kHighs; }

// The place of the first flagged byte in the word; `flags` must not be 0.
inline std::size_t first(Word flags) {
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

}  // namespace common::word_scan

#endif  // VEXIL_COMMON_WORD_SCAN_H_
