// The store's keyword search, and its vector and hybrid searches with their fall-backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/log.h"
#include "support/test_support.h"
#include "vexil/kessim.h"
#include "vexil/silvane.h"
#include "vexil/varrick.h"

namespace vexil {
namespace {

using common::Json;
using test_support::ids_of;

struct Hit {
  std::string id;
  double score;
  int matched;
  int total;
  bool operator==(const Hit&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Hit.
// Without it a failed comparison would print the raw bytes of the struct instead of something like
// "B 1.5 1/1".
void PrintTo(const Hit& hit, std::ostream* out) {
  *out << hit.id << " " << hit.score << " " << hit.matched << "/" << hit.total;
}

// Keeps the order of the results, so comparing the returned vector checks the ranking as well as
// the scores.
std::vector<Hit> keyword_hits(const Json& results) {
  std::vector<Hit> hits;
  for (const Json& r : results) {
    hits.push_back({r["id"].get<std::string>(), r["score"].get<double>(),
                    r["matched_words"].get<int>(), r["total_query_words"].get<int>()});
  }
  return hits;
}

// The vector store and the retriever have process-wide shared instances, which outlive a single
// store object. They are dropped before each test so that none comes from an earlier one, and
// again afterwards so that none keeps pointing into the temporary directory, which is removed with
// the fixture.
class KessimSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_silvane();
    reset_retriever();
  }
  void TearDown() override {
    reset_silvane();
    reset_retriever();
  }

  std::string root() const { return (dir / "store").string(); }

