// Query analysis and the search entry of the retriever.
#include "vexil_coding/lumbrake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "common/errors.h"
#include "support/fake_embedding_client.h"
#include "support/test_support.h"
#include "vexil_coding/lumbrake_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(LumbrakeVocabularyTest, TablesHoldTheirEntries) {
  EXPECT_EQ(STOP_WORDS.size(), 81u);
  EXPECT_EQ(BROAD_INTENT_SIGNALS.size(), 10u);
  EXPECT_EQ(KNOWN_FILE_EXTENSIONS.size(), 37u);
  EXPECT_EQ(Lumbrake::CONCEPT_MAP.size(), 25u);
  EXPECT_EQ(Lumbrake::SYNONYM_MAP.size(), 17u);
  EXPECT_EQ(Lumbrake::CONCEPT_MAP.at("security").size(), 26u);
  EXPECT_EQ(kPunctuation.size(), 32u);
  // A word may head an entry in only one of the two tables, so a new synonym key must not already
  // be a concept key.
  for (const auto& [key, terms] : Lumbrake::SYNONYM_MAP) {
    EXPECT_FALSE(Lumbrake::CONCEPT_MAP.contains(key)) << key;
  }
}

// Expected parts are lowercase and include the whole token, stripped of outer "_" and "@", beside
// its pieces. A run of capitals gives no piece of its own: "XMLParser" yields "parser" and
// "xmlparser" but no "xml". A token made of separators alone yields the empty set, like the empty
// token.
TEST(LumbrakeQueryTest, DecomposesCompoundIdentifiers) {
  const std::vector<std::pair<std::string, TermSet>> cases = {
      {"getUserName", {"get", "user", "name", "getusername"}},
      {"XMLParser", {"parser", "xmlparser"}},
      {"__init__", {"init"}},
      {"@app.route", {"app", "route", "app.route"}},
      {"get_user_id", {"get", "user", "id", "get_user_id"}},
      {"oauth2_client", {"oauth2", "client", "oauth", "oauth2_client"}},
      {"HTTPServer_v2", {"httpserver", "server", "httpserver_v2", "v2"}},
      {"x", {"x"}},
      {"_", {}},
      {"@@", {}},
      {"", {}},
  };
  for (const auto& [token, parts] : cases) {
    EXPECT_EQ(Lumbrake::_decompose_compound(token), parts) << token;
  }
}

TEST(LumbrakeQueryTest, ExtractsLineNumbers) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
      {"line 42", {42}},
      {"Line 120", {120, 120}},
      {"lines: 7 and 8000", {7, 8000}},
      {"lines 10-200", {10, 200}},
      {"at 60000", {}},
      {"49999 50000", {49999}},
      {"007", {7}},
      {"baseline 5", {}},
      {"line \u0664\u0662", {42}},  // Arabic-Indic digits
      {"line 99999999999999999999999", {kMax}},
  };
  for (const auto& [query, numbers] : cases) {
    // The match is on order and repeats, which is what tells {120, 120} from {120}.
    EXPECT_THAT(Lumbrake::_extract_line_numbers(query), ElementsAreArray(numbers)) << query;
  }
}

TEST(LumbrakeQueryTest, DetectsIntent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fix line 42", "line"},
      {"lines 40", "symbol"},
      {"line: 40", "symbol"},
      {"list the handlers", "broad"},
      {"allow listing", "symbol"},
      {"Show me the config", "broad"},
      {"which module would use the cache", "usage"},
      {"which function uses redis", "concept"},
      {"who calls save", "concept"},
      {"where is login", "usage"},
      {"parse_config", "symbol"},
      {"", "symbol"},
  };
  for (const auto& [query, intent] : cases) {
    EXPECT_EQ(Lumbrake::_detect_query_intent(query), intent) << query;
  }
}

class LumbrakeStoreTest : public LumbrakeFixture {};

