// Embedding throughput of the default client, and loading a large vector file from
// disk (cold: a new store parses it) and from the store's memory (warm).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "platform/embedding.h"
#include "platform/vector_file.h"
#include "vexil_coding/belvish.h"

namespace {

// Distinct chunk-like texts of about 400 characters.
std::vector<std::string> chunk_texts(int count) {
  static const char* words[] = {"parse",  "config", "request", "handler", "user",  "cache",
                                "vector", "index",  "render",  "widget",  "token", "session"};
  // The fixed seed makes every run embed the same texts, so timings of different runs compare.
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string text = "def function_" + std::to_string(i) + "(self, path):\n";
    // The length is tested before a line is added, and a line takes 31 to 40 characters, so a text
    // ends between 400 and 439.
    while (text.size() < 400) {
      text += "    ";
      text += words[random() % 12];
      text += "_";
      text += words[random() % 12];
      text += " = getValue(";
      text += words[random() % 12];
      text += ")\n";
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

void BM_EmbedChunkTexts(benchmark::State& state) {
  std::vector<std::string> texts = chunk_texts(10000);
  for (auto _ : state) {
    // Made inside the timed loop, so nothing a client holds carries over to the next iteration;
    // its construction counts in the time.
    platform::RemoteEmbeddingClient client("unused", platform::kDefaultDimension,
                                           /*cache_capacity=*/0);
    for (const std::string& text : texts) benchmark::DoNotOptimize(client.embed(text));
  }
  // Three iterations report 30,000 items, which makes the rate texts per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_EmbedChunkTexts)->Unit(benchmark::kMillisecond);

const std::filesystem::path& large_root() {
  // Runs once per process, but the file outlives it: later runs find it and skip the generation. A
  // changed seed, count or dimension therefore takes effect only once the old file is deleted.
  static const std::filesystem::path root = [] {
    std::filesystem::path root = std::filesystem::temp_directory_path() / "belvish_bench_root";
    std::filesystem::path file = root / "agents/agent/vectors.json";
    if (!std::filesystem::exists(file)) {
      std::mt19937 random(11);
      std::normal_distribution<double> normal;
      platform::VectorTable table;
      platform::Vector vector(platform::kDefaultDimension);
      for (int i = 0; i < 100000; ++i) {
        for (double& x : vector) x = normal(random);
        table.set("chunk" + std::to_string(i), vector);
      }
      common::create_directories(file.parent_path());
      // The check above takes any existing file as complete, so a half-written one must never
      // appear under this name.
      common::write_file_atomic(file, table.dump());
    }
    return root;
  }();
  return root;
}

void BM_LoadVectorsCold(benchmark::State& state) {
  for (auto _ : state) {
    // Cold means the store only: the system may still serve the file from its page cache.
    vexil_coding::Belvish store(large_root().string());
    benchmark::DoNotOptimize(store._load_vectors("agent")->size());
  }
}
BENCHMARK(BM_LoadVectorsCold)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadVectorsWarm(benchmark::State& state) {
  vexil_coding::Belvish store(large_root().string());
  // Loads once before timing starts, so the loop leaves out the parse.
  store._load_vectors("agent");
  for (auto _ : state) benchmark::DoNotOptimize(store._load_vectors("agent")->size());
}
BENCHMARK(BM_LoadVectorsWarm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
