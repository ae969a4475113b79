/*
 * Checks a memory retriever first through its inner steps, one at a time, and then through whole
 * searches. A query is analysed into keywords, persons, a time window and a complexity, and the
 * later steps read that map, so tests either build it by hand or take it from _analyze_query.
 * Where the fake client is used, vectors exist for the texts a test scripts, and other queries are
 * found by their keywords. The fixture with stored memories runs the default embedder instead. A
 * FixedClock has to stay in scope while time words are read, and the shared instance must be reset
 * after use.
 */
#include "vexil/varrick.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/errors.h"
#include "common/log.h"
#include "support/fake_embedding_client.h"
#include "support/test_support.h"

namespace vexil {
namespace {

using common::Json;
using platform::Vector;
using test_support::ids_of;

// Builds a search hit by hand. The keys of `extra` are merged last, so an "id" or "hybrid_score"
// given there would replace the arguments.
Json hit(const std::string& id, double score, Json extra = Json::object()) {
  Json h = {{"id", id}, {"hybrid_score", score}};
  h.update(extra);
  return h;
}

// Members are built in the order written: the store needs the client and the directory, and the
// retriever needs the store. Destruction runs backwards, so the directory outlives the objects
// that write into it.
class VarrickTest : public ::testing::Test {
 protected:
  // Two values per vector, as the scripted vectors below have.
  std::shared_ptr<test_support::FakeEmbeddingClient> client_ =
      std::make_shared<test_support::FakeEmbeddingClient>(platform::Vector{}, 2);
  test_support::TempDir dir_;
  std::shared_ptr<LocalSilvane> store_ =
      std::make_shared<LocalSilvane>(dir_.path().string(), client_);
  Varrick retriever_{store_};
  common::LogCapture quiet_;  // the fake client's failed query embeddings
};

TEST_F(VarrickTest, AnalysesQueries) {
  // A blank query still gets the full map, so later steps find their keys. Comparing the dumped
  // text fixes the order of the keys as well as their values.
  Json empty = retriever_._analyze_query("   ");
  EXPECT_EQ(empty.dump(), R"({"keywords":[],"persons":[],"time_filter":null,"entities":[],)"
                          R"("complexity":0.0,"original_query":"   "})");

  // Words keep their punctuation: "Paris?" is a person with its question mark, and the keyword
  // made from it is "paris?" in lower case.
  Json paris = retriever_._analyze_query("What did Alice say about Paris?");
  EXPECT_EQ(paris["keywords"], Json::parse(R"(["alice", "say", "paris?"])"));
  EXPECT_EQ(paris["persons"], Json::parse(R"(["Alice", "Paris?"])"));
  EXPECT_TRUE(paris["time_filter"].is_null());
  // Compared bit for bit. The parts add up to one step below 0.8, so adding them in another order
  // could change the last digit and fail here.
  EXPECT_EQ(paris["complexity"].get<double>(), 0.7999999999999999);

  struct Case {
    const char* query;
    std::vector<std::string> persons;
  };
  // A person is a word that starts with a capital, accented ones included, and two characters are
  // enough. A leading digit rules "1Bob" out. "Find" and "USER" are not taken, yet "Today" is, so
  // a time word can also end up among the persons.
  for (const Case& c : {Case{"Today I met Bob", {"Today", "Bob"}}, Case{"USER notes", {}},
                        Case{"A1 results", {"A1"}}, Case{"Find Émile's note", {"Émile's"}},
                        Case{"ask 1Bob and Ed", {"Ed"}}}) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(retriever_._analyze_query(c.query)["persons"], Json(c.persons));
  }

