// Codebase search, dependency graphs, the import-cycle check and usage analysis
// through the coding API.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/errors.h"
#include "common/file_cache.h"
#include "common/files.h"
#include "common/json.h"
#include "support/test_support.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_internal.h"
#include "vexil_coding/orlint_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using orlint_test::kAgent;
using orlint_test::Workspace;

// An Orlint working in a folder, a copy of a fixture folder or empty, which is the
// working directory while it lives, so stored paths are the short relative ones.
struct FolderWorkspace {
  // The work is done by the member initializers below; this one only passes the fixture name on,
  // and an empty name asks for an empty folder.
  explicit FolderWorkspace(const std::string& fixture = "") : folder_made(make_folder(fixture)) {}

  void index(const std::vector<std::string>& files, const std::string& agent = kAgent) {
    for (const std::string& file : files) api.index_file(agent, file);
  }
  // Stores file contexts as given, for records the chunker would not produce.
  void store_contexts(const Json& contexts, const std::string& agent = kAgent) {
    // Goes around index_file, so a record may lack fields, repeat a module name or spell its path
    // in an unusual way.
    api.store()._save_agent_data(agent, "file_contexts", contexts);
  }

  // Members are built in the order declared here: the temporary directory, the path, the folder on
  // disk, the change into it, then the API. They are destroyed in reverse, so the API is gone and
  // the working directory released before the temporary directory goes.
  test_support::TempDir dir;
  std::filesystem::path folder = dir / "work";
  // Holds no state the tests read. It is a member so that its initializer creates the folder at
  // this point; placed after cwd, it would leave cwd entering a folder that does not exist yet.
  bool folder_made;
  test_support::ScopedWorkingDirectory cwd{folder};
  // The store lies beside the work folder, not in it, and its path can be given to a second Orlint
  // that reads the same data.
  Orlint api{(dir / "store").string()};

 private:
  // Runs while the object is still being built, so it may use dir and folder but not cwd or api.
  bool make_folder(const std::string& fixture) const {
    if (fixture.empty()) return std::filesystem::create_directories(folder);
    std::filesystem::copy(test_support::fixture_path("orlint/" + fixture), folder,
                          std::filesystem::copy_options::recursive);
    return true;
  }
};

// Keeps the order of the hits, so a comparison also checks their ranking. Each hit must have a
// chunk with a string name, so records without names cannot go through here.
std::vector<std::string> chunk_names(const Json& hits) {
  std::vector<std::string> names;
  for (const Json& hit : hits) names.push_back(hit["chunk"]["name"].get<std::string>());
  return names;
}

// Keys come in iteration order. The expected lists, such as status, query, filter, are not
// alphabetical, so the tests also fix the order in which a reply is filled.
std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

// ---- Search ----

TEST(OrlintSearchTest, TracesCallsAndGroupsTheRetrieversHits) {
  Workspace ws;
  ws.index_tree();
  const Json result = ws.api.call("search_codebase", {{"agent_id", kAgent},
                                                      {"query", "save inventory to storage"},
                                                      {"top_k", 3},
                                                      {"trace_calls", 1},
                                                      {"group_by", "semantic_purpose"}});
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"status", "query", "filter", "results",
                                                       "count", "call_chain", "grouped_results"}));
  EXPECT_EQ(result["status"], "search_results");
  EXPECT_EQ(result["query"], "save inventory to storage");
  EXPECT_EQ(result["filter"], nullptr);
  EXPECT_EQ(result["count"], 3);
  // Stops the test here on a wrong count, since the checks below index the first three hits.
  ASSERT_EQ(result["results"].size(), 3u);
  EXPECT_EQ(
      chunk_names(result["results"]),
      (std::vector<std::string>{"save_inventory", "save_inventory.block", "load_inventory.block"}));
  // Scores are compared exactly, with no tolerance, so they have to arrive already rounded to
  // these three decimals. A change in ranking, chunking or the indexed tree can move them.
  const double scores[] = {0.778, 0.758, 0.712};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result["results"][i]["file_path"], ws.path("app/storage.py"));
    EXPECT_EQ(result["results"][i]["score"], scores[i]);
  }

  EXPECT_EQ(result["call_chain"],
            Json({"storage.py:save_inventory [line 9]", "  \u2192 vars [line 10]",
                  "  \u2192 open [line 11]", "  \u2192 json.dump [line 12]",
                  "  \u2192 inventory.items.values [line 10]",
                  "storage.py:save_inventory.block [line 10]", "  \u2192 vars [line 10]",
                  "  \u2192 inventory.items.values [line 10]", "  \u2192 open [line 11]",
                  "  \u2192 json.dump [line 12]", "storage.py:load_inventory.block [line 16]",
                  "  \u2192 Inventory [line 16]", "  \u2192 os.path.exists [line 17]",
                  "  \u2192 open [line 19]", "  \u2192 json.load [line 20]",
                  "  \u2192 inventory.add [line 21]", "  \u2192 Item [line 21]"}));

  // "save" puts the first two in storage; the third holds "encoding=" only.
  const Json& groups = result["grouped_results"];
  // Groups without hits are still present as empty lists, so callers can read each key without
  // checking for it.
  EXPECT_EQ(keys_of(groups),
            (std::vector<std::string>{"storage_operations", "search_operations",
                                      "encoding_operations", "llm_interactions", "other"}));
  EXPECT_EQ(groups["storage_operations"], Json({result["results"][0], result["results"][1]}));
  EXPECT_EQ(groups["encoding_operations"], Json({result["results"][2]}));
  for (const char* empty : {"search_operations", "llm_interactions", "other"}) {
    EXPECT_EQ(groups[empty], Json::array()) << empty;
  }
  // Tracing and grouping work on the hits already found, so the request counts as one search.
  EXPECT_EQ(ws.api._perf_tracker()["search"]["count"], 1);
}

