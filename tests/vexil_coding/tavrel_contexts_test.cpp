// Storing file contexts, looking them up, invalidating them, and keeping the symbol
// index in step when writes fail or threads store at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/hash.h"
#include "support/test_support.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_test_util.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;
using common::Json;
using tavrel_test::chunk;
using tavrel_test::counting_ids;
using tavrel_test::ScopedWorkingDirectory;
using tavrel_test::write_text;
using ::testing::ElementsAre;

// A store in a temporary working directory, so that stored paths are short and real.
class TavrelContextsTest : public ::testing::Test {
 protected:
  // The relative root "store" resolves inside the temporary folder only because dir_ and cwd_ are
  // declared, and so built, before store_. Destruction runs in reverse, so the folder goes last.
  TavrelContextsTest() : cwd_(dir_.path()), store_("store", counting_ids()) {}

  Json contexts() { return store_._load_agent_data("a", "file_contexts"); }
  // The raw bytes are compared to show that a call left the file exactly as it was, formatting
  // included.
  std::string contexts_bytes() { return common::read_file("store/agents/a/file_contexts.json"); }
  std::string index_bytes() { return common::read_file("store/index/global_index.json"); }
  Json store_chunk(const std::string& path, Json chunks) {
    return store_.store_file_chunks("a", path, chunks);
  }

  test_support::TempDir dir_;
  ScopedWorkingDirectory cwd_;
  // Time moves only when a test advances it, so timestamps can be compared as exact strings.
  common::FixedClock clock_{common::DateTime(2025, 5, 1, 12, 0, 0)};
  CodingContextStore store_;
};

