// Coding sessions, token savings, cache statistics and the usage report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "support/test_support.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_test_util.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;
using common::Json;
using tavrel_test::ScopedWorkingDirectory;
using tavrel_test::write_text;

// Member order matters here. The directory comes first, cwd_ then moves into it, and only after
// that is the store built, so its relative root "store" and the relative paths in the tests
// resolve inside the temporary directory. Destruction runs the other way, which drops the store
// and cwd_ before the directory.
class TavrelReportsTest : public ::testing::Test {
 protected:
  TavrelReportsTest() : cwd_(dir_.path()), store_("store") {}

  // Goes through the store's own loader, so it returns the sessions as they were saved, oldest
  // first.
  Json sessions(const std::string& agent = "a") {
    return store_._load_agent_data(agent, "coding_sessions");
  }
  // The scripted sequence: two stores and two retrievals of one file, a miss, an
  // unknown action.
  void record_script() {
    // This and the next call spell one file in two ways. Paths are normalised before they are
    // recorded, so both end up as a single "src/a.py" with 100 + 50 = 150 tokens stored.
    store_.record_session_activity("a", "s1", "store", "src//a.py", 100);
    store_.record_session_activity("a", "s1", "store", "src/./a.py", 50);
    store_.record_session_activity("a", "s1", "retrieve", "src/a.py", 40);
    // Fractions are cut off for each call: 40 + 40.9 is recorded as 40 + 40 = 80.
    store_.record_session_activity("a", "s1", "retrieve", "src/a.py", 40.9);
    // A miss only raises cache_misses; neither its 999 tokens nor its path is recorded.
    store_.record_session_activity("a", "s2", "miss", "x.py", 999);
    // An action that is not recognised still opens the session, with every counter at zero.
    store_.record_session_activity("a", "s3", "close", "");
  }

  test_support::TempDir dir_;
  ScopedWorkingDirectory cwd_;
  common::FixedClock clock_{common::DateTime(2025, 2, 3, 4, 5, 6)};
  CodingContextStore store_;
};

TEST_F(TavrelReportsTest, SessionsRecordTheScriptedActivity) {
  record_script();
  EXPECT_EQ(sessions(), Json::parse(R"([
    {"session_id": "s1", "agent_id": "a", "files_stored": ["src/a.py"],
     "files_retrieved": ["src/a.py"], "tokens_stored": 150, "tokens_retrieved": 80,
     "cache_hits": 2, "cache_misses": 0, "started_at": "2025-02-03T04:05:06", "ended_at": ""},
    {"session_id": "s2", "agent_id": "a", "files_stored": [], "files_retrieved": [],
     "tokens_stored": 0, "tokens_retrieved": 0, "cache_hits": 0, "cache_misses": 1,
     "started_at": "2025-02-03T04:05:06", "ended_at": ""},
    {"session_id": "s3", "agent_id": "a", "files_stored": [], "files_retrieved": [],
     "tokens_stored": 0, "tokens_retrieved": 0, "cache_hits": 0, "cache_misses": 0,
     "started_at": "2025-02-03T04:05:06", "ended_at": ""}])"));
  // An empty path normalises to ".", and that is what the session lists.
  store_.record_session_activity("a", "s4", "retrieve", "");
  EXPECT_EQ(sessions()[3]["files_retrieved"], Json::array({"."}));
}

TEST_F(TavrelReportsTest, OnlyTheNewestHundredSessionsStay) {
  // This makes 101 sessions, "0" to "100", one more than are kept, so the oldest, "0", drops out.
  for (int i = 0; i <= 100; ++i) store_.record_session_activity("a", std::to_string(i), "miss", "");
  // Session "50" already exists, so its record is updated where it stands, at index 49 now that
  // the list starts with "1". It is neither moved to the end nor added again, and nothing else is
  // pushed out.
  store_.record_session_activity("a", "50", "miss", "");
  const Json kept = sessions();
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept[0]["session_id"], "1");
  EXPECT_EQ(kept[49]["session_id"], "50");
  EXPECT_EQ(kept[49]["cache_misses"], 2);
  EXPECT_EQ(kept[99]["session_id"], "100");
}

