// A context manager over a fresh data directory, with the clock fixed, the log
// captured and the shared vector store reset before each test.
#ifndef VEXIL_TESTS_VEXIL_CORRIG_TEST_UTIL_H_
#define VEXIL_TESTS_VEXIL_CORRIG_TEST_UTIL_H_

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/log.h"
#include "support/test_support.h"
#include "vexil/corrig.h"
#include "vexil/silvane.h"

namespace vexil {

class CorrigFixture : public ::testing::Test {
 protected:
  explicit CorrigFixture(const common::DateTime& now = common::DateTime(2025, 3, 4, 9, 0, 0))
      : clock(now) {}
  void SetUp() override { reset_silvane(); }

  test_support::TempDir dir;
  common::FixedClock clock;
  common::LogCapture capture;
  Corrig corrig{(dir / "data").string()};
};

}  // namespace vexil

#endif  // VEXIL_TESTS_VEXIL_CORRIG_TEST_UTIL_H_
