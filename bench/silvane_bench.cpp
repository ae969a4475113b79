// Semantic search over one agent's memories, warm (vectors cached), side by side with a
// plain dot-product loop over the same vectors held contiguously.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/embedding.h"
#include "platform/vector_file.h"
#include "vexil/silvane.h"

namespace {

constexpr int kDimension = 384;

struct Corpus {
  std::filesystem::path root;
  common::Json memories;
  std::vector<double> contiguous;  // the same vectors, for the reference loop
  platform::Vector query;
};

// Memories with random unit vectors, the file written once per size.
const Corpus& corpus(int count) {
  static std::map<int, Corpus> corpora;
  auto found = corpora.find(count);
  if (found != corpora.end()) return found->second;
  Corpus c;
  c.root = std::filesystem::temp_directory_path() / ("silvane_bench_" + std::to_string(count));
  std::filesystem::remove_all(c.root);
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  platform::VectorTable table;
  c.memories = common::Json::array();
  platform::Vector vector(kDimension);
  for (int i = 0; i < count; ++i) {
    for (double& x : vector) x = normal(random);
    std::string id = "memory-" + std::to_string(i);
    table.set(id, vector);
    c.contiguous.insert(c.contiguous.end(), vector.begin(), vector.end());
    c.memories.push_back(
        {{"id", id}, {"content", "text " + std::to_string(i)}, {"importance", 0.5}});
  }
  c.query.resize(kDimension);
  for (double& x : c.query) x = normal(random);
  vexil::LocalSilvane store(c.root.string());
  store._save_vectors("agent", table);
  return corpora.emplace(count, std::move(c)).first->second;
}

// A client whose query embedding is fixed, so the search measures scoring alone.
class FixedQueryClient : public platform::RemoteEmbeddingClient {
 public:
  explicit FixedQueryClient(platform::Vector query)
      : RemoteEmbeddingClient("unused"), query_(std::move(query)) {}
  platform::Vector embed(std::string_view) override { return query_; }

 private:
  platform::Vector query_;
};

void BM_SemanticSearch(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  vexil::LocalSilvane store(c.root.string(), std::make_shared<FixedQueryClient>(c.query),
                            /*auto_embed=*/false);
  store.semantic_search("agent", "query", c.memories, 5);  // warm the cache
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.semantic_search("agent", "query", c.memories, 5));
  }
}
BENCHMARK(BM_SemanticSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PlainDotProductLoop(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  std::vector<double> scores(c.contiguous.size() / kDimension);
  for (auto _ : state) {
    for (std::size_t i = 0; i < scores.size(); ++i) {
      const double* v = c.contiguous.data() + i * kDimension;
      double dot = 0.0;
      for (int j = 0; j < kDimension; ++j) dot += c.query[j] * v[j];
      scores[i] = dot;
    }
    benchmark::DoNotOptimize(scores.data());
  }
}
BENCHMARK(BM_PlainDotProductLoop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