TEST_F(TavrelReportsTest, BadTokensAndDamagedSessionsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The finite values are refused as well: 1e19 lies beyond the largest 64-bit signed integer,
  // about 9.22e18, and -1e19 beyond the smallest.
  for (const Json& tokens : {Json(nan), Json(INFINITY), Json(1e19), Json(-1e19)}) {
    EXPECT_THROW(store_.record_session_activity("a", "s", "store", "p", tokens), common::ValueError)
        << tokens;
  }
  // A numeric string is not converted; it counts as the wrong type, not as a bad value.
  EXPECT_THROW(store_.record_session_activity("a", "s", "store", "p", "5"), common::TypeError);
  // The tokens are checked before the agent is set up, so the refused calls leave no directory
  // behind.
  EXPECT_FALSE(fs::exists("store/agents/a"));

  store_.record_session_activity("a", "s", "store", "p", -2.7);
  // Truncation goes toward zero, so -2.7 becomes -2; rounding down would give -3.
  EXPECT_EQ(sessions()[0]["tokens_stored"], -2);
  // The total was -2, so adding the largest 64-bit integer still fits and leaves it 2 below the
  // limit. The next 3 tokens would pass the limit by one, and the call throws instead of wrapping
  // round.
  store_.record_session_activity("a", "s", "store", "p", std::numeric_limits<std::int64_t>::max());
  EXPECT_THROW(store_.record_session_activity("a", "s", "store", "p", 3), common::ValueError);

  // Both records carry the id "s", and each lacks one of the two fields a store action needs: the
  // first has no tokens_stored, the second no files_stored. Whichever is updated, a key is
  // missing.
  store_._save_agent_data("a", "coding_sessions",
                          Json::parse(R"([{"session_id": "s", "files_stored": []},
                                          {"session_id": "s", "tokens_stored": 0}])"));
  const std::string before = common::read_file("store/agents/a/coding_sessions.json");
  EXPECT_THROW(store_.record_session_activity("a", "s", "store", "p", 1), common::KeyError);
  // The error must come before anything is saved, so the damaged file keeps its bytes.
  EXPECT_EQ(common::read_file("store/agents/a/coding_sessions.json"), before);
}

TEST_F(TavrelReportsTest, TokenSavingsOfTheScript) {
  // With no hits and no misses there is nothing to divide by, and the rate is a plain 0.
  EXPECT_EQ(store_.get_token_savings_report("a"), Json::parse(R"({
      "total_tokens_stored": 0, "total_tokens_retrieved_from_cache": 0,
      "estimated_token_savings": 0, "total_cache_hits": 0, "total_cache_misses": 0,
      "hit_rate": 0, "current_cache_token_value": 0, "files_in_cache": 0,
      "sessions_tracked": 0})"));
  tavrel_test::store_query_fixture(store_, "a");
  record_script();
  const Json report = store_.get_token_savings_report("a");
  // Session totals and cache contents are separate sums: 150 and 80 come from the script, while
  // 110 tokens in 4 files come from the stored fixture. The rate is 2 hits out of 3 lookups, 66.67
  // percent.
  EXPECT_EQ(report, Json::parse(R"({
      "total_tokens_stored": 150, "total_tokens_retrieved_from_cache": 80,
      "estimated_token_savings": 80, "total_cache_hits": 2, "total_cache_misses": 1,
      "hit_rate": 66.67, "current_cache_token_value": 110, "files_in_cache": 4,
      "sessions_tracked": 3})"));
  // The number type is checked on its own, because equal values do not show whether the rate is a
  // float or an integer.
  EXPECT_TRUE(report["hit_rate"].is_number_float());
  EXPECT_TRUE(store_.get_token_savings_report("a")["total_cache_hits"].is_number_integer());
}

TEST_F(TavrelReportsTest, HitRatesRoundHalfToEven) {
  struct Case {
    int hits, misses;
    // Held as Json so that a case fixes the number type along with the value: 0 of 3 lookups gives
    // the float 0.0, but no lookups at all gives the integer 0.
    Json rate;
  };
  // 1/8 = 12.5 exactly; 1/3 and 2/3 cut to two places; 0 hits gives the float 0.0.
  for (const Case& c : {Case{1, 2, 33.33}, Case{2, 1, 66.67}, Case{1, 7, 12.5}, Case{0, 3, 0.0},
                        Case{1, 0, 100.0}, Case{0, 0, 0}}) {
    // The record has nothing but the two counters, so both reports must also cope with sessions
    // that lack their other fields.
    store_._save_agent_data("b", "coding_sessions",
                            Json::array({{{"cache_hits", c.hits}, {"cache_misses", c.misses}}}));
    const Json rate = store_.get_detailed_cache_stats("b")["overview"]["cache_hit_rate"];
    EXPECT_EQ(rate, c.rate) << c.hits << "/" << c.misses;
    EXPECT_EQ(rate.is_number_float(), c.rate.is_number_float()) << c.hits << "/" << c.misses;
    EXPECT_EQ(store_.get_token_savings_report("b")["hit_rate"], rate);
  }
}

