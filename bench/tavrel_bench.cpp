// The coding context store on one agent's growing cache.
//
//   tavrel_bench [--benchmark_filter=Store]
//
// Store/N: storing N files of 20 chunks each into a new store, one after another.
// Every store rewrites the agent's whole "file_contexts.json" and the whole symbol
// index, so the time per file grows with the number already stored: compare
// "us_per_file" at N = 100, 300 and 1,000, and "last_100_us_per_file", the mean over the
// final hundred files of the run.
// RegistryInsert/N: cache_chunk of one new chunk into a registry of N chunks (1,000
// files of 20 chunks make 20,000). Each insert reads and rewrites the whole registry,
// so registering every chunk of a growing cache costs time quadratic in its size.
// Lookup/N: retrieve_file_context of one stored file in a cache of N files (each
// lookup reads the whole file list and rewrites it to count the access).
// SymbolReferences/N, Importers/N: find_symbol_references and find_importers over N
// stored files, per query.
// DeleteBesideOtherAgents/N: delete_code_mem of one file of a 100-file agent while N
// other agents hold 100 files each. The symbol index has no agent field, so every
// removal reads the other agents' file contexts (parsed once, then from the file cache)
// to keep the paths they hold: compare N = 0 with N = 10.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/json.h"
#include "vexil_coding/tavrel.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr int kChunksPerFile = 20;

using bench_support::ScratchDir;

std::string source_path(const fs::path& dir, int file) {
  return (dir / "src" / ("module_" + std::to_string(file) + ".py")).string();
}

// The chunks of a plausible Python module: one import group and nineteen functions.
Json module_chunks(int file) {
  Json chunks = Json::array();
  for (int c = 0; c < kChunksPerFile; ++c) {
    const std::string name =
        c == 0 ? "imports" : "handler_" + std::to_string(file) + "_" + std::to_string(c);
    std::string content;
    if (c == 0) {
      content = "line:1 import os\nline:2 from pkg.util_" + std::to_string(file % 50) +
                " import helper\nline:3 import json";
    } else {
      for (int line = 0; line < 8; ++line) {
        content += "line:" + std::to_string(c * 10 + line) + "     value = helper(" +
                   std::to_string(line) + ") + shared_state.count\n";
      }
    }
    Json chunk = Json::object();
    chunk["hash_id"] = "h-" + std::to_string(file) + "-" + std::to_string(c);
    chunk["content"] = content;
    chunk["type"] = c == 0 ? "statement_group" : "function";
    chunk["name"] = name;
    chunk["start_line"] = c * 10;
    chunk["end_line"] = c * 10 + 8;
    chunk["language"] = "python";
    chunk["token_count"] = 60;
    chunk["keywords"] =
        Json::array({name, "helper", "shared_state", "module_" + std::to_string(file)});
    chunk["summary"] = "Code unit: " + name;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

void store_module(vexil_coding::CodingContextStore& store, const fs::path& dir, int file) {
  store.store_file_chunks("bench-agent", source_path(dir, file), module_chunks(file), "python",
                          "s");
}

void write_sources(const fs::path& dir, int files) {
  common::create_directories(dir / "src");
  for (int file = 0; file < files; ++file) {
    common::write_file_atomic(
        source_path(dir, file),
        "import os\n\ndef handler():\n    return " + std::to_string(file) + "\n",
        common::Durability::kDeferred);
  }
}

void BM_Store(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  double total_seconds = 0;
  double last_hundred_seconds = 0;
  for (auto _ : state) {
    ScratchDir dir;
    write_sources(dir.path(), files);
    vexil_coding::CodingContextStore store((dir.path() / "store").string());
    double run_seconds = 0;
    for (int file = 0; file < files; ++file) {
      const double start = common::monotonic_seconds();
      store_module(store, dir.path(), file);
      const double spent = common::monotonic_seconds() - start;
      run_seconds += spent;
      if (file >= files - 100) last_hundred_seconds += spent;
    }
    total_seconds += run_seconds;
    state.SetIterationTime(run_seconds);  // the scratch directory stays outside the measurement
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["us_per_file"] = 1e6 * total_seconds / (runs * files);
  state.counters["last_100_us_per_file"] = 1e6 * last_hundred_seconds / (runs * 100);
}
BENCHMARK(BM_Store)->Arg(100)->Arg(300)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// One store of N files per size, shared by the read benchmarks.
struct StoredCache {
  ScratchDir dir;
  std::unique_ptr<vexil_coding::CodingContextStore> store;
};

StoredCache& stored_cache(int files) {
  static std::map<int, std::unique_ptr<StoredCache>> caches;
  std::unique_ptr<StoredCache>& cache = caches[files];
  if (!cache) {
    cache = std::make_unique<StoredCache>();
    write_sources(cache->dir.path(), files);
    cache->store =
        std::make_unique<vexil_coding::CodingContextStore>((cache->dir.path() / "store").string());
    for (int file = 0; file < files; ++file) store_module(*cache->store, cache->dir.path(), file);
  }
  return *cache;
}

void BM_Lookup(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  StoredCache& cache = stored_cache(files);
  int file = 0;
  for (auto _ : state) {
    const std::string path = source_path(cache.dir.path(), file++ % files);
    benchmark::DoNotOptimize(cache.store->retrieve_file_context("bench-agent", path));
  }
}
BENCHMARK(BM_Lookup)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SymbolReferences(benchmark::State& state) {
  StoredCache& cache = stored_cache(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.store->find_symbol_references("bench-agent", "handler_7_3"));
  }
}
BENCHMARK(BM_SymbolReferences)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Importers(benchmark::State& state) {
  StoredCache& cache = stored_cache(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.store->find_importers("bench-agent", "pkg.util_7"));
  }
}
BENCHMARK(BM_Importers)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_RegistryInsert(benchmark::State& state) {
  const int chunks = static_cast<int>(state.range(0));
  ScratchDir dir;
  vexil_coding::CodingContextStore store((dir.path() / "store").string());
  Json registry = Json::object();
  for (int file = 0; file * kChunksPerFile < chunks; ++file) {
    for (const Json& chunk : module_chunks(file)) {
      registry[chunk["hash_id"].get<std::string>()] = chunk;
    }
  }
  const std::string full = common::dumps_indented(registry);
  const Json chunks_of_first = module_chunks(0);
  Json fresh = chunks_of_first[1];
  fresh["hash_id"] = "h-new";
  for (auto _ : state) {
    state.PauseTiming();
    common::write_file_atomic(store.chunks_path(), full, common::Durability::kDeferred);
    state.ResumeTiming();
    store.cache_chunk(fresh);
  }
}
BENCHMARK(BM_RegistryInsert)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_DeleteBesideOtherAgents(benchmark::State& state) {
  const int other_agents = static_cast<int>(state.range(0));
  constexpr int kFiles = 100;
  ScratchDir dir;
  write_sources(dir.path(), kFiles);
  vexil_coding::CodingContextStore store((dir.path() / "store").string());
  for (int file = 0; file < kFiles; ++file) store_module(store, dir.path(), file);
  for (int agent = 0; agent < other_agents; ++agent) {
    for (int file = 0; file < kFiles; ++file) {
      store.store_file_chunks("other-" + std::to_string(agent), source_path(dir.path(), file),
                              module_chunks(file), "python", "s");
    }
  }
  int file = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int deleted = file++ % kFiles;
    store_module(store, dir.path(), deleted);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        store.delete_code_mem("bench-agent", source_path(dir.path(), deleted)));
  }
}
BENCHMARK(BM_DeleteBesideOtherAgents)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