TEST(OrlintSearchTest, WithoutExtrasReturnsTheRetrieversMap) {
  Workspace ws;
  ws.index_tree();
  // Asking the retriever directly gives the reference reply and goes past the API's search
  // counter.
  const Json plain = ws.api.retriever().search(kAgent, "low stock threshold", 4);
  EXPECT_EQ(ws.api.call("search_codebase",
                        {{"agent_id", kAgent}, {"query", "low stock threshold"}, {"top_k", 4}}),
            plain);
  EXPECT_EQ(ws.api.call("get_mem", Json::array({kAgent, "low stock threshold", 4})), plain);
  // Grouping needs the exact value "semantic_purpose". Another case, a prefix or an empty string
  // is no error; it leaves the plain reply.
  for (const char* other : {"Semantic_Purpose", "semantic", ""}) {
    EXPECT_EQ(ws.api.search_codebase(kAgent, "low stock threshold", 4, nullptr, false, other),
              plain)
        << other;
  }
  // One search_codebase call, one get_mem call and three calls in the loop make 5. The direct
  // retriever search is not among them.
  EXPECT_EQ(ws.api._perf_tracker()["search"]["count"], 5);

  // A top_k of 1.9 searches with 1; the path filter keeps one file.
  const Json one = ws.api.call("search_codebase", {{"agent_id", kAgent},
                                                   {"query", "inventory"},
                                                   {"top_k", 1.9},
                                                   {"file_paths", {ws.path("app/search.py")}}});
  ASSERT_EQ(one["count"], 1);
  EXPECT_EQ(one["results"][0]["file_path"], ws.path("app/search.py"));
}

TEST(OrlintSearchTest, RefusesBadArgumentsBeforeSearching) {
  Workspace ws;
  // Each entry has one bad argument. Nothing is converted to fit: the string "7" is no number, and
  // a single path is not wrapped into a list.
  const Json calls[] = {
      {{"agent_id", kAgent}, {"query", "x"}, {"top_k", "7"}},
      {{"agent_id", kAgent}, {"query", "x"}, {"file_paths", "app/util.py"}},
      {{"agent_id", kAgent}, {"query", "x"}, {"file_paths", {1}}},
      {{"agent_id", kAgent}, {"query", "x"}, {"group_by", 3}},
      {{"agent_id", kAgent}, {"query", nullptr}},
  };
  for (const Json& arguments : calls) {
    EXPECT_THROW(ws.api.call("search_codebase", arguments), common::TypeError) << arguments;
  }
  // The counter still at 0 shows that the arguments are checked before a search is counted.
  EXPECT_EQ(ws.api._perf_tracker()["search"]["count"], 0);
}

TEST(OrlintSearchTest, ViewsOfAnEmptyResultAndOfChunksWithMissingFields) {
  FolderWorkspace ws;
  // Nothing is stored for this agent, yet both requested views are present, the call chain as an
  // empty list and the groups as five empty lists.
  const Json empty =
      ws.api.search_codebase(kAgent, "anything", 5, nullptr, true, std::string("semantic_purpose"));
  EXPECT_EQ(empty["call_chain"], Json::array());
  EXPECT_EQ(empty["grouped_results"], Json({{"storage_operations", Json::array()},
                                            {"search_operations", Json::array()},
                                            {"encoding_operations", Json::array()},
                                            {"llm_interactions", Json::array()},
                                            {"other", Json::array()}}));

  // No path, name or start line; calls without a target or a line.
  ws.store_contexts(Json::array(
      {{{"chunks",
         {{{"content", "line:1 zebra()"}, {"calls", {{{"line", 1}}, {{"target", "zebra"}}}}}}}}}));
  const Json traced = ws.api.search_codebase(kAgent, "zebra", 5, nullptr, true);
  EXPECT_EQ(traced["call_chain"],
            Json({":unknown [line 0]", "  \u2192 None [line 1]", "  \u2192 zebra [line None]"}));
}

