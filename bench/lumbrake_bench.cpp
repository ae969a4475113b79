// Warm code search over one agent with 10,000 and 100,000 chunks (10 per file), vectors
// from the default embedder, side by side with a plain loop that ranks the same chunks
// by their dot product with the query vector alone. Each iteration reports p50 and p95
// over its searches; BM_SearchPhases splits a warm search into query preparation
// (including the query embedding), loading (vector snapshot), scoring and sorting, and
// BM_ColdLoad measures reading and indexing the agent's file contexts once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hash.h"
#include "common/json.h"
#include "platform/embedding.h"
#include "vexil_coding/belvish.h"
#include "vexil_coding/lumbrake.h"
#include "vexil_coding/lumbrake_internal.h"
#include "vexil_coding/tavrel.h"

namespace {

using common::Json;
using vexil_coding::lumbrake_internal::ChunkCorpus;

const char* const kWords[] = {"parse",  "config",  "request", "handler", "user",   "cache",
                              "vector", "index",   "render",  "widget",  "token",  "session",
                              "login",  "payload", "route",   "schema",  "worker", "queue"};
// Element count taken from the array itself, so words can be added above without touching the
// modulo in word().
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

const std::vector<std::string> kQueries = {
    "how is the session token validated", "parse_config", "list all cache handlers",
    "fix line 120 in the render code", "security of the login route"};

// One agent's store, built with one save of its file contexts and one of its vectors.
struct Fixture {
  std::filesystem::path root;
  std::unique_ptr<vexil_coding::CodingContextStore> store;
  std::unique_ptr<vexil_coding::Belvish> vectors;
  // Declared after the store and the vectors it is built from, so it is destroyed before them.
  std::unique_ptr<vexil_coding::Lumbrake> retriever;

