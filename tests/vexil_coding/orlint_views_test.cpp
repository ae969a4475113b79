// Cache reports, invalidation, context summaries, directory listing and snapshots
// through the coding API.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_test_util.h"
#include "vexil_coding/tavrel_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using orlint_test::kAgent;
using orlint_test::tree_files;
using orlint_test::Workspace;
using orlint_test::WriteCounter;

// Shares the store and its global symbol index with kAgent but has its own file_contexts.json and
// vectors.json, so a test can tell shared data from per-agent data.
constexpr const char* kOtherAgent = "agent-2";

// Compared as a whole map, so a reply with one field more or less than these two fails as well as
// one with a different message.
Json error(const std::string& message) { return {{"status", "error"}, {"message", message}}; }

// The paths the global symbol index names, each once.
std::vector<std::string> indexed_paths(CodingContextStore& store) {
  // The index maps a symbol to the list of files that hold it, so a file with several symbols
  // turns up several times. The linear search keeps its first appearance, and the final sort lets
  // callers compare against a literal list whatever order the symbols came in.
  std::vector<std::string> paths;
  // Held in a named value because items() refers to the object it is called on, which has to
  // outlive the loop.
  const Json index = store._global_index();
  for (const auto& [symbol, files] : index.items()) {
    for (const Json& file : files) {
      if (std::find(paths.begin(), paths.end(), file) == paths.end()) paths.push_back(file);
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> indexed_paths(Workspace& ws) { return indexed_paths(ws.api.store()); }

// ---- Reports ----

TEST(OrlintViewsTest, ReportsAreTheStoresOwn) {
  Workspace ws;
  ws.index_tree();
  // Registers an access on one file, so the reports have more to show than ten freshly indexed
  // files.
  ws.api.summarize_context(kAgent, ws.path("app/util.py"));
  CodingContextStore& store = ws.api.store();
  // Each report is produced twice, through the operation table and by the store itself. Equality
  // therefore also needs that producing a report does not change the figures in it.
  EXPECT_EQ(ws.api.call("cache_stats", {{"agent_id", kAgent}}),
            store.get_detailed_cache_stats(kAgent));
  EXPECT_EQ(ws.api.call("get_token_savings", {{"agent_id", kAgent}}),
            store.get_token_savings_report(kAgent));
  EXPECT_EQ(ws.api.call("usage_report", Json::array({kAgent})), store.get_usage_report(kAgent));
  EXPECT_EQ(ws.api.cache_stats(kAgent)["overview"]["total_files"], 10);
  // The store's report is passed through as it is, without the "status" field that the other
  // replies in these tests carry.
  EXPECT_FALSE(ws.api.cache_stats(kAgent).contains("status"));
}

TEST(OrlintViewsTest, FileTokensAreAQuarterOfTheSize) {
  Workspace ws;
  // Whole-number division by four, rounded down: 3 bytes give 0 tokens, 10 give 2 and 1000 give
  // 250. The count comes from the size on disk; nothing is indexed here.
  const std::pair<std::size_t, int> cases[] = {{0, 0}, {3, 0}, {4, 1}, {10, 2}, {1000, 250}};
  for (const auto& [size, tokens] : cases) {
    ws.write("sized.bin", std::string(size, 'x'));
    EXPECT_EQ(ws.api.call("_estimate_file_tokens", {{"file_path", ws.path("sized.bin")}}), tokens)
        << size;
  }
  // A file that is not there counts as 0 instead of throwing, so the result alone does not tell it
  // from an empty file.
  EXPECT_EQ(Orlint::_estimate_file_tokens(ws.path("missing.bin")), 0);
  // The operation takes no agent.
  EXPECT_THROW(ws.api.call("_estimate_file_tokens", Json::array({kAgent, ws.path("sized.bin")})),
               common::TypeError);
}

// ---- Invalidation ----

TEST(OrlintViewsTest, UnknownScopesAreErrorsThatTouchNothing) {
  Workspace ws;
  ws.index_tree();
  // Kept as raw text, so the check after the loop is byte for byte and would notice a rewrite that
  // changed the stored contexts in any way.
  const std::string contexts = common::read_file(ws.agent_file("file_contexts.json"));
  const Json index = ws.api.store()._global_index();
  // Starts with the quote that closes the scope's name, so the empty scope at the end of the table
  // reads "Invalid scope ''. Use ...".
  const std::string message = "'. Use 'file', 'stale', or 'all'.";
  // The first two cases leave the scope out, which makes it "file"; without a non-empty path that
  // scope cannot be served and gets the same message as an unknown one. Names are matched exactly:
  // neither "ALL" nor " all" is taken for "all".
  const std::pair<Json, std::string> cases[] = {
      {{{"agent_id", kAgent}}, "Invalid scope 'file" + message},
      {{{"agent_id", kAgent}, {"file_path", ""}}, "Invalid scope 'file" + message},
      {{{"agent_id", kAgent}, {"file_path", ws.path("app/util.py")}, {"scope", "ALL"}},
       "Invalid scope 'ALL" + message},
      {{{"agent_id", kAgent}, {"scope", " all"}}, "Invalid scope ' all" + message},
      {{{"agent_id", kAgent}, {"scope", ""}}, "Invalid scope '" + message},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(ws.api.call("invalidate_cache", arguments), error(expected)) << arguments;
  }
  EXPECT_EQ(common::read_file(ws.agent_file("file_contexts.json")), contexts);
  EXPECT_EQ(ws.api.store()._global_index(), index);
  // A null scope is an argument of the wrong type, not an unknown name, so it throws where the
  // cases above get an error reply.
  EXPECT_THROW(ws.api.call("invalidate_cache", {{"agent_id", kAgent}, {"scope", nullptr}}),
               common::TypeError);
}

TEST(OrlintViewsTest, FileScopeDropsTheContextItsIndexEntriesAndItsVectors) {
  Workspace ws;
  ws.index_tree();
  // Read before the invalidation, because the hash ids come from the stored context that it
  // removes.
  const std::vector<std::string> ids = ws.chunk_ids("app/util.py");
  // Spelled with "/./" and "//" on purpose: the stored context is found under the normalised path,
  // while the reply repeats the caller's spelling.
  const std::string given = ws.tree.string() + "/./app//util.py";
  // The four vectors belong to the file's four chunks, two functions and two blocks.
  EXPECT_EQ(ws.api.call("invalidate_cache", Json::array({kAgent, given})),
            Json({{"status", "invalidated"},
                  {"scope", "file"},
                  {"file_path", given},
                  {"vectors_cleaned", 4}}));
  EXPECT_TRUE(ws.context("app/util.py").is_null());
  EXPECT_EQ(ws.contexts().size(), 9u);
  for (const std::string& id : ids) EXPECT_FALSE(ws.has_vector(id)) << id;
  EXPECT_TRUE(ws.has_vector(ws.chunk_ids("app/search.py")[0]));
  // The file's path has to leave the symbol index while the paths of other files stay. Checking
  // app/search.py too rules out an index that was simply emptied.
  const std::vector<std::string> paths = indexed_paths(ws);
  EXPECT_EQ(std::find(paths.begin(), paths.end(), ws.path("app/util.py")), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), ws.path("app/search.py")), paths.end());

  // Not stored (any more): nothing to clean, and the vector file is not rewritten.
  WriteCounter vectors(ws.agent_file("vectors.json"));
  EXPECT_EQ(ws.api.invalidate_cache(kAgent, given), Json({{"status", "not_found"},
                                                          {"scope", "file"},
                                                          {"file_path", given},
                                                          {"vectors_cleaned", 0}}));
  // The counter's hook returns false, so it lets writes through and just counts those that hit the
  // watched file.
  EXPECT_EQ(vectors.writes, 0);
}

TEST(OrlintViewsTest, FileScopeKeepsVectorsAnotherContextStillUses) {
  Workspace ws;
  // Same text under a second path. The chunks then have equal hash ids, so the two contexts refer
  // to the same vectors.
  ws.write("app/copy.py", common::read_file(ws.path("app/util.py")));
  ws.api.index_file(kAgent, ws.path("app/util.py"));
  ws.api.index_file(kAgent, ws.path("app/copy.py"));
  const std::vector<std::string> ids = ws.chunk_ids("app/util.py");
  // The rest of the test means nothing unless the ids are shared, hence an assertion that stops it
  // here.
  ASSERT_EQ(ws.chunk_ids("app/copy.py"), ids);

  // The reply counts the dropped context's hash ids, shared or not.
  EXPECT_EQ(ws.api.invalidate_cache(kAgent, ws.path("app/util.py"))["vectors_cleaned"], 4);
  for (const std::string& id : ids) EXPECT_TRUE(ws.has_vector(id)) << id;
  // With the last context that used them gone, the vectors go too. Dropping them with the first
  // would have left copy.py's chunks without vectors.
  ws.api.invalidate_cache(kAgent, ws.path("app/copy.py"));
  for (const std::string& id : ids) EXPECT_FALSE(ws.has_vector(id)) << id;
}

TEST(OrlintViewsTest, StaleScopeDropsChangedAndMissingFiles) {
  Workspace ws;
  ws.index_tree();
  // Right after indexing, each file still matches its context, so the scope finds nothing to drop.
  // The reply still reports success, with an empty list and not "not_found".
  EXPECT_EQ(ws.api.invalidate_cache(kAgent, std::nullopt, "stale"), Json({{"status", "invalidated"},
                                                                          {"scope", "stale"},
                                                                          {"invalidated", 0},
                                                                          {"files", Json::array()},
                                                                          {"vectors_cleaned", 0}}));

  // The ids of both files are taken while their contexts are stored; afterwards there is nothing
  // left to read them from.
  const std::vector<std::string> util_ids = ws.chunk_ids("app/util.py");
  const std::string notes_id = ws.chunk_ids("notes.txt")[0];
  ws.write("app/util.py", "def other():\n    return 1\n");
  std::filesystem::remove(ws.path("notes.txt"));
  // The path is ignored outside scope "file".
  EXPECT_EQ(ws.api.call("invalidate_cache", Json::array({kAgent, ws.path("README.md"), "stale"})),
            Json({{"status", "invalidated"},
                  {"scope", "stale"},
                  {"invalidated", 2},
                  {"files", {ws.path("app/util.py"), ws.path("notes.txt")}},
                  {"vectors_cleaned", 5}}));
  // Ten less two: the changed file is dropped, not indexed again with its new text.
  EXPECT_EQ(ws.contexts().size(), 8u);
  for (const std::string& id : util_ids) EXPECT_FALSE(ws.has_vector(id)) << id;
  EXPECT_FALSE(ws.has_vector(notes_id));
  EXPECT_TRUE(ws.has_vector(ws.chunk_ids("README.md")[0]));
}

TEST(OrlintViewsTest, AllScopeLeavesAnotherAgentsDataAndIndexEntries) {
  Workspace ws;
  ws.index_tree();
  // The second agent holds two of the ten files, at the same paths as the first, so their index
  // entries are shared between the agents.
  ws.api.index_file(kOtherAgent, ws.path("app/util.py"));
  ws.api.index_file(kOtherAgent, ws.path("app/search.py"));
  std::vector<std::string> all_ids;
  for (const std::string& file : tree_files()) {
    for (const std::string& id : ws.chunk_ids(file)) all_ids.push_back(id);
  }
  // Raw text again, so that even a rewrite of the other agent's files with different formatting
  // would show.
  const std::string other_contexts =
      common::read_file(ws.agent_file("file_contexts.json", kOtherAgent));
  const std::string other_vectors = common::read_file(ws.agent_file("vectors.json", kOtherAgent));
  // A symbol of app/util.py, which both agents hold. Its entry must come through unchanged when
  // one of them lets go of the file.
  const Json util_symbols = ws.api.store()._global_index()["normalise_sku"];

  // 37 is the sum of the chunks' hash ids over the ten contexts.
  EXPECT_EQ(ws.api.call("invalidate_cache", {{"agent_id", kAgent}, {"scope", "all"}}),
            Json({{"status", "invalidated"},
                  {"scope", "all"},
                  {"invalidated", 10},
                  {"vectors_cleaned", 37}}));
  EXPECT_TRUE(ws.contexts().empty());
  for (const std::string& id : all_ids) EXPECT_FALSE(ws.has_vector(id)) << id;
  // Only the paths the second agent still holds stay in the shared index.
  EXPECT_EQ(indexed_paths(ws),
            std::vector<std::string>({ws.path("app/search.py"), ws.path("app/util.py")}));
  EXPECT_EQ(ws.api.store()._global_index()["normalise_sku"], util_symbols);
  EXPECT_EQ(common::read_file(ws.agent_file("file_contexts.json", kOtherAgent)), other_contexts);
  EXPECT_EQ(common::read_file(ws.agent_file("vectors.json", kOtherAgent)), other_vectors);
  // The index in memory and the one on disk have to agree after the change, down to the indented
  // form it is saved in.
  EXPECT_EQ(common::read_file(ws.api.store().global_index_path()),
            common::dumps_indented(ws.api.store()._global_index()));

  // Nothing left: the reply counts nothing.
  EXPECT_EQ(ws.api.invalidate_cache(kAgent, std::nullopt, "all"), Json({{"status", "invalidated"},
                                                                        {"scope", "all"},
                                                                        {"invalidated", 0},
                                                                        {"vectors_cleaned", 0}}));
}

TEST(OrlintViewsTest, AllScopeCountsSharedChunksOncePerContext) {
  Workspace ws;
  ws.write("app/copy.py", common::read_file(ws.path("app/util.py")));
  ws.api.index_file(kAgent, ws.path("app/util.py"));
  ws.api.index_file(kAgent, ws.path("app/copy.py"));
  // Two contexts of four chunks each give 8, although they share the same four hash ids.
  EXPECT_EQ(ws.api.invalidate_cache(kAgent, std::nullopt, "all")["vectors_cleaned"], 8);
}

TEST(OrlintViewsTest, AllScopeThatFailsLeavesNoContextWithoutVectors) {
  Workspace ws;
  ws.index_tree();
  const std::string contexts = common::read_file(ws.agent_file("file_contexts.json"));
  const Json index = ws.api.store()._global_index();
  {
    const std::filesystem::path contexts_file = ws.agent_file("file_contexts.json");
    // Returning true makes the write of that one file fail. The enclosing block ends the fault
    // before the checks below read the store again.
    common::WriteFault fail(
        [contexts_file](const std::filesystem::path& path) { return path == contexts_file; });
    EXPECT_THROW(ws.api.invalidate_cache(kAgent, std::nullopt, "all"), common::IoError);
  }
  EXPECT_EQ(common::read_file(ws.agent_file("file_contexts.json")), contexts);
  // Had the vectors been dropped before the contexts were saved, the failed save would leave
  // contexts whose chunks have no vectors. Finding each vector still there shows the order is
  // kept.
  for (const std::string& file : tree_files()) {
    for (const std::string& id : ws.chunk_ids(file)) EXPECT_TRUE(ws.has_vector(id)) << id;
  }
  EXPECT_EQ(ws.api.store()._global_index(), index);

  // A damaged file of another agent stops the invalidation before anything changes.
  ws.api.index_file(kOtherAgent, ws.path("app/util.py"));
  // Not valid JSON. Invalidating one agent reads the contexts of the other, whose files must stay
  // in the shared index, so the damage surfaces as a JsonError while the first agent's ten
  // contexts are still stored.
  common::write_file_atomic(ws.agent_file("file_contexts.json", kOtherAgent), "[{");
  EXPECT_THROW(ws.api.invalidate_cache(kAgent, std::nullopt, "all"), common::JsonError);
  EXPECT_EQ(ws.contexts().size(), 10u);
}

TEST(OrlintViewsTest, AllScopeWhoseIndexSaveFailsLeavesEveryObjectSeeingTheFile) {
  Workspace ws;
  ws.api.index_file(kAgent, ws.path("app/util.py"));
  const std::filesystem::path index_file = ws.api.store().global_index_path();
  {
    // Fails the save of the symbol index and nothing else, which leaves the invalidation partly
    // done when the exception comes out.
    common::WriteFault fail([&](const std::filesystem::path& path) { return path == index_file; });
    EXPECT_THROW(ws.api.invalidate_cache(kAgent, std::nullopt, "all"), common::IoError);
  }
  const Json on_disk = common::loads(common::read_file(index_file));
  // The old entries must still be in the file; if it were empty, the comparisons below could pass
  // with the entries lost.
  EXPECT_FALSE(on_disk.empty());
  // The object that failed to save must not go on answering from an index that never reached the
  // disk. Otherwise it and an object opened later on the same store would disagree.
  EXPECT_EQ(ws.api.store()._global_index(), on_disk);
  Orlint another((ws.dir / "store").string());
  EXPECT_EQ(another.store()._global_index(), on_disk);
}

TEST(OrlintViewsTest, AllScopeKilledBeforeTheIndexIsSavedLeavesNoEntriesOfFilesNobodyHolds) {
  Workspace ws;
  ws.index_tree();
  ws.api.index_file(kOtherAgent, ws.path("app/util.py"));
  // The process ends at the write of the index, not with an exception that could be caught and
  // cleaned up after. The contexts are already emptied by then, as the next check shows, so the
  // index on disk still names files that nobody holds.
  EXPECT_TRUE(tavrel_test::killed_at_write(
      "global_index.json", 1, [&] { ws.api.invalidate_cache(kAgent, std::nullopt, "all"); }));
  EXPECT_TRUE(ws.contexts().empty());

  // Opening the store finishes the update as the invalidation would have.
  Orlint reopened((ws.dir / "store").string());
  // The entries that remain are those of the file the second agent still holds; the first agent's
  // leftovers are gone without a further invalidation.
  EXPECT_EQ(indexed_paths(reopened.store()), std::vector<std::string>({ws.path("app/util.py")}));
}

// ---- Context summaries ----

// A stored context at a path with nothing on disk, so that summaries never re-index it.
Json virtual_context(const std::string& path, Json chunks) {
  return {{"file_path", path},           {"file_name", "virtual.py"}, {"language", "python"},
          {"chunks", std::move(chunks)}, {"id", "0123456789"},        {"access_count", 1}};
}

TEST(OrlintViewsTest, BriefSummariesCountTypesAndNameClassesAndFunctions) {
  Workspace ws;
  ws.index_tree();
  // Types are listed in the order they first appear, and an "s" is added whatever the count or the
  // word, hence "1 imports" and "2 classs". Key names classes and functions but not methods,
  // blocks or assignments. README.md is a single chunk of type "file", so its Key is empty and the
  // trailing space stays.
  const std::pair<const char*, const char*> cases[] = {
      {"app/util.py",
       "util.py (python): 4 chunks \u2014 2 functions, 2 blocks. Key: normalise_sku, "
       "format_quantity"},
      {"app/models.py",
       "models.py (python): 12 chunks \u2014 1 imports, 2 classs, 3 blocks, 4 methods, 2 "
       "assignments. Key: Item, Inventory"},
      {"README.md", "README.md (markdown): 1 chunks \u2014 1 files. Key: "},
  };
  for (const auto& [file, summary] : cases) {
    // Read through the store's loader, which does not count as an access; the summary alone
    // accounts for the one added below.
    const Json before = ws.context(file);
    EXPECT_EQ(
        ws.api.call("summarize_context", {{"agent_id", kAgent}, {"file_path", ws.path(file)}}),
        Json({{"status", "ok"},
              {"verbosity", "brief"},
              {"file", std::filesystem::path(file).filename().string()},
              {"language", before["language"]},
              {"summary", summary}}));
    // One lookup of a fresh file: one access, no re-indexing.
    EXPECT_EQ(ws.context(file)["access_count"], before["access_count"].get<int>() + 1) << file;
  }
  // Ten is what index_tree left behind, one for each file, so no summary above indexed anything.
  EXPECT_EQ(ws.api._perf_tracker()["indexing"]["count"], 10);

  // The path is normalised before it is looked up and reported.
  EXPECT_EQ(ws.api.summarize_context(kAgent, ws.tree.string() + "/./app/../app//util.py")["file"],
            "util.py");
}

TEST(OrlintViewsTest, SummariesOfStoredChunksWithMissingFields) {
  Workspace ws;
  const std::string path = ws.path("virtual.py");
  // Gaps that need a default: no type counts as "block", and a function with an empty or missing
  // name is counted but gives no key.
  Json chunks = {{{"type", "import"}, {"name", "block"}},
                 {{"name", "helper"}},
                 {{"type", "method"}, {"name", "A.m"}},
                 {{"type", "function"}, {"name", ""}},
                 {{"type", "function"}},
                 {{"type", "class"}, {"name", "C"}, {"summary", nullptr}, {"content", "class C"}}};
  // Nine more functions bring the total to 15 chunks, 11 of them functions, and give more names
  // than a summary lists.
  for (const char* name : {"f1", "f2", "f2", "f3", "f4", "f5", "f6", "f7", "f8"}) {
    chunks.push_back({{"type", "function"}, {"name", name}, {"keywords", {name}}});
  }
  // Written straight into the store, past the indexer, so that the chunks can lack fields.
  ws.api.store()._save_agent_data(
      kAgent, "file_contexts",
      {virtual_context(path, chunks), virtual_context(ws.path("e.py"), Json::array())});

  // Key stops at eight names in chunk order and keeps duplicates: C and f1 to f6 with f2 twice
  // make eight, so f7 and f8 are left out.
  EXPECT_EQ(ws.api.summarize_context(kAgent, path)["summary"],
            "virtual.py (python): 15 chunks \u2014 1 imports, 1 blocks, 1 methods, 11 functions, "
            "1 classs. Key: C, f1, f2, f2, f3, f4, f5, f6");
  // The stored file_name is "virtual.py" here too, so the name in the reply comes from the path.
  EXPECT_EQ(ws.api.summarize_context(kAgent, ws.path("e.py")),
            Json({{"status", "ok"},
                  {"verbosity", "brief"},
                  {"file", "e.py"},
                  {"language", "python"},
                  {"summary", "e.py (python): 0 chunks \u2014 . Key: "}}));

  const Json detailed = ws.api.summarize_context(kAgent, path, "detailed");
  EXPECT_EQ(detailed["total_chunks"], 15);
  EXPECT_EQ(detailed["chunks"].size(), 15u);
  // A missing field becomes an empty text or list. The type is reported as empty here, although
  // the brief form counts the same chunk as a block.
  EXPECT_EQ(detailed["chunks"][1], Json({{"name", "helper"},
                                         {"type", ""},
                                         {"content", ""},
                                         {"summary", ""},
                                         {"keywords", Json::array()}}));
  // A summary stored as null stays null; the defaults stand in for absent fields, not for null
  // ones.
  EXPECT_EQ(detailed["chunks"][5], Json({{"name", "C"},
                                         {"type", "class"},
                                         {"content", "class C"},
                                         {"summary", nullptr},
                                         {"keywords", Json::array()}}));
  EXPECT_EQ(detailed["chunks"][6]["keywords"], Json({"f1"}));
  EXPECT_EQ(detailed["file"], "virtual.py");
}

TEST(OrlintViewsTest, EveryOtherVerbosityIsTheNormalForm) {
  Workspace ws;
  ws.index_tree();
  const std::string path = ws.path("app/util.py");
  const Json code_flow = ws.api.store().retrieve_file_context(kAgent, path)["code_flow"];
  // Anything but the exact words "brief" and "detailed" falls through to the normal form,
  // including the empty text and "Brief" with a capital.
  for (const char* verbosity : {"normal", "", "full", "Brief"}) {
    EXPECT_EQ(ws.api.call("summarize_context", Json::array({kAgent, path, verbosity})),
              Json({{"status", "ok"},
                    {"verbosity", "normal"},
                    {"file", "util.py"},
                    {"language", "python"},
                    {"code_flow", code_flow},
                    {"freshness", "fresh"}}))
        << verbosity;
  }
  EXPECT_THROW(ws.api.call("summarize_context", Json::array({kAgent, path, nullptr})),
               common::TypeError);
}

TEST(OrlintViewsTest, SummariesIndexUncachedAndChangedFilesFirst) {
  Workspace ws;
  const std::string path = ws.path("app/util.py");
  // Not cached, on disk: indexed by the summary.
  EXPECT_EQ(ws.api.summarize_context(kAgent, path)["summary"],
            "util.py (python): 4 chunks \u2014 2 functions, 2 blocks. Key: normalise_sku, "
            "format_quantity");
  EXPECT_EQ(ws.contexts().size(), 1u);
  EXPECT_TRUE(ws.has_vector(ws.chunk_ids("app/util.py")[0]));
  // One indexing for the first summary. The calls since then only read the store.
  EXPECT_EQ(ws.api._perf_tracker()["indexing"]["count"], 1);

  // Changed on disk: re-indexed, and the reply describes the new text.
  ws.write("app/util.py", "class Unit:\n    pass\n");
  const Json normal = ws.api.summarize_context(kAgent, path, "normal");
  // Fresh because the new text was indexed before the reply was put together, so the caller does
  // not see the outdated context.
  EXPECT_EQ(normal["freshness"], "fresh");
  EXPECT_EQ(ws.api.summarize_context(kAgent, path)["summary"],
            "util.py (python): 1 chunks \u2014 1 classs. Key: Unit");
  // The first summary after the change does the indexing and the second finds the file fresh, so
  // the count rises by one, not two.
  EXPECT_EQ(ws.api._perf_tracker()["indexing"]["count"], 2);

  // Deleted from disk: summarised from the store as it is.
  std::filesystem::remove(path);
  // With no file to index again, the last stored context is still served, and the freshness tells
  // the caller that its source is gone.
  EXPECT_EQ(ws.api.summarize_context(kAgent, path, "normal")["freshness"], "missing");
  EXPECT_EQ(ws.api._perf_tracker()["indexing"]["count"], 2);

  // Neither cached nor on disk.
  const std::string missing = ws.tree.string() + "/app/./missing.py";
  // The message names the normalised path, without the "./" that the caller put in.
  EXPECT_EQ(ws.api.summarize_context(kAgent, missing),
            error("Could not retrieve context: " + ws.path("app/missing.py")));
  EXPECT_EQ(ws.contexts().size(), 1u);
}

// ---- Directory listing and snapshots ----

TEST(OrlintViewsTest, ListsTheFolderViewWithThePathAsGiven) {
  Workspace ws;
  Json root = Json::array();
  // These four folders are there before anything is indexed or any session or snapshot is made.
  for (const char* folder : {"files", "sessions", "snapshots", "stats"}) {
    root.push_back({{"name", folder}, {"path", folder}, {"type", "directory"}});
  }
  EXPECT_EQ(ws.api.call("list_directory", {{"agent_id", kAgent}}),
            Json({{"status", "ok"}, {"path", "/"}, {"items", root}, {"count", 4}}));

  ws.index_tree();
  // A folder's label carries its file count but its path does not, so the path can be listed in
  // turn. The counts add up to the tree's ten files: 1 + 1 + 8.
  auto folder = [](const char* name, const char* path) {
    return Json({{"name", name}, {"path", path}, {"type", "directory"}});
  };
  // The slashes around the given path do not matter for finding the folder. They are kept in the
  // reply's "path" but not in the paths of the items.
  EXPECT_EQ(ws.api.list_directory(kAgent, "/files/"),
            Json({{"status", "ok"},
                  {"path", "/files/"},
                  {"items",
                   {folder("markdown (1)", "files/markdown"), folder("other (1)", "files/other"),
                    folder("python (8)", "files/python")}},
                  {"count", 3}}));
  const Json python = ws.api.list_directory(kAgent, "files/python");
  EXPECT_EQ(python["count"], 8);
  EXPECT_EQ(python["items"], ws.api.thessin().list_dir(kAgent, "files/python"));
  // An unknown folder is an empty listing with status "ok", not an error.
  EXPECT_EQ(
      ws.api.list_directory(kAgent, "elsewhere"),
      Json({{"status", "ok"}, {"path", "elsewhere"}, {"items", Json::array()}, {"count", 0}}));
}

const char* const kSnapshotFailed =
    "Snapshot failed. Is .vexil initialized? (Requires vexil DAG backend)";

TEST(OrlintViewsTest, SnapshotsAreMadeAndCompared) {
  Workspace ws;
  // Nothing is indexed yet, so there is nothing to snapshot. That comes back as an error reply,
  // not as an exception.
  EXPECT_EQ(ws.api.call("create_snapshot", {{"agent_id", kAgent}}), error(kSnapshotFailed));

  ws.index_tree();
  const Json first = ws.api.call("create_snapshot", {{"agent_id", kAgent}});
  ASSERT_EQ(first["status"], "ok") << first;
  const std::string sha_a = first["sha"].get<std::string>();
  EXPECT_EQ(first, Json({{"status", "ok"}, {"sha", sha_a}, {"message", "Snapshot"}}));
  EXPECT_EQ(sha_a.size(), 64u);
  const std::string sha_b = ws.api.create_snapshot(kAgent, "second")["sha"].get<std::string>();

  const Json compared = ws.api.call("compare_snapshots", Json::array({kAgent, sha_a, sha_b}));
  // value() throws if the store has no diff to give, so a missing diff fails the test here and not
  // in the comparison.
  const Json diff = ws.api.thessin().get_diff(kAgent, sha_a, sha_b).value();
  EXPECT_EQ(compared, Json({{"status", "ok"}, {"sha_a", sha_a}, {"sha_b", sha_b}, {"diff", diff}}));
  // The figures fit together as total_a + added - removed = total_b, here 10 + 10 - 0 = 20,
  // although no file changed between the two snapshots.
  EXPECT_EQ(diff["summary"],
            Json({{"added", 10}, {"removed", 0}, {"total_a", 10}, {"total_b", 20}}));

  // A short id of one of the agent's snapshots stands for it; the reply keeps it as given.
  const std::string short_a = sha_a.substr(0, 8);
  EXPECT_EQ(ws.api.compare_snapshots(kAgent, short_a, sha_b),
            Json({{"status", "ok"}, {"sha_a", short_a}, {"sha_b", sha_b}, {"diff", diff}}));
  // Another agent's short id, and a sha of no commit, compare as an empty snapshot.
  const Json foreign = ws.api.compare_snapshots(kOtherAgent, short_a, sha_b);
  EXPECT_EQ(foreign["diff"]["from"], short_a);
  EXPECT_EQ(foreign["diff"]["summary"]["total_a"], 0);
  const std::string nowhere(64, 'a');
  EXPECT_EQ(ws.api.compare_snapshots(kAgent, nowhere, std::string(64, 'b'))["diff"]["summary"],
            Json({{"added", 0}, {"removed", 0}, {"total_a", 0}, {"total_b", 0}}));
}

TEST(OrlintViewsTest, AnObjectStoreThatCannotBeMadeReachesTheHost) {
  Workspace ws;
  ws.index_tree();
  // A plain file where the object store's directory belongs.
  common::write_file_atomic(ws.api.store().root_path() / ".vexil", "");
  // A fault of the file system comes out as an exception. It is not folded into the "Snapshot
  // failed" reply that an agent without data gets.
  EXPECT_THROW(ws.api.create_snapshot(kAgent), common::IoError);
  EXPECT_THROW(
      ws.api.call("compare_snapshots", {{"agent_id", kAgent}, {"sha_a", "abc"}, {"sha_b", "def"}}),
      common::IoError);
  // Listing the snapshots needs the object store as well, so it fails the same way instead of
  // showing an empty folder.
  EXPECT_THROW(ws.api.list_directory(kAgent, "snapshots"), common::IoError);
}

}  // namespace
}  // namespace vexil_coding
