// The store's layout, per-agent files, chunk registry and the exact bytes of its files.
#include "vexil_coding/tavrel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "support/test_support.h"
#include "vexil_coding/tavrel_test_util.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;
using common::Json;
using tavrel_test::chunk;
using tavrel_test::counting_ids;
using tavrel_test::ScopedWorkingDirectory;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

TEST(TavrelLayoutTest, TwoStoredFilesGiveTheExactFileBytes) {
  test_support::TempDir dir;
  // The project files are copied so that the relative paths in the input name real files below the
  // working directory.
  fs::copy(test_support::fixture_path("tavrel/two_files/project"), dir.path(),
           fs::copy_options::recursive);
  ScopedWorkingDirectory cwd(dir.path());
  // The 89 microseconds show that the fraction is padded to six digits, .000089.
  common::FixedClock clock(common::DateTime(2025, 3, 4, 5, 6, 7, 89));
  const Json input = common::loads(test_support::read_fixture("tavrel/two_files/input.json"));

  // Ids and clock are both under the test's control, which is what lets the output be compared
  // byte for byte with stored files.
  CodingContextStore store("store", counting_ids());
  std::vector<Json> replies;
  // Each chunk is filed in the registry before the file that consists of them is stored. The order
  // of the input's paths sets the order of the replies.
  for (const auto& [path, chunks] : input.items()) {
    for (const Json& c : chunks) store.cache_chunk(c);
    replies.push_back(store.store_file_chunks("agent/one", path, chunks, "python", "s-1"));
  }

  EXPECT_EQ(replies[0], Json::parse(R"({"file_path": "src/app.py",
                                        "message": "File chunks stored. Count: 2"})"));
  // The second reply is compared as text, which also fixes the order of its keys.
  EXPECT_EQ(replies[1].dump(),
            R"({"file_path":"src/util.py","message":"File chunks stored. Count: 1"})");
  const fs::path root = dir.path() / "store";
  EXPECT_EQ(store.root_path(), root);
  for (const std::string name : {"config", "chunks", "global_index", "file_contexts"}) {
    // Only config and chunks lie directly in the root; the index has its own directory, and the
    // contexts lie under the agent's safe name, where "agent/one" has become agent_one.
    const fs::path written = name == "file_contexts"  ? root / "agents/agent_one/file_contexts.json"
                             : name == "global_index" ? root / "index/global_index.json"
                                                      : root / (name + ".json");
    EXPECT_EQ(common::read_file(written),
              test_support::read_fixture("tavrel/two_files/golden/" + name + ".json"))
        << name;
  }
  EXPECT_EQ(common::read_file(root / "agents/agent_one/coding_sessions.json"), "[]");
  EXPECT_EQ(common::read_file(root / "agents/agent_one/settings.json"),
            "{\n  \"created_at\": \"2025-03-04T05:06:07.000089\"\n}");
}

TEST(TavrelLayoutTest, ConstructionPreparesTheRootAndKeepsExistingFiles) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "a" / "root";
  {
    // The root is given with a "." and a trailing slash, and its parent does not exist yet: the
    // path is normalised and the directories are created.
    CodingContextStore store((dir.path() / "a/./root/").string());
    EXPECT_EQ(store.root_path(), root);
    EXPECT_EQ(common::read_file(root / "chunks.json"), "{}");
    EXPECT_TRUE(fs::is_directory(root / "agents"));
    EXPECT_TRUE(fs::is_directory(root / "index"));
    // The index directory is prepared, but its file only appears once an index is saved.
    EXPECT_FALSE(fs::exists(root / "index/global_index.json"));
    EXPECT_EQ(store.config()["stale_days_threshold"], 30);
  }
  // These replace what the first store wrote. A second store must leave both as they are, and it
  // takes the config as it stands, without filling in default settings such as
  // stale_days_threshold.
  common::write_file_atomic(root / "config.json", R"({"module": "other"})");
  common::write_file_atomic(root / "chunks.json", R"({"h": {"a": 1}})");
  CodingContextStore again(root.string());
  EXPECT_EQ(common::read_file(root / "config.json"), R"({"module": "other"})");
  EXPECT_EQ(common::read_file(root / "chunks.json"), R"({"h": {"a": 1}})");
  EXPECT_EQ(again.config(), Json::parse(R"({"module": "other"})"));

  // A damaged config stops construction and is not replaced with defaults. That differs from a
  // damaged registry or index, with which a store can still be built.
  common::write_file_atomic(root / "config.json", "{oops");
  EXPECT_THROW(CodingContextStore{root.string()}, common::JsonError);
  EXPECT_EQ(common::read_file(root / "config.json"), "{oops");
}

