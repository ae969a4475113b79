// The coding API at the size of a real codebase: one store holding the first 1,000
// ".py" files (sorted by path) of Python's standard library outside site-packages, its
// tests included.
//
// The store is built by indexing each file into a store of its own and merging those
// stores, which gives the bytes that indexing the files one by one into one store gives
// (the merge follows the store's own rules: contexts in order, the first registry entry
// and vector of an id kept, symbols appended in order); the setup checks that on the
// first 20 files, with the clock and identifiers fixed, before it builds the store.
//
// Every operation is timed once on the warm store (a long-running process: the store
// has served one index_file before the timings start; the rows named warm are timed
// after one untimed call), in wall-clock time, beside its write floor: one atomic write
// of the final bytes of each file the operation wrote, each write counted, timed in the
// same run and directory ("floor_ms", the median of three rounds, and "x_floor" for
// the ratio). Reads that write nothing show their time alone. "peak_rss_MB" is the
// process's peak resident set so far (getrusage); the store is built in a child
// process, so it is the timed operations' own.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench_support.h"
#include "common/clock.h"
#include "common/file_cache.h"
#include "common/files.h"
#include "common/json.h"
#include "common/uuid.h"
#include "platform/vector_file.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/tavrel.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr const char* kAgent = "bench-agent";
constexpr std::size_t kStoreFiles = 1000;
constexpr std::size_t kSpareFiles = 66;  // indexed into the full store by the timed rows
// The spares the rows index, after the first two: the cold start's, the locks rows'
// 60 from kFirstLockSpare on, and the one the setup indexes (the last).
constexpr std::size_t kColdSpare = kStoreFiles + 2;
constexpr std::size_t kFirstLockSpare = kStoreFiles + 3;

// The store's four files that indexing rewrites.
struct StoreFiles {
  fs::path contexts, chunks, vectors, index;
};

StoreFiles files_of(const fs::path& root) {
  const fs::path agent = root / "agents" / kAgent;
  return {agent / "file_contexts.json", root / "chunks.json", agent / "vectors.json",
          root / "index" / "global_index.json"};
}

// Indexes `sources` into one store per file under `parts` (in parallel unless asked not
// to), numbered in order.
void index_each_alone(const std::vector<fs::path>& sources, const fs::path& parts,
                      unsigned threads) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < sources.size();) {
      vexil_coding::Orlint part((parts / std::to_string(i)).string());
      part.index_file(kAgent, sources[i].string());
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
}

// Writes into `root` the store that indexing the parts' files one by one would leave.
void merge_parts(const fs::path& parts, std::size_t count, const fs::path& root) {
  Json contexts = Json::array();
  Json registry = Json::object();
  auto& registry_members = *registry.get_ptr<Json::object_t*>();
  std::unordered_set<std::string> filed;
  platform::VectorTable vectors;
  vexil_coding::GlobalSymbolIndex index;
  for (std::size_t i = 0; i < count; ++i) {
    const StoreFiles part = files_of(parts / std::to_string(i));
    Json part_contexts = common::load_file(part.contexts);
    for (Json& context : part_contexts) contexts.push_back(std::move(context));
    Json part_registry = common::load_file(part.chunks);
    for (auto& [id, entry] : part_registry.items()) {
      if (filed.insert(id).second) {
        registry_members.Json::object_t::Container::emplace_back(id, std::move(entry));
      }
    }
    if (fs::exists(part.vectors)) {
      const Json part_vectors = common::load_file(part.vectors);
      for (const auto& [id, list] : part_vectors.items()) {
        if (!vectors.contains(id)) vectors.set_list(id, list);
      }
    }
    if (fs::exists(part.index)) {
      vexil_coding::GlobalSymbolIndex::from_json(common::load_file(part.index))
          .for_each([&](const std::string& symbol, const std::vector<std::string>& paths) {
            for (const std::string& path : paths) index.add_path(path, {symbol});
          });
    }
  }
  const StoreFiles store = files_of(root);
  fs::create_directories(store.contexts.parent_path());
  fs::create_directories(store.index.parent_path());
  const fs::path first = parts / "0";
  for (const char* name : {"config.json"}) fs::copy_file(first / name, root / name);
  for (const char* name : {"coding_sessions.json", "settings.json"}) {
    fs::copy_file(first / "agents" / kAgent / name, store.contexts.parent_path() / name);
  }
  common::write_file_atomic(store.contexts, common::dumps_indented(contexts));
  common::write_file_atomic(store.chunks, common::dumps_indented(registry));
  common::write_file_atomic(store.vectors, vectors.dump());
  common::write_file_atomic(store.index, common::dumps_indented(index.to_json()));
}

