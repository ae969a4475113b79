// Indexing through the coding API into a fresh store with the default embedder: the
// first 25, 50, 100 and 200 ".py" files (sorted by path) of Python's standard library
// (without site-packages, test, tests and idlelib), as files per second and bytes
// written per file, with the rewrites per file of "chunks.json", "vectors.json" and
// "file_contexts.json". The stores rewrite their files whole, so the cost per file
// grows with the store. Then a delta update of 10 changed files of a 50-file store.
// Over one store of all 200 files: search latency (p50 and p95 of a fixed query mix),
// the dependency graph of ten files with their transitive imports, and the
// import-cycle check of the whole store, beside one read of the agent's file contexts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/json.h"
#include "vexil_coding/orlint.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAgent = "bench-agent";

// The first 200 standard-library files, copied under one temporary directory so that
// delta updates may change them.
struct StdlibTree {
  bench_support::ScratchDir dir;
  std::vector<fs::path> files;  // in path order
};

const StdlibTree* stdlib_tree() {
  static const std::unique_ptr<StdlibTree> tree = []() -> std::unique_ptr<StdlibTree> {
    const bench_support::PythonStdlib stdlib = bench_support::python_stdlib();
    if (stdlib.files.empty()) return nullptr;
    std::vector<fs::path> all = stdlib.files;
    all.resize(std::min<std::size_t>(all.size(), 200));
    auto copy = std::make_unique<StdlibTree>();
    for (const fs::path& file : all) {
      const fs::path target = copy->dir.path() / fs::relative(file, stdlib.root);
      fs::create_directories(target.parent_path());
      fs::copy_file(file, target);
      copy->files.push_back(target);
    }
    return copy;
  }();
  return tree.get();
}

// Bytes and rewrites of every file the stores write while it lives. A write's size is
// read when the next one starts (or at the end): by then it has been renamed into place.
class WriteMeter {
 public:
  WriteMeter()
      : fault_([this](const fs::path& path) {
          settle();
          pending_ = path;
          ++writes_[path.filename().string()];
          return false;
        }) {}

  void settle() {
    if (!pending_) return;
    std::error_code error;
    const auto size = fs::file_size(*pending_, error);
    if (!error) bytes_ += size;
    pending_.reset();
  }
  double bytes() {
    settle();
    return static_cast<double>(bytes_);
  }
  double writes(const std::string& name) const {
    auto found = writes_.find(name);
    return found == writes_.end() ? 0.0 : found->second;
  }

 private:
  std::optional<fs::path> pending_;
  std::uintmax_t bytes_ = 0;
  std::map<std::string, int> writes_;
  common::WriteFault fault_;
};

