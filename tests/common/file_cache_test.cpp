#include "common/file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/errors.h"
#include "common/files.h"
#include "support/test_support.h"

namespace common {
namespace {

// Files written by the test are left to age past the cache's 100 ms rule.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// Runs `work` in a child process and waits for it to succeed.
void in_child_process(const std::function<void()>& work) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      work();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct CountingParser {
  int calls = 0;
  std::function<std::string(std::string&&)> parse = [this](std::string&& bytes) {
    ++calls;
    return std::move(bytes);
  };
};

TEST(FileCache, ParsesOnceWhileTheFileKeepsItsIdentity) {
  test_support::TempDir dir;
  const auto path = dir / "a.json";
  write_file_atomic(path, "[1]");
  let_settle();
  FileCache cache(1 << 20);
  CountingParser parser;
  EXPECT_EQ(*cache.load<std::string>(path, parser.parse), "[1]");
  EXPECT_EQ(*cache.load<std::string>(path, parser.parse), "[1]");
  EXPECT_EQ(parser.calls, 1);
  EXPECT_EQ(cache.load<std::string>(dir / "missing.json", parser.parse), nullptr);
}

// A clock for a cache: the wall clock moved by `shift`. Moved far ahead, every file has
// settled when it is read; moved back, none has, however fast or slow the machine is.
std::function<std::int64_t()> shifted_clock(const std::chrono::seconds& shift) {
  return [&shift] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               (std::chrono::system_clock::now() + shift).time_since_epoch())
        .count();
  };
}

TEST(FileCache, SeesAnotherProcessReplacingTheFileOrRewritingItInPlace) {
  test_support::TempDir dir;
  const auto path = dir / "a.json";
  write_file_atomic(path, "[\"old\"]");
  const std::chrono::seconds settled(60);
  FileCache cache(1 << 20, shifted_clock(settled));
  CountingParser parser;
  ASSERT_EQ(*cache.load<std::string>(path, parser.parse), "[\"old\"]");

  in_child_process([&] { write_file_atomic(path, "[\"newer\"]"); });
  EXPECT_EQ(*cache.load<std::string>(path, parser.parse), "[\"newer\"]");
  ASSERT_EQ(*cache.load<std::string>(path, parser.parse), "[\"newer\"]");

  // The same size, the same inode: only the time stamps change, which the file system
  // counts in ticks well under the pause.
  let_settle();
  in_child_process([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, "[\"NEWER\"]", 9, 0) != 9) throw IoError("pwrite failed", path);
    ::close(fd);
  });
  EXPECT_EQ(*cache.load<std::string>(path, parser.parse), "[\"NEWER\"]");
  EXPECT_EQ(parser.calls, 3);
}

TEST(FileCache, ReadsARecentlyModifiedFileAgainAtItsNextUse) {
  test_support::TempDir dir;
  const auto path = dir / "a.json";
  write_file_atomic(path, "[1]");
  std::chrono::seconds shift(-60);  // every read comes at the very moment of the change
  FileCache cache(1 << 20, shifted_clock(shift));
  CountingParser parser;
  cache.load<std::string>(path, parser.parse);
  cache.load<std::string>(path, parser.parse);
  EXPECT_EQ(parser.calls, 2);
  shift = std::chrono::seconds(60);
  cache.load<std::string>(path, parser.parse);  // the value read too soon is read again
  cache.load<std::string>(path, parser.parse);
  EXPECT_EQ(parser.calls, 3);
}

TEST(FileCache, NeverCachesAFailure) {
  test_support::TempDir dir;
  const auto path = dir / "a.json";
  write_file_atomic(path, "damaged");
  let_settle();
  FileCache cache(1 << 20);
  int calls = 0;
  const std::function<std::string(std::string &&)> failing = [&](std::string&&) -> std::string {
    ++calls;
    throw JsonError("Expecting value", 0);
  };
  EXPECT_THROW(cache.load<std::string>(path, failing), JsonError);
  EXPECT_THROW(cache.load<std::string>(path, failing), JsonError);
  EXPECT_EQ(calls, 2);
}

TEST(FileCache, PutKeysTheValueToTheFileJustWrittenTakeRemovesItFindDerivedSkipsTheFile) {
  test_support::TempDir dir;
  const auto path = dir / "a.json";
  FileCache cache(1 << 20);
  write_file_atomic(path, "[2]");
  cache.put(path, std::make_shared<const std::string>("two"), 3);
  EXPECT_EQ(*cache.find<std::string>(path), "two");  // trusted at once: its writer knows it
  EXPECT_EQ(cache.find<int>(path), nullptr);         // one value per path and type
  EXPECT_EQ(*cache.take<std::string>(path), "two");
  EXPECT_EQ(cache.find<std::string>(path), nullptr);

  cache.put(path, std::make_shared<const std::string>("two"), 3);
  write_file_atomic(path, "[3]");
  // A value derived from a parse is told by the parse its user holds, so find_derived
  // does not look at the file; find, which looks, drops it.
  EXPECT_EQ(*cache.find_derived<std::string>(path), "two");
  EXPECT_EQ(cache.find<std::string>(path), nullptr);
  EXPECT_EQ(cache.find_derived<std::string>(path), nullptr);
  EXPECT_EQ(cache.cost_held(), 0u);
}

TEST(FileCache, EvictsTheLeastRecentlyUsedBeyondItsBudget) {
  test_support::TempDir dir;
  FileCache cache(10);
  for (const char* name : {"a", "b", "c"}) {
    write_file_atomic(dir / name, name);
    cache.put(dir / name, std::make_shared<const std::string>(name), 4);
    if (std::string(name) == "b") cache.find<std::string>(dir / "a");  // a used after b
  }
  EXPECT_NE(cache.find<std::string>(dir / "a"), nullptr);
  EXPECT_EQ(cache.find<std::string>(dir / "b"), nullptr);
  EXPECT_NE(cache.find<std::string>(dir / "c"), nullptr);
  EXPECT_EQ(cache.cost_held(), 8u);

  cache.set_byte_budget(4);
  EXPECT_EQ(cache.cost_held(), 4u);
  cache.put(dir / "a", std::make_shared<const std::string>("too big"), 5);
  EXPECT_EQ(cache.find<std::string>(dir / "a"), nullptr);
}

TEST(FileCache, ExclusiveCopiesOnlyWhatSomeoneElseHolds) {
  auto value = std::make_shared<const std::string>("x");
  const std::string* original = value.get();
  auto held = value;
  auto copy = FileCache::exclusive(std::move(value));
  EXPECT_NE(copy.get(), original);
  auto alone = FileCache::exclusive(std::shared_ptr<const std::string>(std::move(held)));
  EXPECT_EQ(alone.get(), original);
}

TEST(FileCache, TheProcessBudgetIsTheDefaultOfNewCaches) {
  const std::size_t before = FileCache::process_byte_budget();
  FileCache::set_process_byte_budget(12345);
  test_support::TempDir dir;
  write_file_atomic(dir / "a", "a");
  FileCache small;
  small.put(dir / "a", std::make_shared<const std::string>("a"), 12346);
  EXPECT_EQ(small.cost_held(), 0u);
  FileCache::set_process_byte_budget(before);
}

}  // namespace
}  // namespace common
