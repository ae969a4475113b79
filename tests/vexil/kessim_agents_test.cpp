// Documents, checkpoints, whole-agent operations, export and import, and version
// control of the local memory store.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "support/test_support.h"
#include "vexil/kessim.h"
#include "vexil/vexil.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Members are built in the order they are declared: the store needs the directory for its path,
// and the fixed clock is in place before the store does anything. They are destroyed in reverse,
// so the store goes before its directory. The clock stands still unless a test advances it, which
// is why whole records can be compared, timestamps included.
class KessimAgentsTest : public ::testing::Test {
 protected:
  std::string root(const std::string& name = "store") const { return (dir / name).string(); }

  test_support::TempDir dir;
  common::FixedClock clock{common::DateTime(2026, 3, 4, 10, 0, 0)};
  LocalKessim store{root(), /*enable_vectors=*/false};
};

TEST_F(KessimAgentsTest, AddDocumentStoresTheRecordAndLogsIt) {
  // The accented letter takes two bytes in UTF-8, so these five characters give a size_bytes of 6.
  // The call passes no options, so the folder, description, tags and metadata below are the
  // defaults.
  const std::string id = store.add_document("a", "notes.md", "caf\u00e9!");
  EXPECT_EQ(*store.get_document_by_id("a", id), Json({{"id", id},
                                                      {"filename", "notes.md"},
                                                      {"content", "caf\u00e9!"},
                                                      {"folder", "knowledge"},
                                                      {"content_type", "markdown"},
                                                      {"size_bytes", 6},
                                                      {"description", ""},
                                                      {"tags", Json::array()},
                                                      {"metadata", Json::object()},
                                                      {"agent_id", "a"},
                                                      {"created_at", "2026-03-04T10:00:00"},
                                                      {"updated_at", "2026-03-04T10:00:00"}}));
  const std::string other = store.add_document(
      "a", "b.txt", "", {.folder = "docs", .tags = Json::array({"t"}), .metadata = {{"k", 1}}});
  const Json record = *store.get_document_by_id("a", other);
  EXPECT_EQ(record["size_bytes"], 0);
  EXPECT_EQ(record["folder"], "docs");
  EXPECT_EQ(record["tags"], Json::array({"t"}));
  EXPECT_EQ(record["metadata"], Json({{"k", 1}}));

  const Json log = store.list_logs("a");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["resource_type"], "document");
  EXPECT_EQ(log[0]["resource_id"], id);  // equal times keep the stored order
  EXPECT_EQ(log[0]["actor_type"], "user");
  // Tags that are not a list are refused before anything is saved, so the count stays at 2.
  EXPECT_THROW(store.add_document("a", "x", "y", {.tags = "t"}), common::TypeError);
  EXPECT_EQ(store.count_documents("a"), 2);
}

TEST_F(KessimAgentsTest, CheckpointCommitsOnlyWhenSomethingIsStaged) {
  store.add_memory("a", "one", {.memory_type = "semantic"});
  // A type outside the four counted ones is still stored and staged, but it appears in none of the
  // memory counts.
  store.add_memory("a", "two", {.memory_type = "custom"});
  // Staged memories are kept in one place for all agents, so this checkpoint by b commits the two
  // that a added. Its memory_counts stay at 0 because they count only b's own memories.
  const std::string first = store.create_checkpoint(
      "b", "start", {.checkpoint_type = "session", .metadata = {{"key_points", Json::array()}}});
  // Nothing is left to commit by now, so this checkpoint is saved with a null commit_hash.
  const std::string second = store.create_checkpoint("a", "again");

  const Json record = *store.get_checkpoint_by_id("b", first);
  const Json history = store.get_history("b");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(record, Json({{"id", first},
                          {"agent_id", "b"},
                          {"checkpoint_type", "session"},
                          {"name", "start"},
                          {"description", ""},
                          {"commit_hash", history[0]["sha"]},
                          {"memory_counts",
                           {{"episodic", 0}, {"semantic", 0}, {"procedural", 0}, {"working", 0}}},
                          {"metadata", {{"key_points", Json::array()}}},
                          {"created_at", "2026-03-04T10:00:00"}}));
  // b's checkpoint took the memories a staged.
  EXPECT_EQ(history[0]["message"], "Checkpoint: start");
  EXPECT_EQ(history[0]["stats"], Json({{"added", 2}, {"total", 2}}));

  const Json later = *store.get_checkpoint_by_id("a", second);
  EXPECT_TRUE(later["commit_hash"].is_null());
  EXPECT_EQ(later["memory_counts"],
            Json({{"episodic", 0}, {"semantic", 1}, {"procedural", 0}, {"working", 0}}));
  EXPECT_EQ(store.get_history("a"), Json::array());
  EXPECT_EQ(store.list_logs("b").size(), 1u);
  // A checkpoint is logged with the actor type "agent", where a document added by a caller is
  // logged as "user".
  EXPECT_EQ(store.list_logs("b")[0]["actor_type"], "agent");
}