TEST_F(TavrelReportsTest, DetailedCacheStatsOfTheFixture) {
  tavrel_test::store_query_fixture(store_, "a");
  // From here each file is brought into a different state: changed content makes this one stale,
  // the deleted plain.py becomes missing, and other.py, now a directory, cannot be compared and
  // becomes unknown. service.py is left alone and stays fresh.
  write_text("app/handlers.py", "changed\n");
  fs::remove("lib/plain.py");
  fs::remove("lib/other.py");
  fs::create_directories("lib/other.py");
  Json contexts = store_._load_agent_data("a", "file_contexts");
  // A record without a path is still counted. It raises the fixture's totals to 5 files, 6 + 1 = 7
  // chunks and 110 + 30 = 140 tokens, and is listed as "unknown" with an empty file_path.
  contexts.push_back(Json::parse(R"({"chunks": [{}], "token_estimate": 30})"));
  store_._save_agent_data("a", "file_contexts", contexts);
  const std::string contexts_before = common::read_file("store/agents/a/file_contexts.json");

  const Json stats = store_.get_detailed_cache_stats("a");
  const std::string now = "2025-02-03T04:05:06";
  Json expected = Json::parse(R"({
    "overview": {"total_files": 5, "total_chunks": 7, "total_tokens_cached": 140,
                 "cache_hit_rate": 0, "sessions_tracked": 0},
    "freshness": {"fresh": 1, "stale": 1, "missing": 1, "unknown": 2},
    "per_file": [
      {"file": "service.py", "file_path": "app/service.py", "chunks": 2, "tokens": 40,
       "language": "python", "freshness": "fresh", "access_count": 1},
      {"file": "handlers.py", "file_path": "app/handlers.py", "chunks": 2, "tokens": 40,
       "language": "python", "freshness": "stale", "access_count": 1},
      {"file": "unknown", "file_path": "", "chunks": 1, "tokens": 30, "language": "unknown",
       "freshness": "unknown", "last_accessed": "", "access_count": 0},
      {"file": "other.py", "file_path": "lib/other.py", "chunks": 1, "tokens": 25,
       "language": "python", "freshness": "unknown", "access_count": 1},
      {"file": "plain.py", "file_path": "lib/plain.py", "chunks": 1, "tokens": 5,
       "language": "python", "freshness": "missing", "access_count": 1}],
    "recommendations": [
      "1 file(s) are stale \u2014 consider running delta_update",
      "1 file(s) missing from disk \u2014 consider remove_index",
      "No cache hits recorded yet \u2014 use summarize_context instead of view_file"]})");
  for (Json& stat : expected["per_file"]) {
    // The record without a path was never accessed, and its expected entry already has an empty
    // last_accessed.
    if (stat["file_path"] == "") continue;
    // Keys in their order: "last_accessed" sits between "freshness" and "access_count".
    const Json count = stat["access_count"];
    // Json keeps keys in the order they were added, so access_count is taken out and put back
    // after last_accessed. The copy in `count` has to be made before the erase.
    stat.erase("access_count");
    stat["last_accessed"] = now;
    stat["access_count"] = count;
  }
  // Comparing the printed text checks the order of the keys and the form of the numbers as well as
  // the values.
  EXPECT_EQ(stats.dump(), expected.dump());
  // Asking for statistics must not count as an access: neither access counts nor sessions change
  // on disk.
  EXPECT_EQ(common::read_file("store/agents/a/file_contexts.json"), contexts_before);
  EXPECT_EQ(common::read_file("store/agents/a/coding_sessions.json"), "[]");

  // The advice about missing cache hits depends on having files: an agent with no hits and no
  // files gets no recommendations.
  const Json empty = store_.get_detailed_cache_stats("nobody");
  EXPECT_EQ(empty.dump(), Json::parse(R"({
      "overview": {"total_files": 0, "total_chunks": 0, "total_tokens_cached": 0,
                   "cache_hit_rate": 0, "sessions_tracked": 0},
      "freshness": {"fresh": 0, "stale": 0, "missing": 0, "unknown": 0},
      "per_file": [], "recommendations": []})")
                              .dump());
}

