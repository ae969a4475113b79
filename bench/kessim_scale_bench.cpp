// The memory store at 20,000 memories with vectors, warm (a long-running process that
// has already served the store once): add_memory beside its write floor (one atomic
// write of the final bytes of each file it wrote, each write counted, timed in the same
// run and directory: "floor_ms", the median of three rounds, and "x_floor" for the
// ratio), and the p50 of
// keyword, semantic and hybrid searches; then the first search of each kind and the first
// add of a new process beside that process's parse of the agent's store files alone.
// Wall-clock time throughout; "peak_rss_MB" is the process's peak resident set so far
// (getrusage).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/clock.h"
#include "common/file_cache.h"
#include "common/files.h"
#include "common/json.h"
#include "platform/vector_file.h"
#include "vexil/kessim.h"
#include "vexil/silvane.h"
#include "vexil/varrick.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr int kMemories = 20000;

const char* const kWords[] = {"blue",    "project", "meeting", "python", "coffee", "deadline",
                              "release", "review",  "garden",  "travel", "budget", "design",
                              "sprint",  "invoice", "server",  "recipe", "flight", "report"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

std::string memory_text(std::mt19937& random) {
  std::string text = "The user mentioned";
  for (int i = 0; i < 12; ++i) {
    text += " ";
    text += kWords[random() % kWordCount];
  }
  return text;
}

struct MemoryStore {
  bench_support::ScratchDir root{"kessim_scale_bench"};
  std::unique_ptr<vexil::LocalKessim> store;
  std::mt19937 random{7};

  fs::path agent_file(const char* name) const { return store->_get_agent_path("agent") / name; }
};

MemoryStore* memory_store() {
  static const std::unique_ptr<MemoryStore> built = [] {
    auto made = std::make_unique<MemoryStore>();
    vexil::reset_silvane();
    vexil::reset_retriever();
    made->store = std::make_unique<vexil::LocalKessim>(made->root.string(), true);
    Json memories = Json::array();
    for (int i = 0; i < kMemories; ++i) {
      const std::string text = memory_text(made->random);
      memories.push_back({{"id", "memory-" + std::to_string(i)},
                          {"content", text},
                          {"lossless_restatement", text},
                          {"memory_type", i % 2 ? "semantic" : "episodic"},
                          {"keywords", Json::array({kWords[i % kWordCount]})},
                          {"persons", Json::array()},
                          {"entities", Json::array()},
                          {"topic", kWords[(i + 5) % kWordCount]},
                          {"importance", 0.5},
                          {"metadata", Json::object()},
                          {"agent_id", "agent"},
                          {"created_at", "2026-03-04T10:00:00." + std::to_string(100000 + i)},
                          {"updated_at", "2026-03-04T10:00:00"}});
    }
    made->store->_save_agent_data("agent", "memories", memories);
    made->store->ensure_memory_vectors("agent");
    // Warm: the process has served the store once.
    made->store->add_memory("agent", memory_text(made->random));
    made->store->search_memory("agent", "warm up");
    made->store->hybrid_search_memory("agent", "warm up");
    made->store->semantic_search_memory("agent", "warm up");
    return made;
  }();
  return built.get();
}

const char* const kQueries[] = {"project deadline review", "coffee in the garden",
                                "flight travel budget", "python server report",
                                "design sprint meeting"};

void report_memory(benchmark::State& state) {
  state.counters["peak_rss_MB"] = bench_support::peak_resident_megabytes();
}

void BM_Memories20000_AddMemory(benchmark::State& state) {
  MemoryStore* s = memory_store();
  double seconds = 0;
  std::vector<fs::path> written;
  for (auto _ : state) {
    const std::string text = memory_text(s->random);
    bench_support::WrittenFiles recorder;
    const double start = common::monotonic_seconds();
    s->store->add_memory("agent", text, {.memory_type = "semantic"});
    seconds = common::monotonic_seconds() - start;
    state.SetIterationTime(seconds);
    written = recorder.paths();
  }
  const double floor = bench_support::write_floor_seconds(written);
  state.counters["files_written"] = static_cast<double>(written.size());
  state.counters["floor_ms"] = floor * 1000;
  state.counters["x_floor"] = seconds / floor;
  state.counters["memories.json_MB"] =
      static_cast<double>(fs::file_size(s->agent_file("memories.json"))) / 1e6;
  state.counters["vectors.json_MB"] =
      static_cast<double>(fs::file_size(s->agent_file("vectors.json"))) / 1e6;
  report_memory(state);
}
BENCHMARK(BM_Memories20000_AddMemory)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

template <typename Search>
void search_p50(benchmark::State& state, Search search) {
  MemoryStore* s = memory_store();
  std::vector<double> latencies_ms;
  std::size_t next = 0;
  for (auto _ : state) {
    const double start = common::monotonic_seconds();
    benchmark::DoNotOptimize(search(*s->store, kQueries[next]));
    const double seconds = common::monotonic_seconds() - start;
    state.SetIterationTime(seconds);
    latencies_ms.push_back(seconds * 1000);
    next = (next + 1) % 5;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  state.counters["p50_ms"] = latencies_ms[latencies_ms.size() / 2];
  report_memory(state);
}

void BM_Memories20000_KeywordSearch(benchmark::State& state) {
  search_p50(state, [](vexil::LocalKessim& store, const char* query) {
    return store.search_memory("agent", query, 5);
  });
}
BENCHMARK(BM_Memories20000_KeywordSearch)
    ->Iterations(25)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Memories20000_HybridSearch(benchmark::State& state) {
  search_p50(state, [](vexil::LocalKessim& store, const char* query) {
    return store.hybrid_search_memory("agent", query, 5);
  });
}
BENCHMARK(BM_Memories20000_HybridSearch)
    ->Iterations(25)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Memories20000_SemanticSearch(benchmark::State& state) {
  search_p50(state, [](vexil::LocalKessim& store, const char* query) {
    return store.semantic_search_memory("agent", query, 5);
  });
}
BENCHMARK(BM_Memories20000_SemanticSearch)
    ->Iterations(25)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- The first operation of a new process ----

const bench_support::ColdOperations kColdOperations = {
    // The agent's store files read and parsed as the stores parse them, and nothing else.
    {"parse",
     [](const std::vector<std::string>& args) {
       auto& cache = bench_support::leave<common::FileCache>();
       auto& vector_files =
           bench_support::leave<platform::VectorFileCache>(/*null_is_empty=*/true, cache);
       for (const fs::directory_entry& file : fs::directory_iterator(args[0])) {
         if (file.path().extension() != ".json") continue;
         if (file.path().filename() == "vectors.json") {
           benchmark::DoNotOptimize(vector_files.load(file.path()));
         } else {
           bench_support::leave<common::Json>(common::load_file(file.path()));
         }
       }
     }},
    {"keyword",
     [](const std::vector<std::string>& args) {
       benchmark::DoNotOptimize(
           bench_support::leave<vexil::LocalKessim>(args[0], true).search_memory("agent", args[1]));
     }},
    {"semantic",
     [](const std::vector<std::string>& args) {
       benchmark::DoNotOptimize(bench_support::leave<vexil::LocalKessim>(args[0], true)
                                    .semantic_search_memory("agent", args[1]));
     }},
    {"hybrid",
     [](const std::vector<std::string>& args) {
       benchmark::DoNotOptimize(bench_support::leave<vexil::LocalKessim>(args[0], true)
                                    .hybrid_search_memory("agent", args[1]));
     }},
    {"add",
     [](const std::vector<std::string>& args) {
       bench_support::leave<vexil::LocalKessim>(args[0], true)
           .add_memory("agent", args[1], {.memory_type = "semantic"});
     }},
};

// The first `operation` of a new process (the operating system's cache holding the
// files), from the start of the process to the end of the operation, beside "warm_ms"
// (the median of five calls in this process, `warm(i)` making call i), "parse_ms" (a
// new process that only parses the agent's store files, timed alike) and "x_budget",
// the first over their sum.
template <typename Warm>
void time_cold(benchmark::State& state, const std::string& operation, const std::string& argument,
               Warm warm) {
  MemoryStore* s = memory_store();
  std::vector<double> warm_ms;
  for (int i = 0; i < 5; ++i) {
    const double start = common::monotonic_seconds();
    warm(*s, i);
    warm_ms.push_back((common::monotonic_seconds() - start) * 1000);
  }
  std::sort(warm_ms.begin(), warm_ms.end());
  const std::string root = s->root.string();
  const bench_support::ColdStart parse =
      bench_support::run_cold("parse", {s->store->_get_agent_path("agent").string()});
  bench_support::ColdStart cold;
  for (auto _ : state) {
    cold = bench_support::run_cold(operation, {root, argument});
    if (cold.seconds < 0 || parse.seconds < 0) return state.SkipWithError("a child process failed");
    state.SetIterationTime(cold.seconds);
  }
  state.counters["warm_ms"] = warm_ms[2];
  state.counters["parse_ms"] = parse.seconds * 1000;
  state.counters["x_budget"] = cold.seconds * 1000 / (warm_ms[2] + parse.seconds * 1000);
  state.counters["operation_ms"] = cold.operation_seconds * 1000;
  state.counters["child_peak_rss_MB"] = cold.peak_rss_MB;
}

#define COLD_BENCHMARK(name) \
  BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

void BM_Memories20000_FirstKeywordSearchOfANewProcess(benchmark::State& state) {
  time_cold(state, "keyword", "budget for the garden", [](MemoryStore& s, int i) {
    benchmark::DoNotOptimize(s.store->search_memory("agent", kQueries[i]));
  });
}
COLD_BENCHMARK(BM_Memories20000_FirstKeywordSearchOfANewProcess);

void BM_Memories20000_FirstSemanticSearchOfANewProcess(benchmark::State& state) {
  time_cold(state, "semantic", "budget for the garden", [](MemoryStore& s, int i) {
    benchmark::DoNotOptimize(s.store->semantic_search_memory("agent", kQueries[i]));
  });
}
COLD_BENCHMARK(BM_Memories20000_FirstSemanticSearchOfANewProcess);

void BM_Memories20000_FirstHybridSearchOfANewProcess(benchmark::State& state) {
  time_cold(state, "hybrid", "budget for the garden", [](MemoryStore& s, int i) {
    benchmark::DoNotOptimize(s.store->hybrid_search_memory("agent", kQueries[i]));
  });
}
COLD_BENCHMARK(BM_Memories20000_FirstHybridSearchOfANewProcess);

// Last: the child's add changes the store under this process.
void BM_Memories20000_FirstAddOfANewProcess(benchmark::State& state) {
  time_cold(state, "add", "The user mentioned a new flight", [](MemoryStore& s, int) {
    s.store->add_memory("agent", memory_text(s.random), {.memory_type = "semantic"});
  });
}
COLD_BENCHMARK(BM_Memories20000_FirstAddOfANewProcess);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::main_with_cold_children(argc, argv, kColdOperations);
}
