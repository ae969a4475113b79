/*
 * The scoped classes change process-wide state: each saves the old value in its initializer list,
 * before the body sets the new one, and puts it back in its destructor, so nested objects must end
 * in the reverse order of their making. expect_golden_tree reads the expected files with
 * tree_bytes, the reader that callers use for the actual ones, so names and bytes on both sides
 * have the same form. edited_nearby draws all its choices from the caller's generator, whose state
 * therefore decides the result.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/file_cache.h"

namespace test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexil_test_XXXXXX").string();
  // mkdtemp writes the name it chose over the X's in place, so it needs the mutable buffer, and
  // `pattern` holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ignored);
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  // If this throws, the destructor does not run, and the working directory is still the previous
  // one.
  std::filesystem::current_path(dir);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() { std::filesystem::current_path(previous_); }

ProcessCacheBudget::ProcessCacheBudget(std::size_t byte_budget)
    : previous_(common::FileCache::process_byte_budget()) {
  common::FileCache::set_process_byte_budget(byte_budget);
}

ProcessCacheBudget::~ProcessCacheBudget() { common::FileCache::set_process_byte_budget(previous_); }

std::string edited_nearby(std::string text, std::string_view alphabet, std::mt19937& random) {
  // `n` must be at least 1, since n - 1 wraps at 0; `alphabet` must therefore not be empty, and
  // the loop below stops once `text` is.
  auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (std::size_t edits = 1 + below(3); edits > 0 && !text.empty(); --edits) {
    const std::size_t at = below(text.size());
    const char c = alphabet[below(alphabet.size())];
    switch (below(3)) {
      case 0:
        text.erase(at, 1);
        break;
      case 1:
        text.insert(at, 1, c);
        // `at` is below the size, so a byte goes in before an existing one and is not appended:
        // "ab" can become "cab" or "acb", not "abc".
        break;
      default:
        text[at] = c;
    }
  }
  return text;
}

std::vector<std::string> ids_of(const common::Json& records) {
  std::vector<std::string> ids;
  for (const common::Json& record : records) ids.push_back(record.value("id", "<none>"));
  return ids;
}

std::filesystem::path fixture_path(const std::string& relative) {
  return std::filesystem::path(VEXIL_TEST_DATA_DIR) / "fixtures" / relative;
}

std::string read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture: " + relative);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::map<std::string, std::string> tree_bytes(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[std::filesystem::relative(entry.path(), root).generic_string()] = bytes.str();
  }
  return files;
}

void expect_golden_tree(const std::map<std::string, std::string>& files,
                        const std::string& golden) {
  const std::map<std::string, std::string> expected = tree_bytes(fixture_path(golden));
  for (const auto& [name, bytes] : expected) {
    auto found = files.find(name);
    if (found == files.end()) {
      ADD_FAILURE() << name << " is missing";
    } else {
      // Comparing inside EXPECT_TRUE keeps the whole contents of both files out of the failure
      // message.
      EXPECT_TRUE(found->second == bytes) << name << " differs from the golden copy";
    }
  }
  for (const auto& [name, bytes] : files) EXPECT_TRUE(expected.contains(name)) << name << " is new";
}

}  // namespace test_support
