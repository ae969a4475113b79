/*
 * Runs the file helpers against a real file system: atomic whole-file writes, exclusive creation,
 * directories, clean-up of temporary files, and path functions compared with Python's results.
 * Many tests end with raw_listing(), where a forgotten temporary file shows up as an extra name.
 * Writes given a StoreDir's `temp` put their temporary file in the store's ".tmp", while plain
 * writes put it beside the target. WriteFault interrupts a write while its temporary file exists,
 * so a test can look at the state in between. The path tests are tables of PathCase, whose last
 * two columns hold whichever pair of results the table's comment names.
 */
#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/file_lock.h"
#include "support/test_support.h"

namespace common {
namespace {

using test_support::TempDir;

// Every entry, temporary files included.
std::vector<std::string> raw_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no set order. In the sorted result names starting with "." precede
  // letters, which is why ".tmp" leads the expected lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Hands the caught error back by value, so path and message can be checked after the call. Other
// exception types pass through and fail the test. When nothing is thrown, the failure is recorded
// and an error with an empty path is returned, so the caller's checks still have something to run
// on.
template <typename F>
IoError io_error_of(F&& f) {
  try {
    f();
  } catch (const IoError& e) {
    return e;
  }
  ADD_FAILURE() << "no IoError thrown";
  return IoError("none", "");
}

TEST(Files, WriteThenReadKeepsBytesAndReplacesWhole) {
  TempDir dir;
  const fs::path file = dir / "store.json";
  // The explicit length keeps the NUL and what follows it; the literal alone would end after "a".
  const std::string binary("a\0b\r\n\xff", 6);
  write_file_atomic(file, binary);
  EXPECT_EQ(read_file(file), binary);
  // Each write is shorter than the one before, down to nothing, so bytes left over from an earlier
  // write would show.
  write_file_atomic(file, "short");
  EXPECT_EQ(read_file(file), "short");
  write_file_atomic(file, "");
  EXPECT_EQ(read_file(file), "");
  EXPECT_EQ(raw_listing(dir.path()), std::vector<std::string>{"store.json"});
}

TEST(Files, AHeldFileKeepsItsBytesAfterItsNameIsRewritten) {
  TempDir dir;
  const fs::path file = dir / "store.json";
  // A missing file gives an object that holds nothing, not an exception.
  EXPECT_FALSE(HeldFile(file).held());
  write_file_atomic(file, "old bytes");
  HeldFile held(file);
  // The write renames a new file over the name, while `held` still refers to the old one.
  write_file_atomic(file, "new");
  ASSERT_TRUE(held.held());
  EXPECT_EQ(held.read(), "old bytes");
  // Read a second time, because a read that left the file position at the end would now return
  // nothing.
  EXPECT_EQ(held.read(), "old bytes");
}

// The file replaced is held across the rename without being opened for reading: a FIFO
// in its place must not block the write, and a large file let go in the background
// must stay readable to whoever still holds it.
TEST(Files, ReplacesAFifoOrALargeFileInItsPlace) {
  TempDir dir;
  const fs::path fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file_atomic(fifo, "x");
  EXPECT_EQ(read_file(fifo), "x");

  const fs::path large = dir / "large.json";
  // 3 << 20 is 3145728 bytes, or 3 MiB.
  const std::string old_bytes(3 << 20, 'a');
  write_file_atomic(large, old_bytes);
  HeldFile held(large);
  // Two replacements for two cases: this one pushes out a large file that `held` still refers to,
  // the next one pushes out a large file nobody holds.
  write_file_atomic(large, std::string(3 << 20, 'b'));
  write_file_atomic(large, "new");
  EXPECT_EQ(read_file(large), "new");
  EXPECT_EQ(held.read(), old_bytes);
  EXPECT_EQ(raw_listing(dir.path()), (std::vector<std::string>{"fifo.json", "large.json"}));
}

TEST(Files, RewriteKeepsTheFilesPermissions) {
  TempDir dir;
  const fs::path file = dir / "private.json";
  write_file_atomic(file, "one");
  // A mode set by hand. The rewrite puts a new file under the name, so the mode survives only if
  // it is carried over from the old file.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  write_file_atomic(file, "two");
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // st_mode also carries the file type, which the mask strips.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Files, ErrorsNameThePath) {
  TempDir dir;
  const fs::path missing = dir / "missing.json";
  EXPECT_EQ(io_error_of([&] { read_file(missing); }).path(), missing);
  // A directory can be opened read-only on POSIX systems, so the failure comes at a later step
  // than for the missing file and must still name the path.
  EXPECT_EQ(io_error_of([&] { read_file(dir.path()); }).path(), dir.path());

  const fs::path in_missing_dir = dir / "no" / "such" / "file.json";
  IoError write_error = io_error_of([&] { write_file_atomic(in_missing_dir, "x"); });
  // The error names the target the caller asked for, not the temporary file that could not be
  // made.
  EXPECT_EQ(write_error.path(), in_missing_dir);
  EXPECT_NE(std::string(write_error.what()).find(in_missing_dir.string()), std::string::npos);

  EXPECT_EQ(io_error_of([&] { list_directory(missing); }).path(), missing);
}

TEST(Files, APathHoldingNulNamesNoFile) {
  TempDir dir;
  write_file_atomic(dir / "x", "the file the first part names");
  // The path reads "<dir>/x", NUL, "y". A C call stops at the NUL and would open the existing "x",
  // so a reader without the check would succeed here with the wrong file.
  const std::string cut = (dir / "x").string() + std::string("\0y", 2);
  EXPECT_FALSE(can_name_a_file(cut));
  EXPECT_TRUE(can_name_a_file((dir / "x").string()));
  EXPECT_EQ(io_error_of([&] { read_file(fs::path(cut)); }).path(), fs::path(cut));
}

// A store root whose temporary files go to "<root>/.tmp".
struct StoreDir {
  // Declared before `temp`, whose initialiser uses dir.path(): members are built in declaration
  // order and destroyed in reverse.
  TempDir dir;
  // The names listed are those whose leftovers beside them a write may remove. The tests below
  // show leftovers of "x.json" going, while names such as "x.tmp.1.2.3" stay because "x" is not
  // listed.
  TempDirectory temp{dir.path(), {"x.json", "vectors.json"}};
  fs::path operator/(const std::string& name) const { return dir / name; }
  const fs::path& path() const { return dir.path(); }
};

TEST(Files, FailedWriteLeavesOldFileAndNoTemporary) {
  StoreDir dir;
  const fs::path file = dir / "vectors.json";
  write_file_atomic(dir.temp, file, "old contents");

  std::vector<std::string> during;
  {
    // The callback gets the target of each write and fails it by returning true. It runs while the
    // temporary file exists, so the listing taken here catches that file.
    WriteFault fault([&](const fs::path& target) {
      if (target != file) return false;
      during = raw_listing(dir.temp.path());
      return true;
    });
    IoError error = io_error_of([&] { write_file_atomic(dir.temp, file, "new contents"); });
    EXPECT_EQ(error.path(), file);
    // Other targets still write while the fault is armed.
    write_file_atomic(dir.temp, dir / "other.json", "fine");
  }
  EXPECT_EQ(read_file(file), "old contents");
  EXPECT_EQ(raw_listing(dir.path()),
            (std::vector<std::string>{".tmp", "other.json", "vectors.json"}));
  EXPECT_EQ(raw_listing(dir.temp.path()), std::vector<std::string>{});

  // The fault saw the temporary file in the store's temporary directory, under the
  // documented name.
  ASSERT_EQ(during.size(), 1u);
  // The name is the process id, a dash and 16 more characters: for process 4242 that makes 5 + 16
  // = 21.
  const std::string prefix = std::to_string(::getpid()) + "-";
  // rfind() with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(during[0].rfind(prefix, 0), 0u) << during[0];
  EXPECT_EQ(during[0].size(), prefix.size() + 16) << during[0];

  write_file_atomic(dir.temp, file, "new contents");  // the fault is gone
  EXPECT_EQ(read_file(file), "new contents");
}

TEST(Files, AWriteOfNoStoreMakesItsTemporaryFileBeside) {
  TempDir dir;
  const fs::path file = dir / "export.json";
  std::vector<std::string> during;
  {
    // Fails whatever target is written, and lists the target's own directory, since without a
    // store the temporary file lies there.
    WriteFault fault([&](const fs::path&) {
      during = raw_listing(dir.path());
      return true;
    });
    EXPECT_THROW(write_file_atomic(file, "data"), IoError);
  }
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind("export.json.tmp." + std::to_string(::getpid()) + ".", 0), 0u);
  // The name a plain write really uses must be one that is_temp_file_name() knows.
  EXPECT_TRUE(is_temp_file_name(during[0])) << during[0];
  write_file_atomic(file, "data");
  EXPECT_EQ(raw_listing(dir.path()), std::vector<std::string>{"export.json"});
}

TEST(Files, ExclusiveCreateNeverReplacesAFile) {
  StoreDir dir;
  const fs::path file = dir / "settings.json";
  EXPECT_TRUE(create_file_exclusive(dir.temp, file, "first"));
  EXPECT_FALSE(create_file_exclusive(dir.temp, file, "second"));
  EXPECT_EQ(read_file(file), "first");
  EXPECT_EQ(raw_listing(dir.path()), (std::vector<std::string>{".tmp", "settings.json"}));
  EXPECT_EQ(raw_listing(dir.temp.path()), std::vector<std::string>{});
  // False is kept for a name already taken; a directory that does not exist is an error.
  EXPECT_THROW(create_file_exclusive(dir.temp, dir / "missing" / "x.json", "data"), IoError);
}

TEST(Files, ConcurrentExclusiveCreatesLetExactlyOneWin) {
  StoreDir dir;
  const fs::path file = dir / "memories.json";
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  // Eight threads race for one name. The seven losers must get false, not an exception, which
  // would end the process from inside a thread, and must take their temporary files with them.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (create_file_exclusive(dir.temp, file, std::to_string(i))) ++winners;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(raw_listing(dir.path()), (std::vector<std::string>{".tmp", "memories.json"}));
  EXPECT_EQ(raw_listing(dir.temp.path()), std::vector<std::string>{});
}

TEST(Files, DeferredWritesAreVisibleAtOnceAndSyncLater) {
  TempDir dir;
  std::vector<fs::path> written;
  for (const char* name : {"a", "b"}) {
    written.push_back(dir / name);
    // Deferring postpones the sync, not the rename: the file can be read under its name at once,
    // and sync_files() settles all the paths together later.
    write_file_atomic(written.back(), name, Durability::kDeferred);
    EXPECT_EQ(read_file(written.back()), name);
  }
  sync_files(written);
  EXPECT_EQ(raw_listing(dir.path()), (std::vector<std::string>{"a", "b"}));
  // A path that no longer exists is reported, not skipped.
  EXPECT_THROW(sync_files({dir / "gone"}), IoError);
}

TEST(Files, ConcurrentWritersNeverTearTheFile) {
  TempDir dir;
  const fs::path file = dir / "shared.json";
  constexpr int kWriters = 6;
  // Each writer's payload is one repeated letter, of a length of its own.
  auto payload = [](int writer) { return std::string(4096 * (writer + 1) + writer, 'a' + writer); };
  // Written before the reader starts, so read_file() never meets a missing file.
  write_file_atomic(file, payload(0));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = read_file(file);
      // The first byte names the writer and so fixes the whole expected content: 'c' is writer 2,
      // whose payload is 4096 * 3 + 2 = 12290 times 'c'. A mixture of two payloads, a cut one or
      // an empty read (-1) counts as torn.
      int writer = seen.empty() ? -1 : seen[0] - 'a';
      if (writer < 0 || writer >= kWriters || seen != payload(writer)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 30; ++i) write_file_atomic(file, payload(w));
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Set after every writer has ended, so the reader runs alongside all of them; joining it first
  // would wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(raw_listing(dir.path()), std::vector<std::string>{"shared.json"});
}

TEST(Files, CreateAndListDirectories) {
  TempDir dir;
  const fs::path nested = dir / "agents" / "a_b" / "sessions";
  // Makes the missing parents too. The qualified name is needed: with an fs::path argument,
  // argument-dependent lookup also finds the standard library's function of the same name.
  common::create_directories(nested);
  common::create_directories(nested);  // already there: fine
  EXPECT_TRUE(fs::is_directory(nested));

  write_file_atomic(dir / "agents" / "file.json", "{}");
  // A regular file under the wanted name is an error, unlike a directory already there.
  EXPECT_EQ(io_error_of([&] { common::create_directories(dir / "agents" / "file.json"); }).path(),
            dir / "agents" / "file.json");
  EXPECT_THROW(common::create_directories(dir / "agents" / "file.json" / "below"), IoError);

  // Every name is listed: one a user chose may have any form.
  write_file_atomic(dir / "agents" / "bot.tmp.2024.01.05", "a reference");
  std::vector<std::string> names = list_directory(dir / "agents");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a_b", "bot.tmp.2024.01.05", "file.json"}));
}

TEST(Files, RecognisesTemporaryFileNames) {
  // Two forms count: a name, ".tmp." and three decimal numbers, or a name, ".tmp.", one number and
  // 16 lower-case hexadecimal digits.
  for (const char* name : {"x.json.tmp.1.2.3", "vectors.json.tmp.4242.4243.0", "a.tmp.1.2.3",
                           "x.json.tmp.77.0123456789abcdef", "x.tmp.1.0123456789012345"}) {
    EXPECT_TRUE(is_temp_file_name(name)) << name;
  }
  // Near misses: nothing before ".tmp", too few numbers, a letter among them, text after them,
  // upper-case digits, no process number, or 15 digits in place of 16.
  for (const char* name :
       {"x.json", ".tmp.1.2.3", "x.tmp.1.2", "x.tmp.1.2.", "x.tmp.1.a.3", "x.json.tmp",
        "x.temp.1.2.3", "x.tmp.1.2.3.bak", "x.tmp.1.0123456789ABCDEF", "x.tmp.0123456789abcdef",
        "x.tmp.1.0123456789abcde", "x.json.corrupt-20260101_120000"}) {
    EXPECT_FALSE(is_temp_file_name(name)) << name;
  }
}

// Sets a file's modification time `age` into the past.
void make_old(const fs::path& file, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto since_epoch = when.time_since_epoch();
  // utimensat() takes the access time first and the modification time second; both get the same
  // value.
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec =
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Dropping the fraction moves the time back by less than a second, so the file is at least `age`
  // old.
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // A fatal assertion needs a void function and leaves just this one; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(Files, TemporaryNamesDifferAcrossWritesAndThreads) {
  StoreDir dir;
  const fs::path file = dir / "x.json";
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // An exception leaving a thread's function ends the whole process, so it is noted in a
        // flag instead. Two writers sharing a temporary name could rename each other's file away
        // and fail here.
        try {
          write_file_atomic(dir.temp, file, "data");
        } catch (const IoError&) {
          failed = true;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(raw_listing(dir.path()), (std::vector<std::string>{".tmp", "x.json"}));
  EXPECT_EQ(raw_listing(dir.temp.path()), std::vector<std::string>{});
}

// What a crash leaves beside a file: leftovers of either name form, fresh and old, a
// kept-aside damaged file and another file's leftover.
struct Leftovers {
  explicit Leftovers(const fs::path& dir) {
    // These are fresh: two leftovers of x.json, one in each name form, one of y.json, and a
    // damaged copy of x.json.
    for (const char* name : {"x.json.tmp.12.34.5", "x.json.tmp.99.00000000000000ab",
                             "y.json.tmp.1.2.3", "x.json.corrupt-20250101_000000"}) {
      std::ofstream(dir / name) << "left";
    }
    std::ofstream(dir / "x.json.tmp.7.8.9") << "old";
    // Eleven minutes back is old enough to be removed even by a writer without the lock.
    make_old(dir / "x.json.tmp.7.8.9", std::chrono::minutes(11));
    // This ends like a temporary name, but what precedes ".tmp" is the damaged copy's name, not
    // "x.json". So it is no leftover of x.json and stays in both tests below, old as it is.
    std::ofstream(dir / "x.json.corrupt-20240101_000000.tmp.1.2.3") << "old";
    make_old(dir / "x.json.corrupt-20240101_000000.tmp.1.2.3", std::chrono::minutes(11));
  }
};

TEST(Files, AWriteRemovesOnlyOldLeftoversWithoutTheLock) {
  StoreDir dir;
  Leftovers leftovers(dir.path());
  // Without the lock, a fresh leftover might belong to a writer still at work, so x.json.tmp.7.8.9
  // alone goes.
  write_file_atomic(dir.temp, dir / "x.json", "new");
  EXPECT_EQ(raw_listing(dir.path()),
            (std::vector<std::string>{".tmp", "x.json", "x.json.corrupt-20240101_000000.tmp.1.2.3",
                                      "x.json.corrupt-20250101_000000", "x.json.tmp.12.34.5",
                                      "x.json.tmp.99.00000000000000ab", "y.json.tmp.1.2.3"}));
}

TEST(Files, AWriteUnderTheFilesLockRemovesAllItsLeftovers) {
  StoreDir dir;
  Leftovers leftovers(dir.path());
  {
    // While this lock guards x.json, no other writer that takes it can be in the middle of a
    // write, so x.json's fresh leftovers go as well. Those of y.json stay, as this write does not
    // concern them.
    FileLock lock(dir / ".locks" / "x.lock", {dir / "x.json"});
    EXPECT_TRUE(create_file_exclusive(dir.temp, dir / "x.json", "first"));
  }
  EXPECT_EQ(raw_listing(dir.path()),
            (std::vector<std::string>{".locks", ".tmp", "x.json",
                                      "x.json.corrupt-20240101_000000.tmp.1.2.3",
                                      "x.json.corrupt-20250101_000000", "y.json.tmp.1.2.3"}));
}

// Names a user may give a reference, an agent or a file: never taken for leftovers.
TEST(Files, NoWriteRemovesAnythingBesideANameTheStoreDoesNotFix) {
  StoreDir dir;
  // All three have the shape of a temporary file name, for "bot" or "x". What protects them is
  // that neither is among the names given to the store's TempDirectory.
  const std::vector<std::string> names = {"bot.tmp.2024.01.05", "x.tmp.1.2.3",
                                          "x.tmp.123.0123456789abcdef"};
  for (const std::string& name : names) write_file_atomic(dir.temp, dir / name, "kept");
  for (const char* sibling : {"bot", "x"}) {
    // The lock guards the whole directory, the condition under which a write removes the most.
    FileLock lock(dir / ".locks" / "all.lock", {dir.path()});
    write_file_atomic(dir.temp, dir / sibling, "written under the lock");
  }
  for (const std::string& name : names) EXPECT_EQ(read_file(dir / name), "kept") << name;
}

// What crashed writers leave in the temporary directory, beside a live writer's file.
TEST(Files, AWriteRemovesEveryUnheldTemporaryFileButAFreshOneNotYetHeld) {
  StoreDir dir;
  // Made by hand, because no write has yet created it and the files below need it.
  common::create_directories(dir.temp.path());
  const fs::path live = dir.temp.path() / "1-live";
  // The digits name the cases: a file in use, two left by crashes (with and without data), and two
  // ".new" files, one fresh and one aged below.
  for (const char* name : {"1-live", "2-crashed", "3-crashed-empty", "4-fresh.new", "5-old.new"}) {
    std::ofstream(dir.temp.path() / name) << (std::string(name).starts_with("2") ? "data" : "");
  }
  make_old(dir.temp.path() / "5-old.new", std::chrono::minutes(11));
  // A flock marks a temporary file as in use. It is taken on a descriptor of the test's own, so
  // the write below meets it as a stranger's.
  const int holder = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  make_old(live, std::chrono::minutes(11));  // a long write still running
  write_file_atomic(dir.temp, dir / "x.json", "new");
  // Files 2 and 3 go because nobody holds them, 5 because it is old. File 1 stays despite its age,
  // since it is locked, and 4 because its maker may not have locked it yet.
  EXPECT_EQ(raw_listing(dir.temp.path()), (std::vector<std::string>{"1-live", "4-fresh.new"}));
  ::close(holder);
  // Closing the descriptor dropped the flock, so the file that was live is now removed like the
  // others.
  write_file_atomic(dir.temp, dir / "x.json", "newer");
  EXPECT_EQ(raw_listing(dir.temp.path()), std::vector<std::string>{"4-fresh.new"});
}

TEST(Files, RemovingADirectoryWholeLeavesNothingBehind) {
  StoreDir dir;
  common::create_directories(dir / "agents" / "a" / "sessions");
  write_file_atomic(dir.temp, dir / "agents" / "a" / "x.json", "data");
  EXPECT_TRUE(remove_directory_whole(dir.temp, dir / "agents" / "a"));
  // A directory already gone gives false, not an error.
  EXPECT_FALSE(remove_directory_whole(dir.temp, dir / "agents" / "a"));
  EXPECT_EQ(raw_listing(dir / "agents"), std::vector<std::string>{});
  // Nothing may stay in the temporary directory either.
  EXPECT_EQ(raw_listing(dir.temp.path()), std::vector<std::string>{});
}

// {input, os.path.normpath(input), str(pathlib.PurePosixPath(input))} from Python 3.11.
struct PathCase {
  const char* input;
  const char* normpath;
  const char* pathlib;
};
// normpath folds ".." by text, while the pathlib form keeps it, since "a" might be a symbolic
// link: "a/../b" gives "b" and "a/../b". Both keep exactly two leading slashes and reduce three or
// more to one. Above the root ".." vanishes for normpath ("/.." gives "/"), but above a relative
// start it stays ("a/../.." gives "..").
constexpr PathCase kPathCases[] = {
    {"", ".", "."},
    {".", ".", "."},
    {"..", "..", ".."},
    {"/", "/", "/"},
    {"//", "//", "//"},
    {"///", "/", "/"},
    {"////", "/", "/"},
    {"a", "a", "a"},
    {"a/", "a", "a"},
    {"a//b", "a/b", "a/b"},
    {"a/./b", "a/b", "a/b"},
    {"./a", "a", "a"},
    {"a/..", ".", "a/.."},
    {"a/../..", "..", "a/../.."},
    {"../a", "../a", "../a"},
    {"../../a/b/..", "../../a", "../../a/b/.."},
    {"/..", "/", "/.."},
    {"/../a", "/a", "/../a"},
    {"//a/..", "//", "//a/.."},
    {"//..", "//", "//.."},
    {"///a/../b", "/b", "/a/../b"},
    {"a/b/../../..", "..", "a/b/../../.."},
    {"/a/b/./c/../d/", "/a/b/d", "/a/b/c/../d"},
    {"a/.../b", "a/.../b", "a/.../b"},
    {"./", ".", "."},
    {".//.", ".", "."},
    {"a/./../b", "b", "a/../b"},
    {"//a//b/", "//a/b", "//a/b"},
    {"/./", "/", "/"},
    {"foo/bar/../../../baz", "../baz", "foo/bar/../../../baz"},
    {"a/b/.", "a/b", "a/b"},
    {"x/./..", ".", "x/.."},
};

TEST(PathForms, NormpathAndPathlibFormMatchPython) {
  for (const PathCase& c : kPathCases) {
    EXPECT_EQ(normpath(c.input), c.normpath) << '"' << c.input << '"';
    EXPECT_EQ(pathlib_form(c.input), c.pathlib) << '"' << c.input << '"';
  }
}

// Runs the body with the working directory at `dir`, restoring it after.
template <typename F>
void in_directory(const fs::path& dir, F&& body) {
  // The working directory belongs to the whole process, so the body must not run beside threads
  // that use relative paths.
  test_support::ScopedWorkingDirectory cwd(dir);
  body();
}

TEST(PathForms, AbsoluteFormsJoinTheWorkingDirectory) {
  // {input, os.path.abspath, pathlib.Path(input).absolute()} with the cwd "/", from Python.
  const PathCase at_root[] = {
      {"", "/", "/"},
      {"a", "/a", "/a"},
      {"a/../b", "/b", "/a/../b"},
      {"./x//y/", "/x/y", "/x/y"},
      {"/abs/./p/..", "/abs", "/abs/p/.."},
      {"..", "/", "/.."},
  };
  in_directory("/", [&] {
    for (const PathCase& c : at_root) {
      EXPECT_EQ(abspath(c.input), c.normpath) << '"' << c.input << '"';
      EXPECT_EQ(path_absolute(c.input), c.pathlib) << '"' << c.input << '"';
    }
  });

  TempDir dir;
  in_directory(dir.path(), [&] {
    // Read back from the system, not taken from dir.path(), because the two differ when the
    // temporary directory is reached through a symbolic link.
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(abspath(""), cwd);
    EXPECT_EQ(abspath("a/../b"), cwd + "/b");
    EXPECT_EQ(abspath(".."), fs::path(cwd).parent_path().string());
    EXPECT_EQ(path_absolute(""), cwd);
    EXPECT_EQ(path_absolute("a/../b"), cwd + "/a/../b");
    EXPECT_EQ(path_absolute("./x//y/"), cwd + "/x/y");
  });
}

TEST(PathForms, BaseNameAndExtensionMatchPython) {
  // {input, os.path.basename, os.path.splitext()[1]}, from Python.
  const PathCase cases[] = {
      {"a/b.py", "b.py", ".py"},
      {"a/.bashrc", ".bashrc", ""},
      {"a/..b", "..b", ""},
      {"x.tar.gz", "x.tar.gz", ".gz"},
      {"a.b/c", "c", ""},
      {"...", "...", ""},
      {"a.", "a.", "."},
      {"/x/.a.b", ".a.b", ".b"},
      {"", "", ""},
  };
  // Here `normpath` holds the base name and `pathlib` the extension. Leading dots begin no
  // extension: ".bashrc" and "..." have none, ".a.b" has ".b", and "a." has a bare ".".
  for (const PathCase& c : cases) {
    EXPECT_EQ(base_name(c.input), c.normpath) << '"' << c.input << '"';
    EXPECT_EQ(extension(c.input), c.pathlib) << '"' << c.input << '"';
  }
}

}  // namespace
}  // namespace common
