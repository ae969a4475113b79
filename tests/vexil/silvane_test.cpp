/*
 * Checks how LocalSilvane keeps one file of embedding vectors per agent and how it ranks memories
 * by vector, by keyword and by both together. A fake client returns scripted vectors and failures,
 * so scores can be worked out by hand, and a text's vector is scripted before the call that embeds
 * it. Results are checked in three places: the return value, the captured log, and the vector file
 * read back from disk. The keyword tests also compare scoring from terms read beforehand with
 * scoring each record directly. The last test covers the instance shared by the whole process,
 * which it has to reset when done.
 */
#include "vexil/silvane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "support/fake_embedding_client.h"
#include "support/test_support.h"

namespace vexil {
namespace {

using common::Json;
using platform::Vector;
using test_support::ids_of;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// GoogleTest builds a new fixture for each test, so no vectors, scripted failures or files pass
// from one test to the next.
class SilvaneTest : public ::testing::Test {
 protected:
  // Two values per vector, as the scripted vectors below have.
  std::shared_ptr<test_support::FakeEmbeddingClient> client_ =
      std::make_shared<test_support::FakeEmbeddingClient>(Vector{}, 2);
  // Declared before store_, which is built from the path and the client. Members are destroyed in
  // reverse order, so the store is gone before its directory is removed.
  test_support::TempDir dir_;
  LocalSilvane store_{dir_.path().string(), client_};

