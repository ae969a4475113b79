// Ingestion of source files of 25 chunks for one agent, timed per file, with the
// number of "vectors.json" and "chunks.json" writes per file: 200 files of new code into
// one growing store (one write of each), then, on the full store, files of unchanged
// code (every vector reused and every chunk filed, no write) and new files whose
// embedding batch fails (no vectors write; their chunks are still filed). The reference
// pair beside them stores one file's 25 new vectors into a full agent file with one
// write, as ingestion does, and with one write per vector, as storing them one by one
// would.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "platform/embedding.h"
#include "vexil_coding/belvish.h"
#include "vexil_coding/quindle.h"
#include "vexil_coding/tavrel.h"

namespace {

using common::Json;

constexpr int kFiles = 200;
constexpr int kChunksPerFile = 25;

// Python-like methods of about 300 characters, distinct across files.
Json file_chunks(int file) {
  static const char* words[] = {"parse",  "config", "request", "handler", "user",  "cache",
                                "vector", "index",  "render",  "widget",  "token", "session"};
  std::mt19937 random(static_cast<unsigned>(file));
  Json chunks = Json::array();
  for (int c = 0; c < kChunksPerFile; ++c) {
    std::string name = std::string(words[random() % 12]) + "_" + words[random() % 12] + "_" +
                       std::to_string(file) + "_" + std::to_string(c);
    std::string content = "def " + name + "(self, key):\n";
    while (content.size() < 300) {
      content += "    value = self.";
      content += words[random() % 12];
      content += ".get(key)\n";
    }
    content += "    raise ValueError(key)\n";
    chunks.push_back({{"content", content},
                      {"type", "method"},
                      {"name", "Service" + std::to_string(file) + "." + name},
                      {"start_line", 1 + 12 * c},
                      {"end_line", 12 + 12 * c},
                      {"language", "python"},
                      {"token_count", 80},
                      {"summary", "Code unit: " + name}});
  }
  return chunks;
}

constexpr int kProbeFiles = 20;  // unchanged and failing files, on the full store

const std::vector<Json>& all_files() {
  static const std::vector<Json> files = [] {
    std::vector<Json> built;
    for (int f = 0; f < kFiles + kProbeFiles; ++f) built.push_back(file_chunks(f));
    return built;
  }();
  return files;
}

// Counts the writes of "vectors.json" and "chunks.json" files while it lives.
class WriteCounter {
 public:
  WriteCounter()
      : fault_([this](const std::filesystem::path& path) {
          if (path.filename() == "vectors.json") ++vector_writes_;
          if (path.filename() == "chunks.json") ++registry_writes_;
          return false;
        }) {}

  void report(benchmark::State& state) const {
    state.counters["vectors_json_writes_per_file"] =
        benchmark::Counter(vector_writes_, benchmark::Counter::kAvgIterations);
    state.counters["chunks_json_writes_per_file"] =
        benchmark::Counter(registry_writes_, benchmark::Counter::kAvgIterations);
  }

 private:
  int vector_writes_ = 0;
  int registry_writes_ = 0;
  common::WriteFault fault_;
};

class FailingClient : public platform::EmbeddingClient {
 public:
  platform::Vector embed(std::string_view) override { throw std::runtime_error("offline"); }
  std::vector<platform::Vector> embed_batch(const std::vector<std::string>&) override {
    throw std::runtime_error("offline");
  }
  int dimension() const override { return platform::kDefaultDimension; }
  std::size_t cache_size() const override { return 0; }
};

// The one store every ingestion benchmark works on, with the default embedding client.
struct SharedStore {
  bench_support::ScratchDir root{"quindle_bench"};
  vexil_coding::CodingContextStore store{root.string()};
  vexil_coding::Belvish vectors{root.string()};
  vexil_coding::Quindle builder{store, vectors};
  int files_ingested = 0;

  void ingest(vexil_coding::Quindle& with, int file) {
    with.process_file_chunks("agent", "src/service_" + std::to_string(file) + ".py",
                             all_files()[file], "python");
  }
  void ingest_next() { ingest(builder, files_ingested++); }
  void fill() {
    while (files_ingested < kFiles) ingest_next();
  }
};

SharedStore& shared() {
  static SharedStore instance;
  return instance;
}

// Each iteration ingests the next new file into the growing store.
void BM_IngestNewFiles(benchmark::State& state) {
  SharedStore& s = shared();
  if (s.files_ingested != 0) return state.SkipWithError("the store is not empty");
  WriteCounter counter;
  for (auto _ : state) s.ingest_next();
  counter.report(state);
}
BENCHMARK(BM_IngestNewFiles)->Iterations(kFiles)->Unit(benchmark::kMillisecond);

// Each iteration ingests a stored file again, unchanged.
void BM_IngestUnchangedFiles(benchmark::State& state) {
  SharedStore& s = shared();
  s.fill();
  WriteCounter counter;
  int file = 0;
  for (auto _ : state) s.ingest(s.builder, file++);
  counter.report(state);
}
BENCHMARK(BM_IngestUnchangedFiles)->Iterations(kProbeFiles)->Unit(benchmark::kMillisecond);

// Each iteration ingests a new file whose embedding batch fails.
void BM_IngestWithFailingBatch(benchmark::State& state) {
  SharedStore& s = shared();
  s.fill();
  vexil_coding::Quindle failing(s.store, s.vectors, std::make_shared<FailingClient>());
  common::LogCapture quiet;  // one "Batch embedding failed" per file
  WriteCounter counter;
  int file = kFiles;
  for (auto _ : state) s.ingest(failing, file++);
  counter.report(state);
}
BENCHMARK(BM_IngestWithFailingBatch)->Iterations(kProbeFiles)->Unit(benchmark::kMillisecond);

// Reference: one file's new vectors stored into an agent file that already holds the
// vectors of the other 199 files. Argument 1: one write for all; 0: one per vector.
void BM_StoreOneFilesVectors(benchmark::State& state) {
  const bool one_write = state.range(0) == 1;
  bench_support::ScratchDir root("quindle_bench");
  vexil_coding::Belvish vectors(root.string(), std::make_shared<FailingClient>());
  platform::Vector vector(platform::kDefaultDimension, 0.0625);
  std::vector<std::pair<std::string, platform::Vector>> held;
  for (int i = 0; i < (kFiles - 1) * kChunksPerFile; ++i) {
    held.emplace_back("held" + std::to_string(i), vector);
  }
  vectors.add_vectors_raw("agent", held);
  std::vector<std::pair<std::string, platform::Vector>> fresh;
  for (int c = 0; c < kChunksPerFile; ++c) fresh.emplace_back("new" + std::to_string(c), vector);

  WriteCounter counter;
  for (auto _ : state) {
    if (one_write) {
      vectors.add_vectors_raw("agent", fresh);
    } else {
      for (const auto& [hash_id, values] : fresh) vectors.add_vector_raw("agent", hash_id, values);
    }
  }
  counter.report(state);
}
BENCHMARK(BM_StoreOneFilesVectors)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