TEST_F(LumbrakeStoreTest, TakesTheVectorStoresClientUnlessGivenOne) {
  // The fixture builds retriever_ without a client, so this one comes from vectors_. The pointers
  // are compared, so it must be the same object.
  EXPECT_EQ(retriever_.embedding_client(), vectors_.embedding_client());
  auto own = std::make_shared<test_support::FakeEmbeddingClient>();
  Lumbrake with_own(store_, vectors_, own);
  EXPECT_EQ(with_own.embedding_client(), own);
}

TEST_F(LumbrakeStoreTest, ExpandsConceptsOneLevel) {
  TermSet auth = {"auth"};
  // The key stays in its own expansion, so the expected set is "auth" plus the terms of its entry,
  // 12 in all.
  auth.insert(Lumbrake::CONCEPT_MAP.at("auth").begin(), Lumbrake::CONCEPT_MAP.at("auth").end());
  EXPECT_EQ(auth.size(), 12u);
  EXPECT_EQ(retriever_._expand_concepts({"auth"}), auth);

  TermSet both = {"cache", "expire"};
  for (const auto* terms :
       {&Lumbrake::CONCEPT_MAP.at("cache"), &Lumbrake::SYNONYM_MAP.at("expire")}) {
    both.insert(terms->begin(), terms->end());
  }
  EXPECT_EQ(retriever_._expand_concepts({"cache", "expire"}), both);
  // A word that heads no entry comes back alone.
  EXPECT_EQ(retriever_._expand_concepts({"login"}), TermSet{"login"});
  // "token" comes from "auth" and names terms of its own, which are not added.
  EXPECT_FALSE(retriever_._expand_concepts({"auth"}).contains("renew"));
}

TEST(LumbrakeQueryTest, BuildsTheTextBagOfAChunk) {
  EXPECT_EQ(Lumbrake::_get_chunk_text_bag(Json::object()), TermSet{});
  EXPECT_EQ(Lumbrake::_get_chunk_text_bag(Json{{"content", "def Foo(x): return x+1"}}),
            (TermSet{"def", "foo", "x", "return", "1"}));
  // The name is split at dots and at underscores separately, so the mixed piece "myclass.run"
  // appears beside "run" and "job". Keywords are only lowercased: "getUser" below gives "getuser"
  // without "get".
  EXPECT_EQ(Lumbrake::_get_chunk_text_bag(Json{{"name", "MyClass.run_job"}}),
            (TermSet{"myclass.run_job", "myclass.run", "myclass", "run", "job"}));
  EXPECT_EQ(Lumbrake::_get_chunk_text_bag(
                Json{{"keywords", {"getUser", "HTTP"}}, {"summary", "Loads a User's row"}}),
            (TermSet{"getuser", "http", "loads", "a", "user", "s", "row"}));

  // A missing field is fine, as the empty object above shows, but a field of the wrong type
  // throws, null included. One bad entry spoils a whole keyword list.
  for (const Json& bad : {Json::array(), Json{{"name", nullptr}}, Json{{"summary", 3}},
                          Json{{"keywords", "login"}}, Json{{"keywords", {"ok", 1}}}}) {
    EXPECT_THROW(Lumbrake::_get_chunk_text_bag(bad), common::TypeError) << bad.dump();
  }
}

// Every chunk scores by its vector alone, so the number of hits shows the top_k the
// scoring pass was given.
class LumbrakeSearchEntryTest : public LumbrakeStoreTest {
 protected:
  void SetUp() override {
    Json chunks = Json::array();
    for (int i = 0; i < 12; ++i) {
      std::string id = "h" + std::to_string(i);
      chunks.push_back(Json{{"hash_id", id}, {"name", "unit" + std::to_string(i)}});
      vectors_.add_vector_raw("agent", id, platform::Vector{1.0, 0.0});
    }
    store_._save_agent_data("agent", "file_contexts",
                            Json::array({Json{{"file_path", "src/auth.py"}, {"chunks", chunks}}}));
    client_ = std::make_shared<test_support::FakeEmbeddingClient>(platform::Vector{1.0, 0.0});
    // vectors_ was built with the fixture's first client, so the replacement, which answers with
    // the same vector the chunks have, is handed to the retriever directly.
    retriever_ = std::make_unique<Lumbrake>(store_, vectors_, client_);
  }
  // Hides the fixture's retriever_ of the same name. As a member of the derived class it is
  // destroyed before the stores it was built over.
  std::unique_ptr<Lumbrake> retriever_;
};