  // Takes the id as it appears in the directory name, which can differ from the agent's id:
  // "team.a" is found under "team_a".
  std::filesystem::path vectors_file(const std::string& safe_id) {
    return dir_ / ("agents/" + safe_id + "/vectors.json");
  }
  // Puts vectors in the file without calling the client. Tests can thus store lengths and values
  // that the client wouldn't return, and numbers keep their written form: [1, 0] stays as
  // integers, while an embedded vector is saved as [1.0, 0.0].
  void store_vectors(const std::string& agent, const std::string& json) {
    store_._save_vectors(agent, platform::VectorTable::from_json(common::loads(json)));
  }
};

// "team.a" and "team/a" both become team_a, so the two agents share a file, and the first can read
// what was added for the second. Keys are escaped to ASCII, with the emoji as a surrogate pair,
// and a replaced vector keeps its position.
TEST_F(SilvaneTest, WritesTheVectorFileInItsExactForm) {
  client_->set("first", Vector{0.6, 0.8});
  client_->set("second", Vector{1e-05, 2.0});
  ASSERT_TRUE(store_.add_vector("team.a", "m\u00e9", "first"));
  ASSERT_TRUE(store_.add_vector("team/a", "\U0001F600", "second"));
  ASSERT_TRUE(store_.add_vector("team.a", "m\u00e9", "second"));  // replaced in place
  EXPECT_EQ(common::read_file(vectors_file("team_a")),
            R"({"m\u00e9": [1e-05, 2.0], "\ud83d\ude00": [1e-05, 2.0]})");
  EXPECT_EQ(store_.get_vector("team.a", "\U0001F600"), (Vector{1e-05, 2.0}));
}

// Lookups and deletion for an unknown agent must neither create a directory nor log anything. The
// single message comes from clear_vectors(), which reports even when there was nothing to clear.
TEST_F(SilvaneTest, AgentWithoutFileHasNothingAndCreatesNothing) {
  common::LogCapture capture;
  EXPECT_EQ(store_.get_stats("nobody"),
            Json::parse(R"({"agent_id": "nobody", "vector_count": 0, "dimension": 2,
                            "cache_size": 0})"));
  EXPECT_EQ(store_.get_vector("nobody", "x"), std::nullopt);
  EXPECT_FALSE(store_.delete_vector("nobody", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "agents"));
  store_.clear_vectors("nobody");
  EXPECT_THAT(capture.messages(), ElementsAre("[Silvane] Cleared vectors for nobody"));
}

TEST_F(SilvaneTest, BatchEmbedsEachNewMemoryOnceAndSavesOnce) {
  common::LogCapture capture;
  // Entries without an id, with an empty id or without text are skipped silently. As nothing is
  // added, no file is written and no summary is logged.
  EXPECT_EQ(store_.add_vectors_batch("agent", Json::array()), 0);
  EXPECT_EQ(store_.add_vectors_batch("agent", Json::parse(R"([{"content": "no id"},
      {"id": "", "content": "empty id"}, {"id": "m0", "content": ""}])")),
            0);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(std::filesystem::exists(vectors_file("agent")));

  client_->set("from content", Vector{1, 0});
  client_->set("restated", Vector{0, 1});
  client_->fail_on("broken", "model offline");
  // An empty restatement falls back to the content (m1), while a filled one wins over it (m2). The
  // second m1 is not embedded again, and the failure of m3 doesn't stop the batch, so 2 are added
  // from 4 entries. The client's list also holds "broken", since it records the attempt.
  Json entries = Json::parse(R"([
      {"id": "m1", "lossless_restatement": "", "content": "from content"},
      {"id": "m2", "lossless_restatement": "restated", "content": "ignored"},
      {"id": "m1", "content": "from content"},
      {"id": "m3", "content": "broken"}])");
  EXPECT_EQ(store_.add_vectors_batch("agent", entries), 2);
  EXPECT_EQ(client_->embedded(), (std::vector<std::string>{"from content", "restated", "broken"}));
  EXPECT_THAT(capture.messages(), ElementsAre("[Silvane] Failed to embed m3: model offline",
                                              "[Silvane] Added 2 vectors for agent"));
  EXPECT_EQ(common::read_file(vectors_file("agent")), R"({"m1": [1.0, 0.0], "m2": [0.0, 1.0]})");
  EXPECT_EQ(store_.add_vectors_batch("agent", entries), 0);  // all held already, m3 fails again
}

TEST_F(SilvaneTest, FailedSaveIsNeverReportedAsSuccess) {
  client_->set("text", Vector{1, 0});
  common::LogCapture capture;
  // Every write fails for as long as this object lives. Reading still works, which the last check
  // of the test relies on.
  common::WriteFault fault([](const std::filesystem::path&) { return true; });
  EXPECT_EQ(store_.add_vector("agent", "m1", "text"), std::nullopt);
  EXPECT_THROW(
      store_.add_vectors_batch("agent", Json::parse(R"([{"id": "m1", "content": "text"}])")),
      common::IoError);
  std::vector<std::string> messages = capture.messages();
  // The failed save is logged in both calls. add_vector() then logs a message of its own and
  // returns nothing, while the batch call passes the exception on, hence three messages and not
  // four.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_THAT(messages[0], StartsWith("[Silvane] Failed to save vectors: "));
  EXPECT_THAT(messages[1], StartsWith("[Silvane] Failed to add vector: "));
  EXPECT_THAT(messages[2], StartsWith("[Silvane] Failed to save vectors: "));
  // The vector must not linger in memory after the failed save, or lookups would return something
  // that is lost at the next start.
  EXPECT_EQ(store_.get_vector("agent", "m1"), std::nullopt);
}

TEST_F(SilvaneTest, UnreadableFileIsReportedAndKeptAsideBeforeTheNextWrite) {
  common::create_directories(vectors_file("agent").parent_path());
  // "null" is valid JSON but no table of vectors, so this reaches the check of the content and not
  // just the parser.
  common::write_file_atomic(vectors_file("agent"), "null");
  client_->set("text", Vector{1, 0});
  common::LogCapture capture;
  EXPECT_EQ(store_.get_stats("agent")["vector_count"], 0);
  ASSERT_TRUE(store_.add_vector("agent", "m1", "text"));
  EXPECT_THAT(capture.messages()[0], StartsWith("[Silvane] Failed to load vectors: "));
  EXPECT_THAT(capture.messages().back(), StartsWith("[Silvane] Kept unreadable vectors file as "));
  // The damaged file must survive under a new name with its bytes unchanged. Exactly one copy is
  // expected, although the file was read for the statistics before the write.
  int kept = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(vectors_file("agent").parent_path())) {
    if (entry.path().filename().string().starts_with("vectors.json.corrupt-")) {
      ++kept;
      EXPECT_EQ(common::read_file(entry.path()), "null");
    }
  }
  EXPECT_EQ(kept, 1);
}

class SemanticSearchTest : public SilvaneTest {
 protected:
  void SetUp() override {
    client_->set("query", Vector{1, 0});
    // The query is {1, 0}, so a vector's cosine is its first value divided by its length: 3/5 =
    // 0.6 for "a", 4/5 = 0.8 for "b" and "tie", 0 for "zero" and -1 for "neg".
    store_vectors("agent", R"({"a": [3, 4], "b": [4, 3], "zero": [0, 1], "neg": [-1, 0],
                               "tie": [4, 3], "infinite": [1, Infinity], "other": [1, 0]})");
  }
};

