// Indexing, re-indexing, removal and listing through the coding API.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using orlint_test::kAgent;
using orlint_test::tree_files;
using orlint_test::Workspace;

// The whole reply to a successful store is compared, so an extra or missing key fails too. The
// path is the one the store keeps, which can differ from the one passed in.
Json ingest_result(const std::string& path, int count) {
  return {{"file_path", path}, {"message", "File chunks stored. Count: " + std::to_string(count)}};
}

TEST(OrlintIndexingTest, IndexesTheTreeAndListsIt) {
  Workspace ws;
  // Chunk counts of the fixture files, by the chunking engine: a definition and its
  // body are a chunk each; a file that is not Python, or does not parse, is one chunk.
  const std::pair<const char*, int> expected[] = {
      {"README.md", 1},     {"app/__init__.py", 1}, {"app/broken.py", 1}, {"app/crlf.py", 4},
      {"app/latin1.py", 3}, {"app/models.py", 12},  {"app/search.py", 5}, {"app/storage.py", 5},
      {"app/util.py", 4},   {"notes.txt", 1}};
  for (const auto& [file, count] : expected) {
    EXPECT_EQ(ws.api.call("index_file", {{"agent_id", kAgent}, {"file_path", ws.path(file)}}),
              ingest_result(ws.path(file), count))
        << file;
  }
  // Each successful call adds one timing, so the ten rows above give a count of 10.
  EXPECT_EQ(ws.api._perf_tracker()["indexing"]["count"], 10);

  // Lists compare in order, so tree_files() has to name the files in the order in which the
  // listing returns them.
  Json items = Json::array();
  for (const std::string& file : tree_files()) {
    const std::string language = file.ends_with(".py")   ? "python"
                                 : file.ends_with(".md") ? "markdown"
                                                         : "other";
    items.push_back({{"file_path", ws.path(file)}, {"language", language}});
  }
  EXPECT_EQ(ws.api.call("list_indexed_files", {{"agent_id", kAgent}}),
            Json({{"total", 10}, {"items", items}}));
  // The positions are agent, limit and offset: a limit of 2 from offset 8 gives entries 8 and 9,
  // while the total still counts all ten.
  EXPECT_EQ(ws.api.call("list_mems", Json::array({kAgent, 2, 8})),
            Json({{"total", 10}, {"items", {items[8], items[9]}}}));
  // The last entry has index 9, so offset 10 starts just past the end. That gives an empty page
  // with the full total, not an error.
  EXPECT_EQ(ws.api.list_indexed_files(kAgent, 5, 10),
            Json({{"total", 10}, {"items", Json::array()}}));
}

TEST(OrlintIndexingTest, LocalChunksCarrySummariesAndReadTextAsPythonDoes) {
  Workspace ws;
  ws.index_tree();
  const Json models = ws.context("app/models.py");
  EXPECT_EQ(models["language"], "python");
  EXPECT_EQ(models["chunks"][0]["summary"],
            "Code unit: " + models["chunks"][0]["name"].get<std::string>());

  // Bad bytes become U+FFFD.
  const std::string latin1 = ws.context("app/latin1.py")["chunks"].dump();
  // The three bytes are U+FFFD in UTF-8, searched for in the dumped text so that it does not
  // matter which chunk holds the word.
  EXPECT_NE(latin1.find("caf\xef\xbf\xbd"), std::string::npos) << latin1;

  // CRLF line ends chunk as LF ones: the same chunks, so the same hash ids.
  const std::string lf =
      common::replace_all(common::read_file(ws.path("app/crlf.py")), "\r\n", "\n");
  ws.write("app/lf.py", lf);
  ws.api.index_file(kAgent, ws.path("app/lf.py"));
  // The two files have different paths, so equal ids also show that a hash id does not depend on
  // the file's path.
  EXPECT_EQ(ws.chunk_ids("app/lf.py"), ws.chunk_ids("app/crlf.py"));

  // A Python file that does not parse is one whole-file chunk.
  const Json broken = ws.context("app/broken.py")["chunks"];
  // Asserted, not just expected, because the next lines read element 0.
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0]["type"], "file");
  EXPECT_EQ(broken[0]["summary"], "Code unit: broken.py");
}

TEST(OrlintIndexingTest, GivenChunksAreStoredAsGiven) {
  Workspace ws;
  const Json chunks = Json::parse(R"([{"content": "line:1 alpha beta", "name": "alpha",
      "type": "block", "start_line": 1, "end_line": 1, "token_count": 4}])");
  // The file need not exist; a ".txt" path gives the language "other".
  EXPECT_EQ(ws.api.index_file(kAgent, "docs/./given.txt", chunks),
            ingest_result("docs/given.txt", 1));
  // The workspace starts empty, so the context just stored is the first one.
  const Json stored = ws.contexts()[0];
  EXPECT_EQ(stored["language"], "other");
  // Summaries are added to chunks made locally; a given chunk without one is kept without one.
  EXPECT_FALSE(stored["chunks"][0].contains("summary"));

  // An empty list is given chunks too: nothing is read.
  EXPECT_EQ(
      ws.api.call("create_mem",
                  {{"agent_id", kAgent}, {"file_path", "absent.py"}, {"chunks", Json::array()}}),
      ingest_result("absent.py", 0));
}