  test_support::TempDir dir;
  // No test here advances the clock, so memories added within one test all see the same time and
  // nothing may depend on one being newer.
  common::FixedClock clock{common::DateTime(2026, 3, 4, 10, 0, 0)};
};

TEST_F(KessimSearchTest, KeywordScores) {
  LocalKessim store(root(), false);
  // The records are saved directly instead of through add_memory, so that fields can be absent,
  // empty or out of range. C has its words in the restatement and not in the content, B has an
  // empty restatement and is found by its content, D holds "blue" only in its keywords and topic,
  // and F has no importance at all. D and E are expected in no result: a keyword or topic alone
  // makes no hit, and neither does E's matching content with an importance of -1.
  store._save_agent_data(
      "a", "memories",
      Json::array({
          {{"id", "A"},
           {"content", "User's favorite color is blue"},
           {"importance", 0.5},
           {"memory_type", "episodic"}},
          {{"id", "B"},
           {"content", "Alice likes blue blue skies"},
           {"lossless_restatement", ""},
           {"keywords", {"Sky"}},
           {"topic", "Weather"},
           {"persons", {"Alice Smith"}},
           {"importance", 1.0},
           {"memory_type", "semantic"}},
          {{"id", "C"},
           {"content", "ignored"},
           {"lossless_restatement", "The ART of starting"},
           {"importance", 0},
           {"memory_type", "episodic"}},
          {{"id", "D"}, {"content", "nothing matches"}, {"keywords", {"blue"}}, {"topic", "blue"}},
          {{"id", "E"}, {"content", "blue"}, {"importance", -1}},
          {{"id", "F"}, {"content", "User's favorite colour is BLUE"}},
      }));
  // An empty type means no filter. The matched count and the total in each expected hit are counts
  // of query words, and a repeated word counts again: "blue blue" gives 2 of 2.
  struct Case {
    std::string query;
    std::int64_t top_k;
    std::optional<std::string_view> type;
    std::vector<Hit> expected;
  };
  // Expected values from a plain reference of the scoring rules.
  const std::vector<Case> cases = {
      {"blue", 5, {}, {{"B", 1.5, 1, 1}, {"A", 1.125, 1, 1}, {"F", 1.125, 1, 1}}},
      {"Blue?", 5, {}, {}},
      {"blue blue", 5, {}, {{"B", 9.0, 2, 2}, {"A", 2.25, 2, 2}, {"F", 2.25, 2, 2}}},
      {"the user likes",
       5,
       {},
       {{"B", 1.583, 1, 3}, {"A", 0.625, 1, 3}, {"F", 0.625, 1, 3}, {"C", 0.375, 1, 3}}},
      {"is it ok", 5, {}, {}},
      {"alice sky", 5, {}, {{"B", 3.3, 1, 2}}},
      {"art", 5, {}, {{"C", 0.675, 1, 1}}},
      {"blue", 5, "semantic", {{"B", 1.5, 1, 1}}},
      {"blue", 5, "Semantic", {}},
      {"blue", 1, {}, {{"B", 1.5, 1, 1}}},
      {"blue", 0, {}, {}},
      {"blue", -2, {}, {}},
      {"favorite color blue", 5, {}, {{"A", 3.938, 3, 3}, {"F", 2.1, 2, 3}, {"B", 0.833, 1, 3}}},
      {"  BLUE   skies  ", 5, {}, {{"B", 9.15, 2, 2}, {"A", 0.75, 1, 2}, {"F", 0.75, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + std::to_string(c.top_k));
    EXPECT_EQ(keyword_hits(store.search_memory("a", c.query, c.top_k, c.type)), c.expected);
  }
}

TEST_F(KessimSearchTest, KeywordHitIsACopyOfTheRecordWithScoresAppended) {
  LocalKessim store(root(), false);
  const std::string id = store.add_memory("a", "User's favorite color is blue");
  const Json hits = store.search_memory("a", "blue");
  ASSERT_EQ(hits.size(), 1u);
  // The expectation starts from the stored record itself, so a field that the search dropped or
  // changed would show up. The score is 1.125, as for record F above, because add_memory was given
  // no importance here either.
  Json expected = *store.get_memory_by_id("a", id);
  expected["score"] = 1.125;
  expected["matched_words"] = 1;
  expected["total_query_words"] = 1;
  // Text is compared and not values, since JSON numbers such as 1 and 1.0 are equal as values but
  // are written differently.
  EXPECT_EQ(hits[0].dump(), expected.dump());
}

TEST_F(KessimSearchTest, RecordsOfTheWrongKindFailTheSearch) {
  LocalKessim store(root(), false);
  // Each bad record is saved as the only one, so the error must come from that record. They cover
  // a content that is a number, keywords that are not a list, a person that is not text, an
  // importance that is text, and a record that is not an object.
  for (const Json& bad : {Json{{"content", 5}}, Json{{"keywords", "blue"}}, Json{{"persons", {1}}},
                          Json{{"importance", "high"}}, Json("text")}) {
    SCOPED_TRACE(bad.dump());
    store._save_agent_data("a", "memories", Json::array({bad}));
    EXPECT_THROW(store.search_memory("a", "blue"), common::TypeError);
  }
  // Null counts as not given.
  store._save_agent_data("a", "memories",
                         Json::array({{{"lossless_restatement", nullptr},
                                       {"content", "blue"},
                                       {"topic", nullptr},
                                       {"importance", nullptr}}}));
  // The null restatement gives way to the content, and the null importance scores like a missing
  // one. The record has no id either, which the keyword search does not need.
  EXPECT_EQ(store.search_memory("a", "blue")[0]["score"], 1.125);
}

TEST_F(KessimSearchTest, VectorsOffFallsBackToTheKeywordSearch) {
  LocalKessim store(root(), false);
  store.add_memory("a", "I love python programming");
  store.add_memory("a", "The weather is sunny");
  // Capturing starts after the adds, so only messages from the searches are seen.
  common::LogCapture capture;
  // The last two arguments have no effect here: the result is that of the plain keyword search.
  // Unlike the semantic search, this fall-back logs nothing, which has to be checked before the
  // semantic calls below add their messages.
  EXPECT_EQ(store.hybrid_search_memory("a", "python", 5, std::nullopt, 1.0, 0.0),
            store.search_memory("a", "python"));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(store.semantic_search_memory("a", "python"), store.search_memory("a", "python"));
  // Agent "b" has no memories, yet the message is logged for it too, once per semantic call. Hence
  // the two equal entries expected next.
  store.semantic_search_memory("b", "python");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>(2, "[Kessim] Vectors not enabled, using keyword search"));
  EXPECT_EQ(store.ensure_memory_vectors("a"), 0);
  // With vectors off the statistics come back as an object holding an error, not as an exception.
  EXPECT_EQ(store.get_vector_stats("a"), Json({{"error", "Vectors not enabled"}}));
}

TEST_F(KessimSearchTest, HybridAndSemanticSearchGoThroughTheSharedInstances) {
  LocalKessim store(root(), true);
  common::LogCapture capture;
  // This call has to come before the first add, because it checks that an agent without memories
  // gets an empty list before anything shared is created.
  EXPECT_EQ(store.hybrid_search_memory("a", "python"), Json::array());
  EXPECT_TRUE(capture.messages().empty());  // nothing to search: no retriever is made

  const std::string python = store.add_memory("a", "I love python programming");
  store.add_memory("a", "The weather is sunny today", {.memory_type = "semantic"});
  const Json hits = store.hybrid_search_memory("a", "python programming");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["id"], python);
  // These fields come with a real hybrid result. A fall-back to the keyword search would return
  // "score" instead.
  for (const char* key : {"hybrid_score", "semantic_score", "keyword_score"}) {
    EXPECT_TRUE(hits[0].contains(key)) << key;
  }
  EXPECT_EQ(ids_of(store.semantic_search_memory("a", "python programming", 1)),
            std::vector<std::string>{python});
  // Neither memory is procedural, so the filter leaves nothing to rank. The result has to be an
  // empty list rather than the nearest vectors of another type.
  EXPECT_EQ(store.hybrid_search_memory("a", "python", 5, "procedural"), Json::array());
  EXPECT_EQ(store.semantic_search_memory("a", "python", 5, "procedural"), Json::array());
  EXPECT_EQ(store.hybrid_search_memory("a", "python", -1), Json::array());
  // Several searches have run by now, but each instance announces itself only once, when it is
  // made. A second copy of either line would mean that an instance was built again, and a "failed"
  // line that a search had fallen back.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"[Kessim] Vector store initialized (singleton)",
                                      "[Kessim] Hybrid retriever initialized (singleton)"}));
  // Compares the instances themselves, not their contents.
  EXPECT_EQ(store.varrick(), get_retriever());
  EXPECT_EQ(store.varrick()->config(), RetrievalConfig{});
}