TEST(TavrelLayoutTest, RelativeRootIsFixedAtConstruction) {
  test_support::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  // An optional, so that the store can be built inside the inner scope and used after the working
  // directory has changed back.
  std::optional<CodingContextStore> store;
  {
    ScopedWorkingDirectory cwd(dir.path());
    store.emplace("rel");
  }
  ScopedWorkingDirectory cwd(dir / "elsewhere");
  // The working directory is now another one, so a root that was resolved at each use would put
  // this file under elsewhere/rel.
  store->_save_agent_data("a", "file_contexts", Json::array());
  EXPECT_TRUE(fs::exists(dir / "rel/agents/a/file_contexts.json"));
}

TEST(TavrelAgentTest, SafeAgentIds) {
  // Letters, digits, "-" and "_" stay; every other character becomes one "_", counted by code
  // point and not by byte: "../.." gives five, the four-byte emoji one. Letters and numerals of
  // other scripts stay too, but a combining accent does not, so "e" with a separate accent differs
  // from the single letter. Different ids can share a name: "a.b" and "a/b" both give "a_b".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.b", "a_b"},       {"a/b", "a_b"},        {"a+b", "a_b"},
      {"a_b", "a_b"},       {"a..b", "a__b"},      {"agent-7", "agent-7"},
      {"\u00e9", "\u00e9"}, {"e\u0301", "e_"},     {"x\u00b2\u00bd\u0663", "x\u00b2\u00bd\u0663"},
      {"../..", "_____"},   {"\U0001F600a", "_a"}, {"\u4e2d\u6587", "\u4e2d\u6587"},
  };
  for (const auto& [id, safe] : cases) EXPECT_EQ(safe_agent_id(id), safe) << id;
}

TEST(TavrelAgentTest, NewAgentGetsItsDefaultFiles) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  common::FixedClock clock(common::DateTime(2025, 1, 2, 3, 4, 5));
  // Loading is enough to create a new agent, with all three of its files.
  EXPECT_EQ(store._load_agent_data("x.y", "file_contexts"), Json::array());
  const fs::path agent = dir / "agents/x_y";
  EXPECT_EQ(store._get_agent_path("x.y"), agent);
  EXPECT_EQ(common::read_file(agent / "file_contexts.json"), "[]");
  EXPECT_EQ(common::read_file(agent / "coding_sessions.json"), "[]");
  const std::string settings = "{\n  \"created_at\": \"2025-01-02T03:04:05\"\n}";
  EXPECT_EQ(common::read_file(agent / "settings.json"), settings);

  // With the clock a day further on, a settings.json that was written again would show a different
  // created_at.
  clock.advance(common::Duration::days(1));
  // "x/y" has the same safe name as "x.y", so this save lands in the directory made above.
  store._save_agent_data("x/y", "file_contexts", Json::parse(R"([{"file_path": "a\u00e9"}])"));
  // Text outside ASCII is written as an escape, and the file ends without a newline.
  EXPECT_EQ(common::read_file(agent / "file_contexts.json"),
            "[\n  {\n    \"file_path\": \"a\\u00e9\"\n  }\n]");
  store._save_agent_data("x_y", "file_contexts", Json::array());
  EXPECT_EQ(common::read_file(agent / "file_contexts.json"), "[]");
  EXPECT_EQ(common::read_file(agent / "settings.json"), settings);
}

TEST(TavrelAgentTest, DamagedAgentFilesReachTheCallerAndStayAsTheyAre) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  const fs::path file = dir / "agents/a/file_contexts.json";
  // The agent's directory has to exist before the test can put damaged files in it.
  store._ensure_agent("a");
  // Three kinds of damage give three errors: valid JSON that is not an array is a TypeError, null
  // included; text that is empty or cut short is a JsonError; bytes that are not UTF-8 are a
  // ValueError.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"{\"a\": 1}",
       [&] { EXPECT_THROW(store._load_agent_data("a", "file_contexts"), common::TypeError); }},
      {"null",
       [&] { EXPECT_THROW(store._load_agent_data("a", "file_contexts"), common::TypeError); }},
      {"", [&] { EXPECT_THROW(store._load_agent_data("a", "file_contexts"), common::JsonError); }},
      {"[1,", [&] { EXPECT_THROW(store.list_code_mems("a"), common::JsonError); }},
      {"[\"\xff\"]",
       [&] { EXPECT_THROW(store._load_agent_data("a", "file_contexts"), common::ValueError); }},
  };
  for (const auto& [bytes, check] : cases) {
    common::write_file_atomic(file, bytes);
    check();
    // Agent files are not moved aside or reset when they cannot be read; the caller gets the error
    // and the bytes stay.
    EXPECT_EQ(common::read_file(file), bytes);
  }
  // Seen from agents/a this name would lead to the store's own config.json, so data names that are
  // paths are refused.
  EXPECT_THROW(store._load_agent_data("a", "../../config"), common::ValueError);
  EXPECT_THROW(store._save_agent_data("a", "file_contexts", Json::object()), common::TypeError);
}