TEST_F(KessimAgentsTest, VersionControl) {
  store.add_memory("A", "a1");
  store.add_memory("A", "a2");
  store.add_memory("B", "b1");
  // The commit takes all three staged memories, two from A and one from B, and goes on B's line.
  // Both commits after it therefore find nothing and return no identity, and A's history stays
  // empty.
  const std::optional<std::string> first = store.commit_state("B", "three");
  ASSERT_TRUE(first);
  EXPECT_EQ(store.commit_state("A", "nothing"), std::nullopt);
  EXPECT_EQ(store.commit_state("B", "nothing"), std::nullopt);
  const Json head = store.get_history("B");
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0]["sha"], *first);
  EXPECT_EQ(head[0]["author"], "B");
  EXPECT_EQ(head[0]["stats"], Json({{"added", 3}, {"total", 3}}));
  EXPECT_EQ(head[0]["parents"], Json::array());

  store.add_memory("B", "b2");
  const std::string second = *store.commit_state("B", "four");
  store.add_memory("B", "b3");
  const std::string third = *store.commit_state("B", "five");
  // History runs from the newest commit back through the parents, and the limit of 2 cuts off the
  // first commit.
  const Json newest = store.get_history("B", 2);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0]["sha"], third);
  EXPECT_EQ(newest[1]["sha"], second);
  EXPECT_EQ(newest[0]["parents"], Json::array({second}));
  EXPECT_EQ(store.get_history("A"), Json::array());

  // Rolling back moves B's head to the first commit, so its history shrinks from three commits to
  // one.
  const Json checked_out = store.rollback("B", *first);
  EXPECT_EQ(checked_out, Json({{"checked_out", *first},
                               {"message", "three"},
                               {"entries", 3},
                               {"timestamp", "2026-03-04T10:00:00"}}));
  EXPECT_EQ(store.get_history("B").size(), 1u);
  // The saved memories are not rolled back: b1, b2 and b3 are all still there.
  EXPECT_EQ(store.count_memories("B"), 3);
  // An unknown commit is reported in the returned map, not thrown, and the head stays where it
  // was.
  EXPECT_EQ(store.rollback("B", std::string(64, 'a')), Json({{"error", "Commit not found"}}));
  EXPECT_EQ(store.get_history("B")[0]["sha"], *first);
  EXPECT_EQ(store.get_agent_stats("B")["dag_history"], 1);
  EXPECT_THROW(store.commit_state("", "m"), common::ValueError);
}

TEST_F(KessimAgentsTest, ConcurrentCommitsLandOnTheCommittingAgentsLine) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const std::string agent = "agent" + std::to_string(t);
      for (int i = 0; i < 10; ++i) {
        store.add_memory(agent, "m" + std::to_string(i));
        // A commit may take memories staged by other threads, or find that another thread has
        // already taken its own and return nothing. How many commits there are thus varies from
        // run to run.
        store.commit_state(agent, "c");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::size_t staged = 0;
  for (int t = 0; t < 4; ++t) {
    const std::string agent = "agent" + std::to_string(t);
    // An agent makes at most 10 commits, so a limit of 100 returns its whole line.
    for (const Json& entry : store.get_history(agent, 100)) {
      EXPECT_EQ(entry["author"], agent);
      staged += entry["stats"]["added"].get<std::size_t>();
    }
  }
  // Four threads add 10 memories each. The sum over all four lines must be exactly 40: less means
  // a staged memory was lost, more means one was committed twice.
  EXPECT_EQ(staged, 40u);
}

