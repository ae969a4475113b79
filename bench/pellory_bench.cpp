// The folder view over an agent with 1,000 indexed files, per operation, beside the
// store's own load of the agent's file contexts, which every files-folder listing and
// read pays first.
//
//   pellory_bench [--benchmark_filter=Read]
//
// Each file context has the shape the store writes for an indexed file (three chunks,
// a compact skeleton), in six languages; the agent also has 100 coding sessions.
// Reads look up the last stored context or session, the longest scan.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "common/json.h"
#include "vexil_coding/pellory.h"
#include "vexil_coding/tavrel.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

// The read rows derive their paths from these two counts, so changing a count moves the lookup to
// the new last entry without further edits.
constexpr int kFileCount = 1000;
constexpr int kSessionCount = 100;
constexpr const char* kAgent = "bench-agent";
// The literal 6 in indexed_file and in BM_ReadLastFile is the length of this array; adding or
// removing a language means changing both. BM_ListLanguageFolder also needs "python" to stay in
// the list.
const char* const kLanguages[] = {"python", "javascript", "typescript", "go", "rust", "markdown"};

using bench_support::ScratchDir;

// Gives a UUID-shaped id whose first eight characters already differ from file to file, which
// BM_ReadLastFile relies on. For i = 999 the result is "100003e7-0000-4000-8000-000000000999": 36
// characters, which fit the buffer with the terminating null.
std::string context_id(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", 0x10000000 + i, i);
  return id;
}

Json indexed_file(int i) {
  const std::string name = "module_" + std::to_string(i) + ".py";
  Json chunks = Json::array();
  for (int c = 0; c < 3; ++c) {
    const std::string function = "handler_" + std::to_string(i) + "_" + std::to_string(c);
    chunks.push_back({{"hash_id", std::string(64, 'a' + c)},
                      {"content", "line:" + std::to_string(10 * c + 1) + " def " + function +
                                      "(request):\n    return route(request, retries=3)"},
                      {"type", "function"},
                      {"name", function},
                      {"start_line", 10 * c + 1},
                      {"end_line", 10 * c + 2},
                      {"language", "python"},
                      {"token_count", 18},
                      {"keywords", {"handler", "route", "request"}}});
  }
  return {{"file_path", "src/pkg/" + name},
          {"file_name", name},
          {"compact_skeleton", R"({"flow":{"id":"n0001","children":[]},"index":{}})"},
          {"chunks", std::move(chunks)},
          {"language", kLanguages[i % 6]},
          {"agent_id", kAgent},
          {"session_id", ""},
          {"last_accessed_at", "2026-01-01T00:00:00"},
          {"token_estimate", 54},
          {"file_modified_at", "2026-01-01T00:00:00"},
          {"content_hash", std::string(64, '0')},
          {"id", context_id(i)},
          {"created_at", "2026-01-01T00:00:00"},
          {"access_count", 1}};
}

// Members initialize in declaration order, and the order matters: the store's path comes from dir,
// and the view is constructed from the store. Destruction runs in reverse, so the scratch
// directory outlives both.
struct Fixture {
  ScratchDir dir;
  vexil_coding::CodingContextStore store{(dir.path() / "store").string()};
  vexil_coding::Pellory view{store};

  // Each list is saved once as a whole array in ascending order, which puts file 999 and session
  // 1099 last, where the read rows look for them.
  Fixture() {
    Json contexts = Json::array();
    for (int i = 0; i < kFileCount; ++i) contexts.push_back(indexed_file(i));
    store._save_agent_data(kAgent, "file_contexts", contexts);
    Json sessions = Json::array();
    for (int i = 0; i < kSessionCount; ++i) {
      sessions.push_back({{"session_id", "session-" + std::to_string(1000 + i)},
                          {"started_at", "2026-01-01T00:00:00"},
                          {"files_stored", Json::array()},
                          {"tokens_stored", 100}});
    }
    store._save_agent_data(kAgent, "coding_sessions", sessions);
  }
};

// Built on the first call and shared by the rows after that, so an operation that changed the
// store would alter what later rows measure.
Fixture& fixture() {
  static Fixture shared;
  return shared;
}

// The fixture is fetched before the timed loop, so building the store is not counted in the first
// row that runs. The operation must return a value for DoNotOptimize to hold on to.
void run(benchmark::State& state, const auto& operation) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(operation(f));
}

void BM_StoreLoadFileContexts(benchmark::State& state) {
  run(state, [](Fixture& f) { return f.store._load_agent_data(kAgent, "file_contexts"); });
}
void BM_ListRoot(benchmark::State& state) {
  run(state, [](Fixture& f) { return f.view.list_dir(kAgent, ""); });
}
void BM_ListFiles(benchmark::State& state) {
  run(state, [](Fixture& f) { return f.view.list_dir(kAgent, "files"); });
}
// This folder's language belongs to the files with i % 6 == 0, that is 0, 6, ... 996: 167 of the
// 1,000.
void BM_ListLanguageFolder(benchmark::State& state) {
  run(state, [](Fixture& f) { return f.view.list_dir(kAgent, "files/python"); });
}
void BM_ListSessions(benchmark::State& state) {
  run(state, [](Fixture& f) { return f.view.list_dir(kAgent, "sessions"); });
}
void BM_ReadLastFile(benchmark::State& state) {
  // With 1,000 files, 999 % 6 is 3, so the path is "files/go/100003e7_module.py".
  const std::string path = std::string("files/") + kLanguages[(kFileCount - 1) % 6] + "/" +
                           context_id(kFileCount - 1).substr(0, 8) + "_module.py";
  run(state, [&](Fixture& f) {
    // Throwing on an empty result stops the run, so a failed lookup can't pass for a fast read.
    if (!f.view.read_file(kAgent, path)) throw std::runtime_error("no such file: " + path);
    return true;
  });
}
void BM_ReadLastSession(benchmark::State& state) {
  const std::string path = "sessions/session-" + std::to_string(1000 + kSessionCount - 1) + ".json";
  run(state, [&](Fixture& f) {
    if (!f.view.read_file(kAgent, path)) throw std::runtime_error("no such session: " + path);
    return true;
  });
}
void BM_ReadStatsOverview(benchmark::State& state) {
  run(state, [](Fixture& f) { return f.view.read_file(kAgent, "stats/overview.json"); });
}

BENCHMARK(BM_StoreLoadFileContexts)->Unit(benchmark::kMillisecond);
// Reported in microseconds, unlike the other rows; convert before comparing.
BENCHMARK(BM_ListRoot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLanguageFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSessions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLastFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLastSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStatsOverview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
