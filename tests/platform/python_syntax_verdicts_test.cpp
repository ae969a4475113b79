// Python's own verdict on mutated standard-library excerpts and crafted sources
// (tests/fixtures/python_syntax/make_fixtures.py): the adapter rejects exactly what
// Python 3.11's ast.parse rejects, except the cases marked with the item of the
// header's list of differences they fall under.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "platform/python_syntax.h"
#include "support/test_support.h"

namespace platform::python {
namespace {

bool parses(const std::string& source) {
  try {
    Tree::parse(source);
    return true;
  } catch (const SyntaxError&) {
    return false;
  }
}

TEST(PythonVerdictsTest, RejectsExactlyWhatPythonRejects) {
  common::Json cases =
      common::loads(test_support::read_fixture("python_syntax/verdicts.json"))["cases"];
  ASSERT_GE(cases.size(), 300u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const common::Json& c = cases[i];
    std::string source = c["source"];
    bool python_accepts = c["python"] == "accepts";
    bool known_difference = c.contains("difference");
    EXPECT_EQ(parses(source), python_accepts != known_difference)
        << "case " << i << " (" << std::string(c["mutation"]) << "), Python "
        << std::string(c["python"])
        << (known_difference ? ", listed as " + std::string(c["difference"]) : "") << ":\n"
        << source;
  }
}

}  // namespace
}  // namespace platform::python