TEST_F(SemanticSearchTest, RanksStoredVectorsByCosineKeepingTiesInInputOrder) {
  // 0 × Infinity makes the similarity of "infinite" NaN, which is no hit.
  Json memories = Json::parse(R"([{"id": "a", "semantic_score": "old", "content": "x"},
      {"id": "neg"}, {"id": "zero"}, {"id": "b"}, {"content": "no id"}, {"id": "tie"},
      {"id": "infinite"}])");
  // The limit of 10 cuts nothing off, so what is missing was dropped for another reason: "neg"
  // lies below the default minimum, which 0.0 still meets, and the record without an id can't be
  // matched to a vector. "other" has a stored vector but isn't among the given memories, so it is
  // no hit either.
  Json hits = store_.semantic_search("agent", "query", memories, 10);
  EXPECT_EQ(ids_of(hits), (std::vector<std::string>{"b", "tie", "a", "zero"}));
  EXPECT_EQ(hits[0]["semantic_score"], 0.8);
  EXPECT_EQ(hits[3]["semantic_score"], 0.0);
  // The new score takes the place of the old value, so the key stays between "id" and "content".
  EXPECT_EQ(hits[2].dump(), R"({"id":"a","semantic_score":0.6,"content":"x"})");
  EXPECT_EQ(memories[0]["semantic_score"], "old");  // the caller's records stay as they were
  EXPECT_EQ(ids_of(store_.semantic_search("agent", "query", memories, 2)),
            (std::vector<std::string>{"b", "tie"}));
  EXPECT_EQ(store_.semantic_search("agent", "query", memories, 0), Json::array());
  EXPECT_EQ(store_.semantic_search("agent", "query", memories, -1), Json::array());
  // The minimum of 0.7 drops "a" with 0.6, so fewer hits come back than the limit of 5 allows.
  EXPECT_EQ(ids_of(store_.semantic_search("agent", "query", memories, 5, 0.7)),
            (std::vector<std::string>{"b", "tie"}));
}

TEST_F(SemanticSearchTest, AutoEmbedsMissingVectorsAndSavesOncePerSearch) {
  client_->set("new text", Vector{0, 2});
  client_->set("restated", Vector{2, 0});
  client_->fail_on("fails", "no model");
  Json memories = Json::parse(R"([{"id": "n1", "content": "new text"},
      {"id": "n2", "lossless_restatement": "restated", "content": "ignored"},
      {"id": "n3", "content": ""}, {"id": "n4", "content": "fails"}, {"id": "other"}])");
  common::LogCapture capture;
  // n1 and n2 are embedded on the way and score 0 and 1. "other" has no text but can use its
  // stored vector; it ties with n2 and follows it in input order. n3 has neither text nor vector
  // and is skipped silently, while n4 costs a log line but not the search.
  Json hits = store_.semantic_search("agent", "query", memories);
  EXPECT_EQ(ids_of(hits), (std::vector<std::string>{"n2", "other", "n1"}));
  EXPECT_THAT(capture.messages(), ElementsAre("[Silvane] Failed to add vector: no model"));
  EXPECT_THAT(common::read_file(vectors_file("agent")),
              ::testing::EndsWith(R"("other": [1, 0], "n1": [0.0, 2.0], "n2": [2.0, 0.0]})"));

  // A second store on the same directory reads the vectors saved there. The text of n5 is scripted
  // and would embed without trouble, so its absence is due to the switch alone.
  LocalSilvane no_auto(dir_.path().string(), client_, /*auto_embed=*/false);
  Json fresh = Json::parse(R"([{"id": "n5", "content": "new text"}, {"id": "a"}])");
  EXPECT_EQ(ids_of(no_auto.semantic_search("agent", "query", fresh)),
            (std::vector<std::string>{"a"}));
  EXPECT_FALSE(no_auto.get_vector("agent", "n5"));
}

