// One scripted session that drives every operation of the coding API by name, as the
// protocol host does, and then checks the files the store leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using orlint_test::kAgent;
using orlint_test::Workspace;

// Shares app/search.py with the main agent, which shows what must survive when the main agent is
// cleared.
constexpr const char* kOtherAgent = "agent-2";

// Runs operations by name and remembers which ones ran.
struct Session {
  // Held by reference, so the workspace has to outlive the session.
  Workspace& ws;
  std::set<std::string> used;

  // The name is noted before the call, so it counts as used even if the call throws. Arguments may
  // be an object, bound by name, or a list, bound by position.
  Json operator()(const std::string& name, const Json& arguments) {
    used.insert(name);
    return ws.api.call(name, arguments);
  }
};

Json ingest_result(const std::string& path, int count) {
  return {{"file_path", path}, {"message", "File chunks stored. Count: " + std::to_string(count)}};
}

// Reads the disk directly and not through the store, so a check sees what was written and not what
// is cached.
Json file_of(const std::filesystem::path& path) { return common::loads(common::read_file(path)); }

// The source paths of the stored contexts, in stored order.
std::vector<std::string> stored_paths(const Json& contexts) {
  std::vector<std::string> paths;
  for (const Json& context : contexts) paths.push_back(context["file_path"].get<std::string>());
  return paths;
}

// The paths the symbol index names, each once, sorted.
std::set<std::string> indexed_paths(const Json& index) {
  // The index maps each symbol to a list of paths, so one file turns up under many symbols; the
  // set folds these into one entry.
  std::set<std::string> paths;
  for (const auto& [symbol, files] : index.items()) {
    for (const Json& file : files) paths.insert(file.get<std::string>());
  }
  return paths;
}