// Whether merging per-file stores gives the bytes of indexing one by one, on `sources`.
bool merge_matches_indexing(const std::vector<fs::path>& sources, const fs::path& scratch) {
  std::map<std::string, std::string> one_by_one, merged;
  {
    common::FixedClock clock(common::DateTime(2026, 1, 2, 3, 4, 5));
    common::SequentialUuids ids;
    vexil_coding::Orlint api((scratch / "whole").string());
    for (const fs::path& source : sources) api.index_file(kAgent, source.string());
  }
  {
    common::FixedClock clock(common::DateTime(2026, 1, 2, 3, 4, 5));
    common::SequentialUuids ids;
    index_each_alone(sources, scratch / "parts", 1);
    merge_parts(scratch / "parts", sources.size(), scratch / "merged");
  }
  const StoreFiles a = files_of(scratch / "whole");
  const StoreFiles b = files_of(scratch / "merged");
  return common::read_file(a.contexts) == common::read_file(b.contexts) &&
         common::read_file(a.chunks) == common::read_file(b.chunks) &&
         common::read_file(a.vectors) == common::read_file(b.vectors) &&
         common::read_file(a.index) == common::read_file(b.index);
}

struct ScaleStore {
  bench_support::ScratchDir dir{"orlint_scale_bench"};
  std::vector<fs::path> sources;  // copies under dir/tree: the store's files, then spares
  std::unique_ptr<vexil_coding::Orlint> api;
  std::string error;

  fs::path root() const { return dir.path() / "store"; }
  StoreFiles files() const { return files_of(root()); }
};

ScaleStore* scale_store() {
  static const std::unique_ptr<ScaleStore> store = [] {
    auto built = std::make_unique<ScaleStore>();
    const bench_support::PythonStdlib stdlib = bench_support::python_stdlib(/*with_tests=*/true);
    if (stdlib.files.size() < kStoreFiles + kSpareFiles) {
      built->error = "python3 or its standard library not found";
      return built;
    }
    for (std::size_t i = 0; i < kStoreFiles + kSpareFiles; ++i) {
      const fs::path target =
          built->dir.path() / "tree" / fs::relative(stdlib.files[i], stdlib.root);
      fs::create_directories(target.parent_path());
      fs::copy_file(stdlib.files[i], target);
      built->sources.push_back(target);
    }
    // Built in a child process, so that the peak memory reported is the timed
    // operations' own.
    const pid_t child = fork();
    if (child == 0) {
      const std::vector<fs::path> sample(built->sources.begin(), built->sources.begin() + 20);
      if (!merge_matches_indexing(sample, built->dir.path() / "check")) _exit(2);
      const std::vector<fs::path> stored(built->sources.begin(),
                                         built->sources.begin() + kStoreFiles);
      // The parts are read once each: caching them would only crowd out the store.
      common::FileCache::set_process_byte_budget(0);
      index_each_alone(stored, built->dir.path() / "parts",
                       std::max(1u, std::thread::hardware_concurrency() / 2));
      merge_parts(built->dir.path() / "parts", kStoreFiles, built->root());
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      built->error = WIFEXITED(status) && WEXITSTATUS(status) == 2
                         ? "merged per-file stores differ from a store indexed file by file"
                         : "building the store failed";
      return built;
    }
    fs::remove_all(built->dir.path() / "parts");
    fs::remove_all(built->dir.path() / "check");
    built->api = std::make_unique<vexil_coding::Orlint>(built->root().string());
    built->api->index_file(kAgent, built->sources[kStoreFiles + kSpareFiles - 1].string());
    return built;
  }();
  return store.get();
}

enum class Warm { kFirst, kAfterOneCall };