TEST_F(SemanticSearchTest, FailedQueryEmbeddingGivesNoHits) {
  Json memories = Json::parse(R"([{"id": "a"}])");
  client_->fail_every_embed("service down");
  common::LogCapture capture;
  // An empty list returns before the query is embedded, so the failing client goes unnoticed. With
  // a memory to compare, the same failure is logged and gives an empty result instead of an
  // exception.
  EXPECT_EQ(store_.semantic_search("agent", "query", Json::array()), Json::array());
  EXPECT_TRUE(capture.messages().empty());  // nothing embedded for no memories
  EXPECT_EQ(store_.semantic_search("agent", "query", memories), Json::array());
  EXPECT_THAT(capture.messages(), ElementsAre("[Silvane] Failed to embed query: service down"));
}

TEST_F(SemanticSearchTest, VectorsOfAnotherLengthAreEmbeddedAgainInPlace) {
  // Left by a client of another dimension: "kept" alone can be compared.
  const std::string stored = R"({"old": [1, 0, 0], "kept": [0, 1], "bare": [1, 0, 0]})";
  store_vectors("mixed", stored);
  client_->set("old text", Vector{1, 0});
  const Json memories = Json::parse(R"([{"id": "old", "content": "old text"}, {"id": "kept"},
      {"id": "bare"}])");  // "bare" has no text to embed
  common::LogCapture capture;

  LocalSilvane no_auto(dir_.path().string(), client_, /*auto_embed=*/false);
  // Without automatic embedding, vectors of the wrong length are left out silently, and the file
  // is not touched.
  EXPECT_EQ(ids_of(no_auto.semantic_search("mixed", "query", memories)),
            (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(capture.messages().empty());

  // "old" is embedded again from its text and now scores 1, ahead of "kept" with 0. "bare" keeps
  // its three values in the file, because dropping them would lose data that nothing here can
  // replace.
  EXPECT_EQ(ids_of(store_.semantic_search("mixed", "query", memories)),
            (std::vector<std::string>{"old", "kept"}));
  EXPECT_THAT(capture.messages(),
              ElementsAre("[Silvane] Re-embedded old: stored vector has 3 values, client "
                          "dimension 2"));
  EXPECT_EQ(common::read_file(vectors_file("mixed")),
            R"({"old": [1.0, 0.0], "kept": [0, 1], "bare": [1, 0, 0]})");

  client_->set("bare text", Vector{0, 3});
  // "kept" already has the right length, so its text is not embedded. "bare" is replaced by the
  // first of its two entries, and the second finds a usable vector, so the count is 1.
  EXPECT_EQ(store_.add_vectors_batch("mixed", Json::parse(R"([{"id": "kept", "content": "k"},
      {"id": "bare", "content": "bare text"}, {"id": "bare", "content": "bare text"}])")),
            1);
  EXPECT_EQ(capture.messages().size(), 3u);
  EXPECT_EQ(capture.messages()[1],
            "[Silvane] Re-embedded bare: stored vector has 3 values, client dimension 2");
  EXPECT_EQ(common::read_file(vectors_file("mixed")),
            R"({"old": [1.0, 0.0], "kept": [0, 1], "bare": [0.0, 3.0]})");

  // A query embedding of another length still ends the search.
  client_->set("long query", Vector{1, 0, 0});
  // A query vector of the wrong length throws, unlike a failed embedding, which only gives no
  // hits.
  EXPECT_THROW(store_.semantic_search("mixed", "long query", memories), common::ValueError);
}

// The expected scores fit one formula. Each query word of length n found in the text adds 0.3 +
// 0.05n, a matching keyword 0.6, a matching person 0.5, and the whole query standing in the text
// 2.0 if it has several words. The sum is multiplied by 0.5 plus the share of words found, then by
// 1 plus the importance, which is 0.5 when absent. "garden planning" gives (0.6 + 0.7 + 2.0 + 0.6)
// × 1.5 × 1.5 = 8.775.
TEST_F(SilvaneTest, KeywordScoresFollowTheirFormula) {
  struct Case {
    const char* query;
    const char* memory;
    std::optional<double> score;  // nothing: no hit
  };
  // A hit needs a word in the text: "tea" as keyword, topic and person of a "coffee" record gives
  // nothing. Two-letter words are dropped, so "is it ok" finds nothing even in its own text. Words
  // match inside others ("cat" in "concatenate"), an empty keyword matches any word, and a
  // repeated query word counts twice. With four of five words found, 1.95 × (0.5 + 0.8) = 2.535.
  const Case cases[] = {
      {"garden planning",
       R"({"content": "I enjoy garden planning", "keywords": ["garden"], "topic": "hobby",
           "importance": 0.5})",
       8.775},
      {"tea", R"({"content": "Green tea every morning"})", 1.013},
      {"tea", R"({"content": "Green tea every morning", "importance": 0.0})", 0.675},
      {"tea", R"({"content": "coffee", "keywords": ["tea"], "topic": "tea", "persons": ["tea"]})",
       std::nullopt},
      {"cat", R"({"content": "concatenate", "importance": 0})", 0.675},
      {"tea", R"({"content": "tea", "keywords": [""], "importance": 0})", 1.575},
      {"tea tea", R"({"lossless_restatement": "TEA tea", "content": "x", "importance": 0})", 4.35},
      {"what does the user like", R"({"content": "what the user does", "importance": 0})", 2.535},
      {"is it ok", R"({"content": "is it ok"})", std::nullopt},
      {"bob", R"({"content": "bob", "persons": ["Bobby"], "importance": 0})", 1.425},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.memory);
    const Json memories = Json::array({Json::parse(c.memory)});
    Json hits = store_.keyword_search(c.query, memories);
    // Terms read beforehand score the same.
    const MemoryListTerms terms(memories, keyword_terms);
    EXPECT_EQ(store_.keyword_search(c.query, memories, 5, &terms), hits);
    if (!c.score) {
      EXPECT_EQ(hits, Json::array());
      continue;
    }
    ASSERT_EQ(hits.size(), 1u);
    // Hits carry the score rounded to three places, so 0.45 × 1.5 × 1.5 = 1.0125 is expected as
    // 1.013.
    EXPECT_EQ(hits[0]["keyword_score"].get<double>(), *c.score);
  }
}

