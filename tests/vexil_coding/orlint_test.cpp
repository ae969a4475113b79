// The coding API's construction, timing statistics and operations by name.
#include "vexil_coding/orlint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "vexil_coding/orlint_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using orlint_test::kAgent;
using orlint_test::Workspace;

TEST(OrlintTest, BuildsItsPartsOnOneRoot) {
  Workspace ws;
  const std::filesystem::path root = ws.dir / "store";
  EXPECT_EQ(ws.api.store().root_path(), root);
  EXPECT_EQ(ws.api.silvane().root_path(), root);
  EXPECT_TRUE(std::filesystem::is_directory(root / "agents"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "chunks.json"));
  // One embedding client serves the builder and the retriever; the folder view makes
  // no DAG until snapshots are used.
  EXPECT_EQ(ws.api.builder().embedding_client(), ws.api.silvane().embedding_client());
  EXPECT_EQ(ws.api.retriever().embedding_client(), ws.api.silvane().embedding_client());
  // Compares addresses: the folder view has to work on the very same store object, not on a second
  // one over the same root.
  EXPECT_EQ(&ws.api.thessin().store(), &ws.api.store());
  EXPECT_FALSE(std::filesystem::exists(root / ".vexil"));
}

TEST(OrlintTest, RootThatCannotBeCreatedThrows) {
  test_support::TempDir dir;
  // A regular file stands where the parent folder should be, so creating the root fails whatever
  // rights the user has.
  common::write_file_atomic(dir / "file", "x");
  EXPECT_THROW(Orlint((dir / "file" / "root").string()), common::IoError);
}

TEST(OrlintTest, NewProfileHasFourZeroedEntries) {
  Workspace ws;
  const Json expected = Json::parse(R"({"status": "ok", "profile": {
      "indexing": {"avg_ms": 0, "count": 0}, "retrieval": {"avg_ms": 0, "count": 0},
      "search": {"avg_ms": 0, "count": 0}, "embedding": {"avg_ms": 0, "count": 0}}})");
  // Compares the written text, which tells the integer 0 from 0.0 and also fixes the order of the
  // keys.
  EXPECT_EQ(common::dumps(ws.api.performance_profile(kAgent)), common::dumps(expected));
}

// The search timings show why sums stay unrounded: 12.34 + 0.25 = 12.59, and half of that is
// 6.295, reported as 6.3. Adding the rounded values 12.3 and 0.2 would give 12.5 and an average of
// 6.2.
TEST(OrlintTest, TimingsAreSummedUnroundedAndReportedRounded) {
  Workspace ws;
  ws.api._record_perf("indexing", 10.0);
  ws.api._record_perf("indexing", 20.0);
  ws.api._record_perf("search", 12.34);
  ws.api._record_perf("search", 0.25);  // last_ms ties to the even tenth
  ws.api._record_perf("other", 5.0);    // ignored
  // Entries without a timing keep the integer 0, while those with one turn into floating-point
  // numbers. The name "other" must not appear as a fifth entry.
  EXPECT_EQ(common::dumps(ws.api._perf_tracker()),
            R"({"indexing": {"total_ms": 30.0, "count": 2, "last_ms": 20.0}, )"
            R"("retrieval": {"total_ms": 0, "count": 0, "last_ms": 0}, )"
            R"("search": {"total_ms": 12.59, "count": 2, "last_ms": 0.2}, )"
            R"("embedding": {"total_ms": 0, "count": 0, "last_ms": 0}})");
  const Json profile = ws.api.performance_profile(kAgent);
  EXPECT_EQ(common::dumps(profile["profile"]),
            R"({"indexing": {"avg_ms": 15.0, "count": 2}, "retrieval": {"avg_ms": 0, "count": 0}, )"
            R"("search": {"avg_ms": 6.3, "count": 2}, "embedding": {"avg_ms": 0, "count": 0}})");
  // The timings belong to the API object and not to an agent, so any agent id gets the same
  // profile.
  EXPECT_EQ(ws.api.performance_profile("another agent"), profile);
  EXPECT_EQ(ws.api.call("performance_profile", {{"agent_id", "x"}}), profile);
}

TEST(OrlintTest, TrackerTakesTimingsFromTwoThreads) {
  Workspace ws;
  // Captures the workspace by reference, which holds because both threads are joined before it is
  // destroyed.
  auto record = [&ws] {
    for (int i = 0; i < 1000; ++i) ws.api._record_perf("search", 1.0);
  };
  std::thread first(record);
  std::thread second(record);
  first.join();
  second.join();
  // Two threads with 1000 calls each give 2000; an update lost between them would leave the count
  // short.
  EXPECT_EQ(ws.api._perf_tracker()["search"]["count"], 2000);
  // Whole numbers of this size add exactly in floating point, so comparing for equality is sound.
  EXPECT_EQ(ws.api._perf_tracker()["search"]["total_ms"], 2000.0);
}

