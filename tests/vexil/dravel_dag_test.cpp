#include "vexil/dravel_dag.h"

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

namespace vexil {
namespace {

namespace fs = std::filesystem;
using common::Json;

class MemoryDAGTest : public ::testing::Test {
 protected:
  // Each call a second later, so every commit has its own time.
  std::string tick() {
    clock.advance(common::Duration::seconds(1));
    return common::now_iso();
  }

  std::set<std::string> shas_of(const Json& summaries) {
    std::set<std::string> shas;
    for (const Json& summary : summaries) shas.insert(summary["sha"].get<std::string>());
    return shas;
  }

  test_support::TempDir dir;
  common::FixedClock clock{common::DateTime(2026, 3, 4, 10, 0, 0)};
  MemoryDAG dag{(dir / ".vexil").string()};
};

TEST_F(MemoryDAGTest, FreshStoreHasNothingToShow) {
  EXPECT_EQ(dag.log(), Json::array());
  EXPECT_EQ(dag.search("x"), Json::array());
  EXPECT_EQ(dag.export_state(), Json({{"error", "No commits yet"}}));
  EXPECT_EQ(dag.export_state(""), Json({{"error", "No commits yet"}}));
  EXPECT_EQ(dag.status().dump(),
            R"({"staged":0,"memories":[],"current_agent":"default","head":null})");
  EXPECT_EQ(dag.list_tags(), Json::object());
  EXPECT_THROW(dag.branch("b"), common::ValueError);
  try {
    dag.tag("t");
    FAIL();
  } catch (const common::ValueError& error) {
    EXPECT_STREQ(error.what(), "No commit to tag");
  }
}

// Two agents stage, commit, branch, tag, inspect and check out; every result map is
// compared whole.
TEST_F(MemoryDAGTest, ScriptedHistoryOfTwoAgents) {
  dag.set_agent("alice");
  std::string t1 = tick();
  std::string b1 = dag.add("the cat and the CAT");
  std::string b2 = dag.add("cat", "semantic", 0.9, {"pets"}, {"cat"}, {"Ada"});
  std::string b3 = dag.add("first line\nsecond line and a long tail", "procedural", 1);
  EXPECT_EQ(dag.status(), Json::parse(R"({"staged": 3, "memories": [
                {"sha": ")" + b1.substr(0, 8) +
                                      R"(", "content": "the cat and the CAT", "type": "episodic"},
                {"sha": ")" + b2.substr(0, 8) +
                                      R"(", "content": "cat", "type": "semantic"},
                {"sha": ")" + b3.substr(0, 8) +
                                      R"(", "content": "first line\nsecond line and a long tail",
                 "type": "procedural"}],
              "current_agent": "alice", "head": null})"));
  std::string c1 = dag.commit("first");
  EXPECT_EQ(dag.index().size(), 0u);
  EXPECT_EQ(dag.store().get_agent_head("alice"), c1);

  Json shown = dag.show(c1);
  Json entries = Json::array({
      {{"mode", "episodic"},
       {"sha", b1},
       {"path", "episodic/" + b1.substr(0, 12)},
       {"name", "the cat and the CAT"}},
      {{"mode", "semantic"},
       {"sha", b2},
       {"path", "semantic/" + b2.substr(0, 12)},
       {"name", "cat"}},
      {{"mode", "procedural"},
       {"sha", b3},
       {"path", "procedural/" + b3.substr(0, 12)},
       {"name", "first line second line and a l"}},
  });
  EXPECT_EQ(shown, Json({{"sha", c1},
                         {"message", "first"},
                         {"author", "alice"},
                         {"agent_id", "alice"},
                         {"timestamp", t1},
                         {"parents", Json::array()},
                         {"stats", {{"added", 3}, {"total", 3}}},
                         {"tree", {{"sha", shown["tree"]["sha"]}, {"entries", entries}}}}));