TEST(TavrelAgentTest, CachedReadsFollowEveryChangeOfTheFile) {
  test_support::TempDir dir;
  common::FileCache cache(1 << 20);
  // The two stores share a directory but not a cache, so neither learns of the other's writes
  // except through the file itself.
  CodingContextStore writer(dir.path().string(), default_id_sources(), cache);
  CodingContextStore reader(dir.path().string());  // the process-wide cache
  writer.store_file_context("a", "x.py", "x = 1", "python");
  EXPECT_EQ(reader.list_code_mems("a")["total"], 1);
  writer.store_file_context("a", "y.py", "y = 2", "python");
  // The reader has already cached the list with one entry and must notice that the file has
  // changed since.
  EXPECT_EQ(reader.list_code_mems("a")["total"], 2);
  EXPECT_EQ(writer.list_code_mems("a")["total"], 2);

  // Written behind both stores' backs, also as a file that is not JSON.
  const fs::path file = dir / "agents/a/file_contexts.json";
  common::write_file_atomic(file, "[]");
  EXPECT_EQ(writer.list_code_mems("a")["total"], 0);
  common::write_file_atomic(file, "[1,");
  EXPECT_THROW(reader.list_code_mems("a"), common::JsonError);
  // Asked twice on purpose: after the first failure neither the earlier good list nor an empty one
  // may be served from the cache.
  EXPECT_THROW(reader.list_code_mems("a"), common::JsonError);
  // Storing reads the present list first, so it fails on the damaged file and does not overwrite
  // it.
  EXPECT_THROW(writer.store_file_context("a", "x.py", "x = 1", "python"), common::JsonError);
  EXPECT_EQ(common::read_file(file), "[1,");
}

TEST(TavrelAgentTest, EmptyAgentIdIsRefusedEverywhere) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  const std::vector<std::function<void()>> calls = {
      [&] { store._get_agent_path(""); },
      [&] { store._load_agent_data("", "file_contexts"); },
      [&] { store._save_agent_data("", "file_contexts", Json::array()); },
      [&] { store.delete_agent_data(""); },
      [&] { store.store_file_chunks("", "a.py", Json::array()); },
      [&] { store.retrieve_file_context("", "a.py"); },
      [&] { store.list_code_mems(""); },
      [&] { store.delete_code_mem("", "a.py"); },
      [&] { store.invalidate_with_vectors("", "a.py"); },
      [&] { store.invalidate_stale(""); },
      [&] { store.cleanup_stale_contexts(""); },
  };
  for (const auto& call : calls) EXPECT_THROW(call(), common::ValueError);
  // With an empty name an agent's path would be the agents directory itself, which the refused
  // delete must not have removed. The empty list then shows that no call created an agent before
  // throwing.
  EXPECT_TRUE(fs::is_directory(dir / "agents"));
  EXPECT_TRUE(store.list_agents().empty());
}

TEST(TavrelAgentTest, ListingAndDeletingAgents) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  // Listing gives directory names, so this agent comes back as "a_1" and not under the id it was
  // created with.
  store._ensure_agent("a.1");
  store._ensure_agent("b");
  // Deleting takes the whole directory, including files beyond the three default ones. The loose
  // file beside the directories is not listed as an agent.
  common::write_file_atomic(dir / "agents/b/vectors.json", "{}");
  common::write_file_atomic(dir / "agents/loose.json", "{}");
  EXPECT_THAT(store.list_agents(), UnorderedElementsAre("a_1", "b"));

  EXPECT_TRUE(store.delete_agent_data("b"));
  EXPECT_FALSE(fs::exists(dir / "agents/b"));
  // Deleting an agent that is already gone is no error, only false.
  EXPECT_FALSE(store.delete_agent_data("b"));
  EXPECT_THAT(store.list_agents(), ElementsAre("a_1"));

  // Without the agents directory there is nothing to list, but loading throws instead of building
  // the directory again.
  fs::remove_all(dir / "agents");
  EXPECT_TRUE(store.list_agents().empty());
  EXPECT_THROW(store._load_agent_data("a", "file_contexts"), common::IoError);
}

