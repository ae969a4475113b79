// The code skeleton's costs, with std::map as the reference for the symbol index.
//
//   ostrel_bench [--benchmark_filter=Insert]
//
// Skeleton: building the CodeSkeleton of a 2,000-chunk file and writing it as the
// store's compact JSON text.
// RandomInsert: 100,000 symbols in random order into BSTIndex, side by side with the
// same keys and ids into a std::map<std::string, std::vector<std::string>> that keeps
// ids without repeats as the index does (goal: BSTIndex within 2x).
// SortedInsert: symbols in ascending order, which make the unbalanced index a chain
// (quadratic by design), at 5,000 and 20,000 keys; std::map alongside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "vexil_coding/ostrel.h"

namespace {

using common::Json;

constexpr int kChunkCount = 2000;
constexpr int kRandomKeyCount = 100000;

Json file_chunks() {
  Json chunks = Json::array();
  for (int i = 0; i < kChunkCount; ++i) {
    std::string name = "handler_" + std::to_string(i);
    chunks.push_back({
        {"type", "function"},
        {"name", name},
        {"content", "def " + name + "(request):\n    \"\"\"Handle request " + std::to_string(i) +
                        ".\"\"\"\n    return route(request, " + std::to_string(i % 17) + ")\n"},
        {"start_line", 4 * i + 1},
        {"end_line", 4 * i + 3},
        {"keywords", {name, "request", "route", "handler", "module_" + std::to_string(i % 50)}},
    });
  }
  return chunks;
}

void Skeleton(benchmark::State& state) {
  Json chunks = file_chunks();
  for (auto _ : state) {
    vexil_coding::ContextTreeBuilder builder;
    std::string text = common::dumps(builder.build(chunks, "src/service/handlers.py"));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kChunkCount);
}
BENCHMARK(Skeleton)->Unit(benchmark::kMillisecond);

// Symbol-like keys with an id each; some keys repeat, as symbols shared by chunks do.
struct Insertions {
  std::vector<std::string> keys;
  std::vector<std::string> ids;
};

Insertions random_insertions(int count) {
  Insertions work;
  std::mt19937_64 random(20260101);
  for (int i = 0; i < count; ++i) {
    work.keys.push_back("symbol_" + std::to_string(random() % (count * 4 / 5)));
    work.ids.push_back(std::to_string(random() % 100000000));
  }
  return work;
}

Insertions sorted_insertions(int count) {
  Insertions work;
  for (int i = 0; i < count; ++i) {
    char key[24];
    std::snprintf(key, sizeof key, "symbol_%07d", i);
    work.keys.emplace_back(key);
    work.ids.push_back(std::to_string(i));
  }
  return work;
}

void insert_into_index(benchmark::State& state, const Insertions& work) {
  for (auto _ : state) {
    vexil_coding::BSTIndex index;
    for (std::size_t i = 0; i < work.keys.size(); ++i) index.insert(work.keys[i], work.ids[i]);
    benchmark::DoNotOptimize(index.root());
  }
  state.SetItemsProcessed(state.iterations() * work.keys.size());
}

void insert_into_map(benchmark::State& state, const Insertions& work) {
  for (auto _ : state) {
    std::map<std::string, std::vector<std::string>> index;
    for (std::size_t i = 0; i < work.keys.size(); ++i) {
      std::vector<std::string>& ids = index[work.keys[i]];
      if (std::find(ids.begin(), ids.end(), work.ids[i]) == ids.end()) ids.push_back(work.ids[i]);
    }
    benchmark::DoNotOptimize(index.size());
  }
  state.SetItemsProcessed(state.iterations() * work.keys.size());
}

void RandomInsert_BSTIndex(benchmark::State& state) {
  insert_into_index(state, random_insertions(kRandomKeyCount));
}
void RandomInsert_StdMap(benchmark::State& state) {
  insert_into_map(state, random_insertions(kRandomKeyCount));
}
BENCHMARK(RandomInsert_BSTIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomInsert_StdMap)->Unit(benchmark::kMillisecond);

void SortedInsert_BSTIndex(benchmark::State& state) {
  insert_into_index(state, sorted_insertions(static_cast<int>(state.range(0))));
}
void SortedInsert_StdMap(benchmark::State& state) {
  insert_into_map(state, sorted_insertions(static_cast<int>(state.range(0))));
}
BENCHMARK(SortedInsert_BSTIndex)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(SortedInsert_StdMap)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