// Times `operation` once as the row's iteration (after one untimed call when `warm`
// asks for it), beside its write floor: the files it wrote, each write counted. Returns
// the seconds it took.
template <typename Operation>
double time_once(benchmark::State& state, Operation operation, Warm warm = Warm::kFirst) {
  ScaleStore* store = scale_store();
  if (!store->error.empty()) {
    state.SkipWithError(store->error.c_str());
    return 0;
  }
  if (warm == Warm::kAfterOneCall) operation(*store);
  double seconds = 0;
  std::vector<fs::path> written;
  for (auto _ : state) {
    bench_support::WrittenFiles recorder;
    const double start = common::monotonic_seconds();
    operation(*store);
    seconds = common::monotonic_seconds() - start;
    state.SetIterationTime(seconds);
    written = recorder.paths();
  }
  if (!written.empty()) {
    const double floor = bench_support::write_floor_seconds(written);
    state.counters["floor_ms"] = floor * 1000;
    state.counters["x_floor"] = seconds / floor;
    state.counters["files_written"] = static_cast<double>(written.size());
  }
  state.counters["peak_rss_MB"] = bench_support::peak_resident_megabytes();
  return seconds;
}

#define SCALE_BENCHMARK(name) \
  BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

void BM_Store1000_Sizes(benchmark::State& state) {
  time_once(state, [](ScaleStore&) {});
  ScaleStore* store = scale_store();
  if (!store->error.empty()) return;
  const StoreFiles files = store->files();
  state.counters["file_contexts_MB"] = static_cast<double>(fs::file_size(files.contexts)) / 1e6;
  state.counters["chunks_MB"] = static_cast<double>(fs::file_size(files.chunks)) / 1e6;
  state.counters["vectors_MB"] = static_cast<double>(fs::file_size(files.vectors)) / 1e6;
  state.counters["index_MB"] = static_cast<double>(fs::file_size(files.index)) / 1e6;
  state.counters["chunks"] = static_cast<double>(common::load_file(files.chunks).size());
}
SCALE_BENCHMARK(BM_Store1000_Sizes);

// A copy of the store for the rows that start a new process, which may change it, so
// that the store of this process stays as the other rows expect it.
fs::path cold_copy(ScaleStore& store) {
  const fs::path copy = store.dir.path() / "cold";
  if (!fs::exists(copy)) fs::copy(store.root(), copy, fs::copy_options::recursive);
  return copy;
}

// The first operation of a new process over the 1,000-file store (the operating
// system's cache holding the files), in wall time from the start of the process to the
// end of the operation, beside the write floor of the store's four files (one atomic
// write each): what a host that starts a process per session pays.
void time_cold(benchmark::State& state, const std::string& operation, const std::string& argument) {
  ScaleStore* store = scale_store();
  if (!store->error.empty()) return state.SkipWithError(store->error.c_str());
  const fs::path root = cold_copy(*store);
  bench_support::ColdStart cold;
  for (auto _ : state) {
    std::this_thread::sleep_for(bench_support::kMemorySettles);
    cold = bench_support::run_cold(operation, {root.string(), argument});
    if (cold.seconds < 0) return state.SkipWithError("the child process failed");
    state.SetIterationTime(cold.seconds);
  }
  const StoreFiles files = files_of(root);
  const std::vector<fs::path> written = {files.contexts, files.chunks, files.vectors, files.index};
  // Timed first, while the memory the child freed is fresh, to show what the pause changes.
  state.counters["floor_right_after_child_ms"] = bench_support::write_floor_seconds(written) * 1000;
  const double floor = bench_support::write_floor_seconds(written, bench_support::kMemorySettles);
  state.counters["floor_ms"] = floor * 1000;
  state.counters["x_floor"] = cold.seconds / floor;
  state.counters["operation_ms"] = cold.operation_seconds * 1000;
  state.counters["child_peak_rss_MB"] = cold.peak_rss_MB;
}

const bench_support::ColdOperations kColdOperations = {
    {"index_file",
     [](const std::vector<std::string>& args) {
       bench_support::leave<vexil_coding::Orlint>(args[0]).index_file(kAgent, args[1]);
     }},
    {"search",
     [](const std::vector<std::string>& args) {
       benchmark::DoNotOptimize(
           bench_support::leave<vexil_coding::Orlint>(args[0]).search_codebase(kAgent, args[1]));
     }},
};

void BM_Store1000_FirstSearchOfANewProcess(benchmark::State& state) {
  time_cold(state, "search", "open a socket and send data");
}
SCALE_BENCHMARK(BM_Store1000_FirstSearchOfANewProcess);