  std::string t2 = tick();
  std::string b4 = dag.add("a dog");
  std::string c2 = dag.commit("second", "");
  EXPECT_EQ(dag.log(), Json::array({
                           {{"sha", c2},
                            {"message", "second"},
                            {"author", "alice"},
                            {"timestamp", t2},
                            {"stats", {{"added", 1}, {"total", 4}}},
                            {"parents", {c1}}},
                           {{"sha", c1},
                            {"message", "first"},
                            {"author", "alice"},
                            {"timestamp", t1},
                            {"stats", {{"added", 3}, {"total", 3}}},
                            {"parents", Json::array()}},
                       }));

  EXPECT_EQ(dag.branch("stable"), c2);
  EXPECT_EQ(dag.tag("v1", std::nullopt, "release notes"), c2);
  EXPECT_EQ(dag.list_branches(), Json({{"stable", c2}}));
  EXPECT_EQ(dag.list_tags(), Json({{"v1", c2}}));

  EXPECT_EQ(dag.search("Cat"), Json::array({{{"sha", b2},
                                             {"content", "cat"},
                                             {"type", "semantic"},
                                             {"importance", 0.9},
                                             {"tags", {"pets"}},
                                             {"keywords", {"cat"}},
                                             {"score", 1.0 / 3}},
                                            {{"sha", b1},
                                             {"content", "the cat and the CAT"},
                                             {"type", "episodic"},
                                             {"importance", 0.5},
                                             {"tags", Json::array()},
                                             {"keywords", Json::array()},
                                             {"score", 2.0 / 19}}}));
  EXPECT_EQ(shas_of(dag.search("cat", "semantic")), std::set<std::string>{b2});
  EXPECT_EQ(dag.search("cat", "").size(), 2u);
  EXPECT_EQ(shas_of(dag.search("cat", std::nullopt, -1)), std::set<std::string>{b2});
  EXPECT_EQ(dag.search("cat", std::nullopt, 0), Json::array());

  EXPECT_EQ(
      dag.diff(c1, c2),
      Json({{"from", c1},
            {"to", c2},
            {"summary", {{"added", 1}, {"removed", 0}, {"total_a", 3}, {"total_b", 4}}},
            {"added",
             {{{"sha", b4}, {"content", "a dog"}, {"type", "episodic"}, {"importance", 0.5}}}},
            {"removed", Json::array()}}));
  Json from_nothing = dag.diff("", c1);
  EXPECT_EQ(from_nothing["summary"],
            Json({{"added", 3}, {"removed", 0}, {"total_a", 0}, {"total_b", 3}}));
  EXPECT_EQ(shas_of(from_nothing["added"]), (std::set<std::string>{b1, b2, b3}));
  EXPECT_EQ(dag.diff(c2, c2)["summary"],
            Json({{"added", 0}, {"removed", 0}, {"total_a", 4}, {"total_b", 4}}));

  Json exported = dag.export_state(c1);
  EXPECT_EQ(exported["memory_count"], 3);
  EXPECT_EQ(exported["memories"][1], Json({{"sha", b2},
                                           {"path", "semantic/" + b2.substr(0, 12)},
                                           {"type", "semantic"},
                                           {"content", "cat"},
                                           {"importance", 0.9},
                                           {"tags", {"pets"}},
                                           {"keywords", {"cat"}},
                                           {"persons", {"Ada"}},
                                           {"created_at", t1}}));
  exported.erase("memories");
  EXPECT_EQ(exported, Json({{"commit", c1},
                            {"message", "first"},
                            {"timestamp", t1},
                            {"agent", "alice"},
                            {"memory_count", 3}}));
  EXPECT_EQ(dag.export_state()["commit"], c2);

  // A second agent has its own line.
  dag.set_agent("bob");
  EXPECT_EQ(dag.log(), Json::array());
  dag.add("bob's memory");
  std::string bob_commit = dag.commit("bob first", "agent:bob");
  EXPECT_EQ(dag.log()[0]["author"], "agent:bob");
  EXPECT_EQ(dag.search("cat"), Json::array());

