// Scoring and ranking of stored chunks. The expected rankings and the exact result map
// under tests/fixtures/lumbrake were computed once by an independent reference scorer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/numbers.h"
#include "support/fake_embedding_client.h"
#include "support/test_support.h"
#include "vexil_coding/lumbrake.h"
#include "vexil_coding/lumbrake_internal.h"
#include "vexil_coding/lumbrake_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using platform::Vector;

// Stores chunks and vectors for one agent, "agent", and searches them. Tests set just the chunk
// fields they need, so that a score can be worked out by hand from its few parts: the cosine, the
// word match and the closeness to a requested line.
class LumbrakeScoringTest : public LumbrakeFixture {
 protected:
  void store_contexts(const Json& contexts) {
    store_._save_agent_data("agent", "file_contexts", contexts);
  }
  // One file holding `chunks`.
  void store_chunks(const Json& chunks, const std::string& path = "src/app.py") {
    store_contexts(Json::array({Json{{"file_path", path}, {"chunks", chunks}}}));
  }
  // Puts the vector file in place directly, so its numbers are used as they stand in the fixture.
  // The directory has to be made first because nothing has been stored through the vector store
  // yet.
  void load_ranking_fixture() {
    store_contexts(common::loads(test_support::read_fixture("lumbrake/file_contexts.json")));
    const std::filesystem::path path = vectors_._get_vectors_path("agent");
    common::create_directories(path.parent_path());
    common::write_file_atomic(path, test_support::read_fixture("lumbrake/vectors.json"));
  }
  // Goes to the chunk search itself, which gives a plain list of hits, whereas search() wraps them
  // in a map under "results".
  Json search_chunks(const std::string& query, std::int64_t top_k = 5, double alpha = 0.55) {
    return retriever_._hybrid_search_chunks("agent", query, top_k, alpha);
  }
  static std::vector<std::pair<std::string, double>> names_and_scores(const Json& hits) {
    std::vector<std::pair<std::string, double>> out;
    for (const Json& hit : hits) out.emplace_back(hit["chunk"]["name"], hit["score"]);
    return out;
  }
};

TEST_F(LumbrakeScoringTest, RanksTheFixtureAsTheReferenceDoes) {
  load_ranking_fixture();
  const Json rankings = common::loads(test_support::read_fixture("lumbrake/rankings.json"));
  // Each query of the fixture gets its recorded vector, so the rankings do not depend on an
  // embedder.
  for (const auto& [query, vector] : rankings["query_vectors"].items()) {
    client_->set(query, platform::create_vector(vector));
  }
  for (const Json& c : rankings["cases"]) {
    std::optional<std::vector<std::string>> paths;
    // A null filter means all files and is passed on as no value, which differs from an empty list
    // of paths.
    if (!c["file_paths_filter"].is_null()) paths = c["file_paths_filter"];
    const Json result = retriever_.search("agent", c["query"].get<std::string>(),
                                          c["top_k"].get<std::int64_t>(), 0.55, paths);
    Json got = Json::array();
    for (const Json& hit : result["results"]) {
      got.push_back(Json::array({hit["file_path"], hit["chunk"]["name"], hit["score"]}));
    }
    // Paths, names and scores are compared exactly and in order, so a change in rounding or in how
    // ties are broken shows up here too.
    EXPECT_EQ(got, c["expected"]) << c["query"];
  }
}

TEST_F(LumbrakeScoringTest, ReturnsTheExactResultMap) {
  load_ranking_fixture();
  client_->set("how is the password hashed", Vector{1.0, 0.0, 0.0});
  EXPECT_EQ(common::dumps_indented(retriever_.search("agent", "how is the password hashed", 2)),
            test_support::read_fixture("lumbrake/search_result.json"));
}

