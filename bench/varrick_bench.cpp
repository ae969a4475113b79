// Adaptive retrieval over 10,000 memories of one agent with the default embedder, warm
// (every memory already has its vector): p50 and p95 over a mix of queries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "vexil/varrick.h"

namespace {

// The fixed seed gives the same memories on every run, so timings of different runs cover the same
// data. Keyword and person are drawn separately from the content, so a text that opens with
// "Alice" may list "Bob" under persons.
common::Json make_memories(int count) {
  static const char* words[] = {"coffee", "deploy", "database", "paris",   "meeting", "garden",
                                "report", "login",  "design",   "holiday", "budget",  "api"};
  static const char* people[] = {"Alice", "Bob", "Carol", "Dave"};
  std::mt19937 random(3);
  common::Json memories = common::Json::array();
  for (int i = 0; i < count; ++i) {
    std::string content = people[random() % 4];
    for (int w = 0; w < 8; ++w) content += std::string(" ") + words[random() % 12];
    // Days run from 1 to 28 and are padded to two digits, so day 7 gives "2024-05-07T10:00:00".
    int day = 1 + static_cast<int>(random() % 28);
    memories.push_back({{"id", "m" + std::to_string(i)},
                        {"content", content},
                        {"keywords", {words[random() % 12]}},
                        {"persons", {people[random() % 4]}},
                        {"topic", "work"},
                        {"importance", 0.5},
                        {"created_at", "2024-05-" + std::string(day < 10 ? "0" : "") +
                                           std::to_string(day) + "T10:00:00"}});
  }
  return memories;
}

void BM_Retrieve(benchmark::State& state) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "varrick_bench_root";
  // Vectors left by an earlier run are dropped before the store opens this directory.
  std::filesystem::remove_all(root);
  auto store = std::make_shared<vexil::LocalSilvane>(root.string());
  vexil::Varrick retriever(store);
  common::Json memories = make_memories(10000);
  // Filled through the store the retriever shares, and before the loop, so embedding the memories
  // is not timed.
  store->add_vectors_batch("agent", memories);
  // The latest possible memory, May 28 at 10:00, is two hours before this time, so none lies in
  // the future.
  common::FixedClock clock(common::DateTime(2024, 5, 28, 12, 0, 0));
  const std::vector<std::string> queries = {"what did Alice say about the database last week",
                                            "coffee", "Bob deploy login today",
                                            "design budget and report", "recent Paris holiday"};
  std::vector<double> seconds;
  std::size_t next = 0;
  for (auto _ : state) {
    double start = common::monotonic_seconds();
    benchmark::DoNotOptimize(
        retriever.retrieve("agent", queries[next++ % queries.size()], memories, 5));
    seconds.push_back(common::monotonic_seconds() - start);
  }
  // The percentiles are picked by index, which needs ascending order: with 50 samples, p50 is
  // element 25 and p95 is element 47 (50 * 95 / 100, rounded down).
  std::sort(seconds.begin(), seconds.end());
  state.counters["p50_ms"] = seconds[seconds.size() / 2] * 1e3;
  state.counters["p95_ms"] = seconds[seconds.size() * 95 / 100] * 1e3;
}
// Fifty iterations run each of the five queries ten times.
BENCHMARK(BM_Retrieve)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