  // The query has 4 + 12 + 24 = 40 tokens, which at 0.05 each would already give 2.0. A result
  // just below 1 shows that the parts are limited before they are added; cutting the plain sum
  // would give exactly 1.0.
  std::string many = "what Alice Bob today,";
  for (int i = 0; i < 12; ++i) many += " keyword" + std::to_string(i);
  for (int i = 0; i < 24; ++i) many += " the";
  EXPECT_EQ(retriever_._analyze_query(many)["complexity"].get<double>(), 0.9999999999999999);
}

TEST_F(VarrickTest, ComplexityContributions) {
  auto complexity = [&](const char* query) {
    return retriever_._analyze_query(query)["complexity"].get<double>();
  };
  // Tokens count 0.05 each, keywords 0.1 each; question words and conjunctions 0.1.
  EXPECT_DOUBLE_EQ(complexity("show me the logs"), 0.4);  // "show" contains "how"
  // One token gives 0.05, one keyword 0.1 and the question word found inside it 0.1.
  EXPECT_DOUBLE_EQ(complexity("whole"), 0.25);            // contains "who"
  EXPECT_DOUBLE_EQ(complexity("logs"), 0.15);
  // The comma counts like a conjunction: 0.1 for two tokens, 0.2 for two keywords and 0.1 for the
  // comma, against 0.3 without it.
  EXPECT_DOUBLE_EQ(complexity("cats, dogs"), 0.4);
  EXPECT_DOUBLE_EQ(complexity("cats dogs"), 0.3);
  EXPECT_DOUBLE_EQ(complexity("cats AND dogs"), 0.45);
  // Unlike question words, "and" has to stand as a word of its own, so "candy" gets 0.05 + 0.1 and
  // no more.
  EXPECT_DOUBLE_EQ(complexity("candy"), 0.15);
  // A string in place of a list, or a number in place of a time filter, is refused instead of
  // being counted.
  EXPECT_THROW(retriever_._estimate_complexity("q", Json("x"), Json::array(), nullptr),
               common::TypeError);
  EXPECT_THROW(retriever_._estimate_complexity("q", Json::array(), Json::array(), Json(1)),
               common::TypeError);
}

TEST_F(VarrickTest, TimeFiltersFollowThePatternTableAtTheFixedNow) {
  // Replaces "now" while it is in scope, so it has to exist before the first filter is extracted.
  common::FixedClock clock(common::DateTime(2024, 5, 8, 9, 30, 0));
  struct Case {
    const char* query;
    const char* label;  // nullptr: no filter
    const char* start;
  };
  // Every window ends at now. "yesterday" goes back one day, "last week" and "recently" seven, and
  // both month labels reach back to April 8. Case and runs of blanks do not matter. The apostrophe
  // ends the word in "Yesterday's", so it matches, while "todays" and "recents" do not. A query
  // that mentions "this week" first still gets last_month.
  for (const Case& c :
       {Case{"what happened today", "today", "2024-05-08T09:30:00"},
        Case{"Yesterday's notes", "yesterday", "2024-05-07T09:30:00"},
        Case{"notes from this week and last month", "last_month", "2024-04-08T09:30:00"},
        Case{"LAST   WEEK", "last_week", "2024-05-01T09:30:00"},
        Case{"this month", "this_month", "2024-04-08T09:30:00"},
        Case{"recently", "recent", "2024-05-01T09:30:00"}, Case{"recents", nullptr, nullptr},
        Case{"todays", nullptr, nullptr}}) {
    SCOPED_TRACE(c.query);
    Json filter = retriever_._extract_time_filter(c.query);
    if (!c.label) {
      EXPECT_TRUE(filter.is_null());
      continue;
    }
    EXPECT_EQ(filter,
              Json({{"type", c.label}, {"start", c.start}, {"end", "2024-05-08T09:30:00"}}));
  }
}

// The depth is base * (1 + complexity) cut to a whole number: base 5 at 0.3 gives 6.5 and so 6. It
// is held between two limits: with base 3, a complexity of 7.0 would give 24 but stops at 9, and
// -2.0 would give -3 but stays at the base.
TEST_F(VarrickTest, DynamicDepthGrowsWithComplexity) {
  struct Case {
    double complexity;
    std::int64_t base, depth;
  };
  // 0.9999999999999999 is what a query with every part at its limit scores. Adding 1 to it rounds
  // to 2.0 as a double, so the depth is 10 and not 9.
  for (const Case& c :
       {Case{0.0, 5, 5}, Case{0.1, 5, 5}, Case{0.2, 5, 6}, Case{0.3, 5, 6}, Case{0.4, 5, 7},
        Case{0.5, 5, 7}, Case{0.6, 5, 8}, Case{0.7, 5, 8}, Case{0.8, 5, 9}, Case{0.9, 5, 9},
        Case{1.0, 5, 10}, Case{0.9999999999999999, 5, 10}, Case{0.3, 3, 3}, Case{0.5, 3, 4},
        Case{1.0, 3, 6}, Case{7.0, 3, 9}, Case{-2.0, 3, 3}}) {
    EXPECT_EQ(retriever_._compute_dynamic_k({{"complexity", c.complexity}}, c.base), c.depth)
        << c.complexity << " " << c.base;
  }
  // A missing complexity does not mean 0: the result is 7, as for 0.4 or 0.5, and not the base of
  // 5.
  EXPECT_EQ(retriever_._compute_dynamic_k(Json::object(), 5), 7);
  // Doubling the largest count would overflow, so the depth has to stop at the limit and not wrap
  // round to a negative number.
  EXPECT_EQ(retriever_._compute_dynamic_k({{"complexity", 1.0}}, INT64_MAX), INT64_MAX);
}

TEST_F(VarrickTest, SymbolicFilterBoostsNamedPersons) {
  // "plain" has no "persons" key and "none" an empty list; both must pass through with their
  // scores unchanged.
  Json hits = Json::array({hit("plain", 0.9), hit("named", 0.75, {{"persons", {"alice", "Bob"}}}),
                           hit("none", 0.5, {{"persons", Json::array()}})});
  auto scores = [&](const char* query) {
    Json out = retriever_._apply_symbolic_filter(hits, retriever_._analyze_query(query));
    std::vector<std::pair<std::string, double>> result;
    for (const Json& h : out) result.emplace_back(h["id"], h["hybrid_score"]);
    return result;
  };
  using Scores = std::vector<std::pair<std::string, double>>;
  // Each named person adds 0.2, and the list is sorted again afterwards: 0.95 puts "named" above
  // "plain". The stored "alice" matches "Alice", so case is ignored. The expected scores are
  // written as sums because the doubles are compared exactly.
  EXPECT_EQ(scores("Alice"), (Scores{{"named", 0.75 + 0.2}, {"plain", 0.9}, {"none", 0.5}}));
  EXPECT_EQ(scores("Alice Bob"),
            (Scores{{"named", 0.75 + 0.2 * 2}, {"plain", 0.9}, {"none", 0.5}}));
  // Names must match whole. "Ali" is part of a name, and "Alice," in the next check keeps its
  // comma, so neither gives a boost.
  EXPECT_EQ(scores("Ali"), (Scores{{"plain", 0.9}, {"named", 0.75}, {"none", 0.5}}));
  EXPECT_EQ(scores("Alice, hi"), (Scores{{"plain", 0.9}, {"named", 0.75}, {"none", 0.5}}));
  EXPECT_EQ(hits[1]["hybrid_score"], 0.75);  // the caller's hits are not changed
}

TEST_F(VarrickTest, SymbolicFilterKeepsHitsInsideTheCalendarWindow) {
  Json analysis = {
      {"persons", Json::array()},
      {"time_filter",
       {{"type", "last_week"}, {"start", "2024-05-01T09:30:00"}, {"end", "2024-05-08T09:30:00"}}}};
  // The window is widened to whole days: "early" lies before 09:30 on the first day and "late"
  // after 09:30 on the last, and both stay. An empty "created_at" falls back to "timestamp".
  // "offset" is kept by its date as written, though in UTC it is already May 9. Hits whose date is
  // missing, free text or a number are kept too.
  Json hits =
      Json::array({hit("late", 0.1, {{"created_at", "2024-05-08T23:59:59"}}),
                   hit("early", 0.2, {{"created_at", "2024-05-01T00:00:01"}}),
                   hit("before", 0.3, {{"created_at", "2024-04-30T23:59:59"}}),
                   hit("zulu", 0.4, {{"created_at", ""}, {"timestamp", "2024-05-03T10:00:00Z"}}),
                   hit("zulu-out", 0.4, {{"timestamp", "2024-05-09T00:00:00Z"}}),
                   hit("offset", 0.45, {{"created_at", "2024-05-08T23:00:00-05:00"}}),
                   hit("free", 0.5, {{"created_at", "next tuesday"}}),
                   hit("number", 0.6, {{"created_at", 20240401}}), hit("undated", 0.7)});
  EXPECT_EQ(
      ids_of(retriever_._apply_symbolic_filter(hits, analysis)),
      (std::vector<std::string>{"undated", "number", "free", "offset", "zulu", "early", "late"}));
  // An unreadable date in a hit is tolerated, but an unreadable bound of the window itself is an
  // error.
  analysis["time_filter"]["start"] = "not a date";
  EXPECT_THROW(retriever_._apply_symbolic_filter(hits, analysis), common::ValueError);
}

TEST_F(VarrickTest, AdditionalQueriesComeFromKeywordsAndPersons) {
  auto variants = [&](const char* keywords, const char* persons) {
    Json analysis = {{"keywords", Json::parse(keywords)}, {"persons", Json::parse(persons)}};
    return retriever_._generate_additional_queries("q", analysis, Json::array());
  };
  // The three-letter "say" gets no query of its own but appears in the pair made from the first
  // two keywords. In the next case no keyword is longer than three letters, so the pair comes
  // first and the person follows it.
  EXPECT_EQ(variants(R"(["alice", "say", "paris?"])", R"(["Alice", "Paris?"])"),
            Json::parse(R"(["alice", "paris?", "alice say"])"));
  EXPECT_EQ(variants(R"(["bob", "api", "log"])", R"(["Bob"])"),
            Json::parse(R"(["bob api", "Bob"])"));
  EXPECT_EQ(variants(R"(["deploy"])", "[]"), Json::parse(R"(["deploy"])"));
  // Persons alone give no further query, which is why reflection has nothing to do when there are
  // no keywords.
  EXPECT_EQ(variants("[]", R"(["Alice"])"), Json::array());
  EXPECT_THROW(retriever_._generate_additional_queries("q", Json::object(), Json("x")),
               common::TypeError);
}

class ReflectionTest : public VarrickTest {
 protected:
  // The vectors are saved directly, so setting up costs no embedding call and tests can count from
  // 0. Against "deploy" the cosines are 1 for a, about 0.71 for b, about 0.89 for d and -1 for c;
  // d lacks the word and can be found by its vector alone.
  void SetUp() override {
    client_->set("deploy", Vector{1, 0});
    memories_ = Json::parse(R"([
        {"id": "a", "content": "deploy the api"},
        {"id": "b", "content": "deploy notes"},
        {"id": "c", "content": "unrelated"},
        {"id": "d", "content": "shipping release"}])");
    store_->_save_vectors(
        "agent", platform::VectorTable::from_json(
                     Json::parse(R"({"a": [1, 0], "b": [1, 1], "c": [-1, 0], "d": [1, 0.5]})")));
  }
  Json analysis_ = {{"keywords", {"deploy"}}, {"persons", Json::array()}};
  Json memories_;
};