void BM_IndexFirstFiles(benchmark::State& state) {
  const StdlibTree* tree = stdlib_tree();
  if (tree == nullptr) return state.SkipWithError("python3 or its standard library not found");
  const auto count =
      std::min<std::size_t>(static_cast<std::size_t>(state.range(0)), tree->files.size());
  double bytes = 0, chunk_writes = 0, vector_writes = 0, context_writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench_support::ScratchDir root;
    vexil_coding::Orlint api(root.path().string());
    WriteMeter meter;
    state.ResumeTiming();
    for (std::size_t i = 0; i < count; ++i) api.index_file(kAgent, tree->files[i].string());
    state.PauseTiming();
    bytes += meter.bytes();
    chunk_writes += meter.writes("chunks.json");
    vector_writes += meter.writes("vectors.json");
    context_writes += meter.writes("file_contexts.json");
    state.ResumeTiming();
  }
  const double files = static_cast<double>(count * state.iterations());
  state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
  state.counters["bytes_per_file"] = bytes / files;
  state.counters["chunks.json_writes_per_file"] = chunk_writes / files;
  state.counters["vectors.json_writes_per_file"] = vector_writes / files;
  state.counters["file_contexts.json_writes_per_file"] = context_writes / files;
}
BENCHMARK(BM_IndexFirstFiles)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Ten files of a 50-file store, each given one new function and one edited line, then
// brought up to date with delta_update.
void BM_DeltaUpdateTenChangedFiles(benchmark::State& state) {
  const StdlibTree* tree = stdlib_tree();
  if (tree == nullptr || tree->files.size() < 50) {
    return state.SkipWithError("python3 or its standard library not found");
  }
  for (auto _ : state) {
    state.PauseTiming();
    bench_support::ScratchDir root;
    vexil_coding::Orlint api(root.path().string());
    for (std::size_t i = 0; i < 50; ++i) api.index_file(kAgent, tree->files[i].string());
    std::vector<std::pair<fs::path, std::string>> originals;
    for (std::size_t i = 0; i < 50; i += 5) {
      const fs::path& file = tree->files[i];
      const std::string text = common::read_file(file);
      originals.emplace_back(file, text);
      common::write_file_atomic(
          file, "# changed\n" + text + "\n\ndef bench_added_function(value):\n    return value\n");
    }
    state.ResumeTiming();
    for (const auto& [file, text] : originals) api.delta_update(kAgent, file.string());
    state.PauseTiming();
    for (const auto& [file, text] : originals) common::write_file_atomic(file, text);
    state.ResumeTiming();
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(10 * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeltaUpdateTenChangedFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

// One store holding all 200 files, indexed once for the benchmarks below.
struct IndexedStore {
  bench_support::ScratchDir root;
  vexil_coding::Orlint api{root.string()};
};

IndexedStore* indexed_stdlib_store() {
  static const std::unique_ptr<IndexedStore> store = []() -> std::unique_ptr<IndexedStore> {
    const StdlibTree* tree = stdlib_tree();
    if (tree == nullptr) return nullptr;
    auto indexed = std::make_unique<IndexedStore>();
    for (const fs::path& file : tree->files) indexed->api.index_file(kAgent, file.string());
    return indexed;
  }();
  return store.get();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// Symbol, usage, broad, line and concept queries, each with call chains and purpose
// groups as an agent asks for them.
void BM_SearchLatency200Files(benchmark::State& state) {
  IndexedStore* store = indexed_stdlib_store();
  if (store == nullptr) return state.SkipWithError("python3 or its standard library not found");
  const std::vector<std::string> queries = {"parse arguments from the command line",
                                            "where is encode called",
                                            "list all classes",
                                            "line 120 in base64.py",
                                            "how are errors handled",
                                            "ArgumentParser add_argument",
                                            "read a file and decode bytes",
                                            "thread lock acquire release",
                                            "format a date",
                                            "compress data with zlib"};
  std::vector<double> latencies_ms;
  std::size_t next = 0;
  for (auto _ : state) {
    const double start = common::monotonic_seconds();
    benchmark::DoNotOptimize(store->api.search_codebase(kAgent, queries[next], 5, nullptr, true,
                                                        std::string("semantic_purpose")));
    latencies_ms.push_back((common::monotonic_seconds() - start) * 1000.0);
    next = (next + 1) % queries.size();
  }
  state.counters["p50_ms"] = percentile(latencies_ms, 0.50);
  state.counters["p95_ms"] = percentile(latencies_ms, 0.95);
}
BENCHMARK(BM_SearchLatency200Files)->Iterations(100)->Unit(benchmark::kMillisecond);

// Ten files of the 200-file store, with one level of transitive imports.
void BM_DependencyGraphTenFiles(benchmark::State& state) {
  IndexedStore* store = indexed_stdlib_store();
  if (store == nullptr) return state.SkipWithError("python3 or its standard library not found");
  const StdlibTree* tree = stdlib_tree();
  common::Json paths = common::Json::array();
  for (std::size_t i = 0; i < tree->files.size() && paths.size() < 10; i += 20) {
    paths.push_back(tree->files[i].string());
  }
  for (auto _ : state) benchmark::DoNotOptimize(store->api.dependency_graph(kAgent, paths, 2));
}
BENCHMARK(BM_DependencyGraphTenFiles)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_CycleCheck200Files(benchmark::State& state) {
  IndexedStore* store = indexed_stdlib_store();
  if (store == nullptr) return state.SkipWithError("python3 or its standard library not found");
  for (auto _ : state) benchmark::DoNotOptimize(store->api.circular_dependency_check(kAgent));
}
BENCHMARK(BM_CycleCheck200Files)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference for the two above: one read of the agent's file contexts. The store's
// import queries read them afresh on every call, so the cycle check costs about one
// read per stored file and the dependency graph two or more per requested file.
void BM_LoadFileContexts200Files(benchmark::State& state) {
  IndexedStore* store = indexed_stdlib_store();
  if (store == nullptr) return state.SkipWithError("python3 or its standard library not found");
  for (auto _ : state) {
    benchmark::DoNotOptimize(store->api.store()._load_agent_data(kAgent, "file_contexts"));
  }
  state.counters["file_contexts.json_bytes"] = static_cast<double>(
      fs::file_size(store->api.store()._get_agent_path(kAgent) / "file_contexts.json"));
}
BENCHMARK(BM_LoadFileContexts200Files)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