TEST_F(LumbrakeScoringTest, BoostsChunksOnAndNearARequestedLine) {
  // The requested line is 105. "on" contains it and spans 10 lines, so it gets the full 0.4.
  // "wide" spans 200, which shrinks its share to 0.04 and the score to 0.54. "near" starts exactly
  // 10 lines away and still gets 0.3, while "far", at 11 lines, gets nothing and drops out along
  // with the chunk that has no lines.
  store_chunks(Json::array({
      Json{{"name", "on"}, {"start_line", 100}, {"end_line", 110}},
      Json{{"name", "wide"}, {"start_line", 50}, {"end_line", 250}},
      Json{{"name", "near"}, {"start_line", 115}, {"end_line", 130}},
      Json{{"name", "far"}, {"start_line", 116}, {"end_line", 130}},
      Json{{"name", "unnumbered"}},
  }));
  // on: 0.5 + 0.4; wide: 0.5 + 0.4 * 20 / 200; near: 10 lines away.
  EXPECT_THAT(names_and_scores(search_chunks("fix line 105")),
              ::testing::ElementsAre(std::pair<std::string, double>{"on", 0.9},
                                     std::pair<std::string, double>{"wide", 0.54},
                                     std::pair<std::string, double>{"near", 0.3}));
}

TEST_F(LumbrakeScoringTest, DropsScoresOfOneHundredthAndBelow) {
  // The name shares no word with the query and the cosine is 1, so the score equals the weight
  // passed in: 0.01 is dropped and 0.02 is kept.
  store_chunks(Json::array({Json{{"hash_id", "h1"}, {"name", "unit"}}}));
  vectors_.add_vector_raw("agent", "h1", Vector{1.0, 0.0});
  client_->set("alpha beta gamma", Vector{1.0, 0.0});
  EXPECT_TRUE(search_chunks("alpha beta gamma", 5, 0.01).empty());
  EXPECT_EQ(search_chunks("alpha beta gamma", 5, 0.02)[0]["score"], 0.02);
}

TEST_F(LumbrakeScoringTest, EqualScoresKeepFileThenChunkOrder) {
  Json contexts = Json::array();
  // Paths and names are stored against alphabetical order, so a tie broken by sorting them would
  // show.
  for (const char* path : {"b.py", "a.py"}) {
    Json chunks = Json::array();
    for (const char* name : {"second", "first"}) {
      chunks.push_back(Json{{"name", name}, {"summary", "parse the payload"}});
    }
    contexts.push_back(Json{{"file_path", path}, {"chunks", chunks}});
  }
  store_contexts(contexts);
  std::vector<std::string> order;
  for (const Json& hit : search_chunks("payload")) {
    order.push_back(hit["file_path"].get<std::string>() + ":" +
                    hit["chunk"]["name"].get<std::string>());
  }
  EXPECT_THAT(order,
              ::testing::ElementsAre("b.py:second", "b.py:first", "a.py:second", "a.py:first"));
}

TEST_F(LumbrakeScoringTest, FindsVectorsByHashIdBeforeEmbeddingId) {
  // "both" must use h1, whose cosine is 1; its e1 is at a right angle to the query and would score
  // 0. An empty hash_id falls back to the embedding_id: 0.35 * 0.7071 rounds to 0.247. A hash_id
  // that is a number finds no vector but raises no error.
  store_chunks(Json::array({Json{{"hash_id", "h1"}, {"embedding_id", "e1"}, {"name", "both"}},
                            Json{{"hash_id", ""}, {"embedding_id", "e2"}, {"name", "embedding"}},
                            Json{{"hash_id", 7}, {"name", "number"}}}));
  vectors_.add_vector_raw("agent", "h1", Vector{1.0, 0.0});
  vectors_.add_vector_raw("agent", "e1", Vector{0.0, 1.0});
  vectors_.add_vector_raw("agent", "e2", Vector{1.0, 1.0});
  client_->set("zzz", Vector{1.0, 0.0});
  // Symbol intent: 0.35 of the cosine.
  EXPECT_THAT(names_and_scores(search_chunks("zzz")),
              ::testing::ElementsAre(std::pair<std::string, double>{"both", 0.35},
                                     std::pair<std::string, double>{"embedding", 0.247}));
}

