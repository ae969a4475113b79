// Chunks every source file of an installed Python standard library: a sweep over real
// code of every form, run with the sanitizers, that must neither crash nor report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "support/test_support.h"
#include "vexil_coding/sornet.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;

// The first python3.N folder holding os.py under the usual library roots.
std::optional<fs::path> find_stdlib() {
  // Candidates are collected from both roots before one is picked, so the choice does not depend
  // on which root was read first.
  std::vector<fs::path> candidates;
  for (const char* root : {"/usr/lib", "/usr/local/lib"}) {
    std::error_code error;
    // With the error_code overload, a root that is missing or unreadable yields an end iterator
    // instead of throwing, so the loop is simply skipped.
    for (const auto& entry : fs::directory_iterator(root, error)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("python3.", 0) == 0 && fs::exists(entry.path() / "os.py")) {
        candidates.push_back(entry.path());
      }
    }
  }
  // directory_iterator gives entries in no set order, so the paths are sorted to make the pick
  // repeatable. The greatest path is returned, so a folder under /usr/local/lib comes before any
  // under /usr/lib.
  std::sort(candidates.begin(), candidates.end());
  if (candidates.empty()) return std::nullopt;
  return candidates.back();
}

std::vector<fs::path> python_files(const fs::path& root) {
  std::vector<fs::path> files;
  // The iterator is spelled out instead of using a range-for because the body has to call
  // disable_recursion_pending() on it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "site-packages" || name == "dist-packages")) {
      // Keeps installed third-party packages out of the sweep. The call works only on the entry
      // the iterator stands on, so it must come before the next increment.
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && it->path().extension() == ".py") {
      files.push_back(it->path());
    }
  }
  return files;
}

TEST(SornetStdlibTest, ChunksEveryStandardLibrarySource) {
  std::optional<fs::path> stdlib = find_stdlib();
  // GTEST_SKIP returns from the test body, so the dereference below runs only when a folder was
  // found.
  if (!stdlib) GTEST_SKIP() << "no Python standard library found";
  std::vector<fs::path> files = python_files(*stdlib);
  ASSERT_FALSE(files.empty());

  // The workers touch only these counters and read the shared file list. Faults are counted
  // instead of asserted in the threads, and the totals are checked once every thread has been
  // joined.
  std::atomic<std::size_t> next{0}, python_chunked{0}, faults{0};
  auto work = [&] {
    // Each thread builds its own chunker, so the threads share no chunker object.
    PythonChunker chunker;
    // The atomic increment hands each index to exactly one worker. A worker stops at its first
    // index past the end.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      std::string content = common::read_text_file(files[i]);
      std::vector<CodeChunk> chunks = chunker.chunk_file(content, files[i].string());
      if (chunks.empty()) ++faults;
      // A lone "file" chunk is the whole-file fallback for source that was not chunked as Python.
      // It is left out of the success count and of the line check, which an empty text chunk with
      // end_line 0 would fail.
      if (chunks.size() == 1 && chunks[0].type == "file") continue;
      ++python_chunked;
      for (const CodeChunk& chunk : chunks) {
        if (chunk.start_line < 1 || chunk.end_line < chunk.start_line) ++faults;
      }
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency() may return 0, so at least two threads are started, which also keeps the
  // work concurrent on a single core.
  for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back(work);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, 0u);
  // Nearly every standard library file parses; a handful hold deliberate errors.
  EXPECT_GT(python_chunked, files.size() * 95 / 100);
}

// The leading statements of standard-library files with the chunks the chunking rules
// give on Python's own tree (tests/fixtures/python_syntax/make_fixtures.py). Rendered
// texts are compared where the fixture has them: where the renderer writes every node
// below them as ast.unparse does.
TEST(SornetStdlibTest, ChunksAsPythonsOwnTreeGives) {
  using common::Json;
  Json files = common::loads(test_support::read_fixture("sornet/stdlib_chunks.json"))["files"];
  // Guards against a cut-down fixture, with which the loop below would pass while checking little.
  ASSERT_GE(files.size(), 50u);
  for (const Json& file : files) {
    std::string path = file["path"];
    std::vector<CodeChunk> chunks = PythonChunker().chunk_file(std::string(file["source"]), path);
    const Json& expected = file["chunks"];
    // ASSERT leaves the test on a mismatch, so indexing expected by the same position stays in
    // range.
    ASSERT_EQ(chunks.size(), expected.size()) << path;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      Json actual = chunks[i].to_dict();
      const Json& want = expected[i];
      std::string where =
          path + " chunk " + std::to_string(i) + " (" + std::string(want["name"]) + ")";
      for (const char* key : {"type", "name", "start_line", "end_line", "hash_id"}) {
        EXPECT_EQ(actual[key], want[key]) << where << ": " << key;
      }
      if (want.contains("parameters")) {
        ASSERT_EQ(actual["parameters"].size(), want["parameters"].size()) << where;
        for (std::size_t p = 0; p < want["parameters"].size(); ++p) {
          const Json& parameter = actual["parameters"][p];
          EXPECT_EQ(parameter["name"], want["parameters"][p]) << where;
          const Json& type = want["types"][p];
          // A null type in the fixture means the rendered text is not compared, though the
          // parameter's name still is.
          if (type.is_null()) continue;
          // A missing "type" key is read as an empty string, so it equals a fixture entry of ""
          // and differs from any other text.
          EXPECT_EQ(parameter.contains("type") ? parameter["type"] : Json(""), type) << where;
        }
        if (!want["return_type"].is_null()) {
          EXPECT_EQ(actual["return_type"], want["return_type"]) << where;
        }
      }
      // Each expected call is an array of target, line and passed parameters. The count and the
      // line are checked for each one, the two texts only where the fixture has them.
      ASSERT_EQ(actual["calls"].size(), want["calls"].size()) << where;
      for (std::size_t c = 0; c < want["calls"].size(); ++c) {
        const Json& call = actual["calls"][c];
        const Json& target = want["calls"][c][0];
        const Json& passed = want["calls"][c][2];
        EXPECT_EQ(call["line"], want["calls"][c][1]) << where << " call " << c;
        if (!target.is_null()) {
          EXPECT_EQ(call["target"], target) << where << " call " << c;
        }
        if (!passed.is_null()) {
          EXPECT_EQ(call["parameters_passed"], passed) << where << " call " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexil_coding
