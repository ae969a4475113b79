// The object store against git's object database on the same work, in one run.
//
//   dravel_bench [--benchmark_filter=Blobs]
//
// Blobs: 10,000 small memory texts written once and read back, against
// `git hash-object -w --stdin-paths` and `git cat-file --batch` on the same texts.
// git runs in its default configuration, which does not fsync loose objects; the store
// syncs every object file it writes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/files.h"
#include "vexil/dravel.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBlobCount = 10000;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "dravel_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string memory_text(int i) {
  return "Memory " + std::to_string(i) + ": the agent learned that module " +
         std::to_string(i % 97) + " handles request routing and retries.";
}

std::vector<vexil::MemoryBlob> small_blobs() {
  std::vector<vexil::MemoryBlob> blobs;
  blobs.reserve(kBlobCount);
  for (int i = 0; i < kBlobCount; ++i) {
    blobs.push_back(
        vexil::MemoryBlob{.content = memory_text(i), .created_at = "2026-01-02T03:04:05.000600"});
  }
  return blobs;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Reads everything the command prints, as a caller of git would.
std::size_t consume_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::size_t total = 0;
  char buffer[64 * 1024];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) total += got;
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return total;
}

// The same texts as files, and the list of their paths, for git's --stdin-paths.
struct GitInput {
  ScratchDir dir;
  fs::path path_list;

  GitInput() {
    std::string paths;
    for (int i = 0; i < kBlobCount; ++i) {
      fs::path file = dir.path() / ("text" + std::to_string(i));
      common::write_file_atomic(file, memory_text(i));
      paths += file.string() + "\n";
    }
    path_list = dir.path() / "paths";
    common::write_file_atomic(path_list, paths);
  }
};

std::string init_git_repo(const fs::path& where) {
  run("git init -q " + where.string());
  return "git -C " + where.string() + " ";
}

void BM_Blobs_DravelStore(benchmark::State& state) {
  std::vector<vexil::MemoryBlob> blobs = small_blobs();
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchDir dir;
      vexil::Dravel store((dir.path() / ".vexil").string());
      state.ResumeTiming();
      for (const vexil::MemoryBlob& blob : blobs) {
        benchmark::DoNotOptimize(store.store_blob(blob));
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBlobCount);
}

void BM_Blobs_GitHashObjectWrite(benchmark::State& state) {
  GitInput input;
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchDir repo;
      std::string git = init_git_repo(repo.path());
      state.ResumeTiming();
      run(git + "hash-object -w --stdin-paths < " + input.path_list.string() + " > /dev/null");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBlobCount);
}

void BM_Blobs_DravelGet(benchmark::State& state) {
  ScratchDir dir;
  vexil::Dravel store((dir.path() / ".vexil").string());
  std::vector<std::string> shas;
  for (const vexil::MemoryBlob& blob : small_blobs()) shas.push_back(store.store_blob(blob));
  for (auto _ : state) {
    for (const std::string& sha : shas) benchmark::DoNotOptimize(store.get_blob(sha));
  }
  state.SetItemsProcessed(state.iterations() * kBlobCount);
}

void BM_Blobs_GitCatFileBatch(benchmark::State& state) {
  GitInput input;
  ScratchDir repo;
  std::string git = init_git_repo(repo.path());
  fs::path shas = repo.path() / "shas";
  run(git + "hash-object -w --stdin-paths < " + input.path_list.string() + " > " + shas.string());
  for (auto _ : state) {
    benchmark::DoNotOptimize(consume_output(git + "cat-file --batch < " + shas.string()));
  }
  state.SetItemsProcessed(state.iterations() * kBlobCount);
}

BENCHMARK(BM_Blobs_DravelStore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Blobs_GitHashObjectWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Blobs_DravelGet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Blobs_GitCatFileBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