  // Checking out an older commit forks alice's line there; nothing else moves.
  dag.set_agent("alice");
  std::string t3 = tick();
  EXPECT_EQ(dag.checkout(c1),
            Json({{"checked_out", c1}, {"message", "first"}, {"entries", 3}, {"timestamp", t1}}));
  EXPECT_EQ(dag.log().size(), 1u);
  dag.add("after checkout");
  std::string c3 = dag.commit("fork");
  EXPECT_EQ(dag.log(1)[0]["parents"], Json({c1}));
  EXPECT_EQ(dag.log(1)[0]["stats"], Json({{"added", 1}, {"total", 4}}));
  EXPECT_EQ(dag.show(c2)["message"], "second");
  EXPECT_EQ(dag.store().get_agent_head("bob"), bob_commit);
  EXPECT_EQ(dag.list_branches(), Json({{"stable", c2}}));
  EXPECT_EQ(dag.store().get_head(), std::nullopt);

  EXPECT_EQ(dag.checkout(b1), Json({{"error", "Commit not found"}}));
  EXPECT_EQ(dag.show(b1), Json({{"error", "Commit not found"}}));
  EXPECT_EQ(dag.store().get_agent_head("alice"), c3);
  EXPECT_EQ(dag.checkout_branch("nope"), Json({{"error", "Branch 'nope' not found"}}));
  EXPECT_EQ(dag.checkout_branch("../x"), Json({{"error", "Branch '../x' not found"}}));
  EXPECT_EQ(dag.checkout_branch("stable")["checked_out"], c2);
  EXPECT_EQ(dag.store().get_agent_head("alice"), c2);
  EXPECT_THROW(dag.branch("a//b"), common::ValueError);
}

TEST_F(MemoryDAGTest, LogFollowsFirstParentsUpToTheLimit) {
  std::vector<std::string> commits;
  for (int i = 0; i < 3; ++i) {
    tick();
    dag.add("memory " + std::to_string(i));
    commits.push_back(dag.commit("commit " + std::to_string(i)));
  }
  Json two = dag.log(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["sha"], commits[2]);
  EXPECT_EQ(two[1]["sha"], commits[1]);
  EXPECT_EQ(two[1]["parents"], Json({commits[0]}));
  EXPECT_EQ(dag.log(0), Json::array());
  EXPECT_EQ(dag.log(-1), Json::array());
  EXPECT_EQ(dag.log(100).size(), 3u);
}

// The staging list belongs to the DAG, not to an agent.
TEST_F(MemoryDAGTest, BlobsStagedUnderOneAgentLandInTheCommittingAgentsTree) {
  dag.set_agent("A");
  std::string staged = dag.add("staged by A");
  EXPECT_EQ(dag.status()["staged"], 1);
  dag.set_agent("B");
  EXPECT_EQ(dag.status()["staged"], 1);
  EXPECT_EQ(dag.status()["current_agent"], "B");
  std::string commit = dag.commit("by B");
  EXPECT_EQ(dag.store().get_agent_head("A"), std::nullopt);
  EXPECT_EQ(dag.export_state(commit)["agent"], "B");
  EXPECT_EQ(dag.export_state(commit)["memories"][0]["sha"], staged);

  dag.add("reset away");
  dag.reset();
  EXPECT_EQ(dag.status()["staged"], 0);
  EXPECT_THROW(dag.commit("nothing"), NothingToCommitError);
}

TEST_F(MemoryDAGTest, NothingToCommitIsAnInvalidArgumentAndWritesNothing) {
  try {
    dag.commit("empty");
    FAIL() << "commit with nothing staged must throw";
  } catch (const common::ValueError& error) {
    EXPECT_NE(dynamic_cast<const NothingToCommitError*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "Nothing to commit (staging area empty)");
  }
  EXPECT_EQ(dag.store().get_agent_head("default"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(dag.store().objects_path()));
}

TEST_F(MemoryDAGTest, FailedHeadWriteKeepsTheStagingListAndTheOldHead) {
  dag.add("one");
  std::string first = dag.commit("first");
  dag.add("two");
  {
    common::WriteFault fault([](const fs::path& path) { return path.filename() == "default"; });
    EXPECT_THROW(dag.commit("second"), common::IoError);
  }
  EXPECT_EQ(dag.store().get_agent_head("default"), first);
  EXPECT_EQ(dag.status()["staged"], 1);
  EXPECT_EQ(dag.log(1)[0]["sha"], first);
  std::string second = dag.commit("second");
  EXPECT_EQ(dag.log(1)[0]["parents"], Json({first}));
  EXPECT_NE(second, first);
}

TEST_F(MemoryDAGTest, DuplicateEntriesAndUnreadableTrees) {
  // One blob staged twice at the same instant: one identity, two tree entries.
  std::string blob = dag.add("twice");
  EXPECT_EQ(dag.add("twice"), blob);
  std::string commit = dag.commit("dup");
  EXPECT_EQ(dag.show(commit)["tree"]["entries"].size(), 2u);
  EXPECT_EQ(dag.diff(commit, "")["summary"],
            Json({{"added", 0}, {"removed", 1}, {"total_a", 1}, {"total_b", 0}}));
  EXPECT_EQ(dag.export_state(commit)["memory_count"], 2);
  EXPECT_EQ(dag.search("twice").size(), 2u);

  // Without its tree object a commit exports an error, shows and diffs as empty.
  std::string tree_sha = dag.show(commit)["tree"]["sha"];
  fs::remove(dag.store().object_path(tree_sha));
  EXPECT_EQ(dag.export_state(commit), Json({{"error", "Tree not found"}}));
  EXPECT_EQ(dag.show(commit)["tree"], Json({{"sha", tree_sha}, {"entries", Json::array()}}));
  EXPECT_EQ(dag.diff(commit, commit)["summary"],
            Json({{"added", 0}, {"removed", 0}, {"total_a", 0}, {"total_b", 0}}));
  EXPECT_EQ(dag.checkout(commit)["entries"], 0);
  EXPECT_EQ(dag.search("twice"), Json::array());

  // The head's tree is gone, so the next tree holds the staged blob only; once that
  // blob is removed it is left out of the lists but still counted.
  tick();
  std::string gone = dag.add("gone soon");
  std::string next = dag.commit("next");
  EXPECT_EQ(dag.show(next)["stats"], Json({{"added", 1}, {"total", 1}}));
  EXPECT_EQ(dag.show(next)["parents"], Json({commit}));
  fs::remove(dag.store().object_path(gone));
  Json diff = dag.diff("", next);
  EXPECT_EQ(diff["summary"]["added"], 1);
  EXPECT_EQ(diff["added"], Json::array());
  EXPECT_EQ(dag.export_state(next)["memory_count"], 0);
}

TEST_F(MemoryDAGTest, SearchCountsWithoutOverlapAndHandlesEmptyTexts) {
  std::string four_a = dag.add("aaaa");
  std::string empty = dag.add("");
  std::string upper = dag.add("\u0130X");  // lower-cases to three code points
  dag.commit("texts");
  Json hits = dag.search("aa");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["score"], 2.0 / 4);

  // An empty query occurs length + 1 times; an empty content scores 0.
  Json all = dag.search("");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["sha"], upper);
  EXPECT_EQ(all[0]["score"], 4.0 / 3);
  EXPECT_EQ(all[1]["sha"], four_a);
  EXPECT_EQ(all[1]["score"], 5.0 / 4);
  EXPECT_EQ(all[2]["sha"], empty);
  EXPECT_EQ(all[2]["score"], 0.0);
}

