// The memory facade: its directory, persistence, commits, and the search types of its
// vector searches.
#include "vexil/api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/test_support.h"
#include "vexil/kessim.h"
#include "vexil/silvane.h"
#include "vexil/varrick.h"

namespace vexil {
namespace {

using common::Json;

// The outer braces hold the list's single element; the inner pairs, each starting with a string,
// become that element's object.
Json one_memory(const std::string& text, const Json& keywords) {
  return Json::array({{{"lossless_restatement", text}, {"keywords", keywords}}});
}

// Gives each test its own temporary directory and resets the shared vector store and retriever
// before and after it. TearDown runs before the member `dir` is destroyed, so the second resets
// happen while the directory still exists.
class LocalAPITest : public ::testing::Test {
 protected:
  // Every facade of a test shares the process's vector store: each test starts a new
  // one on its own directory.
  void SetUp() override {
    reset_silvane();
    reset_retriever();
  }
  void TearDown() override {
    reset_silvane();
    reset_retriever();
  }

  // Two levels below the temporary directory, and the fixture makes neither, so the facade has to
  // create the missing parent as well.
  std::string data_dir() const { return (dir / "deep/data").string(); }

  test_support::TempDir dir;
};

TEST_F(LocalAPITest, CreatesItsDirectoryAndReopensItsData) {
  {
    LocalAPI api(data_dir());
    EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "deep/data/config.json"));
    Json added = api.add_memory("a", one_memory("Tea every afternoon", {"tea"}));
    EXPECT_EQ(added["count"], 1);
  }
  // The first facade ended with the block above, so nothing held in that object can answer for
  // this one.
  LocalAPI reopened(data_dir());
  Json found = reopened.search_memory("a", "tea");
  ASSERT_EQ(found["count"], 1);
  EXPECT_EQ(found["results"][0]["lossless_restatement"], "Tea every afternoon");
  EXPECT_EQ(reopened.get_agent_stats("a")["memories"]["total"], 1);
}

TEST_F(LocalAPITest, CommitIsEmptyWhenNothingIsStaged) {
  LocalAPI api(data_dir());
  EXPECT_EQ(api.commit("a", "nothing yet"), "");
  EXPECT_EQ(api.history("a"), Json::array());

  api.add_memory("a", one_memory("Tea every afternoon", {"tea"}));
  std::string first = api.commit("a", "first");
  EXPECT_EQ(first.size(), 64u);
  // Nothing was added since the first commit, so this call gives the empty string and leaves no
  // entry: the four commit calls of this test end as two entries in the history.
  EXPECT_EQ(api.commit("a", "again"), "");

  api.add_memory("a", one_memory("Coffee at dawn", {"coffee"}));
  std::string second = api.commit("a", "second");
  ASSERT_FALSE(second.empty());
  Json history = api.history("a", 5);
  ASSERT_EQ(history.size(), 2u);
  // The history runs from the newest commit to the oldest, so a limit of 1 keeps the latest.
  EXPECT_EQ(history[0]["sha"], second);
  EXPECT_EQ(history[0]["message"], "second");
  EXPECT_EQ(history[1]["sha"], first);
  EXPECT_EQ(api.history("a", 1).size(), 1u);
}