// Storage is tried before search, so a text with both "save" and "search" lands in storage.
// Keywords match regardless of case and inside longer words, so adding a short keyword can pull in
// unrelated chunks.
TEST(OrlintSearchTest, GroupsByTheFirstPurposeWhoseKeywordOccurs) {
  FolderWorkspace ws;
  // name -> content, and the group each lands in.
  const std::vector<std::array<std::string, 3>> cases = {
      {"both", "widget save then search", "storage_operations"},
      {"hashing", "widget hash_id", "encoding_operations"},
      {"shouting", "WIDGET DATABASE", "storage_operations"},
      {"feedback", "widget feedback", "storage_operations"},  // "db" inside a word
      {"prompting", "widget prompt", "llm_interactions"},
      {"plain", "widget plain", "other"},
      {"folder_view", "widget thessin", "storage_operations"},
      {"by_summary", "widget", "search_operations"},
  };
  Json chunks = Json::array();
  for (const auto& [name, content, group] : cases) {
    // Only this one chunk has a summary. Its content is just "widget", so its place in the search
    // group has to come from "Lookup", which shows that summaries are read as well.
    chunks.push_back({{"name", name},
                      {"content", content},
                      {"summary", name == "by_summary" ? "Lookup of a widget" : ""}});
  }
  ws.store_contexts(Json::array({{{"file_path", "w.py"}, {"chunks", chunks}}}));
  // "widget" occurs in each content and the limit of 10 exceeds the eight chunks, so every case
  // comes back and can be checked.
  const Json result =
      ws.api.search_codebase(kAgent, "widget", 10, nullptr, false, std::string("semantic_purpose"));
  ASSERT_EQ(result["count"], cases.size());
  std::size_t grouped = 0;
  for (const auto& [group, hits] : result["grouped_results"].items()) {
    // The sizes are added up because the inner check sees only hits that are present; a hit left
    // out of all groups would show up only in the total.
    grouped += hits.size();
    for (const Json& hit : hits) {
      const std::string name = hit["chunk"]["name"].get<std::string>();
      for (const auto& expected : cases) {
        if (expected[0] == name) {
          EXPECT_EQ(group, expected[2]) << name;
        }
      }
    }
  }
  EXPECT_EQ(grouped, cases.size());
}

// ---- Dependency graph ----

Json edge(const std::string& target, const std::string& from, int line,
          const std::string& parameters) {
  // The signature and the use of the result are empty in all the edges expected here, so only the
  // other four values are parameters.
  return {{"target", target},
          {"from", from},
          {"line", line},
          {"signature", ""},
          {"parameters_passed", parameters},
          {"return_used_as", ""}};
}

// The file is given by its base name: a caller in pkg/app.py is listed as "app.py".
Json caller(const std::string& name, const std::string& file, int line) {
  return {{"caller", name}, {"caller_file", file}, {"line", line}};
}

TEST(OrlintDependencyGraphTest, ImportsImportersCallsAndTransitiveImports) {
  FolderWorkspace ws("graph");
  ws.index({"pkg/utils.py", "pkg/helpers.py", "pkg/app.py"});
  // A call is reported by the function and again by the block inside it, so two call lines give
  // four callers.
  const Json calls_from_app = {caller("run", "app.py", 5), caller("run", "app.py", 6),
                               caller("run.block", "app.py", 5), caller("run.block", "app.py", 6)};

  // Filled key by key in the order of the reply, because the comparison below is on dumped text,
  // where a different key order would fail.
  Json utils = Json::object();
  utils["status"] = "ok";
  utils["file"] = "utils.py";
  utils["file_path"] = "pkg/utils.py";
  utils["imports"] = {"os", "pkg.helpers"};
  utils["imported_by"] = {"pkg/app.py"};
  utils["calls_to"] = {edge("read", "load", 6, "path"),
                       edge("read", "load.block", 6, "path"),
                       edge("os.fspath", "unused_helper", 10, "value"),
                       edge("os.fspath", "unused_helper.block", 10, "value"),
                       edge("self.lookup", "Cache", 15, "key"),
                       edge("self.lookup", "Cache.get", 15, "key"),
                       edge("self.lookup", "Cache.get.block", 15, "key")};
  utils["called_by"] = calls_from_app;
  utils["external_packages"] = Json::object();
  // load is called from app.py as utils.load, and Cache.lookup as self.lookup;
  // app.py's cache.get does not name the module.
  utils["unused_functions"] = {
      {{"function", "unused_helper"}, {"line", 9}, {"reason", "no_external_callers"}},
      {{"function", "Cache.get"}, {"line", 14}, {"reason", "no_external_callers"}}};
  utils["graph_summary"] = "utils.py depends on 2 modules and is used by 1 modules";
  // The second level comes from the import of pkg.helpers, whose own import os.path is reported
  // with "helpers" as the way to it. The import "os" adds nothing here.
  utils["transitive_imports"] = {{{"via", "helpers"}, {"module", "os.path"}}};

  // Not indexed: no imports, calls or unused functions, but importers and callers by
  // module name.
  Json elsewhere = Json::object();
  // This path shares only its base name with the indexed file, and it still gets the same importer
  // and callers. It has no transitive_imports, although the depth is the same, since it has no
  // imports to follow.
  elsewhere["status"] = "ok";
  elsewhere["file"] = "utils.py";
  elsewhere["file_path"] = "lib/utils.py";
  elsewhere["imports"] = Json::array();
  elsewhere["imported_by"] = {"pkg/app.py"};
  elsewhere["calls_to"] = Json::array();
  elsewhere["called_by"] = calls_from_app;
  elsewhere["external_packages"] = Json::object();
  elsewhere["unused_functions"] = Json::array();
  elsewhere["graph_summary"] = "utils.py depends on 0 modules and is used by 1 modules";

  // The depth 2.9 is cut to 2, which is enough to add transitive_imports.
  const Json result = ws.api.call(
      "dependency_graph",
      {{"agent_id", kAgent}, {"file_paths", {"pkg/utils.py", "lib/utils.py"}}, {"depth", 2.9}});
  EXPECT_EQ(
      common::dumps_indented(result),
      common::dumps_indented(
          {{"status", "ok"}, {"results", {{"pkg/utils.py", utils}, {"lib/utils.py", elsewhere}}}}));

  // Depth 1 (and 7, which is one level as well).
  utils.erase("transitive_imports");
  // Without a depth argument the reply is the same except for transitive_imports, hence the erase
  // before this check.
  EXPECT_EQ(ws.api.dependency_graph(kAgent, {"pkg/utils.py"})["results"]["pkg/utils.py"], utils);
  EXPECT_TRUE(
      ws.api.dependency_graph(kAgent, {"pkg/utils.py"}, 7)["results"]["pkg/utils.py"].contains(
          "transitive_imports"));
}