// The steps build on each other: later counts, such as 7 timings or 11 vectors, depend on every
// earlier call. Adding, dropping or moving a step means working these numbers out again.
TEST(OrlintSessionTest, EveryOperationByNameInOneSession) {
  Workspace ws;
  Session run{ws};
  const std::string models = ws.path("app/models.py");
  const std::string search = ws.path("app/search.py");
  const std::string storage = ws.path("app/storage.py");
  const std::string util = ws.path("app/util.py");
  const std::string notes = ws.path("notes.txt");
  const Json agent = {{"agent_id", kAgent}};

  // Has to run before the first index or search call, while all four counters are still zero.
  Json zero_profile = Json::object();
  for (const char* op : {"indexing", "retrieval", "search", "embedding"}) {
    zero_profile[op] = {{"avg_ms", 0}, {"count", 0}};
  }
  EXPECT_EQ(run("performance_profile", agent), Json({{"status", "ok"}, {"profile", zero_profile}}));

  // Indexing, under every name.
  EXPECT_EQ(run("index_file", {{"agent_id", kAgent}, {"file_path", models}}),
            ingest_result(models, 12));
  EXPECT_EQ(run("index_file", Json::array({kAgent, search})), ingest_result(search, 5));
  EXPECT_EQ(run("create_mem", Json::array({kAgent, storage})), ingest_result(storage, 5));
  EXPECT_EQ(run("create_mem", Json::array({kAgent, notes})), ingest_result(notes, 1));
  EXPECT_EQ(run("reindex_file", Json::array({kAgent, util})), ingest_result(util, 4));
  // This is the second store of notes.txt. It adds a timing but no new context, so the agent has
  // five files and not six.
  EXPECT_EQ(run("update_mem", {{"agent_id", kAgent}, {"file_path", notes}}),
            ingest_result(notes, 1));
  EXPECT_EQ(run("index_file", Json::array({kOtherAgent, search})), ingest_result(search, 5));
  // Offset 4 is the fifth and last entry. It is util.py because the listing keeps the order of
  // first storing, and storing notes.txt again did not move it.
  EXPECT_EQ(run("list_indexed_files", {{"agent_id", kAgent}, {"limit", 1}, {"offset", 4}}),
            Json({{"total", 5}, {"items", {{{"file_path", util}, {"language", "python"}}}}}));
  EXPECT_EQ(run("list_mems", agent)["total"], 5);

  // Search and analysis.
  const Json hits = run("search_codebase", {{"agent_id", kAgent},
                                            {"query", "low stock threshold"},
                                            {"top_k", 3},
                                            {"trace_calls", true},
                                            {"group_by", "semantic_purpose"}});
  EXPECT_EQ(hits["status"], "search_results") << hits;
  EXPECT_FALSE(hits["results"].empty());
  // top_k is an upper limit, so fewer than three results would also pass.
  EXPECT_LE(hits["results"].size(), 3u);
  EXPECT_TRUE(hits.contains("call_chain"));
  EXPECT_TRUE(hits.contains("grouped_results"));
  EXPECT_EQ(run("get_mem", Json::array({kAgent, "normalise sku"}))["status"], "search_results");
  const Json graph = run("dependency_graph", {{"agent_id", kAgent}, {"file_paths", {search}}});
  EXPECT_EQ(graph["status"], "ok") << graph;
  // All five indexed files count as modules, notes.txt among them.
  EXPECT_EQ(run("circular_dependency_check", agent), Json({{"has_circular_deps", false},
                                                           {"cycles_found", Json::array()},
                                                           {"graph_type", "DAG"},
                                                           {"module_count", 5}}));
  // No other indexed file uses either function, so the same list is expected both as defined and
  // as unused.
  const Json defined = {{{"name", "normalise_sku"}, {"line", 1}},
                        {{"name", "format_quantity"}, {"line", 5}}};
  EXPECT_EQ(run("usage_analysis", Json::array({kAgent, util})),
            Json({{"functions_defined", defined},
                  {"functions_used_externally", Json::array()},
                  {"functions_unused", defined},
                  {"parameters_unused", Json::array()}}));

  // A changed file, brought up to date by chunk hash, then summarised.
  ws.write("app/util.py", common::read_file(util) + "\n\ndef pieces(count):\n    return count\n");
  // The new function brings a definition chunk and a body chunk. The four old chunks keep their
  // hashes, so 4 unchanged plus 2 added gives 6.
  EXPECT_EQ(run("delta_update", Json::array({kAgent, util})), Json({{"status", "delta_applied"},
                                                                    {"file_path", util},
                                                                    {"chunks_added", 2},
                                                                    {"chunks_removed", 0},
                                                                    {"chunks_unchanged", 4},
                                                                    {"total_chunks", 6}}));
  // The six chunks are three definitions and three bodies, which is where 3 functions and 3 blocks
  // come from.
  EXPECT_EQ(run("summarize_context", Json::array({kAgent, util})),
            Json({{"status", "ok"},
                  {"verbosity", "brief"},
                  {"file", "util.py"},
                  {"language", "python"},
                  {"summary",
                   "util.py (python): 6 chunks \u2014 3 functions, 3 blocks. Key: normalise_sku, "
                   "format_quantity, pieces"}}));
  EXPECT_EQ(run("summarize_context", Json::array({kAgent, util, "detailed"}))["total_chunks"], 6);
  // The file changed on disk, but delta_update stored its new state, so it is fresh again.
  EXPECT_EQ(run("summarize_context", Json::array({kAgent, util, "normal"}))["freshness"], "fresh");

  // The folder view and the reports.
  EXPECT_EQ(run("list_directory", agent)["count"], 4);
  // The four Python files are models, search, storage and util; notes.txt belongs elsewhere.
  EXPECT_EQ(run("list_directory", Json::array({kAgent, "files/python"}))["count"], 4);
  // The direct call comes after the named one and must give the same report, so asking for a
  // report must not change its numbers. The next two checks work the same way.
  EXPECT_EQ(run("cache_stats", agent), ws.api.store().get_detailed_cache_stats(kAgent));
  EXPECT_EQ(run("get_token_savings", agent), ws.api.store().get_token_savings_report(kAgent));
  EXPECT_EQ(run("usage_report", agent), ws.api.store().get_usage_report(kAgent));
  const std::string readme = ws.path("README.md");
  // The estimate is a quarter of the size in bytes, rounded down by the integer division.
  EXPECT_EQ(run("_estimate_file_tokens", Json::array({readme})),
            static_cast<std::int64_t>(std::filesystem::file_size(readme) / 4));

  // Snapshots around removals.
  const Json first = run("create_snapshot", agent);
  ASSERT_EQ(first["status"], "ok") << first;
  // No scope is passed, so the default "file" applies. The five vectors match the five chunks of
  // storage.py.
  EXPECT_EQ(run("invalidate_cache", Json::array({kAgent, storage})),
            Json({{"status", "invalidated"},
                  {"scope", "file"},
                  {"file_path", storage},
                  {"vectors_cleaned", 5}}));
  EXPECT_EQ(run("remove_index", Json::array({kAgent, models})), true);
  EXPECT_EQ(run("delete_mem", Json::array({kAgent, models})), false);
  const Json second = run("create_snapshot", {{"agent_id", kAgent}, {"message", "after"}});
  ASSERT_EQ(second["status"], "ok") << second;
  // Eight characters are enough to find a snapshot, and the reply repeats the short form as it was
  // given.
  const std::string short_first = first["sha"].get<std::string>().substr(0, 8);
  const Json compared = run("compare_snapshots", Json::array({kAgent, short_first, second["sha"]}));
  EXPECT_EQ(compared["sha_a"], short_first);
  // The totals add up as 5 + 3 - 0 = 8. They do not count contexts, which fell from five to three
  // between the two snapshots.
  EXPECT_EQ(compared["diff"]["summary"],
            Json({{"added", 3}, {"removed", 0}, {"total_a", 5}, {"total_b", 8}}));

  // With the file gone its context is stale. util.py was edited as well, but delta_update brought
  // it up to date, so just one file is dropped.
  std::filesystem::remove(notes);
  EXPECT_EQ(run("invalidate_cache", {{"agent_id", kAgent}, {"scope", "stale"}}),
            Json({{"status", "invalidated"},
                  {"scope", "stale"},
                  {"invalidated", 1},
                  {"files", {notes}},
                  {"vectors_cleaned", 1}}));

  Json profile = run("performance_profile", agent)["profile"];
  // Seven calls stored a file: two index_file and two create_mem for this agent, one reindex_file,
  // one update_mem, and one index_file for the other agent. delta_update adds no timing here.
  EXPECT_EQ(profile["indexing"]["count"], 7);
  // One from search_codebase and one from get_mem, which is timed as a search too.
  EXPECT_EQ(profile["search"]["count"], 2);
  EXPECT_EQ(profile["retrieval"], Json({{"avg_ms", 0}, {"count", 0}}));

  // The store's files: what is stored points only at what exists.
  CodingContextStore& store = ws.api.store();
  const Json contexts = file_of(ws.agent_file("file_contexts.json"));
  // models.py was removed, storage.py and notes.txt were invalidated, and the two files left keep
  // their order.
  EXPECT_EQ(stored_paths(contexts), std::vector<std::string>({search, util}));
  const Json vectors = file_of(ws.agent_file("vectors.json"));
  const Json registry = file_of(store.chunks_path());
  for (const Json& context : contexts) {
    for (const Json& chunk : context["chunks"]) {
      EXPECT_TRUE(vectors.contains(chunk["hash_id"])) << chunk["name"];
      EXPECT_TRUE(registry.contains(chunk["hash_id"])) << chunk["name"];
    }
  }
  const Json index = file_of(store.global_index_path());
  // Parsing the file and writing it out again must give the same bytes, which fixes its indented
  // layout.
  EXPECT_EQ(common::read_file(store.global_index_path()), common::dumps_indented(index));
  EXPECT_EQ(indexed_paths(index), std::set<std::string>({search, util}));
  EXPECT_EQ(file_of(store.config_path())["module"], "vexil_coding");
  EXPECT_TRUE(std::filesystem::exists(ws.agent_file("coding_sessions.json")));
  EXPECT_TRUE(std::filesystem::exists(ws.agent_file("settings.json")));
  const std::string head = common::read_file(store.root_path() / ".vexil/refs/agents" / kAgent);
  // The agent's ref has to point at the latest snapshot. Only the start is compared, so text after
  // the hash is allowed.
  EXPECT_TRUE(head.starts_with(second["sha"].get<std::string>())) << head;

  // Clearing this agent leaves the other agent's file and index entries.
  const std::string other_contexts =
      common::read_file(ws.agent_file("file_contexts.json", kOtherAgent));
  // A null path counts as no path. The 11 vectors are 5 of search.py and 6 of util.py; those of
  // models.py are not among them, since it was no longer stored.
  EXPECT_EQ(
      run("invalidate_cache", {{"agent_id", kAgent}, {"file_path", nullptr}, {"scope", "all"}}),
      Json({{"status", "invalidated"},
            {"scope", "all"},
            {"invalidated", 2},
            {"vectors_cleaned", 11}}));
  // The file stays, holding an empty list, and is not deleted.
  EXPECT_EQ(common::read_file(ws.agent_file("file_contexts.json")), "[]");
  // search.py is still named because the other agent has it indexed, while util.py had no other
  // holder.
  EXPECT_EQ(indexed_paths(file_of(store.global_index_path())), std::set<std::string>({search}));
  EXPECT_EQ(common::read_file(ws.agent_file("file_contexts.json", kOtherAgent)), other_contexts);
  const Json vectors_after = file_of(ws.agent_file("vectors.json"));
  // Walks the contexts read before the clearing, because the file on disk no longer lists any
  // chunks.
  for (const Json& context : contexts) {
    for (const Json& chunk : context["chunks"]) {
      EXPECT_FALSE(vectors_after.contains(chunk["hash_id"])) << chunk["name"];
    }
  }

  const std::vector<std::string> names = Orlint::operation_names();
  // The sets must match both ways, so a new operation in the table fails here until the session
  // runs it.
  EXPECT_EQ(run.used, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
}  // namespace vexil_coding