TEST(KeywordQuery, ScoresOfAListMatchEachRecordScoredAlone) {
  Json memories = Json::parse(R"([
      {"content": "Blue sky over the project", "keywords": ["sky", ""], "topic": "weather"},
      {"content": "skyline\tproject\ndeadline review", "keywords": ["deadlines"],
       "persons": ["Skyler"], "importance": 0.9},
      {"content": "the project deadline review", "topic": "work", "importance": 0},
      {"content": "café au lait, Café!", "keywords": ["boisson"], "persons": ["Zoé"]},
      {"content": "projects  deadline", "keywords": ["project", "project"]},
      {"content": "no keywords", "keywords": "wrong kind"},
      {"lossless_restatement": "ÉTÉ à Paris", "content": "ignored", "topic": "été"},
      {"content": ""}])");
  MemoryListTerms terms(memories, keyword_terms);
  // The record is added to the terms and to the list alike, since both are matched by position.
  // This also checks that a record appended later scores like those present from the start.
  terms.push_back(Json::parse(R"({"content": "appended project deadline", "topic": "sky"})"));
  memories.push_back(Json::parse(R"({"content": "appended project deadline", "topic": "sky"})"));
  const std::vector<std::vector<std::string>> queries = {{"sky"},
                                                         {"project", "deadline"},
                                                         {"deadline", "review"},
                                                         {"ject"},
                                                         {"café"},
                                                         {"é"},
                                                         {"zoé", "lait,"},
                                                         {"été", "paris"},
                                                         {"deadline"},
                                                         {"project deadline"},
                                                         {"t\tp"},
                                                         {"s"},
                                                         {"deadlines", "x"},
                                                         {"absent"},
                                                         {"projects", "deadline"}};
  for (const std::vector<std::string>& words : queries) {
    SCOPED_TRACE(common::join(words, "|"));
    // The words go in directly, without the length filter of keyword_search(), so single letters
    // such as "s" and "é" are scored here too.
    const KeywordQuery query(words);
    const KeywordQuery::ListScores scores = query.score_list(terms);
    for (std::size_t i = 0; i < memories.size(); ++i) {
      SCOPED_TRACE(i);
      if (i == 5) {  // its keywords are not a list: the record's error, as reading it gives
        EXPECT_THROW(scores[i], common::TypeError);
        continue;
      }
      // Scoring a list and scoring one record must agree exactly, in the score and in the number
      // or set of matches, because callers may use either. The records mix tabs, line breaks,
      // double spaces, accents and an empty text to bring out differences.
      const KeywordScore alone = query.score(keyword_terms(memories[i]));
      EXPECT_EQ(scores[i].score, alone.score);
      EXPECT_EQ(scores[i].matched, alone.matched);
    }
  }
  // A few scores worked by hand: "sky" in the text (0.45), a keyword (0.6), and in a
  // person and a topic; the phrase bonus only where the words stand joined.
  const KeywordQuery sky({"sky"});
  EXPECT_DOUBLE_EQ(sky.score_list(terms)[0].score, (0.45 + 0.6) * 1.5 * 1.5);
  EXPECT_DOUBLE_EQ(sky.score_list(terms)[1].score, (0.45 + 0.5) * 1.5 * 1.9);
  // Record 2 has the words side by side and earns the bonus of 2.0; 0.65 and 0.7 are for lengths 7
  // and 8. In record 1 a line break stands between them, so there is no bonus, but "deadline" lies
  // inside the keyword "deadlines" and adds 0.6. The factor 1.9 is its importance of 0.9 plus 1.
  const KeywordQuery phrase({"project", "deadline"});
  EXPECT_DOUBLE_EQ(phrase.score_list(terms)[2].score, (2.0 + 0.65 + 0.7) * 1.5);
  EXPECT_DOUBLE_EQ(phrase.score_list(terms)[1].score, (0.65 + 0.7 + 0.6) * 1.5 * 1.9);
}