TEST(TavrelRegistryTest, FirstChunkFiledUnderAnIdWinsAndVectorsStayOut) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  const fs::path file = dir / "chunks.json";
  EXPECT_EQ(store.get_cached_chunk("h1"), std::nullopt);

  for (const char* unusable :
       {R"({"content": "x"})", R"({"hash_id": ""})", R"({"hash_id": null})"}) {
    // A chunk without a usable id is dropped silently, and the registry keeps its bytes.
    store.cache_chunk(Json::parse(unusable));
    EXPECT_EQ(common::read_file(file), "{}") << unusable;
  }
  // Only the vector is left out; embedding_id is kept, and the remaining keys stay in their order.
  store.cache_chunk(
      Json::parse(R"({"hash_id": "h1", "vector": [1.5], "embedding_id": "e", "content": "a"})"));
  const std::string first = common::read_file(file);
  EXPECT_EQ(first,
            "{\n  \"h1\": {\n    \"hash_id\": \"h1\",\n    \"embedding_id\": \"e\",\n"
            "    \"content\": \"a\"\n  }\n}");
  // The same id with other content changes nothing, so an entry once filed is not updated by
  // caching it again.
  store.cache_chunk(Json::parse(R"({"hash_id": "h1", "content": "other"})"));
  EXPECT_EQ(common::read_file(file), first);
  EXPECT_EQ(store.get_cached_chunk("h1"),
            Json::parse(R"({"hash_id": "h1", "embedding_id": "e", "content": "a"})"));

  // The file decides, not the store's memory: once it is gone h1 is no longer found, and the next
  // chunk starts a new registry with h2 alone.
  fs::remove(file);
  EXPECT_EQ(store.get_cached_chunk("h1"), std::nullopt);
  store.cache_chunk(Json::parse(R"({"hash_id": "h2"})"));
  EXPECT_EQ(common::read_file(file), "{\n  \"h2\": {\n    \"hash_id\": \"h2\"\n  }\n}");
  EXPECT_THROW(store.cache_chunk(Json::array()), common::TypeError);
}

TEST(TavrelRegistryTest, DamagedSharedFilesAreKeptAsideWithAWarning) {
  test_support::TempDir dir;
  common::FixedClock clock(common::DateTime(2025, 6, 7, 8, 9, 10));
  // The damaged files have to be there before the store is built, so the test makes the index
  // directory itself.
  common::create_directories(dir / "index");
  common::write_file_atomic(dir / "index/global_index.json", "{\"x\": [");
  common::write_file_atomic(dir / "chunks.json", "not json");
  common::LogCapture log;
  CodingContextStore store(dir.path().string());
  EXPECT_EQ(store._global_index(), Json::object());
  EXPECT_EQ(store.get_cached_chunk("h"), std::nullopt);
  // Reads leave a damaged file where it is; the next write of it keeps it aside.
  EXPECT_EQ(common::read_file(dir / "index/global_index.json"), "{\"x\": [");
  EXPECT_EQ(common::read_file(dir / "chunks.json"), "not json");
  EXPECT_TRUE(log.records().empty());
  // Saving moves the damaged index to a name with the time in it before the new one is written, so
  // the old bytes survive.
  store._save_global_index();
  EXPECT_EQ(common::read_file(dir / "index/global_index.json.corrupt-20250607_080910"),
            "{\"x\": [");
  EXPECT_EQ(common::read_file(dir / "index/global_index.json"), "{}");

  store.cache_chunk(Json::parse(R"({"hash_id": "h"})"));
  EXPECT_EQ(common::read_file(dir / "chunks.json.corrupt-20250607_080910"), "not json");
  EXPECT_EQ(store.get_cached_chunk("h"), Json::parse(R"({"hash_id": "h"})"));
  // One warning for each file kept aside, the index first and the registry second; the reads
  // before them logged nothing.
  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records()[0].level, "WARNING");
  EXPECT_EQ(log.records()[0].logger, "corvane_mcp.vexil_coding.tavrel");
  EXPECT_THAT(log.messages()[1], HasSubstr("chunks.json is not valid JSON"));

  // This parses, so it does not count as damage of that kind: the read throws, and the file stays
  // where it is.
  common::write_file_atomic(dir / "chunks.json", "[1]");
  EXPECT_THROW(store.get_cached_chunk("h"), common::TypeError);
  EXPECT_EQ(common::read_file(dir / "chunks.json"), "[1]");
}