TEST(OrlintDependencyGraphTest, DerivesSelfCallsAndReadsRecordFields) {
  FolderWorkspace ws;
  // The text has three candidate calls and two are derived: a space before "(" is accepted, spaces
  // around the dot are not. Derived sites lose the "self." prefix and carry the chunk's start
  // line, 3, not the 4 and 5 of the markers in the text.
  const std::string run_content =
      "line:3 def run(self, x): line:4     self.store.save(x) line:5     self.cache.get (k)"
      " line:6     self.cache . get(k)";
  // The same text sits in three chunks to show where calls are derived. Worker already has a call
  // and keeps just that one, Worker.run has an empty list and gets two, and Worker.block has an
  // empty list too but, being a block, gets none.
  ws.store_contexts(Json::array({
      {{"file_path", "svc/worker.py"},
       {"external_imports", {"lib_one", "lib_two", "lib_one"}},
       {"chunks",
        {{{"name", "Worker"},
          {"type", "class"},
          {"start_line", 1},
          {"content", run_content},
          {"calls", {{{"target", "self.save"}, {"line", 9}}}}},
         {{"name", "Worker.run"},
          {"type", "method"},
          {"start_line", 3},
          {"content", run_content},
          {"calls", Json::array()}},
         {{"name", "Worker.save"}, {"type", "method"}, {"start_line", 8}, {"content", "pass"}},
         {{"name", "Worker.block"},
          {"type", "block"},
          {"content", run_content},
          {"calls", Json::array()}}}}},
      {{"file_path", "svc/other.py"},
       {"chunks",
        {{{"name", "caller"},
          {"type", "function"},
          {"calls",
           {{{"target", "worker.helper"}, {"line", 2}},
            {{"target", "my_worker.x"}, {"line", 3}},
            {{"target", "workerx"}, {"line", 4}},
            {{"target", "worker"}, {"line", 5}}}}}}}},
      {{"file_path", "svc/store.py"}, {"chunks", Json::array()}},
  }));

  // The first two paths name the same file. Results are keyed by the path as asked, while the
  // report inside carries the normalized one.
  const Json result =
      ws.api.dependency_graph(kAgent, {"svc/worker.py", "./svc/../svc/worker.py", "svc/store.py"});
  ASSERT_EQ(keys_of(result["results"]),
            (std::vector<std::string>{"svc/worker.py", "./svc/../svc/worker.py", "svc/store.py"}));
  const Json& worker = result["results"]["svc/worker.py"];
  EXPECT_EQ(result["results"]["./svc/../svc/worker.py"], worker);
  EXPECT_EQ(worker["file_path"], "svc/worker.py");
  // The class's own call site, then the two sites derived from the method's content.
  EXPECT_EQ(worker["calls_to"], Json({{{"target", "self.save"},
                                       {"from", "Worker"},
                                       {"line", 9},
                                       {"signature", ""},
                                       {"parameters_passed", ""},
                                       {"return_used_as", ""}},
                                      {{"target", "store.save"},
                                       {"from", "Worker.run"},
                                       {"line", 3},
                                       {"signature", ""},
                                       {"parameters_passed", ""},
                                       {"return_used_as", ""}},
                                      {{"target", "cache.get"},
                                       {"from", "Worker.run"},
                                       {"line", 3},
                                       {"signature", ""},
                                       {"parameters_passed", ""},
                                       {"return_used_as", ""}}}));
  // A target counts if it is the module name itself or starts with that name and a dot.
  // "worker.helper" and "worker" pass; "my_worker.x" and "workerx" do not.
  EXPECT_EQ(worker["called_by"],
            Json({caller("caller", "other.py", 2), caller("caller", "other.py", 5)}));
  // lib_one is listed twice in the record and appears once here.
  EXPECT_EQ(worker["external_packages"],
            Json({{"lib_one", {{"version", "unknown"}, {"installed", true}}},
                  {"lib_two", {{"version", "unknown"}, {"installed", true}}}}));
  // Worker.save is called as self.save.
  EXPECT_EQ(worker["unused_functions"],
            Json({{{"function", "Worker.run"}, {"line", 3}, {"reason", "no_external_callers"}}}));
  // The packages in external_imports do not enter this count, which stays 0 because no chunk's
  // text has an import statement.
  EXPECT_EQ(worker["graph_summary"], "worker.py depends on 0 modules and is used by 0 modules");
  // The derived store.save site stays in the request's contexts: it calls into store.py.
  EXPECT_EQ(result["results"]["svc/store.py"]["called_by"],
            Json({caller("Worker.run", "worker.py", 3)}));
  // Nothing was written back.
  EXPECT_EQ(ws.api.store()._load_agent_data(kAgent, "file_contexts")[0]["chunks"][1]["calls"],
            Json::array());
}