// The three spellings of the path lead to one record, which keeps its place, id and creation time
// while the content fields are replaced.
TEST_F(TavrelContextsTest, RestoringAFileUpdatesItsRecordInPlace) {
  write_text("src/app.py", "print(1)\n");
  const Json first = store_.store_file_chunks("a", "src/./app.py",
                                              Json::array({chunk("f", "x"), chunk("g", "y")}));
  EXPECT_EQ(first["file_path"], "src/app.py");
  EXPECT_EQ(first["message"], "File chunks stored. Count: 2");
  store_.store_file_chunks("a", "other.py", Json::array(), "auto");

  clock_.advance(common::Duration::seconds(90));
  Json third = chunk("h", "z");
  // A chunk without a token_count is accepted, and the estimate is still a sum over the chunks.
  third.erase("token_count");
  Json chunks = Json::array({chunk("f", "x"), chunk("g", "y"), third});
  chunks[0]["token_count"] = 10;
  store_.store_file_chunks("a", "./src//app.py", chunks, "python", "s2");

  const Json records = contexts();
  ASSERT_EQ(records.size(), 2u);
  const Json& app = records[0];
  EXPECT_EQ(app["id"], "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(app["created_at"], "2025-05-01T12:00:00");
  // 90 seconds after 12:00:00. The creation time above did not move.
  EXPECT_EQ(app["last_accessed_at"], "2025-05-01T12:01:30");
  EXPECT_EQ(app["file_modified_at"], "2025-05-01T12:01:30");
  EXPECT_EQ(app["access_count"], 2);
  EXPECT_EQ(app["token_estimate"], 15);
  EXPECT_EQ(app["language"], "python");
  EXPECT_EQ(app["session_id"], "s2");
  EXPECT_EQ(app["file_name"], "app.py");
  EXPECT_EQ(app["content_hash"], common::sha256_hex("print(1)\n"));
  EXPECT_EQ(records[1]["language"], "auto");
  EXPECT_EQ(records[1]["session_id"], "");
  EXPECT_EQ(records[1]["token_estimate"], 0);
  // other.py was never written to disk. Storing its chunks still works, with an empty content
  // hash.
  EXPECT_EQ(records[1]["content_hash"], "");

  EXPECT_EQ(store_.store_file_chunks("a", "dir/", Json::array())["file_path"], "dir");
  // The stored path loses its trailing slash, but the file name is taken from the path as it was
  // given, whose last component is empty.
  EXPECT_EQ(contexts()[2]["file_name"], "");
}

TEST_F(TavrelContextsTest, SymbolIndexFollowsTheStoredFiles) {
  store_chunk("A", Json::array({chunk("x", "1"), chunk("y", "2")}));
  store_chunk("B", Json::array({chunk("y", "3")}));
  EXPECT_EQ(store_._global_index(), Json::parse(R"({"x": ["A"], "y": ["A", "B"]})"));
  // Storing A again first takes A out of each symbol and then adds it for the new chunks. So x
  // disappears with its only file, and y lists A after B instead of before it.
  store_chunk("./A", Json::array({chunk("y", "4")}));
  EXPECT_EQ(store_._global_index(), Json::parse(R"({"y": ["B", "A"]})"));
  EXPECT_EQ(index_bytes(), "{\n  \"y\": [\n    \"B\",\n    \"A\"\n  ]\n}");
  store_chunk("B", Json::array());
  EXPECT_EQ(index_bytes(), "{\n  \"y\": [\n    \"A\"\n  ]\n}");
  EXPECT_TRUE(store_.delete_code_mem("a", "A/"));
  // Once the last file of a symbol is gone the symbol goes too, leaving an empty map instead of
  // empty lists.
  EXPECT_EQ(index_bytes(), "{}");
}

// All chunk checks must be done before the first write. Each call here replaces a record that
// already exists, so a late failure would show as a changed file or a lost symbol.
TEST_F(TavrelContextsTest, FailedSkeletonOrBadChunksChangeNothing) {
  store_chunk("A", Json::array({chunk("x", "1")}));
  const std::string contexts_before = contexts_bytes();
  const std::string index_before = index_bytes();
  Json bad_line = chunk("y", "2");
  // A line that is not a number is a ValueError, whereas a token count of the wrong type is a
  // TypeError.
  bad_line["start_line"] = "seven";
  EXPECT_THROW(store_chunk("A", Json::array({bad_line})), common::ValueError);
  Json bad_tokens = chunk("y", "2");
  bad_tokens["token_count"] = "many";
  EXPECT_THROW(store_chunk("A", Json::array({bad_tokens})), common::TypeError);
  EXPECT_THROW(store_chunk("A", Json::array({"not a map"})), common::TypeError);
  EXPECT_THROW(store_.store_file_chunks("a", "A", Json::object()), common::TypeError);
  EXPECT_EQ(contexts_bytes(), contexts_before);
  EXPECT_EQ(index_bytes(), index_before);
}

TEST_F(TavrelContextsTest, FreshnessOfALookedUpFile) {
  write_text("src/pkg/a.py", "a = 1\nb = 2\n");
  store_chunk("src/pkg/a.py", Json::array({chunk("a", "a = 1")}));
  // Each successful lookup also updates the access fields of the record, so the number of calls in
  // this test matters for the count checked below.
  const auto lookup = [&](const std::string& path) {
    return store_.retrieve_file_context("a", path);
  };

  Json hit = lookup("src/./pkg//a.py");
  EXPECT_EQ(hit["status"], "cache_hit");
  EXPECT_EQ(hit["freshness"], "fresh");
  EXPECT_EQ(hit["file_path"], "src/pkg/a.py");
  EXPECT_EQ(hit["code_flow"]["index"], Json::parse(R"({"a": ["n0002"]})"));
  EXPECT_EQ(hit["storage_mode"], nullptr);
  EXPECT_EQ(hit["message"], "Code Mem retrieved. Status: fresh");

  // Only the line ends change here. The text still counts as fresh, so the hash is taken over text
  // in which "\r\n" reads as "\n".
  write_text("src/pkg/a.py", "a = 1\r\nb = 2\r\n");
  EXPECT_EQ(lookup("src/pkg/sub/../a.py")["freshness"], "fresh");
  write_text("src/pkg/a.py", "a = 3\n");
  EXPECT_EQ(lookup("src/pkg/a.py")["freshness"], "stale");
  fs::remove("src/pkg/a.py");
  clock_.advance(common::Duration::days(2));
  EXPECT_EQ(lookup("src/pkg/a.py")["message"], "Code Mem retrieved. Status: missing");
  // One access from storing plus the four lookups so far, stale and missing ones included.
  EXPECT_EQ(contexts()[0]["access_count"], 5);
  EXPECT_EQ(contexts()[0]["last_accessed_at"], "2025-05-03T12:00:00");
  fs::create_directories("src/pkg/a.py");
  // A directory at the path gives "unknown", not "missing", and invalidate_stale leaves such
  // records alone.
  EXPECT_EQ(lookup("src/pkg/a.py")["freshness"], "unknown");
  fs::remove("src/pkg/a.py");
  // Opening a FIFO for reading blocks until a writer comes, so a lookup that opened it would hang
  // this test. It has to be recognised by its file type.
  ASSERT_EQ(mkfifo("src/pkg/a.py", 0600), 0);
  EXPECT_EQ(lookup("src/pkg/a.py")["freshness"], "missing");

  const std::string before = contexts_bytes();
  const Json miss = lookup("src/pkg/b.py");
  EXPECT_EQ(miss, Json::parse(R"({"status": "cache_miss", "file_path": "src/pkg/b.py",
                                  "message": "File not found in coding context cache."})"));
  // A miss has no access to record, so nothing is written.
  EXPECT_EQ(contexts_bytes(), before);
}

TEST_F(TavrelContextsTest, HandWrittenRecordsAreReadWithDefaults) {
  write_text("exists.py", "x\n");
  // These records lack fields the store itself writes. The first has no content hash, so it can
  // match no file and is stale, and without a skeleton its code flow is an empty object.
  store_._save_agent_data("a", "file_contexts", Json::parse(R"([
      {"file_path": "exists.py", "storage_mode": "compact"},
      {"language": "text"},
      {"file_path": "bad.py", "compact_skeleton": "{nope"}])"));
  const Json hit = store_.retrieve_file_context("a", "exists.py");
  EXPECT_EQ(hit["freshness"], "stale");
  EXPECT_EQ(hit["code_flow"], Json::object());
  EXPECT_EQ(hit["storage_mode"], "compact");
  // An empty path is normalised to ".", and so is the missing path of the second record, which is
  // why they match. The freshness is "unknown" because "." is a directory.
  EXPECT_EQ(store_.retrieve_file_context("a", "")["file_path"], ".");
  EXPECT_EQ(store_.retrieve_file_context("a", "")["freshness"], "unknown");
  EXPECT_THROW(store_.retrieve_file_context("a", "bad.py"), common::JsonError);
  // The access is saved before the skeleton is parsed, so the lookup that threw still counted.
  EXPECT_EQ(contexts()[2]["access_count"], 1);
}

TEST_F(TavrelContextsTest, ListingPagesFollowPythonSlices) {
  Json records = Json::array();
  for (int i = 0; i < 120; ++i) records.push_back({{"file_path", "f" + std::to_string(i)}});
  // The record without a path sits inside the first page, so listing must cope with it; it appears
  // with a null path.
  records[1] = Json::parse(R"({"language": "python"})");
  store_._save_agent_data("a", "file_contexts", records);
  struct Case {
    std::int64_t limit, offset;
    std::vector<int> positions;
  };
  // A page is the slice from offset to offset + limit, with negative ends counted from the back.
  // Offset -2 with limit 1 is [-2:-1], which is record 118; limit -117 gives [0:-117], the first
  // three; and 502 with -500 gives [-500:2], the first two. Offset -1 with limit 2 is [-1:1],
  // which is empty.
  const std::vector<Case> cases = {
      {3, 0, {0, 1, 2}}, {2, 118, {118, 119}}, {5, 120, {}}, {5, 500, {}},  {2, -1, {}},
      {1, -2, {118}},    {-117, 0, {0, 1, 2}}, {0, 4, {}},   {2, -500, {}}, {502, -500, {0, 1}},
  };
  for (const Case& c : cases) {
    const Json page = store_.list_code_mems("a", c.limit, c.offset);
    EXPECT_EQ(page["total"], 120);
    std::vector<int> positions;
    for (const Json& item : page["items"]) {
      // A null path can only be record 1, the one written without a path; the others carry their
      // position in the name.
      positions.push_back(item["file_path"].is_null()
                              ? 1
                              : std::stoi(item["file_path"].get<std::string>().substr(1)));
    }
    EXPECT_EQ(positions, c.positions) << c.limit << " " << c.offset;
  }
  // Without a limit a page holds 50 records.
  EXPECT_EQ(store_.list_code_mems("a")["items"].size(), 50u);
  EXPECT_EQ(store_.list_code_mems("a", 2)["items"][1],
            Json::parse(R"({"file_path": null, "language": "python"})"));
}

TEST_F(TavrelContextsTest, DeletingRemovesEveryRecordOfThePath) {
  // The third record spells the same path in another way. Stored paths are normalised for the
  // comparison, so it is removed together with the first.
  store_._save_agent_data("a", "file_contexts", Json::parse(R"([
      {"file_path": "a.py"}, {"file_path": "b.py"}, {"file_path": "./a.py"}])"));
  const std::string before = contexts_bytes();
  EXPECT_FALSE(store_.delete_code_mem("a", "c.py"));
  // When no record matches, the call returns false and leaves the file as it is.
  EXPECT_EQ(contexts_bytes(), before);
  EXPECT_TRUE(store_.delete_code_mem("a", "a.py"));
  EXPECT_EQ(contexts(), Json::parse(R"([{"file_path": "b.py"}])"));
}

// Unlike delete_code_mem, one call removes only the first record of the path. The hashes come back
// in chunk order, with empty and missing ones skipped and repeated ones kept.
TEST_F(TavrelContextsTest, InvalidatingOneFileReturnsItsChunkHashes) {
  store_._save_agent_data("a", "file_contexts", Json::parse(R"([
      {"file_path": "a.py", "chunks": [{"hash_id": "h1"}, {"hash_id": ""}, {"name": "n"},
                                       {"hash_id": "h2"}, {"hash_id": "h1"}]},
      {"file_path": "b.py"},
      {"file_path": "a.py", "chunks": [{"hash_id": "h3"}]}])"));
  store_chunk("c.py", Json::array({chunk("x", "1")}));
  // The index is set by hand because the records saved directly above never passed through it.
  store_._set_global_index(Json::parse(R"({"x": ["c.py", "a.py"], "y": ["a.py"]})"));

  const std::string before = contexts_bytes();
  EXPECT_EQ(store_.invalidate_with_vectors("a", "nope.py"),
            Json::parse(R"({"removed": false, "hash_ids": []})"));
  EXPECT_EQ(contexts_bytes(), before);

  EXPECT_EQ(
      store_.invalidate_with_vectors("a", "./a.py"),
      Json::parse(R"({"removed": true, "hash_ids": ["h1", "h2", "h1"], "file_path": "a.py"})"));
  EXPECT_EQ(index_bytes(), "{\n  \"x\": [\n    \"c.py\"\n  ]\n}");
  // Three saved records and c.py make four, less the one removed. The second a.py record stays
  // until the last call below.
  EXPECT_EQ(contexts().size(), 3u);
  EXPECT_EQ(store_.invalidate_with_vectors("a", "b.py")["hash_ids"], Json::array());
  EXPECT_EQ(store_.invalidate_with_vectors("a", "a.py")["hash_ids"], Json::array({"h3"}));
}

TEST_F(TavrelContextsTest, InvalidatingStaleFiles) {
  for (const char* name : {"fresh.py", "changed.py", "gone.py"}) write_text(name, name);
  for (const char* name : {"fresh.py", "changed.py", "gone.py"}) {
    // Each file gets its own symbol and chunk hash, so the result shows exactly which records were
    // dropped.
    Json c = chunk(std::string("f_") + name, "x", Json::array(), 1, std::string("h-") + name);
    store_chunk(name, Json::array({c}));
  }
  fs::create_directories("somedir");
  Json records = contexts();
  records.push_back({{"file_path", "somedir"}, {"content_hash", "x"}});
  records.push_back({{"file_path", ""}});
  // Each file's content is its own name, so this hash is the right one and the record is fresh
  // until gone.py is deleted.
  records.push_back({{"file_path", "./gone.py"}, {"content_hash", common::sha256_hex("gone.py")}});
  store_._save_agent_data("a", "file_contexts", records);

  const std::string before = contexts_bytes();
  // With nothing stale the call reports zeros and leaves the file untouched.
  EXPECT_EQ(store_.invalidate_stale("a"),
            Json::parse(R"({"invalidated": 0, "hash_ids": [], "files": []})"));
  EXPECT_EQ(contexts_bytes(), before);

  write_text("changed.py", "new text");
  fs::remove("gone.py");
  // A changed file and a missing one both count as stale. "./gone.py" is listed in its stored
  // spelling but adds no hash, because its record has no chunks.
  EXPECT_EQ(store_.invalidate_stale("a"), Json::parse(R"({"invalidated": 3,
      "hash_ids": ["h-changed.py", "h-gone.py"], "files": ["changed.py", "gone.py", "./gone.py"]})"));
  std::vector<std::string> kept;
  for (const Json& record : contexts()) kept.push_back(record["file_path"]);
  // A directory and an empty path have no freshness to judge, so they are kept, even though the
  // stored hash "x" matches nothing.
  EXPECT_THAT(kept, ElementsAre("fresh.py", "somedir", ""));
  EXPECT_EQ(store_._global_index(), Json::parse(R"({"f_fresh.py": ["fresh.py"]})"));
}

TEST_F(TavrelContextsTest, APathAnotherAgentHoldsKeepsItsSymbols) {
  // Each removal by agent "a" of a path that agent "b" also holds (spelled otherwise).
  using Removal = std::function<void(CodingContextStore&)>;
  // The index holds paths without naming the agent, so a path may leave it only when no other
  // agent still has it. m.py is never written to disk, which is what makes invalidate_stale drop
  // it.
  const std::vector<std::pair<std::string, Removal>> removals = {
      {"delete_code_mem", [](CodingContextStore& s) { s.delete_code_mem("a", "m.py"); }},
      {"invalidate_with_vectors",
       [](CodingContextStore& s) { s.invalidate_with_vectors("a", "m.py"); }},
      {"invalidate_stale", [](CodingContextStore& s) { s.invalidate_stale("a"); }},
      {"store_file_context",
       [](CodingContextStore& s) { s.store_file_context("a", "m.py", "text", "python"); }},
      {"delete_context",
       [](CodingContextStore& s) {
         s.delete_context("a",
                          s._load_agent_data("a", "file_contexts")[0]["id"].get<std::string>());
       }},
  };
  for (const auto& [name, remove] : removals) {
    // Each removal gets its own store folder, so one case cannot leave records behind for the
    // next.
    CodingContextStore store("store-" + name);
    store.store_file_chunks("a", "m.py", Json::array({chunk("helper", "def helper(): pass")}));
    store.store_file_chunks("b", "./m.py", Json::array({chunk("helper", "def helper(): pass")}));
    remove(store);
    EXPECT_EQ(store._global_index(), Json::parse(R"({"helper": ["m.py"]})")) << name;
    EXPECT_EQ(store._load_agent_data("b", "file_contexts").size(), 1u) << name;
  }

  // The other agents are read before anything is written: a damaged file stops the call.
  store_chunk("m.py", Json::array({chunk("helper", "def helper(): pass")}));
  // Finding out whether another agent holds the path means reading that agent's file. Since it
  // cannot be parsed, the answer is unknown and the deletion must stop with nothing changed.
  write_text("store/agents/b/file_contexts.json", "[{");
  const std::string before = contexts_bytes();
  EXPECT_THROW(store_.delete_code_mem("a", "m.py"), common::JsonError);
  EXPECT_EQ(contexts_bytes(), before);
  EXPECT_EQ(store_._global_index(), Json::parse(R"({"helper": ["m.py"]})"));
}

TEST_F(TavrelContextsTest, CleanupDropsContextsNotReadForTheThreshold) {
  // The clock stands at 2025-05-01T12:00:00. With 30 days the limit is 2025-04-01T12:00:00, so
  // old.py is one second too old and edge.py lies exactly on the limit and stays.
  store_._save_agent_data("a", "file_contexts", Json::parse(R"([
      {"file_path": "old.py", "last_accessed_at": "2025-03-31T11:59:59"},
      {"file_path": "edge.py", "last_accessed_at": "2025-04-01T12:00:00"},
      {"file_path": "never.py"},
      {"file_path": "new.py", "last_accessed_at": "2025-04-30T00:00:00"}])"));
  // 40 days reach back to 22 March, which spares old.py. The one record removed is never.py, since
  // having no access time counts as stale under any threshold.
  EXPECT_EQ(store_.cleanup_stale_contexts("a", 40)["removed_count"], 1);
  EXPECT_EQ(contexts().size(), 3u);
  const std::string kept_three = contexts_bytes();
  EXPECT_EQ(store_.cleanup_stale_contexts("a", 3650)["removed_count"], 0);
  EXPECT_EQ(contexts_bytes(), kept_three);

  // A threshold of 0 stands for the default of 30 days, not for removing everything, and the
  // result reports the 30 that was used.
  EXPECT_EQ(store_.cleanup_stale_contexts("a", 0), Json::parse(R"({"status": "ok",
      "removed_count": 1, "remaining_count": 2, "threshold_days": 30})"));
  EXPECT_EQ(store_.cleanup_stale_contexts("a")["remaining_count"], 2);
  // A threshold below 0 or above kMaxStaleDays is refused before any record is dropped.
  EXPECT_THROW(store_.cleanup_stale_contexts("a", -1), common::ValueError);
  EXPECT_THROW(store_.cleanup_stale_contexts("a", kMaxStaleDays + 1), common::ValueError);
  EXPECT_EQ(contexts().size(), 2u);
}

TEST_F(TavrelContextsTest, FailedWritesLeaveFilesAndIndexInStep) {
  store_chunk("a.py", Json::array({chunk("x", "1")}));
  const std::string contexts_before = contexts_bytes();
  const std::string index_before = index_bytes();
  const Json memory_before = store_._global_index();
  // Checks both files and the index in memory, because a failed call that restored only some of
  // them would leave lookups and files telling different things.
  const auto expect_unchanged = [&](const char* what) {
    EXPECT_EQ(contexts_bytes(), contexts_before) << what;
    EXPECT_EQ(index_bytes(), index_before) << what;
    EXPECT_EQ(store_._global_index(), memory_before) << what;
  };
  // Each of the two files fails in turn. Whichever is written first, a failure on the other must
  // leave the first as it was before the call.
  for (const std::string failing : {"file_contexts.json", "global_index.json"}) {
    // The fault lasts until the end of the loop body, so the stores after the loop write normally
    // again.
    common::WriteFault fault([&](const fs::path& path) { return path.filename() == failing; });
    EXPECT_THROW(store_chunk("b.py", Json::array({chunk("y", "2")})), common::IoError);
    expect_unchanged("store");
    EXPECT_THROW(store_.invalidate_with_vectors("a", "a.py"), common::IoError);
    expect_unchanged("invalidate");
    EXPECT_THROW(store_.delete_code_mem("a", "a.py"), common::IoError);
    expect_unchanged("delete");
  }
  // Nested too deep to print: the failure comes before any write.
  Json deep = chunk("y", "2");
  Json* innermost = &deep["nested"];
  // Each round replaces the innermost null with an array holding a new null and steps into it.
  // Running up to and including kMaxJsonDepth gives one array more than that number.
  for (int level = 0; level <= common::kMaxJsonDepth; ++level) {
    *innermost = Json::array({nullptr});
    innermost = &(*innermost)[0];
  }
  EXPECT_THROW(store_chunk("b.py", Json::array({deep})), common::ValueError);
  expect_unchanged("unprintable");
  // No intent file may stay behind after the failures.
  EXPECT_FALSE(fs::exists("store/index/global_index.intent.json"));

  // A normal store still succeeds after all the failed ones, and its symbols are added to those of
  // a.py.
  store_chunk("b.py", Json::array({chunk("y", "2")}));
  EXPECT_EQ(store_._global_index(), Json::parse(R"({"x": ["a.py"], "y": ["b.py"]})"));
}

TEST_F(TavrelContextsTest, ConcurrentStoresLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kFilesPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop counter is captured by value because the loop goes on changing it while the thread
    // runs; the rest is shared by reference.
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFilesPerThread; ++f) {
        const std::string name = "t" + std::to_string(t) + "_f" + std::to_string(f);
        const Json chunks = Json::array({chunk(name, "def " + name + "(): pass"),
                                         chunk("shared", "x", Json::array(), 2, "s-" + name)});
        // The "shared" chunks have the same name and text everywhere, so each gets a hash id of
        // its own to remain a separate cache entry.
        for (const Json& c : chunks) store_.cache_chunk(c);
        store_.store_file_chunks("a", name + ".py", chunks);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // 8 threads with 50 files each make 400 records. A lost update between reading and writing the
  // file would leave fewer.
  EXPECT_EQ(contexts().size(), std::size_t{kThreads * kFilesPerThread});
  EXPECT_EQ(common::loads(common::read_file("store/chunks.json")).size(),
            std::size_t{2 * kThreads * kFilesPerThread});
  const Json index = common::loads(index_bytes());
  // 400 symbols of their own plus "shared" make 401, and "shared" must list all 400 files.
  EXPECT_EQ(index.size(), std::size_t{kThreads * kFilesPerThread + 1});
  EXPECT_EQ(index["shared"].size(), std::size_t{kThreads * kFilesPerThread});
  // The index on disk and the one in memory must agree once all threads are done, even in the
  // order of the paths within a symbol.
  EXPECT_EQ(index, store_._global_index());
}

}  // namespace
}  // namespace vexil_coding