TEST_F(LocalAPITest, VectorSearchesUseKeywordsUntilVectorsAreEnabled) {
  LocalAPI api(data_dir());
  api.add_memory("a", one_memory("Coffee in the morning", {"coffee", "morning"}));
  api.add_memory("a", one_memory("The favourite colour is blue", {"colour", "blue"}));

  Json hybrid = api.hybrid_search("a", "coffee morning");
  EXPECT_EQ(hybrid["search_type"], "keyword");
  // Only the first memory shares a word with the query, so the keyword search leaves the other
  // out.
  ASSERT_EQ(hybrid["count"], 1);
  EXPECT_TRUE(hybrid["results"][0].contains("score"));
  EXPECT_EQ(api.semantic_search("a", "coffee")["search_type"], "keyword");

  // Both memories were added while vectors were off. The searches from here on must find them all
  // the same, and the statistics further down must count a vector for each of the two.
  api.enable_vectors(true);
  hybrid = api.hybrid_search("a", "coffee morning");
  EXPECT_EQ(hybrid["search_type"], "hybrid");
  EXPECT_EQ(hybrid["query"], "coffee morning");
  // A vector search may also return the memory about the colour, as merely less near, so only a
  // lower bound and the first place are checked.
  ASSERT_GE(hybrid["count"], 1);
  EXPECT_EQ(hybrid["count"], hybrid["results"].size());
  EXPECT_EQ(hybrid["results"][0]["lossless_restatement"], "Coffee in the morning");
  EXPECT_TRUE(hybrid["results"][0].contains("hybrid_score"));

  Json semantic = api.semantic_search("a", "coffee in the morning", 1);
  EXPECT_EQ(semantic["search_type"], "semantic");
  // The limit of 1 holds although two memories have vectors.
  ASSERT_EQ(semantic["count"], 1);
  EXPECT_TRUE(semantic["results"][0].contains("semantic_score"));

  Json stats = api.get_vector_stats("a");
  EXPECT_EQ(stats["vector_count"], 2);
  EXPECT_EQ(stats["dimension"], 384);

  // The switch works in both directions on a live facade: the vectors already made do not keep the
  // search hybrid.
  api.enable_vectors(false);
  EXPECT_EQ(api.hybrid_search("a", "coffee")["search_type"], "keyword");
}

TEST_F(LocalAPITest, AVectorSearchThatFallsBackIsNamedKeyword) {
  LocalAPI api(data_dir());
  api.enable_vectors(true);
  api.add_memory("a", one_memory("Coffee in the morning", {"coffee", "morning"}));
  // A memory whose id is not text names no vector: the store's retrieval fails on it
  // and its keyword search answers.
  LocalKessim store(data_dir(), /*enable_vectors=*/false);
  // Loading the list, appending to it and saving it whole puts the odd record into the stored data
  // without passing through add_memory.
  Json memories = store._load_agent_data("a", "memories");
  memories.push_back({{"id", 7}, {"content", "coffee too"}});
  store._save_agent_data("a", "memories", memories);

  // Vectors are still enabled here, so the name "keyword" has to come from the search that really
  // answered and not from the setting.
  for (const Json& reply : {api.hybrid_search("a", "coffee"), api.semantic_search("a", "coffee")}) {
    EXPECT_EQ(reply["search_type"], "keyword") << reply;
    // Both records count: the added one matches by its keywords and restatement, the one with id 7
    // by its content alone, since it has neither of those fields.
    ASSERT_EQ(reply["count"], 2);
    EXPECT_TRUE(reply["results"][0].contains("score"));
  }
}

TEST_F(LocalAPITest, SessionsAndExportGoThroughTheContextManager) {
  LocalAPI api(data_dir());
  Json session = api.session_start("a");
  EXPECT_EQ(session["session_id"].get<std::string>().size(), 36u);
  // The one fact extracted here is the single memory that the summary and the export below must
  // show, as nothing else in this test adds one.
  EXPECT_EQ(api.auto_remember("a", "My name is Tamsin")["extracted_facts"], 1);
  EXPECT_EQ(api.list_dir("a", "context")["count"], 4);
  EXPECT_EQ(api.memory_summary("a")["total_memories"], 1);
  EXPECT_EQ(api.export_memories("a")["memories"].size(), 1u);
  Json ended = api.session_end("a", "summary", Json::array({"point"}));
  EXPECT_EQ(ended["checkpoint_created"], true);
  // Ending the session made the only checkpoint; starting it and remembering the fact made none.
  EXPECT_EQ(api.get_agent_stats("a")["checkpoints"], 1);
}

}  // namespace
}  // namespace vexil
