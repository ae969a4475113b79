/*
 * Checks a word index against a plain substring search, under both ways of splitting texts into
 * words. One test pins which terms can be looked up, one compares the answers for pieces of ten
 * texts with contains(), and one pins the ValueError for refused terms. The comparison asks
 * can_look_up first, since texts_holding throws on a term such as pkg.utils.
 */
#include "common/word_index.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/text.h"

namespace common {
namespace {

TEST(WordIndexTest, TellsTheTermsItCanLookUp) {
  const WordIndex code(WordIndex::Split::kAtNonWordBytes);
  // Bytes from 0x80 up count as word bytes, so an accented letter, a dash in UTF-8 and even a lone
  // 0x80 are accepted.
  for (const char* term : {"a", "Z9", "_x_", "caf\xc3\xa9", "\xe2\x80\x94", "\x80"}) {
    EXPECT_TRUE(code.can_look_up(term)) << term;
  }
  for (const char* term : {"", "a.b", "a b", "x-y", "a\n", "(", "a/b"}) {
    EXPECT_FALSE(code.can_look_up(term)) << term;
  }
  const WordIndex prose(WordIndex::Split::kAtWhiteSpace);
  for (const char* term : {"a.b", "x-y", "(", "caf\xc3\xa9,"}) {
    EXPECT_TRUE(prose.can_look_up(term)) << term;
  }
  for (const char* term : {"", "a b", "a\n", "\t", "x\ry"}) {
    EXPECT_FALSE(prose.can_look_up(term)) << term;
  }
}

// Every piece of every text that can be looked up, and a few terms held by no text,
// give the texts a plain substring test gives.
void expect_substring_answers(const WordIndex& index, const std::vector<std::string>& texts) {
  // Near misses: osx runs past the word os, and A differs from the text "a" only in case.
  std::set<std::string> terms = {"absent", "osx", "tool_", "\xc3\xa9z", "A"};
  for (const std::string& text : texts) {
    for (std::size_t start = 0; start < text.size(); ++start) {
      for (std::size_t length = 1; start + length <= text.size(); ++length) {
        terms.insert(text.substr(start, length));
      }
    }
  }
  std::size_t looked_up = 0;
  for (const std::string& term : terms) {
    if (!index.can_look_up(term)) continue;
    ++looked_up;
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (contains(texts[i], term)) expected.push_back(i);
    }
    EXPECT_EQ(index.texts_holding(term), expected) << term;
  }
  // Keeps the test from passing on few comparisons if can_look_up refused nearly everything.
  EXPECT_GT(looked_up, 100u);
}

TEST(WordIndexTest, FindsWhatASubstringTestFinds) {
  // For example, "ools" must give 1 and 7: it lies inside longer words, and text 7 counts once
  // though it repeats the word.
  const std::vector<std::string> texts = {
      "import os, sys\nfrom pkg.utils import load",
      "cost_tools = os.path",
      "",
      "...;;",
      "ends_with_word",
      "caf\xc3\xa9 na\xc3\xafve\xe2\x80\x94"
      "dash",
      "os",
      "tools tools tools",
      "a",
      "tab\tsep\r\nline, end.",
  };
  // The views point into the strings of texts, which must outlive them.
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  for (const WordIndex::Split split :
       {WordIndex::Split::kAtNonWordBytes, WordIndex::Split::kAtWhiteSpace}) {
    expect_substring_answers(WordIndex(split, views), texts);
  }
}

TEST(WordIndexTest, RefusesTermsThatCanCrossAWordEnd) {
  const std::vector<std::string_view> texts = {"pkg.utils"};
  const WordIndex index(WordIndex::Split::kAtNonWordBytes, texts);
  EXPECT_THROW(index.texts_holding("pkg.utils"), ValueError);
  EXPECT_THROW(index.texts_holding(""), ValueError);
  // With no texts, an accepted term gives an empty list, not an exception.
  EXPECT_EQ(WordIndex(WordIndex::Split::kAtNonWordBytes).texts_holding("x"),
            std::vector<std::size_t>());
}

}  // namespace
}  // namespace common
