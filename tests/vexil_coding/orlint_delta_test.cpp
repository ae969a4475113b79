// Delta updates through the coding API: chunk-hash comparison, vector clean-up and
// what a failed ingestion leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using orlint_test::kAgent;
using orlint_test::Workspace;
using orlint_test::WriteCounter;

// Checks the counts a delta update reports against the vectors and contexts it leaves in the
// store. Each test builds its own workspace, usually indexes some sources, changes a file or the
// stored data, then runs the update and compares the whole reply with one built here. Chunk ids
// have to be collected before the update, because the lookup reads the currently stored context
// and the update replaces it.
Json delta_reply(const std::string& path, int added, int removed, int unchanged, int total) {
  return {{"status", "delta_applied"},     {"file_path", path},
          {"chunks_added", added},         {"chunks_removed", removed},
          {"chunks_unchanged", unchanged}, {"total_chunks", total}};
}

// The same name and body always give the same text, which the tests use to produce chunks with
// equal hash ids in two files or twice in one.
std::string function(const std::string& name, const std::string& body) {
  return "def " + name + "(value):\n    " + body + "\n\n\n";
}

// The hash id of the stored chunk named `name` of a tree file.
std::string id_of(Workspace& ws, const std::string& file, const std::string& name) {
  // Returns the first chunk with that name. If there is none, the failure is recorded without
  // stopping the test, and the empty id goes on to the caller's checks.
  const Json context = ws.context(file);
  for (const Json& chunk : context["chunks"]) {
    if (chunk["name"] == name) return chunk["hash_id"].get<std::string>();
  }
  ADD_FAILURE() << "no chunk " << name << " in " << file;
  return "";
}

TEST(OrlintDeltaTest, ChangedUnchangedAndRemovedChunks) {
  Workspace ws;
  // Each function is two chunks, the definition and its body.
  ws.write("app/calc.py", function("keep", "return value") + function("edit", "return value + 1") +
                              function("shared", "return value * 2"));
  ws.write("app/other.py", function("shared", "return value * 2"));
  ws.api.index_file(kAgent, ws.path("app/calc.py"));
  ws.api.index_file(kAgent, ws.path("app/other.py"));
  const std::string keep = id_of(ws, "app/calc.py", "keep");
  const std::string edit = id_of(ws, "app/calc.py", "edit");
  const std::string edit_body = id_of(ws, "app/calc.py", "edit.block");
  const std::string shared = id_of(ws, "app/calc.py", "shared");
  const std::string shared_body = id_of(ws, "app/calc.py", "shared.block");

  ws.write("app/calc.py", function("keep", "return value") + function("edit", "return value + 2") +
                              function("added", "return -value"));
  // The two chunks of "keep" are unchanged. "edit" has new text, so its two old ids go and two new
  // ones come; "shared" loses two and "added" brings two. That makes 4 added, 4 removed, 2
  // unchanged and 2 + 4 = 6 in total.
  EXPECT_EQ(
      ws.api.call("delta_update", {{"agent_id", kAgent}, {"file_path", ws.path("app/calc.py")}}),
      delta_reply(ws.path("app/calc.py"), 4, 4, 2, 6));

  EXPECT_TRUE(ws.has_vector(keep));
  EXPECT_FALSE(ws.has_vector(edit));
  EXPECT_FALSE(ws.has_vector(edit_body));
  // other.py still points at the vectors of "shared" and its body: they stay.
  EXPECT_TRUE(ws.has_vector(shared));
  EXPECT_TRUE(ws.has_vector(shared_body));
  // The lookup now reads the new context, so this is the id of the edited definition, not the one
  // held in the local variable.
  EXPECT_TRUE(ws.has_vector(id_of(ws, "app/calc.py", "edit")));
  EXPECT_TRUE(ws.has_vector(id_of(ws, "app/calc.py", "added")));
  EXPECT_EQ(ws.context("app/calc.py")["language"], "python");
  // Delta updates are not timed.
  EXPECT_EQ(ws.api._perf_tracker()["indexing"]["count"], 2);
}

