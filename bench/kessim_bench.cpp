// The local memory store: add_memory calls for one agent from an empty store (every
// add rewrites the agent's memories and log files whole, and with vectors on its
// vector file too), and queries over stores of 100 to 10,000 memories. Each benchmark
// reports the time per call, so the growth with the store's size shows from row to row.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/clock.h"
#include "common/json.h"
#include "vexil/kessim.h"
#include "vexil/silvane.h"
#include "vexil/varrick.h"

namespace {

using common::Json;

const char* const kWords[] = {"blue",    "project", "meeting", "python", "coffee", "deadline",
                              "release", "review",  "garden",  "travel", "budget", "design"};

std::string memory_text(std::mt19937& random) {
  std::string text = "The user mentioned";
  for (int i = 0; i < 12; ++i) {
    text += " ";
    text += kWords[random() % 12];
  }
  return text;
}

// n add_memory calls in a row on a fresh store.
void add_memories(benchmark::State& state, bool vectors) {
  const int count = static_cast<int>(state.range(0));
  std::mt19937 random(3);
  std::unique_ptr<vexil::LocalKessim> store;
  std::unique_ptr<bench_support::ScratchDir> root;
  for (auto _ : state) {
    state.PauseTiming();
    store.reset();
    root = std::make_unique<bench_support::ScratchDir>("kessim_bench_add");
    vexil::reset_silvane();
    store = std::make_unique<vexil::LocalKessim>(root->string(), vectors);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(memory_text(random));
    state.ResumeTiming();
    for (const std::string& text : texts) {
      store->add_memory("agent", text,
                        {.memory_type = "semantic", .keywords = Json::array({"bench"})});
    }
  }
  store.reset();
  state.SetItemsProcessed(state.iterations() * count);
  // With UseRealTime the rate is over wall-clock time, the disk's waits included.
  state.counters["time_per_add"] = benchmark::Counter(
      static_cast<double>(state.iterations() * count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_AddMemoryVectorsOff(benchmark::State& state) { add_memories(state, false); }
BENCHMARK(BM_AddMemoryVectorsOff)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_AddMemoryVectorsOn(benchmark::State& state) { add_memories(state, true); }
BENCHMARK(BM_AddMemoryVectorsOn)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A store holding n memories for "agent", written whole at once; with vectors, each
// memory has its vector.
class FilledStore {
 public:
  FilledStore(int count, bool vectors) : root_("kessim_bench_filled"), random_(5) {
    vexil::reset_silvane();
    vexil::reset_retriever();
    store_ = std::make_unique<vexil::LocalKessim>(root_.string(), vectors);
    Json memories = Json::array();
    for (int i = 0; i < count; ++i) {
      const std::string text = memory_text(random_);
      memories.push_back({{"id", "memory-" + std::to_string(i)},
                          {"content", text},
                          {"lossless_restatement", text},
                          {"memory_type", i % 2 ? "semantic" : "episodic"},
                          {"keywords", Json::array({kWords[i % 12]})},
                          {"persons", Json::array()},
                          {"entities", Json::array()},
                          {"topic", kWords[(i + 5) % 12]},
                          {"importance", 0.5},
                          {"metadata", Json::object()},
                          {"agent_id", "agent"},
                          {"created_at", "2026-03-04T10:00:00." + std::to_string(100000 + i)},
                          {"updated_at", "2026-03-04T10:00:00"}});
    }
    store_->_save_agent_data("agent", "memories", memories);
    if (vectors) store_->ensure_memory_vectors("agent");
  }

  vexil::LocalKessim& store() { return *store_; }

 private:
  bench_support::ScratchDir root_;
  std::mt19937 random_;
  std::unique_ptr<vexil::LocalKessim> store_;
};

template <typename Query>
void run_query(benchmark::State& state, bool vectors, Query query) {
  FilledStore filled(static_cast<int>(state.range(0)), vectors);
  for (auto _ : state) benchmark::DoNotOptimize(query(filled.store()));
  state.SetItemsProcessed(state.iterations());
}

void BM_SearchMemory(benchmark::State& state) {
  run_query(state, false, [](vexil::LocalKessim& store) {
    return store.search_memory("agent", "project deadline review", 5);
  });
}
BENCHMARK(BM_SearchMemory)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ListMemories(benchmark::State& state) {
  run_query(state, false, [](vexil::LocalKessim& store) {
    return store.list_memories("agent", "semantic", 50, 10);
  });
}
BENCHMARK(BM_ListMemories)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_GetMemoryById(benchmark::State& state) {
  const std::string last = "memory-" + std::to_string(state.range(0) - 1);
  run_query(state, false,
            [&](vexil::LocalKessim& store) { return store.get_memory_by_id("agent", last); });
}
BENCHMARK(BM_GetMemoryById)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_HybridSearchMemory(benchmark::State& state) {
  run_query(state, true, [](vexil::LocalKessim& store) {
    return store.hybrid_search_memory("agent", "project deadline review", 5);
  });
}
BENCHMARK(BM_HybridSearchMemory)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// add_memory (vectors on) into a store of 1,000 memories, with the file locks on and
// off, 100 adds of each.
void BM_AddMemoryLocksOnVsOff(benchmark::State& state) {
  FilledStore filled(1000, true);
  std::mt19937 random(7);
  bench_support::compare_file_locks(state, 100, [&] {
    filled.store().add_memory("agent", memory_text(random),
                              {.memory_type = "semantic", .keywords = Json::array({"bench"})});
  });
}
BENCHMARK(BM_AddMemoryLocksOnVsOff)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
