// Helpers for the test programs.
#ifndef VEXIL_TESTS_SUPPORT_TEST_SUPPORT_H_
#define VEXIL_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstddef>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace test_support {

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the working directory while it lives, restoring the previous one after,
// also when a test throws.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& dir);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// Sets the byte budget of the process-wide file cache (common::FileCache::process())
// while it lives, restoring the previous budget after.
class ProcessCacheBudget {
 public:
  explicit ProcessCacheBudget(std::size_t byte_budget);
  ~ProcessCacheBudget();
  ProcessCacheBudget(const ProcessCacheBudget&) = delete;
  ProcessCacheBudget& operator=(const ProcessCacheBudget&) = delete;

 private:
  std::size_t previous_;
};

// `text` with one to three bytes removed, inserted or replaced at random places, the
// new bytes drawn from `alphabet`: a text near a valid one, most often no longer valid,
// for checking a reader's fast paths against a general one.
std::string edited_nearby(std::string text, std::string_view alphabet, std::mt19937& random);

// The "id" of each record in `records`, in order; "<none>" for a record without one.
std::vector<std::string> ids_of(const common::Json& records);

// The path of a file under tests/fixtures/.
std::filesystem::path fixture_path(const std::string& relative);

// The bytes of a file under tests/fixtures/.
std::string read_fixture(const std::string& relative);

// Every regular file under `root`, by its path relative to `root` ("/"-separated), with
// its bytes.
std::map<std::string, std::string> tree_bytes(const std::filesystem::path& root);

// Checks that `files` (as tree_bytes gives them) hold exactly the files under
// tests/fixtures/<golden>, byte for byte.
void expect_golden_tree(const std::map<std::string, std::string>& files, const std::string& golden);

}  // namespace test_support

#endif  // VEXIL_TESTS_SUPPORT_TEST_SUPPORT_H_