void BM_Store1000_FirstIndexFileOfANewProcess(benchmark::State& state) {
  ScaleStore* store = scale_store();
  time_cold(state, "index_file", store->error.empty() ? store->sources[kColdSpare].string() : "");
}
SCALE_BENCHMARK(BM_Store1000_FirstIndexFileOfANewProcess);

void BM_Store1000_IndexNewFile(benchmark::State& state) {
  time_once(state,
            [](ScaleStore& s) { s.api->index_file(kAgent, s.sources[kStoreFiles].string()); });
}
SCALE_BENCHMARK(BM_Store1000_IndexNewFile);

// The first search of the process builds the retriever's index of every chunk.
void BM_Store1000_FirstSearchOfTheProcess(benchmark::State& state) {
  time_once(state, [](ScaleStore& s) {
    benchmark::DoNotOptimize(s.api->search_codebase(kAgent, "open a socket and send data"));
  });
}
SCALE_BENCHMARK(BM_Store1000_FirstSearchOfTheProcess);

// A search after a write: the retriever indexes again only the file that changed.
void BM_Store1000_FirstSearchAfterIndexing(benchmark::State& state) {
  ScaleStore* store = scale_store();
  if (store->error.empty()) {
    store->api->search_codebase(kAgent, "open a socket and send data");
    store->api->index_file(kAgent, store->sources[kStoreFiles + 1].string());
  }
  time_once(state, [](ScaleStore& s) {
    benchmark::DoNotOptimize(
        s.api->search_codebase(kAgent, "parse arguments from the command line"));
  });
}
SCALE_BENCHMARK(BM_Store1000_FirstSearchAfterIndexing);

void BM_Store1000_WarmSearch(benchmark::State& state) {
  time_once(
      state,
      [](ScaleStore& s) {
        benchmark::DoNotOptimize(s.api->search_codebase(kAgent, "read a file and decode bytes"));
      },
      Warm::kAfterOneCall);
}
SCALE_BENCHMARK(BM_Store1000_WarmSearch);

void BM_Store1000_DeltaUpdateTenFiles(benchmark::State& state) {
  ScaleStore* store = scale_store();
  if (store->error.empty()) {
    for (std::size_t i = 0; i < 10; ++i) {
      const fs::path& file = store->sources[i * 97];
      common::write_file_atomic(file, common::read_file(file) + "\n\ndef bench_edit_" +
                                          std::to_string(i) + "(value):\n    return value + " +
                                          std::to_string(i) + "\n");
    }
  }
  time_once(state, [](ScaleStore& s) {
    for (std::size_t i = 0; i < 10; ++i) s.api->delta_update(kAgent, s.sources[i * 97].string());
  });
}
SCALE_BENCHMARK(BM_Store1000_DeltaUpdateTenFiles);

void BM_Store1000_RetrieveFileContext(benchmark::State& state) {
  time_once(state, [](ScaleStore& s) {
    benchmark::DoNotOptimize(s.api->store().retrieve_file_context(kAgent, s.sources[500].string()));
  });
}
SCALE_BENCHMARK(BM_Store1000_RetrieveFileContext);

void BM_Store1000_SummarizeCachedFile(benchmark::State& state) {
  time_once(state, [](ScaleStore& s) {
    benchmark::DoNotOptimize(s.api->summarize_context(kAgent, s.sources[501].string(), "normal"));
  });
}
SCALE_BENCHMARK(BM_Store1000_SummarizeCachedFile);

void BM_Store1000_ListIndexedFiles(benchmark::State& state) {
  time_once(
      state, [](ScaleStore& s) { benchmark::DoNotOptimize(s.api->list_indexed_files(kAgent)); },
      Warm::kAfterOneCall);
}
SCALE_BENCHMARK(BM_Store1000_ListIndexedFiles);

void BM_Store1000_TokenSavings(benchmark::State& state) {
  time_once(
      state, [](ScaleStore& s) { benchmark::DoNotOptimize(s.api->get_token_savings(kAgent)); },
      Warm::kAfterOneCall);
}
SCALE_BENCHMARK(BM_Store1000_TokenSavings);