TEST(OrlintDependencyGraphTest, LimitsAndArguments) {
  FolderWorkspace ws;
  Json ten = Json::array();
  for (int i = 0; i < 10; ++i) ten.push_back("f" + std::to_string(i) + ".py");
  // None of the ten files is indexed, and each still gets a report. The eleventh path makes the
  // request fail as a whole, with an error reply instead of an exception.
  EXPECT_EQ(ws.api.dependency_graph(kAgent, ten)["results"].size(), 10u);
  ten.push_back("f10.py");
  EXPECT_EQ(ws.api.dependency_graph(kAgent, ten),
            Json({{"status", "error"},
                  {"message", "Too many file paths. Please limit to 10 files per call."}}));
  // An empty list is a valid request with an empty result; null in its place is a type error.
  EXPECT_EQ(ws.api.call("dependency_graph", Json::array({kAgent, Json::array()})),
            Json({{"status", "ok"}, {"results", Json::object()}}));
  EXPECT_THROW(ws.api.call("dependency_graph", {{"agent_id", kAgent}, {"file_paths", nullptr}}),
               common::TypeError);
  EXPECT_THROW(ws.api.call("dependency_graph", {{"agent_id", kAgent}, {"file_paths", {3}}}),
               common::TypeError);
  // The depth is checked even when there is no file to use it on.
  EXPECT_THROW(ws.api.call("dependency_graph",
                           {{"agent_id", kAgent}, {"file_paths", Json::array()}, {"depth", "2"}}),
               common::TypeError);
}

// ---- Circular dependency check ----

TEST(OrlintCycleCheckTest, FindsCyclesOfOneTwoAndThreeModules) {
  FolderWorkspace ws("cycles");
  ws.index({"a.py", "b.py", "u.py", "x.py", "y.py", "z.py", "p.py", "q.py"});
  // The second agent gets just the two modules without a cycle. Contexts are kept per agent, so
  // the cycles of the first must not show up in its reply.
  ws.index({"p.py", "q.py"}, "acyclic");
  // u imports u.v and u.w: the edge to itself twice gives the cycle twice.
  EXPECT_EQ(ws.api.call("circular_dependency_check", {{"agent_id", kAgent}}),
            Json({{"has_circular_deps", true},
                  {"cycles_found", {{"a", "b", "a"}, {"u", "u"}, {"u", "u"}, {"x", "y", "z", "x"}}},
                  {"graph_type", "DCG"},
                  {"module_count", 8}}));
  EXPECT_EQ(ws.api.circular_dependency_check("acyclic"), Json({{"has_circular_deps", false},
                                                               {"cycles_found", Json::array()},
                                                               {"graph_type", "DAG"},
                                                               {"module_count", 2}}));
  // An agent with nothing stored gets the reply of an empty graph, not an error.
  EXPECT_EQ(ws.api.circular_dependency_check("nobody"), Json({{"has_circular_deps", false},
                                                              {"cycles_found", Json::array()},
                                                              {"graph_type", "DAG"},
                                                              {"module_count", 0}}));
}

TEST(OrlintCycleCheckTest, ModulesOfTheSameNameShareOneEntry) {
  // With the first record's import, m and n would form a cycle. The second record leaves m
  // importing only os, so n's import of m leads to no loop. Four records give 3 modules: m, n and
  // "". The expected cycle uses explicit arrays because a braced pair of strings inside braces
  // reads as an object.
  FolderWorkspace ws;
  // The later one/m.py replaces the imports of the earlier one and keeps its place.
  ws.store_contexts(Json::array({
      {{"file_path", "one/m.py"}, {"chunks", {{{"content", "import n"}}}}},
      {{"file_path", "n.py"}, {"chunks", {{{"content", "import m"}}}}},
      {{"file_path", "two/m.py"}, {"chunks", {{{"content", "import os"}}}}},
      {{"file_path", ".env"}, {"chunks", {{{"content", "from .x import y"}}}}},
  }));
  // ".env" is the module "" and its relative import leads to "" as well.
  EXPECT_EQ(ws.api.circular_dependency_check(kAgent),
            Json({{"has_circular_deps", true},
                  {"cycles_found", Json::array({Json::array({"", ""})})},
                  {"graph_type", "DCG"},
                  {"module_count", 3}}));
}

