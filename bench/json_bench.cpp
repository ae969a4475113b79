// The JSON writer and reader against nlohmann's own dump() and parse() on the same
// data, in one run:
//   VectorMap - 10,000 ids mapped to 384-float vectors, one line with the default
//               separators (a vector file: json.dump(vectors, f)).
//   Store     - 1,000 records written with indent 2 (a record store's file:
//               json.dump(data, f, indent=2)).
// Each benchmark reports bytes/s of the JSON text. nlohmann writes its own compact and
// indented forms (no spaces after "," and ":" on one line), so the texts differ by a
// few percent in size; the parse benchmarks read the same text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "common/json.h"

namespace {

using common::Json;

std::string fake_id(std::mt19937_64& rng) {
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      id += '-';
    } else {
      id += hex[rng() & 15];
    }
  }
  return id;
}

// Embedding vectors as an embedding client hands them over: float32 values widened to
// double, so most need 9 to 17 digits.
const Json& vector_map() {
  static const Json value = [] {
    std::mt19937_64 rng(7);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    Json map = Json::object();
    for (int i = 0; i < 10000; ++i) {
      Json vector = Json::array();
      auto& items = vector.get_ref<Json::array_t&>();
      items.reserve(384);
      for (int d = 0; d < 384; ++d) items.emplace_back(static_cast<double>(normal(rng)));
      map.get_ref<Json::object_t&>().Json::object_t::Container::emplace_back(fake_id(rng),
                                                                             std::move(vector));
    }
    return map;
  }();
  return value;
}

const Json& store() {
  static const Json value = [] {
    std::mt19937_64 rng(11);
    const char* words[] = {"remember", "the",   "build", "uses",  "cmake", "and",
                           "café",     "tests", "must",  "pass",  "—",     "before",
                           "pushing",  "naïve", "régex", "cache", "日本",  "fixture"};
    Json records = Json::array();
    for (int i = 0; i < 1000; ++i) {
      std::string content;
      const int length = 20 + static_cast<int>(rng() % 40);
      for (int w = 0; w < length; ++w) {
        if (w) content += ' ';
        content += words[rng() % (sizeof words / sizeof *words)];
      }
      if (i % 7 == 0) content += "\n\tindented \"quoted\" line";
      Json record = Json::object();
      record["id"] = fake_id(rng);
      record["content"] = content;
      std::string tag = "t";
      tag += std::to_string(i % 13);
      record["tags"] = Json::array({"workflow", i % 2 ? "testing" : "build", tag});
      record["importance"] = static_cast<double>(rng() % 1000) / 997.0;
      record["created_at"] = "2026-12-31T09:56:38." + std::to_string(100000 + i * 37);
      record["access_count"] = static_cast<int>(rng() % 50);
      record["last_accessed"] = i % 3 ? Json(nullptr) : Json("2027-01-02T10:00:00");
      record["metadata"] = {{"source", "agent"},
                            {"confidence", static_cast<double>(rng() % 100) / 100.0},
                            {"pinned", i % 5 == 0},
                            {"related", Json::array({i, i + 1, i + 2})}};
      records.push_back(std::move(record));
    }
    Json data = Json::object();
    data["version"] = 2;
    data["records"] = std::move(records);
    return data;
  }();
  return value;
}

common::DumpOptions indent2() {
  common::DumpOptions options;
  options.indent = 2;
  return options;
}

void BM_VectorMap_Dumps_Ours(benchmark::State& state) {
  const Json& value = vector_map();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = common::dumps(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_VectorMap_Dump_Nlohmann(benchmark::State& state) {
  const Json& value = vector_map();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_VectorMap_Loads_Ours(benchmark::State& state) {
  const std::string text = common::dumps(vector_map());
  for (auto _ : state) {
    Json value = common::loads(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

void BM_VectorMap_Parse_Nlohmann(benchmark::State& state) {
  const std::string text = common::dumps(vector_map());
  for (auto _ : state) {
    Json value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

// For reference: nlohmann's parse into its std::map-based json (keys sorted, so it
// does not keep the file's order and is not what the stores use).
void BM_VectorMap_Parse_NlohmannUnordered(benchmark::State& state) {
  const std::string text = common::dumps(vector_map());
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

void BM_Store_Dumps_Ours(benchmark::State& state) {
  const Json& value = store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = common::dumps(value, indent2());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_Store_Dump_Nlohmann(benchmark::State& state) {
  const Json& value = store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.dump(2, ' ', /*ensure_ascii=*/true);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_Store_Loads_Ours(benchmark::State& state) {
  const std::string text = common::dumps(store(), indent2());
  for (auto _ : state) {
    Json value = common::loads(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

void BM_Store_Parse_Nlohmann(benchmark::State& state) {
  const std::string text = common::dumps(store(), indent2());
  for (auto _ : state) {
    Json value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

BENCHMARK(BM_VectorMap_Dumps_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorMap_Dump_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorMap_Loads_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorMap_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorMap_Parse_NlohmannUnordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_Dumps_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_Dump_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_Loads_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_Parse_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
