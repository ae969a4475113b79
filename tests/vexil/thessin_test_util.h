// A memory store in a temporary directory with a folder view over it, the clock fixed,
// and an agent "bob" whose records come from tests/fixtures/thessin/records.json.
#ifndef VEXIL_TESTS_VEXIL_THESSIN_TEST_UTIL_H_
#define VEXIL_TESTS_VEXIL_THESSIN_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "support/test_support.h"
#include "vexil/kessim.h"
#include "vexil/thessin.h"

namespace vexil {

class ThessinTest : public ::testing::Test {
 protected:
  // The fixed "now" of every test, as node maps show it.
  static constexpr const char* kNow = "2025-06-01T12:00:00";

  // Stores the fixture's four record lists as bob's files.
  void load_bob() {
    const common::Json records =
        common::load_file(test_support::fixture_path("thessin/records.json"));
    for (const auto& [data_type, list] : records.items())
      store._save_agent_data("bob", data_type, list);
  }

  common::FixedClock clock{common::DateTime(2025, 6, 1, 12, 0, 0)};
  test_support::TempDir dir;
  LocalKessim store{(dir / "store").string(), false};
  LocalThessin fs{store};
};

}  // namespace vexil

#endif  // VEXIL_TESTS_VEXIL_THESSIN_TEST_UTIL_H_