// The recursive walk the iterative one must agree with.
std::vector<std::vector<std::string>> recursive_cycles(const orlint_internal::ModuleGraph& graph) {
  // A copy for lookup by name. It is sorted, so it must not decide the order of the walk; the
  // graph itself does that below.
  std::map<std::string, std::vector<std::string>> edges(graph.begin(), graph.end());
  std::vector<std::vector<std::string>> cycles;
  // Shared by all starting points, so each module is entered once. The walk therefore reports the
  // cycles closed by its own path, not every cycle the graph contains.
  std::set<std::string> visited;
  std::function<void(const std::string&, std::set<std::string>&, std::vector<std::string>&)> walk =
      [&](const std::string& node, std::set<std::string>& stack, std::vector<std::string>& path) {
        visited.insert(node);
        stack.insert(node);
        path.push_back(node);
        // The lookup adds an empty list for a module that is not in the graph. Deeper calls may
        // insert such entries while this loop runs, which is fine because std::map keeps
        // references to its elements valid on insertion.
        for (const std::string& next : edges[node]) {
          // There are three cases: a new module is entered, one still on the current path closes a
          // cycle, and one already finished is passed over.
          if (!visited.contains(next)) {
            walk(next, stack, path);
          } else if (stack.contains(next)) {
            // The cycle is the path from the first meeting with the module, closed by its name.
            // With path x, y, z and next x it is x, y, z, x; a module importing itself gives u, u.
            auto start = std::find(path.begin(), path.end(), next);
            std::vector<std::string> cycle(start, path.end());
            cycle.push_back(next);
            cycles.push_back(cycle);
          }
        }
        // The module leaves the current path but stays in visited, so a later import of it is not
        // taken for a cycle.
        stack.erase(node);
        path.pop_back();
      };
  // Starting points follow the order of the graph, since the order of the cycles found is part of
  // the comparison.
  for (const auto& [node, unused] : graph) {
    if (visited.contains(node)) continue;
    std::set<std::string> stack;
    std::vector<std::string> path;
    walk(node, stack, path);
  }
  return cycles;
}

TEST(OrlintCycleCheckTest, IterativeWalkMatchesTheRecursiveOneAndHandlesLongChains) {
  // The fixed seed and plain remainders, used instead of library distributions, give the same
  // graphs on each run and platform, so a failing round number can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    orlint_internal::ModuleGraph graph;
    // Between 1 and 8 modules with 0 to 3 imports each. Imports may repeat or name the module
    // itself. With 3 modules the names drawn run from m0 to m4, of which m3 and m4 have no entry.
    const int modules = 1 + static_cast<int>(random() % 8);
    for (int m = 0; m < modules; ++m) {
      std::vector<std::string> imports;
      const int count = static_cast<int>(random() % 4);
      // Names up to modules + 1: some imports name modules that are not in the graph.
      for (int i = 0; i < count; ++i)
        imports.push_back("m" + std::to_string(random() % (modules + 2)));
      graph.emplace_back("m" + std::to_string(m), imports);
    }
    EXPECT_EQ(orlint_internal::find_import_cycles(graph), recursive_cycles(graph)) << round;
  }

  // A chain of 10,000 imports closed back to its start: one cycle, no deep recursion.
  orlint_internal::ModuleGraph chain;
  constexpr int kLength = 10000;
  std::vector<std::string> expected;
  // The remainder makes the last module, m9999, import m0. The expected cycle lists the 10,000
  // names in order and then m0 again, 10,001 entries in all.
  for (int i = 0; i < kLength; ++i) {
    chain.emplace_back("m" + std::to_string(i),
                       std::vector<std::string>{"m" + std::to_string((i + 1) % kLength)});
    expected.push_back("m" + std::to_string(i));
  }
  expected.push_back("m0");
  EXPECT_EQ(orlint_internal::find_import_cycles(chain),
            std::vector<std::vector<std::string>>{expected});
}

// ---- Usage analysis ----

TEST(OrlintUsageAnalysisTest, IndexedFile) {
  FolderWorkspace ws("graph");
  // The reply mixes two kinds of names: "Cache" is used from outside and is listed as such
  // although it is a class and not among the functions defined, while its method Cache.get is
  // reported unused.
  ws.index({"pkg/utils.py", "pkg/helpers.py", "pkg/app.py"});
  // Cache.lookup's "Default" is used as "default"; load never uses "mode".
  EXPECT_EQ(
      ws.api.call("usage_analysis", {{"agent_id", kAgent}, {"file_path", "./pkg/utils.py"}}),
      Json({{"functions_defined",
             {{{"name", "load"}, {"line", 5}},
              {{"name", "unused_helper"}, {"line", 9}},
              {{"name", "Cache.get"}, {"line", 14}},
              {{"name", "Cache.lookup"}, {"line", 17}}}},
            {"functions_used_externally", {"load", "Cache"}},
            {"functions_unused",
             {{{"name", "unused_helper"}, {"line", 9}}, {{"name", "Cache.get"}, {"line", 14}}}},
            {"parameters_unused", {{{"function", "load"}, {"param", "mode"}, {"line", 5}}}}}));
}

