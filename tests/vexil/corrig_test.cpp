// The context manager's sessions, checkpoints, memory operations and pass-throughs.
#include "vexil/corrig.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/log.h"
#include "support/test_support.h"
#include "vexil/corrig_test_util.h"
#include "vexil/silvane.h"

namespace vexil {
namespace {

using common::Json;

// Exercises the manager directly: sessions opened and closed, memories added, searched, listed and
// summarised, checkpoints written, folders read, and the shared instance that get_corrig hands
// out. An open session lives in the manager, one for each agent, while memories, checkpoints and
// logs are read back from the store behind it. Time moves only when a test advances the fixed
// clock, so names, timestamps and newest-first order can be stated exactly. Ids are taken from the
// replies instead of being assumed.
Json memory_input(const std::string& text, const std::string& topic = "") {
  Json input = Json::object();
  input["lossless_restatement"] = text;
  if (!topic.empty()) input["topic"] = topic;
  return input;
}

class CorrigTest : public CorrigFixture {
 protected:
  // The time of day has distinct hour, minute and second because checkpoint names and
  // last_activity are built from it: 09:15:27 appears as 091527.
  CorrigTest() : CorrigFixture(common::DateTime(2025, 3, 4, 9, 15, 27)) {}

  // Stores the texts one second apart, oldest first; returns their ids.
  std::vector<std::string> add_texts(const std::string& agent, const std::vector<Json>& inputs) {
    std::vector<std::string> ids;
    for (const Json& input : inputs) {
      // The clock moves before each add, and each text goes in by its own call, so no two share a
      // timestamp. The tests rely on this for newest-first order.
      clock.advance(common::Duration::seconds(1));
      ids.push_back(corrig.add_memory(agent, Json::array({input}))["entry_ids"][0]);
    }
    return ids;
  }
};

// Follows one agent through a whole session. The steps build on each other: the checkpoint commits
// the memories added before it, and the closing checkpoint carries the id of the session opened at
// the start.
TEST_F(CorrigTest, ScriptedSession) {
  const Json started = corrig.session_start("alice");
  const std::string session_id = started["session_id"];
  EXPECT_EQ(started, Json({{"status", "OK"},
                           {"session_id", session_id},
                           {"agent_id", "alice"},
                           {"context_loaded", 0},
                           {"message", "Session started for agent alice"}}));

  Json inputs = Json::array();
  inputs.push_back({{"lossless_restatement", "Alice prefers dark roast coffee"},
                    {"topic", "preferences"},
                    {"persons", {"Alice"}}});
  inputs.push_back({{"lossless_restatement", "The deploy script lives in tools"},
                    {"memory_type", "procedural"}});
  // Ids come back in input order, so the first belongs to the coffee text and the second to the
  // deploy text.
  const Json added = corrig.add_memory("alice", inputs);
  const std::string coffee = added["entry_ids"][0];
  const std::string deploy = added["entry_ids"][1];
  EXPECT_EQ(added, Json({{"status", "OK"}, {"entry_ids", {coffee, deploy}}, {"count", 2}}));

  const Json checkpoint =
      corrig.conversation_checkpoint("alice", "Talked about coffee", {"coffee"});
  const std::string checkpoint_id = checkpoint["checkpoint_id"];
  EXPECT_EQ(checkpoint, Json({{"status", "OK"}, {"checkpoint_id", checkpoint_id}}));
  const Json stored = *corrig.store().get_checkpoint_by_id("alice", checkpoint_id);
  // The clock has not moved since the fixture set it, so the name ends in the starting time.
  EXPECT_EQ(stored["name"], "Checkpoint_091527");
  EXPECT_EQ(stored["checkpoint_type"], "session");
  EXPECT_EQ(stored["description"], "Talked about coffee");
  // Although a session is open, this metadata holds only the key points. The checkpoint written by
  // session_end also records the session id.
  EXPECT_EQ(stored["metadata"], Json({{"key_points", {"coffee"}}}));
  EXPECT_TRUE(stored["commit_hash"].is_string()) << "the two staged memories are committed";

  // Only the coffee memory matches; the deploy text shares no word with the query. The results are
  // the same as those of the store's own search.
  const Json found = corrig.search_memory("alice", "dark roast coffee");
  ASSERT_EQ(found["results"].size(), 1u);
  EXPECT_EQ(found["results"][0]["id"], coffee);
  EXPECT_EQ(found, Json({{"status", "OK"},
                         {"results", corrig.store().search_memory("alice", "dark roast coffee")},
                         {"count", 1},
                         {"query", "dark roast coffee"}}));
  EXPECT_EQ(corrig.session("alice")->recent_queries, std::vector<std::string>{"dark roast coffee"});

  const Json hints = corrig.get_memory_hints("alice");
  // There is nothing to suggest, because the agent already has a semantic memory and a checkpoint.
  // HintsAndKnowledgeOverview shows the suggestions that appear without them.
  EXPECT_EQ(hints, Json({{"status", "OK"},
                         {"suggestions", Json::array()},
                         {"stats", corrig.store().get_agent_stats("alice")}}));

  EXPECT_EQ(corrig.get_context_answer("alice", "coffee"),
            Json({{"status", "OK"},
                  {"context", {"Alice prefers dark roast coffee"}},
                  {"sources", {{{"id", coffee}, {"content", "Alice prefers dark roast coffee"}}}},
                  {"source_count", 1}}));

  // The extra second gives the closing checkpoint a later time than the first one, so it is listed
  // first and its name ends in 091528.
  clock.advance(common::Duration::seconds(1));
  EXPECT_EQ(corrig.session_end("alice", "Coffee chat", {"likes dark roast"}),
            Json({{"status", "OK"},
                  {"message", "Session ended for agent alice"},
                  {"checkpoint_created", true}}));
  // Closing removes the session from the manager, so the lookup comes back empty.
  EXPECT_FALSE(corrig.session("alice"));
  const Json closing = corrig.store().list_checkpoints("alice")[0];
  EXPECT_EQ(closing["name"], "Session_20250304_091528");
  EXPECT_EQ(closing["description"], "Coffee chat");
  EXPECT_EQ(closing["metadata"],
            Json({{"key_points", {"likes dark roast"}}, {"session_id", session_id}}));

  const Json access = corrig.store().list_logs("alice", "access");
  // Of all the steps above, only the session start leaves an entry in the access log; adding,
  // searching and closing do not.
  ASSERT_EQ(access.size(), 1u);
  EXPECT_EQ(access[0]["action"], "session_start");
  EXPECT_EQ(access[0]["resource_type"], "session");
  EXPECT_EQ(access[0]["resource_id"], session_id);
  EXPECT_EQ(access[0]["actor_type"], "system");
  EXPECT_EQ(access[0]["actor_id"], "system");
}

// Twelve memories are stored but only five are pulled, so the test can tell the limit and the
// order apart.
TEST_F(CorrigTest, SessionStartPullsTheFiveNewestMemories) {
  std::vector<Json> inputs;
  for (int i = 0; i < 12; ++i) inputs.push_back(memory_input("memory " + std::to_string(i)));
  const std::vector<std::string> ids = add_texts("bob", inputs);

  // Turning the pull off still opens a session, only with an empty working memory.
  EXPECT_EQ(corrig.session_start("bob", /*auto_pull_context=*/false)["context_loaded"], 0);
  EXPECT_TRUE(corrig.session("bob")->working_memory.empty());

  const std::string first = corrig.session("bob")->session_id;
  EXPECT_EQ(corrig.session_start("bob")["context_loaded"], 5);
  // This is a copy, so the checks below read one fixed state of the session.
  const SessionContext session = *corrig.session("bob");
  EXPECT_NE(session.session_id, first) << "a second start replaces the open session";
  std::vector<std::string> pulled;
  for (const Json& memory : session.working_memory) pulled.push_back(memory["id"]);
  // The indices run from the last id added down to the eighth, which is the newest-first order.
  EXPECT_EQ(pulled, (std::vector<std::string>{ids[11], ids[10], ids[9], ids[8], ids[7]}));
  // Both starts are logged, including the one that pulled nothing.
  EXPECT_EQ(corrig.store().count_logs("bob", "access"), 2);
}

// Three cases in turn for one agent: no session, a session with nothing to keep, and a session
// with key points only. Since the first two write nothing, exactly one checkpoint exists at the
// end.
TEST_F(CorrigTest, SessionEndWritesACheckpointOnlyForAnOpenSessionWithSomethingToKeep) {
  // No open session: nothing is written, and the reply says so.
  EXPECT_EQ(corrig.session_end("carol", "A summary")["checkpoint_created"], false);
  EXPECT_EQ(corrig.store().count_checkpoints("carol"), 0);

  // An open session with only empty values: closed without a checkpoint.
  corrig.session_start("carol");
  // An empty summary and an empty list count as nothing to keep, but the session is still closed.
  EXPECT_EQ(corrig.session_end("carol", "", Json::array())["checkpoint_created"], false);
  EXPECT_FALSE(corrig.session("carol"));
  EXPECT_EQ(corrig.store().count_checkpoints("carol"), 0);

  // Key points alone make a checkpoint with an empty description.
  const std::string session_id = corrig.session_start("carol")["session_id"];
  EXPECT_EQ(corrig.session_end("carol", std::nullopt, {"point"})["checkpoint_created"], true);
  const Json checkpoints = corrig.store().list_checkpoints("carol");
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["checkpoint_type"], "session");
  EXPECT_EQ(checkpoints[0]["description"], "");
  EXPECT_EQ(checkpoints[0]["metadata"],
            Json({{"key_points", {"point"}}, {"session_id", session_id}}));
}

// Unlike session_end, this call writes a checkpoint without an open session and even with an empty
// summary. With no memories added beforehand there is nothing to commit, so the commit hash is
// null.
TEST_F(CorrigTest, CheckpointWithoutSessionKeepsOnlyKeyPoints) {
  const std::string id = corrig.conversation_checkpoint("dave", "")["checkpoint_id"];
  const Json stored = *corrig.store().get_checkpoint_by_id("dave", id);
  EXPECT_EQ(stored["metadata"], Json({{"key_points", Json::array()}}));
  EXPECT_EQ(stored["description"], "");
  EXPECT_TRUE(stored["commit_hash"].is_null()) << "nothing was staged";
}

TEST_F(CorrigTest, SearchesAreNotedInTheOpenSessionOnly) {
  // Searching without a session works, but the query is noted nowhere and does not turn up in the
  // session opened next.
  corrig.search_memory("erin", "before the session");
  corrig.session_start("erin");
  EXPECT_TRUE(corrig.session("erin")->recent_queries.empty());
  for (int i = 0; i < 12; ++i) {
    clock.advance(common::Duration::seconds(1));
    // Every other search asks for reflection, so both kinds are shown to be noted.
    corrig.search_memory("erin", "query " + std::to_string(i), 5, /*enable_reflection=*/i % 2);
  }
  const SessionContext session = *corrig.session("erin");
  // Twelve queries are made and the session keeps the last ten, so query 0 and query 1 have
  // dropped out.
  ASSERT_EQ(session.recent_queries.size(), 10u);
  EXPECT_EQ(session.recent_queries.front(), "query 2");
  EXPECT_EQ(session.recent_queries.back(), "query 11");
  // Twelve steps of one second from 09:15:27 give 09:15:39, the time of the last search.
  EXPECT_EQ(session.last_activity, "2025-03-04T09:15:39");
  // The dictionary form shows fewer queries than the session holds: the last five of the ten.
  const Json shown = session.to_dict();
  EXPECT_EQ(shown["recent_queries"],
            Json({"query 7", "query 8", "query 9", "query 10", "query 11"}));
  EXPECT_EQ(shown["working_memory_count"], 0);
  EXPECT_EQ(corrig.session("frank"), std::nullopt);
}

TEST_F(CorrigTest, AddMemoryFillsDefaultsAndIgnoresContent) {
  Json inputs = Json::array();
  // The text is taken from lossless_restatement alone. A map with only content is accepted and
  // stored with empty text.
  inputs.push_back({{"content", "ignored"}});
  inputs.push_back({{"lossless_restatement", "only a restatement"}});
  const Json ids = corrig.add_memory("gina", inputs)["entry_ids"];
  const Json empty = *corrig.store().get_memory_by_id("gina", ids[0].get<std::string>());
  EXPECT_EQ(empty["content"], "");
  const Json full = *corrig.store().get_memory_by_id("gina", ids[1].get<std::string>());
  EXPECT_EQ(full["content"], "only a restatement");
  EXPECT_EQ(full["lossless_restatement"], "only a restatement");
  EXPECT_EQ(full["memory_type"], "semantic");
  EXPECT_EQ(full["importance"], 0.5);
  EXPECT_EQ(full["persons"], Json::array());
  EXPECT_EQ(full["metadata"], Json::object());

  // An empty list is a success with a count of 0, not an error.
  EXPECT_EQ(corrig.add_memory("gina", Json::array()),
            Json({{"status", "OK"}, {"entry_ids", Json::array()}, {"count", 0}}));
}

// The memories are handled one by one, with no undo. A bad one in the middle leaves the one before
// it stored and the one after it untouched.
TEST_F(CorrigTest, AddMemoryStopsAtARefusedValueAndKeepsWhatCameBefore) {
  struct Case {
    Json bad;
    std::string message;
  };
  // The first message names 'content' although the input key is lossless_restatement. An item that
  // is not a map is named by its position, here 1 because it is the second.
  const std::vector<Case> cases = {
      {{{"lossless_restatement", nullptr}},
       "Argument 'content' has incorrect type (expected str, got NoneType)"},
      {{{"lossless_restatement", "x"}, {"memory_type", 3}},
       "Argument 'memory_type' has incorrect type (expected str, got int)"},
      {{{"lossless_restatement", "x"}, {"keywords", "a"}},
       "Argument 'keywords' has incorrect type (expected list, got str)"},
      {{{"lossless_restatement", "x"}, {"importance", "high"}},
       "Argument 'importance' has incorrect type (expected float, got str)"},
      {{{"lossless_restatement", "x"}, {"metadata", Json::array()}},
       "Argument 'metadata' has incorrect type (expected dict, got list)"},
      {"not a map", "Argument 'memories[1]' has incorrect type (expected dict, got str)"},
  };
  std::int64_t stored = 0;
  for (const Case& c : cases) {
    try {
      corrig.add_memory("hank", Json::array({memory_input("kept"), c.bad, memory_input("never")}));
      ADD_FAILURE() << "accepted " << c.bad.dump();
    } catch (const common::TypeError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    // Each case adds exactly one memory, the "kept" one, so the total after six cases is 6.
    ++stored;
    EXPECT_EQ(corrig.store().count_memories("hank"), stored) << c.bad.dump();
  }
  EXPECT_THROW(corrig.add_memory("hank", Json::object()), common::TypeError);
  // The version history cannot stage an id holding NUL: no memory is saved for it.
  EXPECT_THROW(corrig.add_memory(std::string("h\0nk", 4), Json::array({memory_input("x")})),
               common::ValueError);
  EXPECT_EQ(corrig.store().count_memories("h_nk"), 0);
  // The type of the key points is checked even though this agent has no open session to close.
  EXPECT_THROW(corrig.session_end("hank", std::nullopt, "a"), common::TypeError);
  EXPECT_THROW(corrig.import_memories("hank", Json::array()), common::TypeError);
}

// Covers paging and the two filters over ten memories. The total counts every match, not just
// those on the page.
TEST_F(CorrigTest, ListMemoriesPagesOverEveryMemory) {
  std::vector<Json> inputs;
  for (int i = 0; i < 10; ++i) {
    // Odd numbers get "Homework" and even ones "travel", five of each.
    inputs.push_back(memory_input("memory " + std::to_string(i), i % 2 ? "Homework" : "travel"));
  }
  inputs[0]["persons"] = {"Ann Lee", "Bo"};
  const std::vector<std::string> ids = add_texts("ivan", inputs);

  // Newest first, an offset of 8 skips memories 9 to 2, so the page holds memory 1 and then memory
  // 0.
  const Json page = corrig.list_memories("ivan", 2, 8);
  EXPECT_EQ(page["total"], 10);
  ASSERT_EQ(page["memories"].size(), 2u);
  EXPECT_EQ(page["memories"][1]["id"], ids[0]) << "the oldest memory is reachable";
  EXPECT_EQ(page["offset"], 8);
  EXPECT_EQ(page["limit"], 2);
  // An offset equal to the total gives an empty page, not an error.
  EXPECT_TRUE(corrig.list_memories("ivan", 2, 10)["memories"].empty());

  // The topic filter ignores case and matches inside a word: "WORK" is found in "Homework". The
  // newest of those five is memory 9.
  const Json work = corrig.list_memories("ivan", 50, 0, "WORK");
  EXPECT_EQ(work["total"], 5);
  EXPECT_EQ(work["memories"][0]["id"], ids[9]);
  // An empty filter means no filter, so all ten remain.
  EXPECT_EQ(corrig.list_memories("ivan", 50, 0, "")["total"], 10);
  // The person filter reads the list's text form, so any part of any name matches.
  EXPECT_EQ(corrig.list_memories("ivan", 50, 0, std::nullopt, "n l")["total"], 1);
  // Only a list of two or more names has this separator in its text form, ['Ann Lee', 'Bo'], so
  // just memory 0 matches.
  EXPECT_EQ(corrig.list_memories("ivan", 50, 0, std::nullopt, "', '")["total"], 1);
  // With both filters given, a memory must pass both; memory 0 has the topic "travel" and the
  // person Bo.
  EXPECT_EQ(corrig.list_memories("ivan", 50, 0, "travel", "bo")["total"], 1);

  EXPECT_THROW(corrig.list_memories("ivan", -1), common::ValueError);
  EXPECT_THROW(corrig.list_memories("ivan", 5, -1), common::ValueError);
}

TEST_F(CorrigTest, MemorySummaryGroupsByTopicInOrderOfAppearance) {
  Json general = memory_input("no topic at all");
  add_texts("jane", {general, memory_input("first work item", "work"),
                     memory_input(std::string(120, 'w'), "work")});
  // The store writes an empty topic for a memory given none, so drop the key by hand.
  Json memories = corrig.store()._load_agent_data("jane", "memories");
  // Index 0 is the memory stored first, the one added without a topic.
  memories[0].erase("topic");
  corrig.store()._save_agent_data("jane", "memories", memories);

  const Json medium = corrig.memory_summary("jane");
  // Topics appear in the order met when reading newest first, so "work" precedes "general"
  // although the general memory was stored first. Each text is cut to 100 characters, which
  // shortens the 120 letters, and "..." is added even to texts that were not cut.
  EXPECT_EQ(medium["summary"], "**work**: 2 memories\n  - " + std::string(100, 'w') +
                                   "...\n  - first work item...\n**general**: 1 memories\n"
                                   "  - no topic at all...");
  EXPECT_EQ(medium["topics"], Json({"work", "general"}));
  EXPECT_EQ(medium["total_memories"], 3);
  EXPECT_EQ(corrig.memory_summary("jane", std::nullopt, "detailed")["summary"], medium["summary"]);
  // Every value tried here gives headings without texts. The length is matched with case, so
  // "Medium" does not act as "medium".
  for (const char* length : {"brief", "summary", "Medium"}) {
    EXPECT_EQ(corrig.memory_summary("jane", std::nullopt, length)["summary"],
              "**work**: 2 memories\n**general**: 1 memories")
        << length;
  }
  EXPECT_EQ(corrig.memory_summary("jane", "id")["total_memories"], 3) << "a key name keeps all";
  // The filter ignores case and also looks at the memory's text, so "FIRST" finds "first work
  // item" and keeps only its topic.
  EXPECT_EQ(corrig.memory_summary("jane", "FIRST")["topics"], Json({"work"}));
  // An agent that was never stored gets an empty summary, not an error.
  EXPECT_EQ(
      corrig.memory_summary("nobody"),
      Json({{"status", "OK"}, {"summary", ""}, {"topics", Json::array()}, {"total_memories", 0}}));
}

TEST_F(CorrigTest, ContextAnswerTakesContentWhenTheRestatementIsEmpty) {
  add_texts("kate", {memory_input("searchable words here")});
  Json memories = corrig.store()._load_agent_data("kate", "memories");
  // Emptied by hand in the stored data, because add_memory fills both fields from the same text.
  memories[0]["lossless_restatement"] = "";
  memories[0]["content"] = "searchable words here " + std::string(150, 'x');
  corrig.store()._save_agent_data("kate", "memories", memories);

  const Json answer = corrig.get_context_answer("kate", "searchable words");
  ASSERT_EQ(answer["source_count"], 1);
  // The context carries the full content of 172 characters, while the source entry below is cut to
  // its first 100.
  EXPECT_EQ(answer["context"][0], memories[0]["content"]);
  EXPECT_EQ(answer["sources"][0]["content"],
            common::Json(std::string(memories[0]["content"]).substr(0, 100)));
}

// The suggestions change as memories arrive: first for an empty agent, then for one with only an
// episodic memory, then once semantic ones are present.
TEST_F(CorrigTest, HintsAndKnowledgeOverview) {
  EXPECT_EQ(corrig.get_memory_hints("fresh")["suggestions"],
            Json({"No memories stored yet - start by remembering user preferences",
                  "Create checkpoints to track conversation milestones"}));

  Json episodic = memory_input("went hiking with Ann", "outdoors");
  episodic["memory_type"] = "episodic";
  episodic["persons"] = {"Ann"};
  Json again = memory_input(std::string(150, 'a'), "outdoors");
  again["persons"] = {"Ann", "Bo"};
  add_texts("lena", {episodic});
  EXPECT_EQ(corrig.get_memory_hints("lena")["suggestions"][0],
            "Consider extracting semantic facts from episodic memories");
  // These two are semantic by default, so the advice to extract semantic facts goes away and one
  // suggestion is left; the agent still has no checkpoint.
  add_texts("lena", {again, memory_input("plain")});
  EXPECT_EQ(corrig.get_memory_hints("lena")["suggestions"].size(), 1u);

  // Ann appears in two memories but is listed once, and the memory without a topic adds none.
  // Recent texts come newest first and are cut to 100 characters, here without trailing dots.
  EXPECT_EQ(corrig.what_do_i_know("lena"),
            Json({{"status", "OK"},
                  {"total_memories", 3},
                  {"known_persons", {"Ann", "Bo"}},
                  {"topics", {"outdoors"}},
                  {"recent_context", {"plain", std::string(100, 'a'), "went hiking with Ann"}}}));
}

TEST_F(CorrigTest, FolderPassThroughs) {
  const Json root = corrig.list_dir("mia");
  EXPECT_EQ(root["status"], "OK");
  EXPECT_EQ(root["path"], "");
  EXPECT_EQ(root["count"], 5);
  EXPECT_EQ(root["nodes"][0]["name"], "context");

  const Json missing = Json({{"status", "ERROR"}, {"error", "File not found"}});
  // A folder path and a file with an unknown id give the same error reply, and neither throws.
  EXPECT_EQ(corrig.read_file("mia", "context/episodic"), missing);
  EXPECT_EQ(corrig.read_file("mia", "context/episodic/x_00000000.json"), missing);

  const std::string id = add_texts("mia", {memory_input("a stored fact")})[0];
  // The file is found by the first 8 characters of the memory's id; the "x" before the underscore
  // stands in for any readable name.
  const Json read = corrig.read_file("mia", "context/semantic/x_" + id.substr(0, 8) + ".json");
  EXPECT_EQ(read["status"], "OK");
  EXPECT_EQ(read["path"], "context/semantic/x_" + id.substr(0, 8) + ".json");
  EXPECT_EQ(read["type"], "json");
  EXPECT_EQ(read["metadata"], Json::object());
  // The content is JSON text, so it has to be parsed before the id can be compared.
  EXPECT_EQ(common::loads(read["content"].get<std::string>())["id"], id);

  EXPECT_EQ(corrig.get_folder_stats("mia"), corrig.fs().get_stats("mia"));
  const Json exported = corrig.export_memories("mia");
  EXPECT_EQ(exported["memories"].size(), 1u);
  // The import reply says "success" where other replies say "OK", so callers cannot test both the
  // same way. An export can be imported under another agent's name.
  EXPECT_EQ(corrig.import_memories("nora", exported),
            Json({{"status", "success"}, {"imported", 1}}));
  EXPECT_EQ(corrig.get_agent_stats("nora")["memories"]["total"], 1);
}

// get_corrig keeps one instance for the whole process. Naming a root replaces it; no argument or
// an empty one returns the current instance.
TEST_F(CorrigTest, GetCorrigKeepsOneInstanceUntilANewRootIsNamed) {
  const std::string first_root = (dir / "first").string();
  const std::shared_ptr<Corrig> first = get_corrig(first_root);
  EXPECT_EQ(first->store().root_path(), std::filesystem::path(first_root));
  EXPECT_EQ(get_corrig(), first);
  EXPECT_EQ(get_corrig(""), first);
  first->session_start("olga");

  const std::shared_ptr<Corrig> same_root = get_corrig(first_root);
  EXPECT_NE(same_root, first) << "a named root always builds afresh";
  // Sessions belong to the instance and not to the data directory, so a new instance over the same
  // root does not see this one.
  EXPECT_FALSE(same_root->session("olga"));
  EXPECT_TRUE(first->session("olga")) << "the earlier holder keeps its instance";

  const std::shared_ptr<Corrig> second = get_corrig((dir / "second").string());
  // The instance built last is now the shared one.
  EXPECT_EQ(get_corrig(), second);
}

// Eight threads use one instance at once, each with its own agent, so a mixed-up or lost session
// would show in the queries.
TEST_F(CorrigTest, ConcurrentCallersShareOneInstanceAndKeepTheirSessions) {
  // The root is named before any thread starts, so the calls without an argument below must all
  // find this instance.
  const std::shared_ptr<Corrig> shared = get_corrig((dir / "shared").string());
  constexpr int kThreads = 8;
  // Sized in advance so that each thread writes only its own slot; the vector never grows while
  // threads run and needs no lock.
  std::vector<std::shared_ptr<Corrig>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      seen[t] = get_corrig();
      const std::string agent = "agent" + std::to_string(t);
      seen[t]->session_start(agent, /*auto_pull_context=*/false);
      for (int i = 0; i < 12; ++i) seen[t]->search_memory(agent, "query " + std::to_string(i));
    });
  }
  // Every thread must have finished before the results are read, and before the locals they refer
  // to go out of scope.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], shared);
    EXPECT_EQ(shared->session("agent" + std::to_string(t))->recent_queries.back(), "query 11");
  }
}

}  // namespace
}  // namespace vexil