TEST(OrlintTest, TableOffersThisGroupsOperations) {
  const std::vector<std::string> names = Orlint::operation_names();
  for (const char* name :
       {"performance_profile", "index_file", "reindex_file", "remove_index", "list_indexed_files",
        "create_mem", "update_mem", "delete_mem", "list_mems", "delta_update"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // An internal step must not be callable by name.
  EXPECT_EQ(std::find(names.begin(), names.end(), "_ingest_file"), names.end());
}

TEST(OrlintTest, ArgumentsBindByPositionAndByName) {
  Workspace ws;
  ws.index_tree();
  const Json by_name = ws.api.call("list_indexed_files", {{"agent_id", kAgent}, {"limit", 2}});
  EXPECT_EQ(ws.api.call("list_indexed_files", Json::array({kAgent, 2})), by_name);
  // The list and the keywords are combined here. A fractional limit is cut and not rounded: 2.9
  // becomes 2, where rounding would give 3 and a different page.
  EXPECT_EQ(ws.api.call("list_indexed_files", Json::array({kAgent}), {{"limit", 2.9}}), by_name);
  EXPECT_EQ(by_name["items"].size(), 2u);
}

// Arguments are checked in full before the operation starts, so a refused call must leave nothing
// on disk.
TEST(OrlintTest, ArgumentsThatBreakTheRulesAreTypeErrors) {
  Workspace ws;
  struct Case {
    const char* operation;
    // Goes in as the second argument of call(). An empty list leaves everything to the keywords,
    // and one row passes a plain string to show that it is refused.
    Json positional;
    Json keywords;
    const char* message;
  };
  // The rows cover a missing, a surplus, an unknown and a doubly given argument, then wrong types.
  // Types are named as in Python, and true is refused for an int even though Python counts bool as
  // one.
  const Case cases[] = {
      {"index_file",
       Json::array(),
       {{"agent_id", kAgent}},
       "index_file() missing required argument: 'file_path'"},
      {"remove_index", Json::array({kAgent, "a.py", "extra"}), Json::object(),
       "remove_index() takes at most 2 positional arguments but 3 were given"},
      {"delta_update",
       Json::array(),
       {{"agent_id", kAgent}, {"file_path", "a.py"}, {"depth", 1}},
       "delta_update() got an unexpected keyword argument 'depth'"},
      {"remove_index",
       Json::array({kAgent}),
       {{"agent_id", kAgent}, {"file_path", "a.py"}},
       "remove_index() got multiple values for argument 'agent_id'"},
      {"index_file",
       Json::array(),
       {{"agent_id", 7}, {"file_path", "a.py"}},
       "Argument 'agent_id' has incorrect type (expected str, got int)"},
      {"index_file",
       Json::array(),
       {{"agent_id", kAgent}, {"file_path", nullptr}},
       "Argument 'file_path' has incorrect type (expected str, got NoneType)"},
      {"index_file",
       Json::array(),
       {{"agent_id", kAgent}, {"file_path", "a.py"}, {"chunks", {{"a", 1}}}},
       "Argument 'chunks' has incorrect type (expected list or None, got dict)"},
      {"list_mems",
       Json::array(),
       {{"agent_id", kAgent}, {"limit", "7"}},
       "Argument 'limit' has incorrect type (expected int, got str)"},
      {"list_mems",
       Json::array(),
       {{"agent_id", kAgent}, {"offset", true}},
       "Argument 'offset' has incorrect type (expected int, got bool)"},
      {"delta_update", Json("a.py"), Json::object(),
       "delta_update() takes its positional arguments as a list, not str"},
  };
  for (const Case& c : cases) {
    try {
      ws.api.call(c.operation, c.positional, c.keywords);
      // Reached only when the call did not throw. It records the failure and lets the remaining
      // rows run.
      ADD_FAILURE() << c.message;
    } catch (const common::TypeError& error) {
      // The full text is compared, so the wording of each message is part of what callers can rely
      // on.
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // Nothing was done: no agent folder was made.
  EXPECT_FALSE(std::filesystem::exists(ws.api.store()._get_agent_path(kAgent)));
  EXPECT_THROW(ws.api.call("index_file", Json(42)), common::TypeError);
  // An unknown operation is a KeyError, which sets it apart from a known one called with bad
  // arguments.
  EXPECT_THROW(ws.api.call("no_such_operation", Json::object()), common::KeyError);
  // A C++ caller's JSON argument is checked the same way.
  EXPECT_THROW(ws.api.index_file(kAgent, "a.py", Json("chunks")), common::TypeError);
}

}  // namespace
}  // namespace vexil_coding