TEST(OrlintUsageAnalysisTest, CallsAndParametersOfStoredRecords) {
  FolderWorkspace ws;
  auto function = [](const std::string& name, int line, const std::string& content,
                     const Json& parameters, const Json& calls) {
    // The kind of chunk follows from the name: one with a dot is stored as a method, otherwise as
    // a function.
    Json chunk = {{"name", name},
                  {"type", name.find('.') == std::string::npos ? "function" : "method"},
                  {"start_line", line},
                  {"content", content},
                  {"parameters", parameters}};
    // A null argument leaves the field out altogether, which is a different record from one with
    // an empty list of calls.
    if (!calls.is_null()) chunk["calls"] = calls;
    return chunk;
  };
  ws.store_contexts(Json::array({
      {{"file_path", "mod.py"},
       {"chunks",
        {// One line: the body is empty, so "A" is unused although the line uses it.
         function("one_liner", 1, "line:1 def one_liner(A): return A", {{{"name", "A"}}}, nullptr),
         // No line numbers: the whole content is searched, signature included.
         function("plain", 5, "def plain(b, c): return b", {{{"name", "b"}}, {{"name", "c"}}},
                  nullptr),
         // "Foo" is used as foo; "line" is in every line marker.
         function("A.run", 10, "line:10 def run(self, Foo, line): line:11     return foo",
                  {{{"name", "self"}}, {{"name", "Foo"}}, {{"name", "line"}}}, nullptr),
         function("B.run", 20, "line:20 def run(self): line:21     pass", {{{"name", "self"}}},
                  nullptr),
         function("helper", 30, "line:30 def helper(): line:31     pass", Json::array(), nullptr),
         function("caller", 40, "line:40 def caller(): line:41     helper()", Json::array(),
                  {{{"target", "helper"}, {"line", 41}}, {{"target", "Store.save"}, {"line", 42}}}),
         // cls, like self, is never reported unused.
         function("Store.save", 50, "line:50 def save(cls): line:51     pass", {{{"name", "cls"}}},
                  nullptr),
         function("func", 60, "line:60 def func(): line:61     pass", Json::array(), nullptr)}}},
      // The same file under another spelling: its calls are not outside uses.
      {{"file_path", "./mod.py"}, {"chunks", {{{"calls", {{{"target", "mod.caller"}}}}}}}},
      {{"file_path", "other.py"},
       {"chunks",
        {{{"type", "block"},
          {"calls",
           {{{"target", "mod.func"}},
            {{"target", "mod.run"}},
            {{"target", "mod.func"}},
            {{"target", "modx.y"}},
            {{"target", "mod.absent"}}}}}}}},
  }));
  const Json report = ws.api.usage_analysis(kAgent, "mod.py");
  // Names are listed once, in the order first called: func, run, func, absent gives three.
  // "absent" is included although mod.py defines no such function, and "modx.y" is left out
  // because its module name is only similar.
  EXPECT_EQ(report["functions_used_externally"], Json({"func", "run", "absent"}));
  // A.run and B.run share the short name run; helper is called by name and Store.save
  // by its full name.
  EXPECT_EQ(report["functions_unused"], Json({{{"name", "one_liner"}, {"line", 1}},
                                              {{"name", "plain"}, {"line", 5}},
                                              {{"name", "caller"}, {"line", 40}}}));
  // The name is reported in lowercase, "a" for the "A" of the record. In "plain", c escapes the
  // report only because the signature is part of the text searched.
  EXPECT_EQ(report["parameters_unused"],
            Json({{{"function", "one_liner"}, {"param", "a"}, {"line", 1}}}));
}

TEST(OrlintUsageAnalysisTest, ErrorsForFilesNotIndexedAndUnnamedFunctions) {
  FolderWorkspace ws;
  // A file without a record gives an error reply that repeats the path as it was asked, "./"
  // included.
  EXPECT_EQ(ws.api.usage_analysis(kAgent, "./missing.py"),
            Json({{"status", "error"}, {"message", "File not indexed: ./missing.py"}}));
  // A function without a name throws here, whereas the call chain of a search shows such a chunk
  // as "unknown".
  ws.store_contexts(Json::array({{{"file_path", "m.py"}, {"chunks", {{{"type", "function"}}}}}}));
  EXPECT_THROW(ws.api.usage_analysis(kAgent, "m.py"), common::TypeError);
}

// ---- Import queries after changes of the contexts ----

// The importers of `file` by its dependency graph.
Json imported_by(Orlint& api, const std::string& file) {
  // The same string serves as request and as key, which works because results are keyed by the
  // path as given.
  return api.dependency_graph(kAgent, {file})["results"][file]["imported_by"];
}

TEST(OrlintImportQueriesTest, FollowEveryChangeOfTheStoredContexts) {
  FolderWorkspace ws;
  // The work folder is also the working directory, so the bare names indexed below lead to these
  // files.
  const auto write = [&](const std::string& file, const std::string& text) {
    common::write_file_atomic(ws.folder / file, text);
  };
  write("a.py", "import b\n\ndef run():\n    return 1\n");
  write("b.py", "def helper():\n    return 2\n");
  ws.index({"a.py", "b.py"});
  EXPECT_EQ(ws.api.circular_dependency_check(kAgent)["has_circular_deps"], false);
  // Writing the file changes no stored record; the import that closes the loop a, b, a takes
  // effect with the reindexing that follows.
  write("b.py", "import a\n\ndef helper():\n    return 2\n");
  ws.api.reindex_file(kAgent, "b.py");
  EXPECT_EQ(ws.api.circular_dependency_check(kAgent)["cycles_found"], Json({{"a", "b", "a"}}));
  // A second instance over the same store folder has to see the new import too, so the change
  // cannot live only inside the first one.
  Orlint another((ws.dir / "store").string());
  EXPECT_EQ(another.circular_dependency_check(kAgent)["cycles_found"], Json({{"a", "b", "a"}}));

  // Each write changes the cached contexts; the graph and the summary read them between.
  write("c.py", "import a\n\ndef other():\n    return 3\n");
  // c.py is on disk and imports a, but it is not indexed yet, so b.py is still the only importer.
  EXPECT_EQ(imported_by(ws.api, "a.py"), Json({"b.py"}));
  ws.index({"c.py"});
  EXPECT_EQ(imported_by(ws.api, "a.py"), Json({"b.py", "c.py"}));
  ws.api.summarize_context(kAgent, "c.py", "brief");
  EXPECT_EQ(imported_by(ws.api, "a.py"), Json({"b.py", "c.py"}));
  // This takes away the stored record while b.py itself stays on disk, so importers are found from
  // records, not by reading the folder.
  ws.api.remove_index(kAgent, "b.py");
  EXPECT_EQ(imported_by(ws.api, "a.py"), Json({"c.py"}));
  // At the "file" level this takes c.py out of the importers as well, which leaves a.py with none.
  ws.api.invalidate_cache(kAgent, "c.py", "file");
  EXPECT_EQ(imported_by(ws.api, "a.py"), Json::array());
  EXPECT_EQ(ws.api.circular_dependency_check(kAgent)["has_circular_deps"], false);
}