TEST_F(ReflectionTest, AddsUnseenHitsWithReducedScores) {
  // b is also found by the extra query, but it must appear once and keep the score of 2.0 given
  // here.
  Json initial = Json::array({hit("b", 2.0)});
  Json result =
      retriever_._retrieve_with_reflection("agent", "q", memories_, initial, analysis_, 3);
  ASSERT_EQ(ids_of(result), (std::vector<std::string>{"b", "a", "d"}));
  EXPECT_EQ(result[0]["hybrid_score"], 2.0);  // the received hit keeps its score
  // Runs the extra query directly to get the raw score, which reflection multiplies by 0.9 for a
  // hit it adds.
  Json direct = store_->hybrid_search("agent", "deploy", memories_, 3);
  EXPECT_EQ(result[1]["hybrid_score"].get<double>(), direct[0]["hybrid_score"].get<double>() * 0.9);
}

TEST_F(ReflectionTest, StopsWithoutSearchingWhenNothingIsToBeDone) {
  // The scores ascend, so a list that was sorted or rebuilt on the way would no longer equal the
  // input. Each check below has a different reason to stop: enough hits, no keywords, or no rounds
  // allowed.
  Json initial = Json::array({hit("x", 0.1), hit("y", 0.9)});
  EXPECT_EQ(retriever_._retrieve_with_reflection("agent", "q", memories_, initial, analysis_, 2),
            initial);
  Json no_keywords = {{"keywords", Json::array()}, {"persons", {"Alice"}}};
  EXPECT_EQ(retriever_._retrieve_with_reflection("agent", "q", memories_, initial, no_keywords, 5),
            initial);
  Varrick no_rounds(store_, RetrievalConfig{.max_reflection_rounds = 0});
  EXPECT_EQ(no_rounds._retrieve_with_reflection("agent", "q", memories_, initial, analysis_, 5),
            initial);
  EXPECT_EQ(client_->embed_calls(), 0);
}