TEST(OrlintIndexingTest, ReindexAfterAChangeReplacesTheChunks) {
  Workspace ws;
  ws.index_tree();
  const Json before = ws.context("app/util.py");
  // One function makes two chunks, the definition and its body, so both calls below report 2.
  ws.write("app/util.py", "def only_one():\n    return 1\n");
  EXPECT_EQ(
      ws.api.call("reindex_file", {{"agent_id", kAgent}, {"file_path", ws.path("app/util.py")}}),
      ingest_result(ws.path("app/util.py"), 2));
  EXPECT_EQ(ws.api.call("update_mem", Json::array({kAgent, ws.path("app/util.py")})),
            ingest_result(ws.path("app/util.py"), 2));
  const Json after = ws.context("app/util.py");
  // The context keeps its id when its chunks are replaced, so whatever refers to the id stays
  // valid.
  EXPECT_EQ(after["id"], before["id"]);
  EXPECT_EQ(after["chunks"][0]["name"], "only_one");
  // Still ten contexts: the file's entry was replaced, not added a second time.
  EXPECT_EQ(ws.contexts().size(), 10u);
  // Ten timings come from indexing the tree, one from reindex_file and one from update_mem.
  EXPECT_EQ(ws.api._perf_tracker()["indexing"]["count"], 12);
}

TEST(OrlintIndexingTest, FilesThatCannotBeChunkedAreErrorMaps) {
  Workspace ws;
  // The error message has to repeat this path exactly as passed, with its ".." part left in.
  const std::string missing = ws.path("app/../app/missing.py");
  EXPECT_EQ(
      ws.api.index_file(kAgent, missing),
      Json({{"status", "error"}, {"message", "File not found for auto-chunking: " + missing}}));
  const Json folder = ws.api.reindex_file(kAgent, ws.path("app"));
  EXPECT_EQ(folder["status"], "error");
  // Only the start of the message is checked; what follows the prefix is left open.
  EXPECT_TRUE(folder["message"].get<std::string>().starts_with("Auto-chunking failed: ")) << folder;
  // An error map holds the status and the message and nothing else.
  EXPECT_EQ(folder.size(), 2u);
  // A FIFO is never opened (it would block the caller).
  const std::filesystem::path fifo = ws.tree / "pipe.py";
  // Without this assert a failed mkfifo would leave no file, and the next check would pass for the
  // wrong reason.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ws.api.index_file(kAgent, fifo.string())["status"], "error");
  // Nothing stored, nothing timed.
  EXPECT_TRUE(ws.contexts().empty());
  EXPECT_EQ(ws.api._perf_tracker()["indexing"]["count"], 0);
}

// If any step handed the path on as a C string, it would end at the NUL and name the real
// app/util.py. Each operation must instead treat the full string as a file that does not exist.
TEST(OrlintIndexingTest, APathHoldingNulNamesNothingOnDisk) {
  Workspace ws;
  const std::string real = ws.path("app/util.py");  // what the path's first part names
  // The length 4 is needed: built from the bare literal, the string would stop at the NUL and add
  // nothing to the path.
  const std::string path = real + std::string("\0.py", 4);
  const Json not_found = {{"status", "error"},
                          {"message", "File not found for auto-chunking: " + path}};
  EXPECT_EQ(ws.api.index_file(kAgent, path), not_found);
  EXPECT_EQ(ws.api.reindex_file(kAgent, path), not_found);
  EXPECT_EQ(ws.api.delta_update(kAgent, path),
            Json({{"status", "error"}, {"message", "File not found: " + path}}));
  EXPECT_EQ(ws.api.summarize_context(kAgent, path),
            Json({{"status", "error"}, {"message", "Could not retrieve context: " + path}}));
  EXPECT_EQ(Orlint::_estimate_file_tokens(path), 0);
  // The same call on the real file gives more than 0, so the zero above comes from the NUL and not
  // from a tiny fixture.
  EXPECT_GT(Orlint::_estimate_file_tokens(real), 0);
  EXPECT_TRUE(ws.contexts().empty());

  // Given chunks are stored under the path as given; the file they name is missing.
  const Json chunks = Json::array({{{"content", "x = 1"}, {"name", "x"}, {"type", "block"}}});
  EXPECT_EQ(ws.api.index_file(kAgent, path, chunks), ingest_result(path, 1));
  // There is no file content to hash, so the stored hash is empty.
  EXPECT_EQ(ws.contexts()[0]["content_hash"], "");
  EXPECT_EQ(ws.api.store().retrieve_file_context(kAgent, path)["freshness"], "missing");
  EXPECT_EQ(ws.api.cache_stats(kAgent)["per_file"][0]["freshness"], "missing");
  // A context whose file is missing counts as stale, so this scope picks it up.
  EXPECT_EQ(ws.api.invalidate_cache(kAgent, std::nullopt, "stale")["files"], Json({path}));

  EXPECT_THROW(Orlint((ws.dir / "store").string() + std::string("\0x", 2)), common::ValueError);
}

