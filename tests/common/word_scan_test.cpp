/*
 * Checks tests that look at eight bytes at once against a byte-by-byte look. Each round fills
 * eight bytes, loads them as one word and compares, for every condition in a table, the index
 * first() takes from the flags with the one a plain loop finds. Index 8 stands for no match on
 * both sides.
 */
#include "common/word_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>

namespace common {
namespace {

// Every test, alone and combined, names the first byte a byte-by-byte look names, in
// words mixing bytes at the edges of the tests (so that borrows run through them).
TEST(WordScan, FirstFlaggedByteIsTheFirstThatPasses) {
  // The same condition in two forms: flags takes a whole word, passes a single byte.
  struct Test {
    std::string name;
    std::function<word_scan::Word(word_scan::Word)> flags;
    std::function<bool(unsigned char)> passes;
  };
  const std::array<Test, 5> tests = {{
      {"below 0x20", [](auto w) { return word_scan::below(w, 0x20); },
       [](unsigned char c) { return c < 0x20; }},
      {"equal '\"'", [](auto w) { return word_scan::equal(w, '"'); },
       [](unsigned char c) { return c == '"'; }},
      {"equal 0x00", [](auto w) { return word_scan::equal(w, 0); },
       [](unsigned char c) { return c == 0; }},
      {"high", [](auto w) { return word_scan::high(w); },
       [](unsigned char c) { return c >= 0x80; }},
      {"'\\\\' or 0x7f or below 1",
       [](auto w) {
         // Flags of several tests combine with a bitwise or, so first() then names the first byte
         // passing any of them.
         return word_scan::equal(w, '\\') | word_scan::equal(w, 0x7f) | word_scan::below(w, 1);
       },
       [](unsigned char c) { return c == '\\' || c == 0x7f || c == 0; }},
  }};
  const std::array<unsigned char, 14> edges = {0x00, 0x01, 0x1f, 0x20, 0x21, '"',  '#',
                                               '[',  '\\', ']',  0x7e, 0x7f, 0x80, 0xff};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(5);
  for (int round = 0; round < 20000; ++round) {
    char bytes[8];
    for (char& byte : bytes) {
      // About one byte in four is drawn from the full range, the others from the edges.
      byte = static_cast<char>(
          std::uniform_int_distribution<int>(0, 3)(random) == 0
              ? std::uniform_int_distribution<int>(0, 255)(random)
              : edges[std::uniform_int_distribution<std::size_t>(0, edges.size() - 1)(random)]);
    }
    const word_scan::Word word = word_scan::load(bytes);
    for (const Test& test : tests) {
      std::size_t expected = 8;
      for (std::size_t i = 0; i < 8 && expected == 8; ++i) {
        if (test.passes(static_cast<unsigned char>(bytes[i]))) expected = i;
      }
      const word_scan::Word flags = test.flags(word);
      // first() is called only on non-zero flags. Flags after the first are not compared.
      ASSERT_EQ(flags != 0 ? word_scan::first(flags) : 8, expected)
          << test.name << " of " << testing::PrintToString(std::string(bytes, 8));
    }
  }
}

}  // namespace
}  // namespace common