// The first store is both built and used before the second, so the shared instances belong to it.
// The second must then work over its own root and not write to or read from the vectors of the
// first, even though both use the agent name "a".
TEST_F(KessimSearchTest, StoresOverTwoRootsKeepAndSearchTheirOwnVectors) {
  LocalKessim first((dir / "first").string(), true);
  LocalKessim second((dir / "second").string(), true);
  const std::string tea = first.add_memory("a", "Green tea every morning");
  const std::string coffee = second.add_memory("a", "Black coffee at noon");
  EXPECT_EQ(first.silvane()->root_path(), first.root_path());
  EXPECT_EQ(second.silvane()->root_path(), second.root_path());
  EXPECT_TRUE(std::filesystem::exists(second._get_agent_path("a") / "vectors.json"));
  // The result must be exactly the coffee memory. The tea memory, which has the same agent name
  // under the other root, would appear here if the vectors were mixed up.
  EXPECT_EQ(ids_of(second.semantic_search_memory("a", "coffee", 5)), std::vector{coffee});
  // This is the first hybrid search of the test, and it is made by the second store. Even so, the
  // shared retriever checked at the end is that of the first store.
  EXPECT_EQ(ids_of(second.hybrid_search_memory("a", "coffee", 5)), std::vector{coffee});
  EXPECT_EQ(ids_of(first.hybrid_search_memory("a", "tea", 5)), std::vector{tea});
  // The first store's are the process's shared ones.
  EXPECT_EQ(first.silvane(), get_silvane());
  EXPECT_EQ(first.varrick(), get_retriever());
}