TEST(OrlintDeltaTest, UnchangedFileRewritesNoVector) {
  Workspace ws;
  ws.index_tree();
  const std::vector<std::string> ids = ws.chunk_ids("app/models.py");
  // Counting starts after the tree is indexed, so only writes made by the update are seen.
  WriteCounter vectors(ws.agent_file("vectors.json"));
  // The path is deliberately untidy: the reply must carry the plain form, and the update must
  // match it to the context already indexed, or the 12 chunks would count as added.
  EXPECT_EQ(ws.api.delta_update(kAgent, ws.tree.string() + "/./app//models.py"),
            delta_reply(ws.path("app/models.py"), 0, 0, 12, 12));
  EXPECT_EQ(vectors.writes, 0);
  // Vector equality also checks that the chunks keep their order.
  EXPECT_EQ(ws.chunk_ids("app/models.py"), ids);
}

TEST(OrlintDeltaTest, FileNeverIndexedCountsEveryIdAsAdded) {
  Workspace ws;
  // Chunks of identical text share one hash id: counted once, stored each time.
  ws.write("app/twins.py", function("twin", "return value") + function("twin", "return value"));
  // Two functions of two chunks each give a total of 4, but only 2 distinct ids, so 2 are added.
  EXPECT_EQ(ws.api.delta_update(kAgent, ws.path("app/twins.py")),
            delta_reply(ws.path("app/twins.py"), 2, 0, 0, 4));
  EXPECT_EQ(ws.context("app/twins.py")["chunks"].size(), 4u);
}

TEST(OrlintDeltaTest, StoredChunksWithoutHashIdTakeNoPart) {
  Workspace ws;
  ws.index_tree();
  Json contexts = ws.contexts();
  for (Json& context : contexts) {
    // This alters only the local copy; the save below puts it in the store.
    if (context["file_path"] == ws.path("app/util.py")) context["chunks"][1].erase("hash_id");
  }
  ws.api.store()._save_agent_data(kAgent, "file_contexts", contexts);
  // Three of the four stored chunks still have an id to compare. The fourth id of the unchanged
  // file finds no partner and counts as added, while the chunk without an id is not counted as
  // removed.
  EXPECT_EQ(ws.api.delta_update(kAgent, ws.path("app/util.py")),
            delta_reply(ws.path("app/util.py"), 1, 0, 3, 4));
}

TEST(OrlintDeltaTest, FailedIngestionLeavesTheOldContextAndItsVectors) {
  Workspace ws;
  ws.index_tree();
  const std::vector<std::string> old_ids = ws.chunk_ids("app/search.py");
  const std::string contexts_before = common::read_file(ws.agent_file("file_contexts.json"));
  ws.write("app/search.py", function("find_items", "return []"));
  {
    const std::filesystem::path contexts_file = ws.agent_file("file_contexts.json");
    // Only the write of the contexts file is made to fail; writes to other files, the vectors
    // among them, are let through. The block confines the fault to this one call.
    common::WriteFault fail(
        [contexts_file](const std::filesystem::path& path) { return path == contexts_file; });
    EXPECT_THROW(ws.api.delta_update(kAgent, ws.path("app/search.py")), common::IoError);
  }
  EXPECT_EQ(common::read_file(ws.agent_file("file_contexts.json")), contexts_before);
  // Old vectors may be dropped only once the new context is stored. If clean-up came first, the
  // surviving old context would point at vectors that no longer exist.
  for (const std::string& id : old_ids) EXPECT_TRUE(ws.has_vector(id)) << id;
}

TEST(OrlintDeltaTest, PathsThatCannotBeChunkedAreErrorMaps) {
  Workspace ws;
  EXPECT_EQ(
      ws.api.delta_update(kAgent, ws.tree.string() + "/./app//missing.py"),
      Json({{"status", "error"}, {"message", "File not found: " + ws.path("app/missing.py")}}));
  // Nothing was asked of the store for a missing file.
  EXPECT_FALSE(std::filesystem::exists(ws.api.store()._get_agent_path(kAgent)));

  // Passes the arguments by position, where the first test passes them by name. The path exists
  // but is a folder, so it gets past the missing-file check and fails at chunking.
  const Json folder = ws.api.call("delta_update", Json::array({kAgent, ws.path("app")}));
  EXPECT_EQ(folder["status"], "error");
  // Only the prefix is compared, leaving the rest of the message free to vary.
  EXPECT_TRUE(folder["message"].get<std::string>().starts_with("Chunking failed: ")) << folder;
  EXPECT_TRUE(ws.contexts().empty());
}

}  // namespace
}  // namespace vexil_coding
