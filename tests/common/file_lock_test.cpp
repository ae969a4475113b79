/*
 * Tests a file-based lock for nesting within a thread, exclusion of other threads and processes,
 * release when its holder dies, and the record of guarded files. Where contention is checked with
 * a flag, one holder keeps the lock, a second thread tries to take it, a short sleep gives it time
 * to slip through, and an atomic flag shows whether it did. Cases where a broken lock would hang
 * go through finishes(), which turns the hang into a failed expectation.
 */
#include "common/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/errors.h"
#include "common/files.h"
#include "support/test_support.h"

namespace common {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// Whether `work` returns on a thread of its own within a time no lock wait that ends
// could take; a thread still waiting after it is left behind, stuck.
bool finishes(std::function<void()> work) {
  // Shared with the thread, since after a timeout this function returns while the stuck thread may
  // still run and reach set_value() later.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Detached because join() would wait forever on a stuck thread; a future taken from a promise
  // does not block when destroyed, unlike one from std::async.
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return finished.wait_for(20s) == std::future_status::ready;
}

TEST(FileLock, NestsInOneThreadAndMakesOtherThreadsWait) {
  TempDir dir;
  const fs::path lock_file = dir / "locks" / "agent.lock";
  std::atomic<bool> other_has_it{false};
  std::thread other;
  {
    FileLock outer(lock_file, {});
    {
      FileLock inner(lock_file, {});  // would deadlock if it took a second flock
    }
    // Started after the inner lock has ended but while the outer one lives, so the thread gets in
    // at once if the inner end dropped the flock.
    other = std::thread([&] {
      FileLock lock(lock_file, {});
      other_has_it = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(other_has_it) << "the inner lock's end released the outer one";
  }
  // Joined after the outer lock's scope: inside it, the join would wait for a thread that waits
  // for this one.
  other.join();
  EXPECT_TRUE(other_has_it);
  // The test never made "locks", so FileLock created the directory, and the lock file outlives the
  // lock.
  EXPECT_TRUE(fs::is_regular_file(lock_file));
}

TEST(FileLock, KnowsWhichFilesTheHeldLocksGuard) {
  TempDir dir;
  const fs::path agent = dir / "agents" / "a1";
  EXPECT_FALSE(holds_lock_for(agent / "memories.json"));
  {
    // A guarded directory covers its direct entries: a1/memories.json counts, a1/sub/x.json does
    // not.
    FileLock lock(dir / "locks" / "a1.lock", {agent, dir / "chunks.json"});
    EXPECT_TRUE(holds_lock_for(agent / "memories.json"));
    EXPECT_TRUE(holds_lock_for(dir / "chunks.json"));
    EXPECT_FALSE(holds_lock_for(dir / "config.json"));
    EXPECT_FALSE(holds_lock_for(agent / "sub" / "x.json"));
    // Starts true, so the false can only come from the other thread's own call: held locks are
    // counted per thread.
    bool seen_elsewhere = true;
    std::thread([&] { seen_elsewhere = holds_lock_for(agent / "memories.json"); }).join();
    EXPECT_FALSE(seen_elsewhere);
  }
  EXPECT_FALSE(holds_lock_for(agent / "memories.json"));
}

// A holder killed with SIGKILL never releases anything itself; the kernel drops its
// flock, and the next taker must get the lock at once.
TEST(FileLock, AProcessKilledWhileHoldingItDoesNotBlockTheNext) {
  TempDir dir;
  const fs::path lock_file = dir / "root.lock";
  // The child writes one byte once it holds the lock, so the parent's read returns no earlier than
  // that.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock(lock_file, {});
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  std::atomic<bool> taken{false};
  std::thread taker([&] {
    FileLock lock(lock_file, {});
    taken = true;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(taken) << "the lock did not keep out another process";
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Once the child is reaped its descriptors are closed, so the waiting time below counts from a
  // flock already dropped.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!taken && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(taken);
  taker.join();
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(FileLock, FailsWithIoErrorWhenTheLockFileCannotBeMade) {
  TempDir dir;
  // A regular file as parent makes creation fail whatever the user's permissions are.
  write_file_atomic(dir / "file", "x");
  const fs::path lock_file = dir / "file" / "agent.lock";
  EXPECT_THROW({ FileLock lock(lock_file, {}); }, IoError);
  // Nothing stays held: once the lock file can be made, another thread takes that very
  // lock.
  fs::remove(dir / "file");
  EXPECT_TRUE(finishes([lock_file] { FileLock lock(lock_file, {}); }));
}

// One lock file reached through a symbolic link and through ".." is one lock.
TEST(FileLock, TwoSpellingsOfOneLockFileAreOneLock) {
  TempDir dir;
  const fs::path lock_file = dir / "locks" / "root.lock";
  // "below" has to exist, because the file system resolves "below/.." through that directory.
  common::create_directories(dir / "locks" / "below");
  fs::create_directory_symlink(dir / "locks", dir / "alias");
  const std::vector<fs::path> spellings = {dir / "alias" / "root.lock",
                                           dir / "locks" / "below" / ".." / "root.lock"};
  EXPECT_TRUE(finishes([&] {
    FileLock outer(lock_file, {});
    FileLock by_link(spellings[0], {});  // nests: a second flock would wait forever
    FileLock by_dots(spellings[1], {});
  }));
  std::atomic<bool> other_has_it{false};
  std::thread other;
  {
    // The reverse of the nesting above: held under the link, requested under the plain path.
    FileLock held(spellings[0], {});
    other = std::thread([&] {
      FileLock lock(lock_file, {});
      other_has_it = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(other_has_it) << "another thread took the lock under another spelling";
  }
  other.join();
  EXPECT_TRUE(other_has_it);
}

TEST(FileLock, AgentLockFileNamesFitInADirectoryEntry) {
  TempDir dir;
  // ".lock" takes 5 bytes, so 250 + 5 = 255 just fits and 251 is the first length whose name must
  // be shortened.
  for (std::size_t length : {1u, 250u, 251u, 255u}) {
    const fs::path lock_file = agent_lock_file(dir.path(), std::string(length, 'a'));
    EXPECT_LE(lock_file.filename().native().size(), 255u) << length;
    EXPECT_NO_THROW({ FileLock lock(lock_file, {}); }) << length;
  }
  EXPECT_EQ(agent_lock_file(dir.path(), "a.b").filename(), "a_b.lock");
  // Plain truncation would give both agents one lock file.
  EXPECT_NE(agent_lock_file(dir.path(), std::string(251, 'a')),
            agent_lock_file(dir.path(), std::string(252, 'a')));
}

TEST(FileLock, LocksOffSeamStillSerialisesThreads) {
  TempDir dir;
  FileLocksOff off;
  const fs::path lock_file = dir / "x.lock";
  // Plain ints are enough because they are touched only under the lock; `most` records how many
  // threads were inside at once.
  int inside = 0, most = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        FileLock lock(lock_file, {});
        most = std::max(most, ++inside);
        --inside;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most, 1);
  EXPECT_FALSE(fs::exists(lock_file));
}

}  // namespace
}  // namespace common