TEST_F(LumbrakeScoringTest, SearchesByVectorsAndLinesWhenTheQueryHasNoKeywords) {
  // Both chunks contain words of the query, but those words are too common to count as keywords.
  // The first is found by its vector alone, 0.35 times a cosine of 1, as vectors of different
  // length but equal direction match fully. The second has no vector, and the query asks for no
  // line, so it is left out.
  store_chunks(Json::array({Json{{"hash_id", "h1"}, {"name", "the"}, {"summary", "what is it"}},
                            Json{{"name", "what"}, {"start_line", 1}, {"end_line", 2}}}));
  vectors_.add_vector_raw("agent", "h1", Vector{0.5});
  client_->set("what is the", Vector{2.0});
  EXPECT_THAT(names_and_scores(search_chunks("what is the")),
              ::testing::ElementsAre(std::pair<std::string, double>{"the", 0.35}));
}

TEST_F(LumbrakeScoringTest, GoesOnWithoutVectorsWhenTheQueryCannotBeEmbedded) {
  store_chunks(Json::array({Json{{"hash_id", "h1"}, {"name", "parse_payload"}}}));
  vectors_.add_vector_raw("agent", "h1", Vector{1.0});
  // The failure costs the query its vector part but not the search. The stored vector of h1 then
  // goes unused, and the full name match alone gives 0.65.
  client_->fail_on("parse_payload", "model offline");
  common::LogCapture capture;
  const Json hits = search_chunks("parse_payload");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["score"], common::py_round(1.0 * 0.65, 3));  // name match, no vector part
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].logger, "corvane_mcp.vexil_coding.lumbrake");
  EXPECT_EQ(capture.records()[0].level, "WARNING");
  EXPECT_EQ(capture.records()[0].message,
            "Embedding generation failed for query 'parse_payload': model offline");
}

TEST_F(LumbrakeScoringTest, FiltersFilesByNameOrPathFragment) {
  Json contexts = Json::array();
  // Each file has a chunk that matches "login", so the filter alone decides which paths come back.
  for (const char* path : {"src/auth/login.py", "src/old_login.py", "lib/Auth/LOGIN.py", "x.py"}) {
    contexts.push_back(Json{{"file_path", path}, {"chunks", {Json{{"summary", "login"}}}}});
  }
  store_contexts(contexts);
  auto paths = [&](const std::optional<std::string>& filter) {
    std::vector<std::string> out;
    for (const Json& hit : retriever_._hybrid_search_chunks("agent", "login", 10, 0.55, filter)) {
      out.push_back(hit["file_path"]);
    }
    return out;
  };
  // The last part of the filter may occur anywhere in a file's name, ignoring case, which lets
  // "old_login.py" and "LOGIN.py" in. Backslashes are treated as slashes in the check after it.
  EXPECT_THAT(paths("auth/login.py"),
              ::testing::ElementsAre("src/auth/login.py", "src/old_login.py", "lib/Auth/LOGIN.py"));
  EXPECT_THAT(paths("src\\auth\\login.py"),
              ::testing::ElementsAre("src/auth/login.py", "src/old_login.py", "lib/Auth/LOGIN.py"));
  // Here the last part is "auth", which is in no file name, so the whole fragment has to occur in
  // the path. "lib/Auth/LOGIN.py" contains "Auth" but not "src/auth".
  EXPECT_THAT(paths("src/auth"), ::testing::ElementsAre("src/auth/login.py"));
  // An empty filter lets every file through.
  EXPECT_THAT(paths(""), ::testing::SizeIs(4));
}

TEST_F(LumbrakeScoringTest, RouteTokensMatchContentAndAddTheirSegments) {
  store_chunks(Json::array({Json{{"name", "a"}, {"content", "@app.route('/api/users')"}},
                            Json{{"name", "b"}, {"summary", "users of the api"}},
                            Json{{"name", "c"}, {"content", "nothing here"}}}));
  // The query word "handler" occurs in no chunk, so both hits are due to the route tokens. a
  // contains the route itself and ranks above b, which just has the segments "api" and "users" as
  // words. c has neither, and the bare "/" must not bring it in.
  const Json hits = retriever_._hybrid_search_chunks("agent", "handler", 5, 0.55, std::nullopt,
                                                     {"/api/users/", "/"});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["chunk"]["name"], "a");
  EXPECT_EQ(hits[1]["chunk"]["name"], "b");
}