TEST_F(KessimAgentsTest, AgentsAreListedCountedAndDeleted) {
  EXPECT_EQ(store.list_agents(), Json::array());
  store.add_memory("x.y", "one", {.memory_type = "custom"});
  store.add_memory("x.y", "two", {.memory_type = "working"});
  store.add_document("x.y", "f", "c");
  store.create_checkpoint("x.y", "cp");
  // A plain file among the agent directories must neither be listed as an agent nor be removed
  // with one.
  common::write_file_atomic(store.agents_path() / "stray.txt", "not an agent");
  // The total of 2 includes the custom memory, while only the working one shows in a count by
  // type. The four logs are two memories, one document and one checkpoint, and that checkpoint
  // made the single commit.
  EXPECT_EQ(
      store.get_agent_stats("x.y"),
      Json({{"agent_id", "x.y"},
            {"memories",
             {{"total", 2}, {"episodic", 0}, {"semantic", 0}, {"procedural", 0}, {"working", 1}}},
            {"documents", 1},
            {"checkpoints", 1},
            {"logs", 4},
            {"dag_history", 1}}));
  // Agents are listed by directory name, in which the dot has become an underscore, so the listed
  // name can differ from the one the caller used.
  EXPECT_EQ(store.list_agents(), Json::array({"x_y"}));

  // Vectors are off in this fixture, so the file is put there by hand to show that deleting an
  // agent removes it as well.
  common::write_file_atomic(store._get_agent_path("x.y") / "vectors.json", "{}");
  EXPECT_TRUE(store.delete_agent("x.y"));
  EXPECT_FALSE(fs::exists(store._get_agent_path("x.y")));
  EXPECT_FALSE(store.delete_agent("x.y"));
  EXPECT_FALSE(store.delete_agent("never"));
  // Deleting an unknown agent must not create its directory as a side effect.
  EXPECT_FALSE(fs::exists(store._get_agent_path("never")));
  EXPECT_EQ(store.list_agents(), Json::array());
  EXPECT_THROW(store.delete_agent(""), common::ValueError);
  EXPECT_TRUE(fs::exists(store.agents_path() / "stray.txt"));
}

TEST_F(KessimAgentsTest, ExportThenImportIntoAFreshStore) {
  const std::string id =
      store.add_memory("a", "User likes tea",
                       {.keywords = Json::array({"tea"}), .topic = "drinks", .importance = 0.9});
  store.add_memory("a", "Second");
  store.add_document("a", "d", "doc");
  store.create_checkpoint("a", "cp");
  // Moving the clock on by two seconds separates the export time from the creation times of the
  // records.
  clock.advance(common::Duration::seconds(2));
  const Json exported = store.export_memories("a");
  EXPECT_EQ(exported["version"], "1.0.0");
  EXPECT_EQ(exported["agent_id"], "a");
  EXPECT_EQ(exported["exported_at"], "2026-03-04T10:00:02");
  EXPECT_EQ(exported["memories"], store._load_agent_data("a", "memories"));
  EXPECT_EQ(exported["documents"], store._load_agent_data("a", "documents"));
  EXPECT_EQ(exported["checkpoints"], store._load_agent_data("a", "checkpoints"));
  std::vector<std::string> keys;
  // The keys are collected in order, because their order in the exported document is part of what
  // is checked.
  for (const auto& [key, value] : exported.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "agent_id", "exported_at", "memories",
                                            "documents", "checkpoints"}));

  clock.advance(common::Duration::seconds(1));
  LocalKessim fresh(root("fresh"), false);
  EXPECT_EQ(fresh.import_memories("b", exported), Json({{"status", "success"}, {"imported", 2}}));
  const Json imported = fresh._load_agent_data("b", "memories");
  ASSERT_EQ(imported.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    Json expected = exported["memories"][i];
    EXPECT_NE(imported[i]["id"], expected["id"]);
    // An import gives each memory a new id and adds imported_at as the last key; all else, the
    // creation time included, is carried over. Assigning to the existing id key keeps its
    // position, so the two dumps can be compared as text.
    expected["id"] = imported[i]["id"];
    expected["imported_at"] = "2026-03-04T10:00:03";
    EXPECT_EQ(imported[i].dump(), expected.dump());  // same keys, same order
  }
  // Imports are not staged, logged, or given documents or checkpoints.
  EXPECT_TRUE(fresh.dag().index().empty());
  EXPECT_EQ(fresh.count_logs("b"), 0);
  EXPECT_EQ(fresh.count_documents("b"), 0);
  EXPECT_EQ(fresh.search_memory("b", "tea")[0]["content"], "User likes tea");
  EXPECT_EQ(exported["memories"][0]["id"], id);  // the caller's document is not changed
}