// Stored values of an unexpected kind give a typed error, never undefined behaviour.
TEST_F(MemoryDAGTest, StoredValuesOfAnotherKindGiveTypeErrors) {
  const Dravel& store = dag.store();
  std::string number_content = std::string(64, '1');
  store.write_object({{"type", "blob"}, {"content", 7}, {"memory_type", "episodic"}},
                     number_content);
  std::string tree_with_number_sha = std::string(64, '2');
  store.write_object(
      {{"type", "tree"},
       {"entries",
        {{{"mode", "episodic"}, {"sha", 5}, {"path", "p"}, {"name", "n"}},
         {{"mode", "episodic"}, {"sha", number_content}, {"path", "p"}, {"name", "n"}}}}},
      tree_with_number_sha);
  std::string tree_with_number_content = std::string(64, '3');
  store.write_object(
      {{"type", "tree"},
       {"entries",
        {{{"mode", "episodic"}, {"sha", number_content}, {"path", "p"}, {"name", "n"}}}}},
      tree_with_number_content);
  auto commit_of = [&](const std::string& tree, char digit) {
    std::string sha(64, digit);
    store.write_object({{"type", "commit"}, {"tree", tree}, {"message", "m"}}, sha);
    return sha;
  };
  std::string bad_sha_commit = commit_of(tree_with_number_sha, '4');
  std::string bad_content_commit = commit_of(tree_with_number_content, '5');
  std::string bad_tree_commit = std::string(64, '6');
  store.write_object({{"type", "commit"}, {"tree", nullptr}, {"message", "m"}}, bad_tree_commit);

  EXPECT_THROW(dag.export_state(bad_sha_commit), common::TypeError);
  EXPECT_THROW(dag.diff(bad_sha_commit, ""), common::TypeError);
  EXPECT_THROW(dag.show(bad_tree_commit), common::TypeError);
  EXPECT_EQ(dag.export_state(bad_content_commit)["memories"][0]["content"], 7);
  dag.checkout(bad_content_commit);
  EXPECT_THROW(dag.search("x"), common::TypeError);
  EXPECT_EQ(dag.search("x", "semantic"), Json::array());
  dag.add("new");
  EXPECT_EQ(dag.show(dag.commit("on top"))["stats"]["total"], 2);

  EXPECT_THROW(dag.set_agent(std::string("a\0b", 3)), common::ValueError);
  EXPECT_EQ(dag.current_agent(), "default");
}