TEST_F(ReflectionTest, RetrieveRunsRoundsOnlyWhenSwitchedOnAndShort) {
  Varrick reflective(store_, RetrievalConfig{.enable_reflection = true});
  // "deploy api" has no vector, so only its keywords find a and b; the rounds' variant
  // "deploy" also finds d by its vector.
  const std::vector<std::string> without = {"a", "b"}, with = {"d", "a", "b"};
  // The optional last argument beats the configured switch in both directions. The added d comes
  // first, so the merged list is ordered by score and not by when a hit was found.
  EXPECT_EQ(ids_of(retriever_.retrieve("agent", "deploy api", memories_, 3)), without);
  EXPECT_EQ(ids_of(retriever_.retrieve("agent", "deploy api", memories_, 3, true)), with);
  EXPECT_EQ(ids_of(reflective.retrieve("agent", "deploy api", memories_, 3)), with);
  EXPECT_EQ(ids_of(reflective.retrieve("agent", "deploy api", memories_, 3, false)), without);
  // Two hits already fill a count of two, so no round runs even with reflection switched on.
  EXPECT_EQ(ids_of(reflective.retrieve("agent", "deploy api", memories_, 2)), without);
}

TEST_F(VarrickTest, RetrieveHandlesCountsAndLeavesMemoriesAlone) {
  Json memories = Json::array();
  for (int i = 0; i < 12; ++i) {
    memories.push_back(
        {{"id", "m" + std::to_string(i)}, {"content", "tea number " + std::to_string(i)}});
  }
  const Json original = memories;
  EXPECT_EQ(retriever_.retrieve("agent", "tea", Json::array()), Json::array());
  EXPECT_EQ(client_->embed_calls(), 0);
  EXPECT_EQ(retriever_.retrieve("agent", "tea", memories).size(), 5u);
  // A count of 0 means the default of 5, as if it were left out, while a negative count gives no
  // hits.
  EXPECT_EQ(retriever_.retrieve("agent", "tea", memories, 0).size(), 5u);
  EXPECT_EQ(retriever_.retrieve("agent", "tea", memories, 3).size(), 3u);
  EXPECT_EQ(retriever_.retrieve("agent", "tea", memories, -1), Json::array());
  // The largest count must not overflow when the search depth is worked out from it; all twelve
  // memories come back.
  EXPECT_EQ(retriever_.retrieve("agent", "tea", memories, INT64_MAX).size(), 12u);
  EXPECT_EQ(memories, original);
  EXPECT_EQ(retriever_.search_keyword_only("tea", memories).size(), 5u);
  EXPECT_THROW(retriever_.retrieve("agent", "tea", Json("x")), common::TypeError);
}