  explicit Fixture(int files) {
    // The process id keeps runs at the same time apart, and remove_all clears what an earlier
    // process with the same id may have left.
    root = std::filesystem::temp_directory_path() /
           ("lumbrake_bench_" + std::to_string(files) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    store = std::make_unique<vexil_coding::CodingContextStore>(root.string());
    vectors = std::make_unique<vexil_coding::Belvish>(root.string());
    // Seeded with the file count, so one build generates the same corpus for a given size on every
    // run and timings stay comparable.
    std::mt19937 random(static_cast<unsigned>(files));
    auto word = [&] { return std::string(kWords[random() % kWordCount]); };
    Json contexts = Json::array();
    auto table = std::make_shared<platform::VectorTable>();
    platform::EmbeddingClient& embedder = *vectors->embedding_client();
    for (int f = 0; f < files; ++f) {
      const std::string path = "src/" + word() + "/" + word() + "_" + std::to_string(f) + ".py";
      Json chunks = Json::array();
      for (int c = 0; c < 10; ++c) {
        const std::string name = word() + "_" + word() + std::to_string(c);
        std::string content = "def " + name + "(self, " + word() + "):\n";
        // Whole lines are added until 300 bytes are reached. A line is at most 44 bytes, so
        // content ends between 300 and 343 bytes and token_count between 75 and 85.
        while (content.size() < 300) {
          content += "    " + word() + "_" + word() + " = self." + word() + "(" + word() + ")\n";
        }
        // The path carries f and the name carries c, so no two chunks hash the same text. The
        // table therefore holds exactly one vector per chunk, which the dot product loop relies on
        // to rank the same set. The hash is also the chunk's embedding_id, tying it to its vector.
        const std::string hash = common::sha256_hex(content + path);
        table->set(hash, embedder.embed(content));
        chunks.push_back(Json{{"hash_id", hash},
                              {"content", content},
                              {"type", c == 0 ? "class" : "function"},
                              {"name", c == 0 ? name : "Owner" + std::to_string(f) + "." + name},
                              {"start_line", c * 20 + 1},
                              {"end_line", c * 20 + 18},
                              {"language", "python"},
                              {"token_count", content.size() / 4},
                              {"summary", "Code unit: " + name + " " + word() + " " + word()},
                              {"keywords", {word(), word(), name}},
                              {"embedding_id", hash}});
      }
      contexts.push_back(Json{{"file_path", path}, {"chunks", std::move(chunks)}});
    }
    // Both saves come after the loops, so the setup writes each collection once instead of once
    // per file.
    store->_save_agent_data("agent", "file_contexts", contexts);
    vectors->_save_vectors("agent", table);
    retriever = std::make_unique<vexil_coding::Lumbrake>(*store, *vectors);
  }
  // The body runs before the members are destroyed, so the directory is already gone when the
  // retriever, vectors and store go.
  ~Fixture() { std::filesystem::remove_all(root); }
};

// Builds the store for a size on first use and keeps it until the process exits. The benchmark
// library may call a benchmark function several times while it settles the iteration count, and
// several benchmarks use the same sizes, so rebuilding here would repeat the embedding of every
// chunk.
Fixture& fixture(int files) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& slot = fixtures[files];
  if (!slot) slot = std::make_unique<Fixture>(files);
  return *slot;
}

// Runs `search` for each query in turn, timing each call; reports p50 and p95.
template <typename Search>
void run_timed(benchmark::State& state, Search&& search) {
  std::vector<double> millis;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    search(kQueries[next++ % kQueries.size()]);
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  // Sorting turns percentiles into indexes, and the loop must have run at least once. With 20
  // samples, p50 reads index 10, the upper of the two middle values, and p95 reads index 19, the
  // largest.
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
  // The benchmark argument counts files, and Fixture gives each one ten chunks.
  state.counters["chunks"] = static_cast<double>(state.range(0) * 10);
}

void BM_Search(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  f.retriever->search("agent", kQueries[0]);  // warm the caches
  run_timed(state, [&](const std::string& query) {
    benchmark::DoNotOptimize(f.retriever->search("agent", query));
  });
}

// The reference: every chunk's cosine with the query vector, best five kept.
void BM_DotProductLoop(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  // The same client embedded the chunks in Fixture, so query and chunk vectors are comparable.
  platform::EmbeddingClient& embedder = *f.vectors->embedding_client();
  run_timed(state, [&](const std::string& query) {
    const platform::Vector q = embedder.embed(query);
    // Loaded inside the timed call, so the reference also pays for getting the vectors.
    const auto table = f.vectors->_load_vectors("agent");
    const double q_norm = platform::euclidean_norm(q);
    std::vector<std::pair<double, std::size_t>> scores(table->size());
    for (std::size_t i = 0; i < table->size(); ++i) {
      // The score comes first in the pair so that it decides the order; the index breaks ties.
      // Chunk norms come from the table, and only the query's norm is computed, once per query.
      scores[i] = {platform::cosine_from_parts(platform::dot_product(q, table->vector(i)), q_norm,
                                               table->norm(i)),
                   i};
    }
    // Needs at least five entries; the smallest registered store has 10,000.
    std::partial_sort(scores.begin(), scores.begin() + 5, scores.end(), std::greater<>());
    benchmark::DoNotOptimize(scores.data());
  });
}

void BM_SearchPhases(benchmark::State& state) {
  namespace li = vexil_coding::lumbrake_internal;
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  // Contexts and corpus are prepared once outside the loop, so load_ms covers only the vectors and
  // their positions.
  const Json contexts = f.store->_load_agent_data("agent", "file_contexts");
  const ChunkCorpus corpus(contexts);
  // Marks every chunk as kept, so scoring covers the whole corpus. The count has to agree with the
  // number of ones in kept.
  li::Selection all;
  all.kept.assign(corpus.chunk_count(), 1);
  all.count = corpus.chunk_count();
  double prepare = 0, load = 0, score = 0, sort = 0;
  std::size_t next = 0;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const li::PreparedQuery query =
        li::prepare_query(*f.retriever, kQueries[next++ % kQueries.size()], {});
    const auto t1 = Clock::now();
    const auto vectors = f.vectors->_load_vectors("agent");
    const auto positions = corpus.vector_positions(vectors);
    const auto t2 = Clock::now();
    auto candidates = li::score_chunks(corpus, all, query, li::alpha_for_intent(query.intent, 0.55),
                                       *vectors, *positions);
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(li::select_hits(corpus, contexts, std::move(candidates), 5));
    const auto t4 = Clock::now();
    // Neighbouring phases share a timestamp, so the four sums add up to the full t0 to t4 time
    // with no gap.
    prepare += ms(t0, t1);
    load += ms(t1, t2);
    score += ms(t2, t3);
    sort += ms(t3, t4);
  }
  // The counters are means per iteration, unlike the percentiles of run_timed.
  const double n = static_cast<double>(state.iterations());
  state.counters["prepare_ms"] = prepare / n;
  state.counters["load_ms"] = load / n;
  state.counters["score_ms"] = score / n;
  state.counters["sort_ms"] = sort / n;
}

void BM_ColdLoad(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The corpus lives for one iteration, so its destruction is timed along with the load and the
    // indexing.
    ChunkCorpus corpus(f.store->_load_agent_data("agent", "file_contexts"));
    benchmark::DoNotOptimize(corpus.chunk_count());
  }
}

// Arguments are file counts: 1000 means 10,000 chunks and 10000 means 100,000.
BENCHMARK(BM_Search)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotProductLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPhases)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// The fixed count of two keeps the library from repeating this load until its minimum time is
// reached.
BENCHMARK(BM_ColdLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