TEST_F(KessimSearchTest, FailingVectorSearchesFallBackToTheKeywordSearch) {
  LocalKessim store(root(), true);
  store.add_memory("a", "I love python programming");
  // A memory whose id is not text names no vector, which fails both vector searches; the
  // keyword search does not read ids.
  Json memories = store._load_agent_data("a", "memories");
  memories.push_back({{"id", 7}, {"content", "python too"}});
  store._save_agent_data("a", "memories", memories);
  common::LogCapture capture;
  // Both records contain "python", so the fall-back must return both, including the one whose id
  // is a number.
  EXPECT_EQ(store.hybrid_search_memory("a", "python"), store.search_memory("a", "python"));
  EXPECT_EQ(store.semantic_search_memory("a", "python"), store.search_memory("a", "python"));
  std::vector<std::string> messages = capture.messages();
  // The keyword searches log nothing, and the vector store was already made by add_memory before
  // capturing began. That leaves the retriever's creation and one failure for each kind of vector
  // search, in the order of the calls.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "[Kessim] Hybrid retriever initialized (singleton)");
  EXPECT_TRUE(messages[1].starts_with("[Kessim] Hybrid search failed, falling back to keyword: "));
  EXPECT_TRUE(messages[2].starts_with("[Kessim] Semantic search failed: "));
}

TEST_F(KessimSearchTest, AVectorLeftByAnotherClientIsEmbeddedAgain) {
  LocalKessim store(root(), true);
  const std::string first = store.add_memory("a", "I love python programming");
  const std::string second = store.add_memory("a", "Python is a snake too");
  const std::string vectors = (store._get_agent_path("a") / "vectors.json").string();
  // The file is replaced behind the store's back with vectors of 2 and 3 values, while the client
  // makes 384. Vectors of different lengths cannot be compared, so both must be replaced, and
  // ensure_memory_vectors counts them among the vectors it added.
  common::write_file_atomic(vectors,
                            "{\"" + first + "\": [1.0, 0.0], \"" + second + "\": [0.5, 0.5, 0.5]}");
  common::LogCapture capture;
  EXPECT_EQ(store.ensure_memory_vectors("a"), 2);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"[Silvane] Re-embedded " + first +
                                          ": stored vector has 2 values, client "
                                          "dimension 384",
                                      "[Silvane] Re-embedded " + second +
                                          ": stored vector has 3 values, client "
                                          "dimension 384",
                                      "[Silvane] Added 2 vectors for a"}));
  EXPECT_EQ(store.silvane()->get_vector("a", first)->size(), 384u);

  // The searches then answer from the vectors, not from the keyword search.
  common::write_file_atomic(vectors, "{\"" + first + "\": [1.0, 0.0]}");
  const Json semantic = store.semantic_search_memory("a", "python programming");
  ASSERT_FALSE(semantic.empty());
  EXPECT_TRUE(semantic[0].contains("semantic_score"));
  // The bad file is put back so that the hybrid search meets it as well, and not whatever the
  // semantic search left.
  common::write_file_atomic(vectors, "{\"" + first + "\": [1.0, 0.0]}");
  const Json hybrid = store.hybrid_search_memory("a", "python programming");
  ASSERT_FALSE(hybrid.empty());
  EXPECT_TRUE(hybrid[0].contains("hybrid_score"));
  // Having the right fields is not quite enough, so the log is checked too: a fall-back would have
  // left a "[Kessim]" line containing "failed".
  for (const std::string& message : capture.messages()) {
    EXPECT_FALSE(message.starts_with("[Kessim]") && message.find("failed") != std::string::npos)
        << message;
  }
}

