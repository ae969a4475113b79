// The object store against git's object database on the same work, in one run.
//
//   dravel_bench [--benchmark_filter=Blobs]
//
// Blobs: 10,000 small memory texts written once and read back, against
// `git hash-object -w --stdin-paths` and `git cat-file --batch` on the same texts.
// Commits: 1,000 cycles of staging one memory and committing it, against the same work
// through git plumbing (hash-object, mktree of the whole tree, commit-tree, update-ref,
// from one shell script), and reading a 1,000-commit history with log() against
// `git rev-list`.
// git runs in its default configuration, which does not fsync loose objects; the store
// syncs every object and reference file it writes. Every row reports wall-clock time:
// git's work happens in child processes, and the store's waits on the disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/files.h"
#include "vexil/dravel.h"
#include "vexil/dravel_dag.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBlobCount = 10000;
constexpr int kCommitCount = 1000;

using bench_support::ScratchDir;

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

// One agent's line of kCommitCount commits, one memory each.
void commit_cycles(vexil::MemoryDAG& dag) {
  dag.set_agent("agent");
  for (int i = 0; i < kCommitCount; ++i) {
    dag.add(memory_text(i));
    dag.commit("commit " + std::to_string(i));
  }
}

// The same cycles through git plumbing; the tree of each commit lists every memory so
// far, as the DAG's does.
std::string git_cycles_script(const fs::path& repo) {
  std::string script =
      "set -e\ncd " + repo.string() +
      "\nexport GIT_AUTHOR_NAME=agent GIT_AUTHOR_EMAIL=agent@example.com"
      " GIT_COMMITTER_NAME=agent GIT_COMMITTER_EMAIL=agent@example.com\n"
      "parent=\nentries=\n"
      "for i in $(seq 0 " +
      std::to_string(kCommitCount - 1) +
      "); do\n"
      "  blob=$(printf 'Memory %s: the agent learned that module %s handles request routing"
      " and retries.' $i $((i % 97)) | git hash-object -w --stdin)\n"
      "  entries=\"$entries$(printf '100644 blob %s\\tm%s' $blob $i)\n\"\n"
      "  tree=$(printf '%s' \"$entries\" | git mktree)\n"
      "  if [ -n \"$parent\" ]; then commit=$(git commit-tree $tree -p $parent -m \"commit $i\");\n"
      "  else commit=$(git commit-tree $tree -m \"commit $i\"); fi\n"
      "  git update-ref refs/heads/agent $commit\n"
      "  parent=$commit\n"
      "done\n";
  fs::path file = repo / "cycles.sh";
  common::write_file_atomic(file, script);
  return "bash " + file.string();
}

void BM_Commits_DravelStageAndCommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchDir dir;
      vexil::MemoryDAG dag((dir.path() / ".vexil").string());
      state.ResumeTiming();
      commit_cycles(dag);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCommitCount);
}

void BM_Commits_GitPlumbing(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchDir repo;
      init_git_repo(repo.path());
      std::string command = git_cycles_script(repo.path());
      state.ResumeTiming();
      run(command);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCommitCount);
}

void BM_Commits_DravelLog(benchmark::State& state) {
  ScratchDir dir;
  vexil::MemoryDAG dag((dir.path() / ".vexil").string());
  commit_cycles(dag);
  for (auto _ : state) {
    common::Json log = dag.log(kCommitCount);
    if (log.size() != kCommitCount) throw std::runtime_error("short log");
    benchmark::DoNotOptimize(log);
  }
  state.SetItemsProcessed(state.iterations() * kCommitCount);
}

void BM_Commits_GitRevList(benchmark::State& state) {
  ScratchDir repo;
  std::string git = init_git_repo(repo.path());
  run(git_cycles_script(repo.path()));
  for (auto _ : state) {
    std::size_t printed = consume_output(git + "rev-list refs/heads/agent");
    if (printed != kCommitCount * 41) throw std::runtime_error("short rev-list");
  }
  state.SetItemsProcessed(state.iterations() * kCommitCount);
}

BENCHMARK(BM_Blobs_DravelStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Blobs_GitHashObjectWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Blobs_DravelGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Blobs_GitCatFileBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Commits_DravelStageAndCommit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Commits_GitPlumbing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Commits_DravelLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Commits_GitRevList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