TEST_F(LumbrakeSearchEntryTest, TakesTheFileWordAndRouteWordsOutOfTheQuery) {
  struct Case {
    std::string query;
    std::string searched;
    Json filter;
    std::size_t count;
  };
  // Only the first file word becomes the filter, and its text is cut wherever it occurs: "auth.py
  // vs auth.pyc" leaves "vs c". If nothing is left, "summary overview" is searched instead. A
  // filter that fits no stored path gives 0 hits.
  const std::vector<Case> cases = {
      {"auth.py", "summary overview", "auth.py", 8},  // broad: 5 becomes 8
      {"where is login handled in routes/auth.py?", "where is login handled in", "routes/auth.py",
       5},  // the last components match
      {"Config.YAML settings", "settings", "Config.YAML", 0},
      {"auth.py vs auth.pyc", "vs c", "auth.py", 5},
      {"a.py b.py", "b.py", "a.py", 0},
      {"GET /api/users/ handler", "GET /api/users/ handler", nullptr, 5},
      {"routes in api/release.2", "routes in api/release.2", nullptr, 5},
      {"src/.env config", "src/.env config", nullptr, 5},
      {"   ", "   ", nullptr, 5},
  };
  for (const Case& c : cases) {
    Json result = retriever_->search("agent", c.query);
    EXPECT_EQ(result["status"], "search_results");
    EXPECT_EQ(result["query"], c.searched) << c.query;
    EXPECT_EQ(result["filter"], c.filter) << c.query;
    EXPECT_EQ(result["count"], c.count) << c.query;
    EXPECT_EQ(result["results"].size(), c.count) << c.query;
  }
  // The query is embedded as searched.
  EXPECT_EQ(client_->embedded().front(), "summary overview");
}

// A broad query asking for 5 or 6 hits gets 8, but 3 stays 3 and 12 stays 12. Zero and negative
// requests give no hits, and the largest integer gives the 12 stored chunks without overflowing.
TEST_F(LumbrakeSearchEntryTest, BroadQueriesAskForAtLeastEightHits) {
  const std::vector<std::tuple<std::string, std::int64_t, std::size_t>> cases = {
      {"list every endpoint", 3, 3},
      {"list every endpoint", 5, 8},
      {"list every endpoint", 6, 8},
      {"list every endpoint", 12, 12},
      {"show all?", 5, 8},
      {"endpoints", 6, 6},
      {"endpoints", 0, 0},
      {"endpoints", -2, 0},
      {"endpoints", std::numeric_limits<std::int64_t>::max(), 12},
  };
  for (const auto& [query, top_k, count] : cases) {
    EXPECT_EQ(retriever_->search("agent", query, top_k)["count"], count) << query << " " << top_k;
  }
}

TEST_F(LumbrakeSearchEntryTest, PassesThePathFilterOn) {
  // An empty list means no path filter, not a filter that nothing passes.
  EXPECT_EQ(retriever_->search("agent", "units", 5, 0.55, std::vector<std::string>{})["count"], 5);
  EXPECT_EQ(retriever_->search("agent", "units", 5, 0.55,
                               std::vector<std::string>{"./src//auth.py"})["count"],
            5);
  EXPECT_EQ(retriever_->search("agent", "units", 5, 0.55,
                               std::vector<std::string>{"src/other.py"})["count"],
            0);
}

TEST_F(LumbrakeSearchEntryTest, RefusesAnEmptyAgent) {
  EXPECT_THROW(retriever_->search("", "units"), common::ValueError);
}

}  // namespace
}  // namespace vexil_coding