// What the searches keep with the cached memories file follows every change: an append
// adds to it, other writes, and a rewrite by anyone else, make it again.
TEST_F(KessimSearchTest, SearchesFollowEveryChangeOfTheMemories) {
  LocalKessim store(root(), true);
  // The ids of the memories each search finds by their words.
  auto found = [&](const char* query) {
    std::vector<std::string> keyword = ids_of(store.search_memory("a", query));
    std::vector<std::string> hybrid;
    for (const Json& hit : store.hybrid_search_memory("a", query)) {
      // A hybrid search can also return memories that are close only by vector. Those with no
      // keyword score are left out, or the lists could not be compared.
      if (hit["keyword_score"].get<double>() > 0) hybrid.push_back(hit["id"]);
    }
    std::sort(keyword.begin(), keyword.end());
    std::sort(hybrid.begin(), hybrid.end());
    EXPECT_EQ(hybrid, keyword) << query;
    return keyword;
  };
  using Ids = std::vector<std::string>;
  const std::string morning = store.add_memory("a", "Green tea every morning");
  // This search comes before the second add on purpose: whatever is kept for searching exists by
  // then, so the next add has to extend it.
  EXPECT_EQ(found("tea"), Ids{morning});
  const std::string noon = store.add_memory("a", "More TEA at noon");
  // The ids are not known in advance, so the expected pair is put in order with min and max to
  // agree with the sorted result.
  EXPECT_EQ(found("tea"), (Ids{std::min(morning, noon), std::max(morning, noon)}));

  // The content still says "tea", but the restatement takes its place in the search. The memory
  // must therefore vanish from "tea" and appear under "coffee".
  store.update_memory("a", morning, {{"lossless_restatement", "Coffee every morning"}});
  EXPECT_EQ(found("tea"), Ids{noon});
  EXPECT_EQ(found("coffee"), Ids{morning});
  store.delete_memory("a", noon);
  EXPECT_EQ(found("tea"), Ids{});

  // With the noon memory deleted, the remaining record is at index 0. The file is rewritten
  // without the store's own save, as another process would do it, so the store has to notice the
  // change by itself.
  Json rewritten = store._load_agent_data("a", "memories");
  rewritten[0]["lossless_restatement"] = "Tea after all";
  common::write_file_atomic(store._get_agent_path("a") / "memories.json",
                            common::dumps_indented(rewritten));
  EXPECT_EQ(found("tea"), Ids{morning});
}

TEST_F(KessimSearchTest, AFailedSaveLeavesTheObjectSearchingWhatTheFilesHold) {
  LocalKessim store(root(), true);
  const std::string kept = store.add_memory("a", "Green tea every morning");
  store.search_memory("a", "tea");  // the derived terms are made before the failures
  for (const char* failing : {"memories.json", "vectors.json"}) {
    {
      // The inner block keeps the fault to these two calls, so that the comparison below runs
      // without it.
      common::WriteFault fail(
          [&](const std::filesystem::path& path) { return path.filename() == failing; });
      try {
        // If this add throws, the update is skipped. Either outcome is accepted, because the test
        // asks only whether the object still agrees with the files afterwards.
        store.add_memory("a", "More tea at noon");
        store.update_memory("a", kept, {{"lossless_restatement", "Tea at night"}});
      } catch (const common::IoError&) {
      }
    }
    // A new store has nothing in memory and must read the files, so it shows what they really
    // hold. If the old object had kept a change that was never saved, or lost one that was, the
    // ids would differ.
    LocalKessim fresh(root(), true);
    EXPECT_EQ(ids_of(store.search_memory("a", "tea")), ids_of(fresh.search_memory("a", "tea")))
        << failing;
    EXPECT_EQ(ids_of(store.semantic_search_memory("a", "tea")),
              ids_of(fresh.semantic_search_memory("a", "tea")))
        << failing;
  }
}

TEST_F(KessimSearchTest, EnsureMemoryVectorsEmbedsWhatIsMissing) {
  {
    // A store with vectors off adds the memories, so they exist without any vectors when the
    // second store opens the same root.
    LocalKessim without(root(), false);
    without.add_memory("a", "first");
    without.add_memory("a", "second");
  }
  LocalKessim store(root(), true);
  EXPECT_EQ(store.ensure_memory_vectors("a"), 2);
  // The second call finds every vector present and adds none, so repeating it costs no new
  // embeddings.
  EXPECT_EQ(store.ensure_memory_vectors("a"), 0);
  const Json stats = store.get_vector_stats("a");
  EXPECT_EQ(stats["agent_id"], "a");
  EXPECT_EQ(stats["vector_count"], 2);
  EXPECT_EQ(stats["dimension"], 384);
}

}  // namespace
}  // namespace vexil
