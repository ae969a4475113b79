#include "common/agent_id.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(SafeAgentId, KeepsLettersNumbersUnderscoreAndDash) {
  struct Case {
    const char* id;
    const char* safe;
  };
  const Case cases[] = {
      {"agent-1_x", "agent-1_x"},
      {"team/a.b c", "team_a_b_c"},
      {"../etc", "___etc"},
      {"Zoë²½٣", "Zoë²½٣"},       // letters, a superscript, a fraction, an Arabic-Indic digit
      {"e\xcc\x81", "e_"},        // a combining mark is replaced
      {"\xf0\x9f\x98\x80", "_"},  // a symbol outside the BMP becomes one "_"
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_agent_id(c.id), c.safe) << c.id;
}

}  // namespace
}  // namespace common
