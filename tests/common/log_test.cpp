/*
 * Checks the named loggers and the scoped capture that diverts their output. Lines from a logger
 * and from print_stderr() go to stderr unless a LogCapture is alive, in which case they become
 * records in it. A capture also collects from other threads, so it has to end before output is
 * expected on stderr again.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

TEST(Logger, GetReturnsOneInstancePerName) {
  Logger& a = Logger::get("belvish");
  EXPECT_EQ(&a, &Logger::get("belvish"));
  EXPECT_NE(&a, &Logger::get("quindle"));
  EXPECT_EQ(a.name(), "belvish");
}

// Neither level nor logger name is added to a line; the bracketed names are part of the messages
// passed in.
TEST(Logger, WritesBareLinesToStderrAndNothingToStdout) {
  CaptureStdout();
  CaptureStderr();
  Logger::get("belvish").error("[Belvish] Failed to add vector for abc: boom");
  Logger::get("belvish").warning("careful");
  print_stderr("[Silvane] Failed to load vectors: bad");
  std::string err = GetCapturedStderr();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(err,
            "[Belvish] Failed to add vector for abc: boom\ncareful\n"
            "[Silvane] Failed to load vectors: bad\n");
}

TEST(LogCapture, CollectsRecordsInsteadOfPrinting) {
  CaptureStderr();
  std::vector<LogCapture::Record> records;
  {
    LogCapture capture;
    Logger::get("lumbrake").warning("w1");
    print_stderr("p1");
    Logger::get("lumbrake").error("e1");
    // Copied before the capture ends, because the fields are checked after the block.
    records = capture.records();
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"w1", "p1", "e1"}));
  }
  print_stderr("after");
  EXPECT_EQ(GetCapturedStderr(), "after\n");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].logger, "lumbrake");
  EXPECT_EQ(records[0].level, "WARNING");
  // Lines from print_stderr carry no logger and no level, so both fields are empty.
  EXPECT_EQ(records[1].logger, "");
  EXPECT_EQ(records[1].level, "");
  EXPECT_EQ(records[2].level, "ERROR");
}

TEST(LogCapture, InnermostCaptureCollectsAndOuterResumes) {
  LogCapture outer;
  print_stderr("one");
  {
    LogCapture inner;
    print_stderr("two");
    // The inner capture does not pass "two" on to the outer one.
    EXPECT_EQ(inner.messages(), std::vector<std::string>{"two"});
  }
  print_stderr("three");
  EXPECT_EQ(outer.messages(), (std::vector<std::string>{"one", "three"}));
}

TEST(LogCapture, KeepsEveryRecordFromConcurrentThreads) {
  LogCapture capture;
  std::vector<std::thread> threads;
  // Eight threads share three names: threads 0, 3 and 6 log through "thread-0".
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Loggers are looked up concurrently too: creation must be race-free.
      Logger& logger = Logger::get("thread-" + std::to_string(t % 3));
      for (int i = 0; i < 200; ++i) logger.warning(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  // next[t] is the number expected next from thread t. Threads may interleave freely, but the
  // numbers of one thread must stay in order.
  std::vector<int> next(8, 0);
  auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 8u * 200u);
  for (const std::string& message : messages) {
    int t = std::stoi(message.substr(0, message.find(':')));
    int i = std::stoi(message.substr(message.find(':') + 1));
    EXPECT_EQ(i, next[t]++) << "records of one thread out of order";
  }
}

}  // namespace
}  // namespace common