// Enough files that a change of one is read beside what the queries derived from the
// others, which the queries keep across writes.
TEST(OrlintImportQueriesTest, GraphAndUsageOfManyFilesFollowChangesOfSomeOfThem) {
  FolderWorkspace ws;
  constexpr int kFiles = 30;
  const auto module = [](int i) { return "m" + std::to_string(i); };
  const auto write = [&](const std::string& file, const std::string& text) {
    common::write_file_atomic(ws.folder / file, text);
  };
  for (int i = 0; i < kFiles; ++i) {
    const std::string next = module((i + 1) % kFiles);
    // The modules form a ring: m29 imports m0 and its function fm29 returns m0.fm0(x). Each
    // function also has a parameter it does not use, so both the graph and the usage analysis have
    // something to report for each file.
    write(module(i) + ".py", "import " + next + "\nimport os\n\ndef f" + module(i) +
                                 "(x, unused):\n    return " + next + ".f" + next + "(x)\n");
    ws.index({module(i) + ".py"});
  }
  // A module whose name holds a dot is called by its whole name.
  write("a.b.py", "def run():\n    return 1\n");
  write("user.py", "import a\n\ndef use():\n    return a.b.run()\n");
  ws.index({"a.b.py", "user.py"});
  // The files are chosen around the changes below: m3 and m8 gain or lose links when m7 is
  // rewritten, and fresh.py is asked for before it exists, so its replies are compared both
  // without and with a record.
  const Json asked = {"m3.py", "m7.py", "m8.py", "a.b.py", "fresh.py"};
  // m4.py is removed later on; from then on the replies compared for it are error replies.
  const std::vector<std::string> analysed = {"m4.py", "m7.py", "a.b.py"};
  // Compares the long-lived instance, which may reuse earlier results, with a new one reading the
  // same store with caches off. A result kept too long shows up as a difference between the two.
  const auto expect_fresh_replies = [&](const std::string& after) {
    const Json graph = ws.api.dependency_graph(kAgent, asked, 2);
    std::vector<Json> usages;
    // These replies have to be gathered before the caches are switched off below; otherwise both
    // sides would be computed without them and the comparison would prove nothing.
    for (const std::string& file : analysed) usages.push_back(ws.api.usage_analysis(kAgent, file));
    // Stays in force until the end of the lambda, so it covers the new instance and all of its
    // replies.
    common::CachesOff off;
    Orlint fresh((ws.dir / "store").string());
    EXPECT_EQ(graph, fresh.dependency_graph(kAgent, asked, 2)) << after;
    for (std::size_t i = 0; i < analysed.size(); ++i) {
      EXPECT_EQ(usages[i], fresh.usage_analysis(kAgent, analysed[i])) << analysed[i] << after;
    }
  };
  expect_fresh_replies("nothing");
  EXPECT_EQ(ws.api.dependency_graph(kAgent, {"a.b.py"})["results"]["a.b.py"]["called_by"],
            Json({{{"caller", "use"}, {"caller_file", "user.py"}, {"line", 4}},
                  {{"caller", "use.block"}, {"caller_file", "user.py"}, {"line", 4}}}));
  // The whole module name "a.b" is taken off the target, leaving "run" and not "b.run".
  EXPECT_EQ(ws.api.usage_analysis(kAgent, "a.b.py")["functions_used_externally"], Json({"run"}));

  // The new text drops the link to m8 and adds links to m3 and to fresh, which has no record yet.
  // Replies for files other than the changed one therefore have to change too.
  write("m7.py", "import fresh\nimport m3\n\ndef fm7(x):\n    return m3.fm3(x) + fresh.g(x)\n");
  ws.api.reindex_file(kAgent, "m7.py");
  expect_fresh_replies("a file indexed again");
  // m3 still imports m4 and calls m4.fm4, so its links now lead to a module without a record.
  ws.api.remove_index(kAgent, "m4.py");
  expect_fresh_replies("a file removed");
  // Gives a record to the module m7 already imports, and m8 gets an importer again after losing
  // m7.
  write("fresh.py", "import m8\n\ndef g(x):\n    return m8.fm8(x)\n");
  ws.index({"fresh.py"});
  expect_fresh_replies("a file added");
  // This writes to the contexts without touching an import or a call, so results kept from before
  // must still give the right replies.
  ws.api.summarize_context(kAgent, "m3.py", "brief");
  expect_fresh_replies("an access counted");
}

}  // namespace
}  // namespace vexil_coding