TEST_F(KessimAgentsTest, ImportModes) {
  store.add_memory("a", "one");
  store.add_document("a", "d", "doc");
  const Json exported = store.export_memories("a");
  store.import_memories("a", exported);
  EXPECT_EQ(store.count_memories("a"), 2);
  // The mode is case-sensitive: "Replace" is not "replace", so the import adds to what is there
  // like a merge. The same memory can be imported repeatedly because each copy gets a new id,
  // which takes the count from 1 to 4 over three imports.
  store.import_memories("a", exported, "Replace");
  EXPECT_EQ(store.count_memories("a"), 3);
  store.import_memories("a", exported, "merge");
  EXPECT_EQ(store.count_memories("a"), 4);

  EXPECT_EQ(store.import_memories("a", exported, "replace")["imported"], 1);
  EXPECT_EQ(store.count_memories("a"), 1);
  // A missing "memories" key counts as an empty list, so a replace with an empty map clears the
  // agent's memories.
  EXPECT_EQ(store.import_memories("a", Json::object(), "replace"),
            Json({{"status", "success"}, {"imported", 0}}));
  EXPECT_EQ(store.count_memories("a"), 0);
  EXPECT_EQ(store.count_documents("a"), 1);  // a replace keeps what it does not bring back
}

TEST_F(KessimAgentsTest, MalformedImportChangesNothing) {
  store.add_memory("a", "kept");
  const fs::path memories = store._get_agent_path("a") / "memories.json";
  const std::string before = common::read_file(memories);
  // This valid entry comes first in some of the cases, so an import that saved entries one at a
  // time would leave it behind when the second one fails.
  const Json good = {{"content", "fine"}};
  // Each case pairs a document with a part of the expected message. Positions in the messages
  // count from 0, so "memory 1" is the second entry.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array(), "export data must be a map"},
      {{{"memories", {{"content", "x"}}}}, "\"memories\" must be a list"},
      {{{"memories", nullptr}}, "\"memories\" must be a list"},
      {{{"memories", Json::array({good, "text"})}}, "memory 1: a memory must be a map"},
      {{{"memories", Json::array({good, {{"topic", 3}}})}}, "memory 1: memory field \"topic\""},
      {{{"memories", Json::array({{{"keywords", Json::array({"a", 1})}}})}},
       "memory 0: memory field \"keywords\""},
      {{{"memories", Json::array({{{"persons", "ann"}}})}}, "memory 0: memory field \"persons\""},
      {{{"memories", Json::array({{{"lossless_restatement", false}}})}},
       "\"lossless_restatement\""},
      {{{"memories", Json::array({{{"importance", "high"}}})}}, "\"importance\""},
  };
  for (const auto& [document, message] : cases) {
    SCOPED_TRACE(document.dump());
    try {
      // Replace is the mode that would do the most harm here: clearing the old memories before
      // checking the new ones would lose "kept".
      store.import_memories("a", document, "replace");
      ADD_FAILURE() << "accepted";
    } catch (const common::TypeError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
    EXPECT_EQ(common::read_file(memories), before);
  }
  EXPECT_FALSE(fs::exists(store._get_agent_path("unknown")));
}

}  // namespace
}  // namespace vexil