TEST(TavrelIndexTest, ResetThroughTheUnderscoreInterface) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  store.store_file_chunks("a", "x.py", Json::array({chunk("f", "def f(): pass")}));
  // The index maps each symbol to the list of paths that define it.
  EXPECT_EQ(store._global_index(), Json::parse(R"({"f": ["x.py"]})"));
  store._set_global_index(Json::object());
  store._save_global_index();
  EXPECT_EQ(common::read_file(dir / "index/global_index.json"), "{}");
  // A symbol's value must be a list, even for a single path.
  EXPECT_THROW(store._set_global_index(Json::parse(R"({"f": "x.py"})")), common::TypeError);
  // A new store can only know the index from the file, so this confirms that the reset was saved.
  EXPECT_EQ(CodingContextStore(dir.path().string())._global_index(), Json::object());
}

// pieces() gives the file text in parts, as views; they are copied into one string here so that it
// can be compared with the plain JSON text.
std::string joined(const std::vector<std::string_view>& pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

// Each case changes the index after a checkpoint; rolling back must give the index, its
// order and its file text exactly as before, and the changes kept must print as the
// JSON form does.
TEST(TavrelIndexTest, RolledBackChangesLeaveTheIndexAsItWas) {
  using Update = std::function<void(GlobalSymbolIndex&)>;
  const std::vector<std::pair<const char*, Update>> cases = {
      {"re-store a path: its sole symbols move to the end",
       [](GlobalSymbolIndex& index) {
         // b.py is the only path of "only_b", so that entry disappears, while "mid" loses the
         // middle one of its three paths. A rollback has to restore both the entry and the
         // position.
         index.remove_path("b.py");
         index.add_path("b.py", {"mid", "new", "\u00e9"});
       }},
      {"drop paths from the middle of lists and whole entries",
       [](GlobalSymbolIndex& index) {
         // Removing a.py ends "first", and removing c.py then ends "last", which a.py had already
         // left; "mid" keeps only b.py.
         index.remove_path("a.py");
         index.remove_path("c.py");
       }},
      {"add, then drop what was added",
       [](GlobalSymbolIndex& index) {
         // d.py adds a new symbol and extends an existing one, and both are taken back within the
         // same checkpoint, before b.py goes too. The rollback must undo the steps in the reverse
         // order.
         index.add_path("d.py", {"fresh", "first"});
         index.remove_path("d.py");
         index.remove_path("b.py");
       }},
      {"drop every path", [](GlobalSymbolIndex& index) {
         for (const char* path : {"a.py", "b.py", "c.py"}) index.remove_path(path);
       }}};
  // The paths in "last" are not in alphabetical order, so a rollback that sorted them would be
  // noticed.
  const Json start = Json::parse(R"({"first": ["a.py"], "mid": ["a.py", "b.py", "c.py"],
      "only_b": ["b.py"], "last": ["c.py", "a.py"]})");
  for (const auto& [what, update] : cases) {
    GlobalSymbolIndex index = GlobalSymbolIndex::from_json(start);
    // Checks the text before any change, so that a later difference can only come from the update
    // or the rollback.
    ASSERT_EQ(joined(index.pieces()), common::dumps_indented(start)) << what;
    index.checkpoint();
    update(index);
    index.roll_back();
    EXPECT_EQ(index.to_json(), start) << what;
    // Besides comparing the order, this covers the text pieces, which must go back along with the
    // entries.
    EXPECT_EQ(joined(index.pieces()), common::dumps_indented(start)) << what;

    // The same update without a checkpoint gives the expected result, so keeping a record for the
    // rollback may not alter what an update does.
    GlobalSymbolIndex reference = GlobalSymbolIndex::from_json(start);
    update(reference);
    // The index that was just rolled back is used again, which shows that a rollback leaves it fit
    // for further changes.
    index.checkpoint();
    update(index);
    // Keeping the changes closes the checkpoint, so the rollback that follows must do nothing.
    index.keep_changes();
    index.roll_back();  // nothing left to take back
    EXPECT_EQ(index.to_json(), reference.to_json()) << what;
    EXPECT_EQ(joined(index.pieces()), common::dumps_indented(reference.to_json())) << what;
  }
}

}  // namespace
}  // namespace vexil_coding