TEST_F(LumbrakeScoringTest, FailsOnChunkFieldsOfTheWrongKindInSearchedFiles) {
  const Json bad_name = Json{{"name", nullptr}};
  const Json bad_line = Json{{"name", "x"}, {"start_line", "ten"}};
  for (const Json& bad :
       {bad_name, Json{{"type", 3}}, Json{{"keywords", {"ok", nullptr}}}, Json::array()}) {
    // The faulty chunk sits in a.py, next to an intact b.py, so the same store serves the failing
    // search and the filtered one.
    store_contexts(Json::array({Json{{"file_path", "a.py"}, {"chunks", {bad}}},
                                Json{{"file_path", "b.py"}, {"chunks", Json::array()}}}));
    EXPECT_THROW(search_chunks("anything"), common::TypeError) << bad.dump();
    // A file the search leaves out is not read.
    EXPECT_NO_THROW(retriever_._hybrid_search_chunks("agent", "anything", 5, 0.55, "b.py"));
  }
  store_chunks(Json::array({bad_line}));
  // Line fields are read when the query asks for a line, so the bad start_line goes unnoticed here
  // and fails in the next check.
  EXPECT_NO_THROW(search_chunks("x"));
  EXPECT_THROW(search_chunks("x line 12"), common::TypeError);
  // The path is checked even though the file has no chunks to score.
  store_contexts(Json::array({Json{{"file_path", 3}, {"chunks", Json::array()}}}));
  EXPECT_THROW(search_chunks("x"), common::TypeError);
}

TEST_F(LumbrakeScoringTest, SeesEveryChangeOfTheStores) {
  store_chunks(Json::array({Json{{"hash_id", "h1"}, {"name", "parse_payload"}}}));
  client_->set("parse_payload", Vector{1.0});
  // No vector is stored yet, so the name match stands alone with 0.65. Each step below changes one
  // store and searches again, so whatever the retriever keeps between searches must be renewed.
  EXPECT_EQ(search_chunks("parse_payload")[0]["score"], 0.65);
  vectors_.add_vector_raw("agent", "h1", Vector{1.0});
  EXPECT_EQ(search_chunks("parse_payload")[0]["score"], 1.0);  // 0.35 + 0.65
  store_chunks(Json::array({Json{{"hash_id", "h1"}, {"name", "render_page"}}}));
  // The new name no longer matches, but the chunk still points to h1, so the vector part of 0.35
  // remains.
  EXPECT_EQ(search_chunks("parse_payload")[0]["score"], 0.35);
  store_chunks(Json::array());
  EXPECT_TRUE(search_chunks("parse_payload").empty());
}

// The vector store changes its cached table in place when nobody else holds it, so
// positions found in it before a change must not be used after.
TEST_F(LumbrakeScoringTest, SeesVectorsRemovedOrAddedWithoutAnyOtherWrite) {
  store_chunks(Json::array({Json{{"hash_id", "h1"}, {"name", "parse_payload"}},
                            Json{{"hash_id", "h2"}, {"name", "parse_header"}},
                            Json{{"hash_id", "h3"}, {"name", "render_page"}}}));
  client_->set("parse_payload", Vector{1.0, 0.0});
  vectors_.add_vector_raw("agent", "h1", Vector{1.0, 0.0});
  vectors_.add_vector_raw("agent", "h2", Vector{0.0, 1.0});
  vectors_.add_vector_raw("agent", "h3", Vector{1.0, 1.0});
  // A retriever made on the spot has nothing left over from earlier searches, so its results are
  // the measure for the long-lived one.
  auto expect_fresh_results = [&](const std::string& after) {
    Lumbrake fresh(store_, vectors_);
    EXPECT_EQ(search_chunks("parse_payload"),
              fresh._hybrid_search_chunks("agent", "parse_payload", 5, 0.55))
        << after;
  };
  expect_fresh_results("nothing");
  // Whatever position was remembered for h1 is now wrong. Adding it again below puts it behind h2
  // and h3, not back in its old place, while the number of vectors is the same as at the start.
  vectors_.delete_vectors("agent", {"h1"});
  expect_fresh_results("a vector removed");
  vectors_.add_vector_raw("agent", "h1", Vector{1.0, 0.0});
  expect_fresh_results("a vector added");
}

