// Chunking the Python standard library, side by side with Python parsing the same
// files (`for p in files: ast.parse(p.read_text(errors='replace'))`, each tree
// dropped). Files Python rejects are left out of both. Each benchmark passes over the
// files five times and reports the fastest pass ("_min") beside the mean. The goal: the
// fastest one-core pass of our whole chunking within 1.35 times Python's fastest parse,
// and the files spread over the cores several times faster. The parts of our time are
// measured too: tree-sitter's parse alone (the floor under any use of the tree-sitter
// runtime), then the parse into the Python-shaped tree.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/text.h"
#include "platform/python_syntax.h"
#include "vexil_coding/sornet.h"

extern "C" const TSLanguage* tree_sitter_python(void);

namespace {

namespace fs = std::filesystem;

using bench_support::run_command;

struct Corpus {
  std::vector<fs::path> files;
  std::size_t bytes = 0;
  fs::path list_file;  // one path a line, for the Python side
};

const Corpus& corpus() {
  static const Corpus loaded = [] {
    Corpus c;
    const std::vector<fs::path> all = bench_support::python_stdlib().files;
    if (all.empty()) return c;
    c.list_file = fs::temp_directory_path() / ("sornet_bench_files_" + std::to_string(getpid()));
    {
      std::ofstream list(c.list_file);
      for (const fs::path& file : all) list << file.string() << "\n";
    }
    // Files Python's parser rejects are left out of both sides.
    std::string rejected_text = run_command(
        "python3 -c \"import ast, pathlib, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    p = pathlib.Path(line.rstrip('\\n'))\n"
        "    try: ast.parse(p.read_text(errors='replace'))\n"
        "    except (SyntaxError, ValueError, RecursionError, MemoryError): print(p)\" " +
        c.list_file.string());
    std::set<std::string> rejected;
    std::istringstream lines(rejected_text);
    for (std::string line; std::getline(lines, line);) rejected.insert(line);
    std::ofstream list(c.list_file);
    for (const fs::path& file : all) {
      if (rejected.count(file.string())) continue;
      c.files.push_back(file);
      c.bytes += fs::file_size(file);
      list << file.string() << "\n";
    }
    return c;
  }();
  return loaded;
}

// Five passes, one a run, with the fastest reported.
void five_passes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5)
      ->ComputeStatistics("min", [](const std::vector<double>& times) {
        return *std::min_element(times.begin(), times.end());
      });
}

void report(benchmark::State& state, const Corpus& c) {
  state.counters["files"] = static_cast<double>(c.files.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

std::size_t chunk_files(const std::vector<fs::path>& files, std::atomic<std::size_t>& next) {
  vexil_coding::PythonChunker chunker;
  std::size_t chunks = 0;
  for (std::size_t i = next++; i < files.size(); i = next++) {
    chunks += chunker.chunk_file(common::read_text_file(files[i]), files[i].string()).size();
  }
  return chunks;
}

void BM_PythonAstParse(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.files.empty()) return state.SkipWithError("python3 or its standard library not found");
  for (auto _ : state) {
    std::string seconds = run_command(
        "python3 -c \"import ast, pathlib, sys, time\n"
        "files = [pathlib.Path(l.rstrip('\\n')) for l in open(sys.argv[1])]\n"
        "start = time.perf_counter()\n"
        "for p in files: ast.parse(p.read_text(errors='replace'))\n"
        "print(time.perf_counter() - start)\" " +
        c.list_file.string());
    state.SetIterationTime(std::stod(seconds.empty() ? "0" : seconds));
  }
  report(state, c);
}
BENCHMARK(BM_PythonAstParse)->UseManualTime()->Apply(five_passes);

void BM_TreeSitterParseOneCore(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.files.empty()) return state.SkipWithError("python3 or its standard library not found");
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_python());
  for (auto _ : state) {
    for (const fs::path& file : c.files) {
      std::string text = common::read_text_file(file);
      ts_tree_delete(ts_parser_parse_string(parser, nullptr, text.data(),
                                            static_cast<std::uint32_t>(text.size())));
    }
  }
  ts_parser_delete(parser);
  report(state, c);
}
BENCHMARK(BM_TreeSitterParseOneCore)->UseRealTime()->Apply(five_passes);

void BM_ParseOneCore(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.files.empty()) return state.SkipWithError("python3 or its standard library not found");
  for (auto _ : state) {
    for (const fs::path& file : c.files) {
      try {
        benchmark::DoNotOptimize(platform::python::Tree::parse(common::read_text_file(file)));
      } catch (const platform::python::SyntaxError&) {
      }
    }
  }
  report(state, c);
}
BENCHMARK(BM_ParseOneCore)->UseRealTime()->Apply(five_passes);

void BM_ChunkOneCore(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.files.empty()) return state.SkipWithError("python3 or its standard library not found");
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    benchmark::DoNotOptimize(chunk_files(c.files, next));
  }
  report(state, c);
}
BENCHMARK(BM_ChunkOneCore)->UseRealTime()->Apply(five_passes);

void BM_ChunkAllCores(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.files.empty()) return state.SkipWithError("python3 or its standard library not found");
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cores; ++t) threads.emplace_back([&] { chunk_files(c.files, next); });
    for (std::thread& thread : threads) thread.join();
  }
  state.counters["threads"] = cores;
  report(state, c);
}
BENCHMARK(BM_ChunkAllCores)->UseRealTime()->Apply(five_passes);

}  // namespace

BENCHMARK_MAIN();