// Thirty memories at fixed times, searched with the default embedder at a fixed now
// (2024-05-08T09:30): time words drop hits dated outside their window (m27 and m28
// carry no usable "created_at" and are always kept), named persons raise their hits,
// and the count cuts the list. The default embedder is deterministic, so the lists
// are fixed; a change to it shows here.
class RetrievalFixtureTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  std::shared_ptr<LocalSilvane> store_ = std::make_shared<LocalSilvane>(dir_.path().string());
  Varrick retriever_{store_};
  Json memories_ = Json::parse(test_support::read_fixture("varrick/memories.json"));
  common::FixedClock clock_{common::DateTime(2024, 5, 8, 9, 30, 0)};
};

TEST_F(RetrievalFixtureTest, ExpectedResultsOfEightQueries) {
  struct Case {
    const char* query;
    std::int64_t top_k;
    std::vector<std::string> expected;
  };
  // The order of the ids counts as well as their choice. Passing the time filter does not earn a
  // place: m27 and m28 are missing from the "today" list although that filter keeps them.
  const Case cases[] = {
      {"what did I note about the database today", 5, {"m06", "m14"}},
      {"Alice and Paris", 5, {"m04", "m12", "m07", "m19", "m01"}},
      {"deployment problems last week", 5, {"m03", "m02", "m23"}},
      {"coffee", 3, {"m27", "m01", "m16"}},
      {"tea or coffee preferences", 5, {"m27", "m01", "m16", "m29", "m11"}},
      {"What did Bob do yesterday?", 5, {"m02", "m14"}},
      {"recent design work by Carol", 5, {"m28", "m17", "m16", "m03", "m06"}},
      {"payment", 2, {"m02", "m30"}},
  };
  for (const Case& c : cases) {
    Json hits = retriever_.retrieve("agent", c.query, memories_, c.top_k);
    EXPECT_EQ(ids_of(hits), c.expected) << c.query;
  }
}