TEST_F(LumbrakeScoringTest, AfterEachChangeOfOneFileSearchesAsAFreshRetriever) {
  load_ranking_fixture();
  const std::vector<std::string> queries = {"login user password", "rate limit", "cache",
                                            "how are routes registered", "worker job line 12"};
  // Compares several queries after each change, since a leftover from one file may affect the
  // ranking of some words and not others. The long-lived retriever must be the same one
  // throughout, or nothing old could be left over.
  auto expect_fresh_results = [&](const std::string& after) {
    Lumbrake fresh(store_, vectors_);
    for (const std::string& query : queries) {
      EXPECT_EQ(search_chunks(query, 8), fresh._hybrid_search_chunks("agent", query, 8, 0.55))
          << query << " after " << after;
    }
  };
  expect_fresh_results("nothing");
  // The name and content touch the queries "rate limit" and "cache", so storing this chunk changes
  // what they have to find.
  const Json chunk = {{"hash_id", "h_new"}, {"name", "rate_cache"},
                      {"type", "function"}, {"content", "def rate_cache(): pass"},
                      {"start_line", 3},    {"end_line", 4}};
  store_.store_file_chunks("agent", "src/db/models.py", Json::array({chunk}));
  expect_fresh_results("a record replaced in place");
  ASSERT_TRUE(store_.delete_code_mem("agent", "src/cache/memo.py"));
  expect_fresh_results("a record removed");
  // The same chunk is given twice in one file, so the retriever also has to cope with equal hits
  // under one hash_id.
  store_.store_file_chunks("agent", "src/new/cache_login.py", Json::array({chunk, chunk}));
  expect_fresh_results("a record appended");
  // Reading a context updates its record without changing the chunks, and the results must still
  // agree with those of a fresh retriever.
  store_.retrieve_file_context("agent", "src/auth/login.py");
  expect_fresh_results("an access counted");
}

TEST(LumbrakeRoundingTest, RoundsScoresAsPythonDoes) {
  // A fixed seed makes the numbers the same on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> scores(0.0, 2.0);
  for (int i = 0; i < 200000; ++i) {
    const double x = scores(random);
    // An assertion, not an expectation, so that a broken rounding stops at the first value and
    // does not print thousands of failures.
    ASSERT_EQ(lumbrake_internal::round_score(x), common::py_round(x, 3)) << x;
  }
  // Values at or next to the middle between two results, where multiplying by 1000 and rounding
  // can go wrong: 0.0005 has no exact double, so the side it falls on depends on its stored value.
  for (double x : {0.0005, 0.0015, 0.0025, 1.0005, 0.1235, 0.9995, 1.9994999999999998, -0.0005,
                   -0.0004, -1.0005, 0.0, -0.0}) {
    EXPECT_EQ(lumbrake_internal::round_score(x), common::py_round(x, 3)) << x;
    // 0.0 and -0.0 compare as equal, so the sign needs a check of its own; -0.0004, for instance,
    // rounds to a negative zero.
    EXPECT_EQ(std::signbit(lumbrake_internal::round_score(x)), std::signbit(common::py_round(x, 3)))
        << x;
  }
  // The doubles nearest each halfway point and their neighbours, whose products by 1000
  // round to the halfway point itself while the exact products lie on either side.
  for (int k = -3000; k < 3000; ++k) {
    // For k = 0 this is 0.0005, the middle between 0.0 and 0.001; the loop covers these middles
    // from about -3 to 3.
    const double half = (k + 0.5) / 1000.0;
    for (double x : {std::nextafter(half, -1.0), half, std::nextafter(half, 1.0)}) {
      ASSERT_EQ(lumbrake_internal::round_score(x), common::py_round(x, 3)) << x;
    }
  }
}

}  // namespace
}  // namespace vexil_coding
