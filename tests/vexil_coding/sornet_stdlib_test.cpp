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

#include "common/text.h"
#include "vexil_coding/sornet.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;

// The first python3.N folder holding os.py under the usual library roots.
std::optional<fs::path> find_stdlib() {
  std::vector<fs::path> candidates;
  for (const char* root : {"/usr/lib", "/usr/local/lib"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("python3.", 0) == 0 && fs::exists(entry.path() / "os.py")) {
        candidates.push_back(entry.path());
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());
  if (candidates.empty()) return std::nullopt;
  return candidates.back();
}

std::vector<fs::path> python_files(const fs::path& root) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "site-packages" || name == "dist-packages")) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && it->path().extension() == ".py") {
      files.push_back(it->path());
    }
  }
  return files;
}

TEST(SornetStdlibTest, ChunksEveryStandardLibrarySource) {
  std::optional<fs::path> stdlib = find_stdlib();
  if (!stdlib) GTEST_SKIP() << "no Python standard library found";
  std::vector<fs::path> files = python_files(*stdlib);
  ASSERT_FALSE(files.empty());

  std::atomic<std::size_t> next{0}, python_chunked{0}, faults{0};
  auto work = [&] {
    PythonChunker chunker;
    for (std::size_t i = next++; i < files.size(); i = next++) {
      std::string content = common::read_text_file(files[i]);
      std::vector<CodeChunk> chunks = chunker.chunk_file(content, files[i].string());
      if (chunks.empty()) ++faults;
      if (chunks.size() == 1 && chunks[0].type == "file") continue;
      ++python_chunked;
      for (const CodeChunk& chunk : chunks) {
        if (chunk.start_line < 1 || chunk.end_line < chunk.start_line) ++faults;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back(work);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, 0u);
  // Nearly every standard library file parses; a handful hold deliberate errors.
  EXPECT_GT(python_chunked, files.size() * 95 / 100);
}

}  // namespace
}  // namespace vexil_coding