TEST(SharedRetriever, FirstCallWinsUntilReset) {
  test_support::TempDir dir;
  auto client = std::make_shared<test_support::FakeEmbeddingClient>();
  auto store = std::make_shared<LocalSilvane>(dir.path().string(), client);
  reset_retriever();  // on an empty slot: nothing happens
  // These settings equal the defaults, so the comparison with RetrievalConfig() below pins the
  // default weights and the switch.
  std::shared_ptr<Varrick> first = get_retriever(
      store,
      RetrievalConfig{.semantic_weight = 0.6, .keyword_weight = 0.4, .enable_reflection = false});
  EXPECT_EQ(first->config(), RetrievalConfig());
  EXPECT_EQ(first->config().final_top_k, 5);
  EXPECT_EQ(first->config().max_reflection_rounds, 2);
  EXPECT_EQ(first->silvane(), store);
  // While the slot is filled, both arguments are ignored, even a null store.
  EXPECT_EQ(get_retriever(nullptr, RetrievalConfig{.final_top_k = 8}), first);

  reset_retriever();
  // `first` still holds the old object, so the new one cannot reuse its address and the comparison
  // below is meaningful.
  std::shared_ptr<Varrick> second = get_retriever(store, RetrievalConfig{.final_top_k = 8});
  EXPECT_NE(second, first);
  EXPECT_EQ(second->config().final_top_k, 8);
  EXPECT_EQ(first->config().final_top_k, 5);
  // The slot outlives this test. Left filled, it would hand later callers a retriever whose
  // directory has been deleted.
  reset_retriever();
}

}  // namespace
}  // namespace vexil