TEST(MemoryDAGConcurrency, ThreadsStagingIntoOneDagLoseNoEntry) {
  test_support::TempDir dir;
  MemoryDAG dag((dir / ".vexil").string());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dag, t] {
      for (int i = 0; i < kPerThread; ++i) {
        dag.add("thread " + std::to_string(t) + " memory " + std::to_string(i));
        if (i % 10 == 9) dag.status();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(dag.index().size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::string commit = dag.commit("all");
  EXPECT_EQ(dag.export_state(commit)["memory_count"], kThreads * kPerThread);
}

TEST(MemoryDAGConcurrency, CommitsRacingWithStagingLoseNoEntry) {
  test_support::TempDir dir;
  MemoryDAG dag((dir / ".vexil").string());
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dag, t] {
      for (int i = 0; i < kPerThread; ++i) {
        dag.add("t" + std::to_string(t) + " m" + std::to_string(i));
        try {
          dag.commit("c");
        } catch (const NothingToCommitError&) {
          // Another thread committed this blob already.
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (!dag.index().empty()) dag.commit("rest");
  EXPECT_EQ(dag.export_state()["memory_count"], kThreads * kPerThread);
}

TEST(ResolveShortSha, AShortShaStandsForTheOneEntryItBegins) {
  const std::string a(64, 'a');
  const std::string ab = "ab" + std::string(62, '0');
  const Json log = Json::array({{{"sha", a}}, {{"sha", ab}}, {{"message", "no sha"}}});
  EXPECT_EQ(resolve_short_sha("aaa", log), a);
  EXPECT_EQ(resolve_short_sha("ab", log), ab);
  EXPECT_EQ(resolve_short_sha("a", log), "a");    // ambiguous
  EXPECT_EQ(resolve_short_sha("ff", log), "ff");  // unknown
  EXPECT_EQ(resolve_short_sha("", log), "");
  EXPECT_EQ(resolve_short_sha(a, Json::array()), a);
}

}  // namespace
}  // namespace vexil
