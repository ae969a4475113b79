// The bytes a scripted session leaves in a coding store, and the replies it gets, are
// compared with a golden copy (tests/fixtures/orlint/golden): the caches and the faster
// writers must change neither. The clock and the identifiers are fixed, and every path
// is relative to a scratch working directory, so the session is the same on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/uuid.h"
#include "orlint_test_util.h"
#include "support/test_support.h"
#include "vexil_coding/orlint.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;
using common::Json;
using orlint_test::kAgent;
using orlint_test::tree_files;

// The session: indexing, reads that count accesses, a delta update, invalidations,
// searches and the reports, for two agents; each step's reply is kept under its name.
Json run_session(common::FixedClock& clock) {
  Orlint api("store");
  Json replies = Json::object();
  const auto step = [&](const std::string& name, Json reply) {
    replies[name] = std::move(reply);
    clock.advance(common::Duration::seconds(1));
  };
  for (const std::string& file : tree_files()) {
    step("index_file " + file, api.index_file(kAgent, "tree/" + file));
  }
  step("index_file other", api.index_file("agent-2", "tree/app/models.py"));
  step("list_indexed_files", api.list_indexed_files(kAgent));
  step("summarize_context", api.summarize_context(kAgent, "tree/app/storage.py", "normal"));
  step("retrieve_file_context", api.store().retrieve_file_context(kAgent, "tree/app/util.py"));
  step("search_codebase", api.search_codebase(kAgent, "save records to storage", 5, nullptr, true,
                                              std::string("semantic_purpose")));
  step("get_mem", api.get_mem(kAgent, "search"));

  const std::string search = common::read_file("tree/app/search.py");
  common::write_file_atomic("tree/app/search.py",
                            search + "\n\ndef added_later(value):\n    return value * 2\n");
  step("delta_update", api.delta_update(kAgent, "tree/app/search.py"));
  step("search after delta", api.search_codebase(kAgent, "added later value"));
  step("dependency_graph",
       api.dependency_graph(kAgent, Json::array({"tree/app/models.py", "tree/app/search.py"}), 2));
  step("circular_dependency_check", api.circular_dependency_check(kAgent));
  step("usage_analysis", api.usage_analysis(kAgent, "tree/app/storage.py"));
  step("invalidate_cache file", api.invalidate_cache(kAgent, "tree/app/util.py", "file"));
  common::write_file_atomic("tree/app/models.py", common::read_file("tree/app/models.py") + "\n");
  step("invalidate_cache stale", api.invalidate_cache(kAgent, std::nullopt, "stale"));
  step("remove_index", api.remove_index(kAgent, "tree/notes.txt"));
  step("reindex_file", api.reindex_file(kAgent, "tree/app/util.py"));
  api.store().record_session_activity(kAgent, "session-1", "store", "tree/app/util.py", 40);
  api.store().record_session_activity(kAgent, "session-1", "retrieve", "tree/app/util.py", 40);
  api.store().record_session_activity(kAgent, "session-2", "miss", "tree/app/gone.py");
  step("create_snapshot", api.create_snapshot(kAgent, "after the session"));
  step("cache_stats", api.cache_stats(kAgent));
  step("get_token_savings", api.get_token_savings(kAgent));
  step("usage_report", api.usage_report(kAgent));
  step("list_directory", api.list_directory(kAgent, ""));
  step("invalidate_cache all", api.invalidate_cache("agent-2", std::nullopt, "all"));
  return replies;
}

TEST(OrlintStoredBytes, AScriptedSessionLeavesTheGoldenStore) {
  test_support::TempDir dir;
  fs::copy(test_support::fixture_path("orlint/tree"), dir / "tree", fs::copy_options::recursive);
  test_support::ScopedWorkingDirectory working_directory(dir.path());
  common::FixedClock clock(common::DateTime(2026, 12, 31, 9, 0, 0));
  common::SequentialUuids ids;

  const Json replies = run_session(clock);
  std::map<std::string, std::string> files = test_support::tree_bytes(dir / "store");
  files["replies.json"] = common::dumps_indented(replies);

  test_support::expect_golden_tree(files, "orlint/golden");
}

}  // namespace
}  // namespace vexil_coding
