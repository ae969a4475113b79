/*
 * Pins the rule texts and the table that assigns them to clients, so that no change to either goes
 * unnoticed. The texts are checked for shape, byte length and SHA-256 digest, and their headings
 * for the exact UTF-8 bytes. The table test then compares each entry with these same constants,
 * along with its path, mode and description. An intended edit of a text means updating its line
 * count, length and digest together.
 */
#include "prandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "common/hash.h"

namespace prandle {
namespace {

// Lengths (in bytes) and digests computed once from the texts' lines as written, each
// line followed by one line feed.
TEST(RuleTexts, AreByteExact) {
  struct Golden {
    std::string_view name;
    std::string_view text;
    std::size_t lines;
    // True for a text that opens with a line feed; that empty line is included in lines and
    // length.
    bool leading_empty_line;
    std::size_t length;
    std::string_view sha256;
  };
  const Golden goldens[] = {
      {"CURSOR_RULES", CURSOR_RULES, 37, false, 1466,
       "548efb54f772076e451fe8cfdd54a70235862d95d8657c3e5d014576cf31627a"},
      {"CLAUDE_RULES", CLAUDE_RULES, 12, true, 585,
       "215c1f53dcb8ce20e8346e03412cb158277066593b9e4276159ab8d627c59643"},
      {"GEMINI_RULES", GEMINI_RULES, 12, true, 600,
       "77feed6481bc68c4676236bceb031f4963c8fc489e50e5a4608857219fc00671"},
      {"WINDSURF_RULES", WINDSURF_RULES, 12, true, 566,
       "7b8ce371fd89b747b2f4d763fa1b1ebcec171d0b1f3a444153b8549e21dced95"},
      {"COPILOT_RULES", COPILOT_RULES, 11, false, 665,
       "664e819f6d6f668abdd38c1559158160bd07424187584a93f9276989be3fd035"},
  };
  for (const Golden& golden : goldens) {
    SCOPED_TRACE(golden.name);
    // The shape first, so that a broken literal says where it broke.
    EXPECT_EQ(std::count(golden.text.begin(), golden.text.end(), '\n'), golden.lines);
    EXPECT_TRUE(golden.text.ends_with('\n'));
    // Together with the check above, this requires exactly one line feed at the end.
    EXPECT_FALSE(golden.text.ends_with("\n\n"));
    EXPECT_EQ(golden.text.starts_with('\n'), golden.leading_empty_line);
    // A carriage return, as left by a conversion to CR LF line ends, would change both length and
    // digest.
    EXPECT_EQ(golden.text.find('\r'), std::string_view::npos);
    // Counts bytes, not characters: each em dash adds three.
    EXPECT_EQ(golden.text.size(), golden.length);
    EXPECT_EQ(common::sha256_hex(golden.text), golden.sha256);
  }
}

TEST(RuleTexts, HeadingsCarryTheEmDash) {
  // This heading is searched for anywhere in the text, while the others must open theirs. The
  // space after \x94 also ends the hex escape, which would otherwise take in any hex digits that
  // follow.
  EXPECT_NE(CURSOR_RULES.find("# Corvane MCP \xE2\x80\x94 MANDATORY\n"), std::string_view::npos);
  for (std::string_view text : {CLAUDE_RULES, GEMINI_RULES, WINDSURF_RULES}) {
    EXPECT_TRUE(text.starts_with("\n## Corvane MCP \xE2\x80\x94 MANDATORY\n\n"));
  }
  EXPECT_TRUE(COPILOT_RULES.starts_with("## Corvane MCP \xE2\x80\x94 MANDATORY\n\n"));
}

TEST(ClientRules, TableInOrderWithSupportedClients) {
  struct Expected {
    std::string_view key;
    std::string_view path;
    std::string_view content;
    std::string_view mode;
    std::string_view description;
  };
  const Expected expected[] = {
      {"cursor", ".cursor/rules/corvane.mdc", CURSOR_RULES, "create",
       "Cursor rules (.cursor/rules/corvane.mdc)"},
      {"claude", "CLAUDE.md", CLAUDE_RULES, "append", "Claude instructions (CLAUDE.md)"},
      {"gemini", "GEMINI.md", GEMINI_RULES, "append", "Gemini instructions (GEMINI.md)"},
      {"copilot", ".github/copilot-instructions.md", COPILOT_RULES, "append",
       "GitHub Copilot instructions (.github/copilot-instructions.md)"},
      {"windsurf", ".windsurfrules", WINDSURF_RULES, "append", "Windsurf rules (.windsurfrules)"},
  };
  // Both sizes are asserted first because the loop indexes the two tables by the length of the
  // expected one.
  ASSERT_EQ(CLIENT_RULES.size(), std::size(expected));
  ASSERT_EQ(SUPPORTED_CLIENTS.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].key);
    const auto& [key, rule] = CLIENT_RULES[i];
    EXPECT_EQ(key, expected[i].key);
    // The client list must follow the order of the rule table, index by index, not merely hold the
    // same names.
    EXPECT_EQ(SUPPORTED_CLIENTS[i], expected[i].key);
    EXPECT_EQ(rule.path, expected[i].path);
    EXPECT_EQ(rule.content, expected[i].content);
    EXPECT_EQ(rule.mode, expected[i].mode);
    EXPECT_EQ(rule.description, expected[i].description);
  }
}

}  // namespace
}  // namespace prandle