TEST_F(TavrelReportsTest, UsageReportOfTheFixtureAndScript) {
  tavrel_test::store_query_fixture(store_, "a");
  record_script();
  // Every fixture record starts with an access count of 1, so two retrievals bring plain.py to 3
  // and one brings other.py to 2. These calls do not touch the sessions, which keep the script's
  // totals.
  store_.retrieve_file_context("a", "lib/plain.py");
  store_.retrieve_file_context("a", "lib/plain.py");
  store_.retrieve_file_context("a", "lib/other.py");
  // Files rank by access count, not by size: plain.py leads with 5 tokens. The average is 6 chunks
  // over 4 files, 1.5.
  EXPECT_EQ(store_.get_usage_report("a").dump(), Json::parse(R"({
    "sessions": {"total": 3, "total_tokens_stored": 150, "total_tokens_retrieved": 80,
                 "total_cache_hits": 2, "total_cache_misses": 1},
    "most_accessed_files": [
      {"file": "plain.py", "file_path": "lib/plain.py", "access_count": 3, "tokens": 5,
       "language": "python"},
      {"file": "other.py", "file_path": "lib/other.py", "access_count": 2, "tokens": 25,
       "language": "python"},
      {"file": "service.py", "file_path": "app/service.py", "access_count": 1, "tokens": 40,
       "language": "python"},
      {"file": "handlers.py", "file_path": "app/handlers.py", "access_count": 1, "tokens": 40,
       "language": "python"}],
    "indexing_activity": {"total_files_indexed": 4, "total_chunks": 6,
                          "avg_chunks_per_file": 1.5,
                          "language_distribution": {"python": 4}},
    "total_tokens_cached": 110})")
                                                     .dump());
}

TEST_F(TavrelReportsTest, UsageReportRanksAndAverages) {
  Json contexts = Json::array();
  // Counts run 0 to 5 twice. Every third record is "text", which makes 4 of them, and the other 8
  // are "python" until record 7 loses its language and is counted as "unknown", leaving 7.
  for (int i = 0; i < 12; ++i) {
    contexts.push_back({{"file_path", "d/f" + std::to_string(i)},
                        {"access_count", i % 6},
                        {"language", i % 3 == 0 ? "text" : "python"}});
  }
  // A missing access count ranks as 0, so f5 ties with f0 and f6. Only ten entries are listed, and
  // of these three just f0, stored first, still gets a place.
  contexts[5].erase("access_count");
  contexts[7].erase("language");
  contexts[8]["chunks"] = Json::array({1, 2, 3, 4});
  store_._save_agent_data("a", "file_contexts", contexts);
  store_._save_agent_data("a", "coding_sessions", Json::parse(R"([{"cache_hits": 1}])"));

  const Json report = store_.get_usage_report("a");
  std::vector<std::string> ranked;
  for (const Json& entry : report["most_accessed_files"]) ranked.push_back(entry["file"]);
  // Counts 0,1,2,3,4,(absent),0,1,2,3,4,5: ties keep their stored order.
  EXPECT_THAT(ranked,
              ::testing::ElementsAre("f11", "f4", "f10", "f3", "f9", "f2", "f8", "f1", "f7", "f0"));
  EXPECT_EQ(report["indexing_activity"]["language_distribution"],
            Json::parse(R"({"text": 4, "python": 7, "unknown": 1})"));
  EXPECT_EQ(report["sessions"]["total_cache_misses"], 0);
  // Only record 8 has chunks: 4 over 12 files is 0.333, rounded to one decimal place.
  EXPECT_EQ(report["indexing_activity"]["avg_chunks_per_file"], 0.3);

  struct Case {
    int chunks, files;
    Json average;
  };
  // 1.25 and 1.75 lie halfway between two tenths and go to the even digit, 1.2 and 1.8; likewise
  // 0.25 gives 0.2, where rounding halves up would give 0.3. With no files the average is the
  // integer 0.
  for (const Case& c :
       {Case{5, 4, 1.2}, Case{7, 4, 1.8}, Case{1, 4, 0.2}, Case{3, 2, 1.5}, Case{0, 0, 0}}) {
    Json records = Json::array();
    for (int f = 0; f < c.files; ++f) records.push_back({{"chunks", Json::array()}});
    // All chunks go into the first record, since only the totals matter. With no files there are
    // also no chunks, so records[0] is not touched when the array is empty.
    for (int n = 0; n < c.chunks; ++n) records[0]["chunks"].push_back(n);
    store_._save_agent_data("b", "file_contexts", records);
    const Json average = store_.get_usage_report("b")["indexing_activity"]["avg_chunks_per_file"];
    EXPECT_EQ(average.dump(), c.average.dump()) << c.chunks << "/" << c.files;
  }
}

}  // namespace
}  // namespace vexil_coding
