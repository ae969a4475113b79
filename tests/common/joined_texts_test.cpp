/*
 * Checks that searching many texts joined into one gives the same result as searching each text
 * alone. holding() must return the indices of the matching texts in ascending order, each once.
 * The separating byte may occur in a text or a searched part too, so the cases aim at matches on
 * and across the borders.
 */
#include "common/joined_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"

namespace common {
namespace {

// What searching each text alone gives.
std::vector<std::size_t> holding_one_by_one(const JoinedTexts& texts, std::string_view part) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (contains(texts.text(i), part)) found.push_back(i);
  }
  return found;
}

TEST(JoinedTexts, FindsTheTextsHoldingAPartAsSearchingEachAloneDoes) {
  JoinedTexts texts;
  // The explicit lengths keep the NUL bytes: one text has the separator inside, another ends with
  // it. "blueblue" holds "blue" twice but may be listed once.
  const std::vector<std::string> stored = {
      "blue sky",  "",        "skyline", std::string("a\0bsky", 6),
      "sky",       "ky",      "s",       std::string("x\0", 2),
      "deep blue", "blueblue"};
  for (const std::string& text : stored) texts.push_back(text);
  ASSERT_EQ(texts.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(texts.text(i), stored[i]);

  // Parts at the ends of texts, across two texts, repeated within one, and holding the
  // byte that separates the texts.
  const std::vector<std::string> parts = {"sky",
                                          "blue",
                                          "ky",
                                          "s",
                                          "yl",
                                          "e s",
                                          "skys",
                                          "kysky",
                                          "",
                                          std::string("\0", 1),
                                          std::string("b\0", 2),
                                          std::string("\0s", 2),
                                          "bluedeep",
                                          "eblu",
                                          "absent"};
  for (const std::string& part : parts) {
    EXPECT_EQ(texts.holding(part), holding_one_by_one(texts, part)) << part;
  }
  // Worked out by hand, in case both searches share a mistake: "blue sky", "skyline", the text
  // with the inner NUL, and "sky".
  EXPECT_EQ(texts.holding("sky"), (std::vector<std::size_t>{0, 2, 3, 4}));
}

TEST(JoinedTexts, EmptyHoldsNothing) {
  const JoinedTexts texts;
  EXPECT_TRUE(texts.holding("a").empty());
  // The empty part matches every text, but here there is none.
  EXPECT_TRUE(texts.holding("").empty());
}

}  // namespace
}  // namespace common