TEST_F(SilvaneTest, KeywordHitsAreRankedStablyAndCut) {
  Json memories = Json::parse(R"([{"id": "1", "content": "tea"}, {"id": "2", "content": "tea",
      "importance": 1.0}, {"id": "3", "content": "tea"}, {"id": "4", "content": "none"}])");
  // Importance 1.0 lifts record 2 to 0.45 × 1.5 × 2 = 1.35. Records 1 and 3 tie at 1.013 and keep
  // their input order, and the limit is applied after ranking.
  EXPECT_EQ(ids_of(store_.keyword_search("tea", memories)),
            (std::vector<std::string>{"2", "1", "3"}));
  EXPECT_EQ(ids_of(store_.keyword_search("tea", memories, 2)),
            (std::vector<std::string>{"2", "1"}));
}

TEST_F(SilvaneTest, HybridSearchScalesMergesAndRanks) {
  client_->set("tea", Vector{1, 0});
  store_vectors("agent", R"({"A": [0.8, 0.6], "B": [0.4, 0.9165151389911680], "C": [-1, 0]})");
  Json memories = Json::parse(R"([{"id": "A", "content": "black coffee"},
      {"id": "B", "content": "green tea"}, {"id": "C", "content": "tea time", "keywords": ["tea"]},
      {"content": "tea without id", "keywords": ["tea"]}])");
  // Each side is divided by its best score before weighting with 0.6 and 0.4. The cosines 0.8 and
  // 0.4 become 1.0 and 0.5; the keyword scores of B and C become 0.429 and 1.0. B gets 0.6 × 0.5 +
  // 0.4 × 0.429 = 0.471. A record found by one side only has 0.0 for the other, and the record
  // without an id is left out although its text matches.
  Json hits = store_.hybrid_search("agent", "tea", memories);
  EXPECT_EQ(hits.dump(),
            R"([{"id":"A","content":"black coffee","semantic_score":1.0,"hybrid_score":0.6,)"
            R"("keyword_score":0.0},)"
            R"({"id":"B","content":"green tea","semantic_score":0.5,"hybrid_score":0.471,)"
            R"("keyword_score":0.429},)"
            R"({"id":"C","content":"tea time","keywords":["tea"],"keyword_score":1.0,)"
            R"("hybrid_score":0.4,"semantic_score":0.0}])");
  EXPECT_EQ(ids_of(store_.hybrid_search("agent", "tea", memories, 1)),
            (std::vector<std::string>{"A"}));
  // The last argument is the minimum for the combined score: C with 0.4 falls below 0.45, and B
  // with 0.471 stays.
  EXPECT_EQ(ids_of(store_.hybrid_search("agent", "tea", memories, 5, 0.6, 0.4, 0.45)),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(store_.hybrid_search("agent", "tea", Json::array()), Json::array());

  // A failed query embedding leaves the keyword candidates, weighted alone.
  client_->fail_every_embed("down");
  common::LogCapture capture;
  // C now leads B, since only their keyword scores of 1.0 and 0.429 count. A does not contain
  // "tea" and drops out altogether.
  EXPECT_EQ(ids_of(store_.hybrid_search("agent", "tea", memories)),
            (std::vector<std::string>{"C", "B"}));
}