void BM_Store1000_CacheStats(benchmark::State& state) {
  time_once(
      state, [](ScaleStore& s) { benchmark::DoNotOptimize(s.api->cache_stats(kAgent)); },
      Warm::kAfterOneCall);
}
SCALE_BENCHMARK(BM_Store1000_CacheStats);

void BM_Store1000_CircularDependencyCheck(benchmark::State& state) {
  time_once(
      state,
      [](ScaleStore& s) { benchmark::DoNotOptimize(s.api->circular_dependency_check(kAgent)); },
      Warm::kAfterOneCall);
}
SCALE_BENCHMARK(BM_Store1000_CircularDependencyCheck);

void BM_Store1000_DependencyGraphTenFiles(benchmark::State& state) {
  time_once(
      state,
      [](ScaleStore& s) {
        Json paths = Json::array();
        for (std::size_t i = 0; i < 10; ++i) paths.push_back(s.sources[i * 100 + 3].string());
        benchmark::DoNotOptimize(s.api->dependency_graph(kAgent, paths, 2));
      },
      Warm::kAfterOneCall);
}
SCALE_BENCHMARK(BM_Store1000_DependencyGraphTenFiles);

// The graph of the same ten files right after a write of the file contexts
// (retrieve_file_context rewrites them), beside the same graph asked again at once
// ("warm_ms", "x_warm").
void BM_Store1000_DependencyGraphTenFilesAfterAWrite(benchmark::State& state) {
  ScaleStore* store = scale_store();
  Json paths = Json::array();
  if (store->error.empty()) {
    for (std::size_t i = 0; i < 10; ++i) paths.push_back(store->sources[i * 100 + 3].string());
    store->api->store().retrieve_file_context(kAgent, store->sources[502].string());
  }
  const double after_write = time_once(state, [&](ScaleStore& s) {
    benchmark::DoNotOptimize(s.api->dependency_graph(kAgent, paths, 2));
  });
  if (!store->error.empty()) return;
  const double start = common::monotonic_seconds();
  benchmark::DoNotOptimize(store->api->dependency_graph(kAgent, paths, 2));
  const double warm = common::monotonic_seconds() - start;
  state.counters["warm_ms"] = warm * 1000;
  state.counters["x_warm"] = after_write / warm;
}
SCALE_BENCHMARK(BM_Store1000_DependencyGraphTenFilesAfterAWrite);

void BM_Store1000_UsageAnalysis(benchmark::State& state) {
  time_once(
      state,
      [](ScaleStore& s) {
        benchmark::DoNotOptimize(s.api->usage_analysis(kAgent, s.sources[500].string()));
      },
      Warm::kAfterOneCall);
}
SCALE_BENCHMARK(BM_Store1000_UsageAnalysis);

// index_file of a new file with the stores' file locks on and off, 30 files each way
// (bench_support::compare_file_locks). The store grows by these 60 files, so this runs
// after the rows that time the 1,000-file store.
void BM_Store1000_IndexNewFileLocksOnVsOff(benchmark::State& state) {
  ScaleStore* store = scale_store();
  if (!store->error.empty()) return state.SkipWithError(store->error.c_str());
  std::size_t next = kFirstLockSpare;
  bench_support::compare_file_locks(
      state, 30, [&] { store->api->index_file(kAgent, store->sources[next++].string()); });
}
BENCHMARK(BM_Store1000_IndexNewFileLocksOnVsOff)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 40,000 of the agent's vector ids removed with one save (the last row: the store's
// vectors are gone after it).
void BM_Store1000_DeleteFortyThousandVectors(benchmark::State& state) {
  ScaleStore* store = scale_store();
  std::vector<std::string> ids;
  if (store->error.empty()) {
    const auto table = store->api->silvane()._load_vectors(kAgent);
    for (std::size_t i = 0; i < table->size() && ids.size() < 40000; ++i) {
      ids.push_back(table->id(i));
    }
    state.counters["ids_before"] = static_cast<double>(table->size());
  }  // the table is let go, as a caller that only looked would
  time_once(state, [&](ScaleStore& s) {
    benchmark::DoNotOptimize(s.api->silvane().delete_vectors(kAgent, ids));
  });
}
SCALE_BENCHMARK(BM_Store1000_DeleteFortyThousandVectors);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::main_with_cold_children(argc, argv, kColdOperations);
}
