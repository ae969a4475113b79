// The bytes a scripted session leaves in a memory store with vectors, and the replies
// it gets, are compared with a golden copy (tests/fixtures/kessim/golden): the caches
// and the faster writers must change neither. The clock and the identifiers are fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "common/uuid.h"
#include "support/test_support.h"
#include "vexil/kessim.h"
#include "vexil/silvane.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr const char* kAgent = "memory-agent";

// The order of the calls, their arguments and the step names all end up in the compared bytes, so
// changing any of them changes the expected files. The store is local and is gone before the
// caller reads the directory.
Json run_session(common::FixedClock& clock) {
  // The path is relative and depends on the caller having made the temporary directory the working
  // directory.
  LocalKessim store("memstore", /*enable_vectors=*/true);
  Json replies = Json::object();
  // The reply is computed before this body runs, so the clock moves only after the call. The first
  // add happens at 09:00:00, the second at 09:00:01 and the update, the seventh step, at 09:00:06.
  const auto step = [&](const std::string& name, Json reply) {
    replies[name] = std::move(reply);
    clock.advance(common::Duration::seconds(1));
  };
  const char* texts[] = {
      "Alice prefers dark roast coffee in the morning",
      "The deployment pipeline runs on every merge to main",
      "Bob is allergic to peanuts and avoids Thai food",
      "Project Falcon ships its beta on the first of March",
      "Caching the embedding vectors made search ten times faster",
      "Carol reviews every database migration before it runs",
  };
  std::vector<std::string> ids;
  int n = 0;
  for (const char* text : texts) {
    MemoryOptions options;
    options.memory_type = n % 2 == 0 ? "semantic" : "episodic";
    options.keywords = Json::array({"note", "item" + std::to_string(n)});
    // Only memories 0 and 3 name a person. The others pass null, so both forms reach the stored
    // files.
    options.persons = n % 3 == 0 ? Json::array({"Alice"}) : Json(nullptr);
    options.topic = n % 2 == 0 ? "people" : "work";
    options.importance = 0.3 + 0.1 * n;
    ids.push_back(store.add_memory(kAgent, text, options));
    // The counter moves on only here, so the options above and the step name use the same number.
    step("add_memory " + std::to_string(n++), ids.back());
  }
  // One memory is changed and another removed first, so the later searches, lists and exports run
  // over five records, one of them updated.
  step("update_memory", store.update_memory(kAgent, ids[1], {{"topic", "delivery"}}));
  step("delete_memory", store.delete_memory(kAgent, ids[2]));
  step("search_memory", store.search_memory(kAgent, "coffee morning"));
  step("hybrid_search_memory", store.hybrid_search_memory(kAgent, "database migration review"));
  step("semantic_search_memory", store.semantic_search_memory(kAgent, "beta release date"));
  step("add_document", store.add_document(kAgent, "notes.md", "# Notes\nShip on time."));
  step("create_checkpoint", store.create_checkpoint(kAgent, "after notes"));
  // A missing commit result is recorded as an empty string, so the reply is always text.
  step("commit_state", store.commit_state(kAgent, "first commit").value_or(""));
  step("list_memories", store.list_memories(kAgent));
  step("get_agent_stats", store.get_agent_stats(kAgent));
  step("get_vector_stats", store.get_vector_stats(kAgent));
  step("export_memories", store.export_memories(kAgent));
  return replies;
}

TEST(KessimStoredBytes, AScriptedSessionLeavesTheGoldenStore) {
  test_support::TempDir dir;
  test_support::ScopedWorkingDirectory working_directory(dir.path());
  common::FixedClock clock(common::DateTime(2026, 12, 31, 9, 0, 0));
  common::SequentialUuids ids;
  // Makes the session build its own vector store over the temporary root, whatever ran before in
  // this process.
  reset_silvane();

  const Json replies = run_session(clock);
  reset_silvane();
  std::map<std::string, std::string> files = test_support::tree_bytes(dir / "memstore");
  // The replies join the stored files as one more entry, so a single comparison covers both.
  files["replies.json"] = common::dumps_indented(replies);

  test_support::expect_golden_tree(files, "kessim/golden");
}

}  // namespace
}  // namespace vexil