TEST_F(SilvaneTest, HybridSearchAsksEachSearchForAtMostThreeTimesTopK) {
  Json memories = Json::array();
  for (int i = 0; i < 20; ++i) {
    std::string text = "tea " + std::to_string(i);
    memories.push_back({{"id", "m" + std::to_string(i)}, {"content", text}});
    client_->set(text, Vector{1.0, static_cast<double>(i)});
  }
  client_->set("tea", Vector{1, 0});
  EXPECT_EQ(store_.hybrid_search("agent", "tea", memories, 2).size(), 2u);
  // Three times this limit doesn't fit in 64 bits, so the widening has to be bounded. An overflow
  // to a negative number would give an empty result instead of all 20 records.
  EXPECT_EQ(
      store_.hybrid_search("agent", "tea", memories, std::numeric_limits<int64_t>::max()).size(),
      20u);
}

TEST_F(SilvaneTest, RefusesArgumentsAndRecordsOfTheWrongKind) {
  for (const char* memories : {"null", "{}", R"("text")", "[1]", R"([["id"]])"}) {
    SCOPED_TRACE(memories);
    Json value = Json::parse(memories);
    EXPECT_THROW(store_.keyword_search("tea", value), common::TypeError);
    EXPECT_THROW(store_.hybrid_search("agent", "tea", value), common::TypeError);
    EXPECT_THROW(store_.add_vectors_batch("agent", value), common::TypeError);
  }
  EXPECT_THROW(store_.semantic_search("agent", "q", Json::parse("{}")), common::TypeError);
  // A field of the wrong kind is an error and is not treated as absent. That holds for null too:
  // leaving out the topic is fine, as other tests do, but a null topic throws.
  for (const char* memory :
       {R"({"content": "tea", "keywords": "tea"})", R"({"content": "tea", "keywords": [1]})",
        R"({"content": "tea", "topic": null})", R"({"content": "tea", "importance": "high"})",
        R"({"content": null})", R"({"content": "tea", "persons": [null]})"}) {
    SCOPED_TRACE(memory);
    const Json memories = Json::array({Json::parse(memory)});
    EXPECT_THROW(store_.keyword_search("tea", memories), common::TypeError);
    // Terms read beforehand keep the record's error for the search that reaches it.
    const MemoryListTerms terms(memories, keyword_terms);
    EXPECT_THROW(store_.keyword_search("tea", memories, 5, &terms), common::TypeError);
    // Both words are too short to search for, so the result is empty before the bad record is
    // looked at.
    EXPECT_EQ(store_.keyword_search("is it", memories, 5, &terms), Json::array());
  }
  // Terms belong to one particular list. Here they were read from an empty list but are used with
  // one record, and the mismatch is refused, since scores would be matched to the wrong records.
  const MemoryListTerms none(Json::array(), keyword_terms);
  EXPECT_THROW(store_.keyword_search("tea", Json::parse(R"([{"content": "tea"}])"), 5, &none),
               common::ValueError);
}

// The path counts only in the call that creates the shared instance. The second call returns the
// same object, ignores its own path and doesn't even create that directory.
TEST(SharedSilvane, FirstCallFixesTheRootUntilReset) {
  test_support::TempDir dir;
  reset_silvane();  // before any instance: no effect
  std::shared_ptr<LocalSilvane> first = get_silvane((dir / "a").string());
  EXPECT_EQ(get_silvane((dir / "b").string()), first);
  EXPECT_EQ(first->root_path(), dir / "a");
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
  EXPECT_TRUE(first->auto_embed());

  reset_silvane();
  std::shared_ptr<LocalSilvane> second = get_silvane((dir / "b").string());
  EXPECT_NE(second, first);
  EXPECT_EQ(second->root_path(), dir / "b");
  // Resetting only gives up the shared reference. Whoever still holds the earlier instance can go
  // on using it, and it keeps writing under its own root.
  EXPECT_TRUE(first->add_vector("agent", "m", "still works"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a/agents/agent/vectors.json"));
  // Without this, later tests in the same process would get an instance whose root is removed
  // together with `dir`.
  reset_silvane();
}

}  // namespace
}  // namespace vexil