TEST(OrlintIndexingTest, RemoveMatchesTheNormalisedPathAndKeepsVectors) {
  Workspace ws;
  ws.index_tree();
  // The ids are read before the removal, because afterwards there is no context to read them from.
  const std::vector<std::string> ids = ws.chunk_ids("app/search.py");
  const std::string dotted = ws.tree.string() + "/./app//search.py";
  EXPECT_EQ(ws.api.call("remove_index", {{"agent_id", kAgent}, {"file_path", dotted}}), true);
  // The entry is already gone, so a second removal answers false and does not raise an error.
  EXPECT_EQ(ws.api.call("delete_mem", Json::array({kAgent, dotted})), false);
  // Contexts belong to one agent: another agent cannot remove this one, and util.py stays in the
  // count of nine below.
  EXPECT_FALSE(ws.api.remove_index("agent-2", ws.path("app/util.py")));
  EXPECT_TRUE(ws.context("app/search.py").is_null());
  EXPECT_EQ(ws.contexts().size(), 9u);
  // Removing an index entry leaves its vectors in place, whereas invalidate_cache cleans them up.
  for (const std::string& id : ids) EXPECT_TRUE(ws.has_vector(id)) << id;
}

TEST(OrlintIndexingTest, RemovesAndInvalidatesWhileNothingIsCached) {
  // With no room in the cache no parse outlives the call that made it, so whatever walks
  // the other agents' contexts must keep them alive itself.
  test_support::ProcessCacheBudget no_room(0);
  Workspace ws;
  // A second agent holds util.py too, so the shared symbol index must keep that path when the
  // first agent drops it.
  ws.api.index_file("other", ws.path("app/util.py"));
  ws.api.index_file(kAgent, ws.path("app/util.py"));
  ws.api.index_file(kAgent, ws.path("app/search.py"));
  EXPECT_TRUE(ws.api.remove_index(kAgent, ws.path("app/util.py")));
  EXPECT_EQ(ws.api.invalidate_cache(kAgent, ws.path("app/search.py"), "file")["status"],
            "invalidated");
  EXPECT_EQ(ws.api.invalidate_cache(kAgent, std::nullopt, "all")["status"], "invalidated");
  // The first agent has nothing left, yet the symbol still names util.py once, on behalf of the
  // other agent.
  EXPECT_EQ(ws.api.store()._global_index()["normalise_sku"], Json({ws.path("app/util.py")}));
}

// What a store object answers about the agent, read through its own caches.
Json what_the_object_reads(Orlint& api, Workspace& ws) {
  Json vectors = Json::array();
  for (const std::string& id : ws.chunk_ids("app/util.py")) {
    // Only the presence of a vector is recorded, which is enough to show an object that remembers
    // one the file lacks, or the reverse.
    vectors.push_back(api.silvane().get_vector(kAgent, id).has_value());
  }
  return {{"contexts", api.store()._load_agent_data(kAgent, "file_contexts")},
          {"index", api.store()._global_index()},
          {"registry", api.store().get_cached_chunk(ws.chunk_ids("app/util.py")[0]).has_value()},
          {"vectors", vectors},
          {"search", api.search_codebase(kAgent, "normalise sku", 3)}};
}

TEST(OrlintIndexingTest, AFailedSaveOfAnyStoreFileLeavesTheObjectReadingTheFiles) {
  // Each store file fails in its own round with a new workspace, so damage from one round cannot
  // hide in the next.
  for (const char* failing :
       {"file_contexts.json", "chunks.json", "vectors.json", "global_index.json"}) {
    Workspace ws;
    // This first index succeeds and gives the object earlier state, which the failed save must not
    // leave out of step with the files.
    ws.api.index_file(kAgent, ws.path("app/util.py"));
    ws.write("app/util.py", common::read_file(ws.path("app/util.py")) +
                                "\ndef added_later(value):\n    return value\n");
    {
      // The fault lasts until the end of the block, so it is lifted before the second object is
      // built and both are read.
      common::WriteFault fail(
          [&](const std::filesystem::path& path) { return path.filename() == failing; });
      try {
        ws.api.reindex_file(kAgent, ws.path("app/util.py"));
      } catch (const common::IoError&) {
      }
    }
    // A new object on the same root has no memory of the failed call, so its answers are the ones
    // to match.
    Orlint fresh((ws.dir / "store").string());
    EXPECT_EQ(what_the_object_reads(ws.api, ws), what_the_object_reads(fresh, ws)) << failing;
  }
}

}  // namespace
}  // namespace vexil_coding
