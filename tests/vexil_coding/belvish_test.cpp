/*
 * Checks a vector store that keeps one JSON file per agent below a root directory, looking at the
 * exact file text as well as at returned values. Changes made through the store rewrite the
 * agent's file, while reads use a cached table that has to follow that file. Failures come in two
 * styles: the raw additions and deletions throw when a write fails, while the call that embeds a
 * text logs the failure and returns nothing. Log captures and write faults act while they are in
 * scope, so they are opened right before the calls they are meant to see.
 */
#include "vexil_coding/belvish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "support/fake_embedding_client.h"
#include "support/test_support.h"

namespace vexil_coding {
namespace {

using platform::Vector;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class BelvishTest : public ::testing::Test {
 protected:
  std::shared_ptr<test_support::FakeEmbeddingClient> client_ =
      std::make_shared<test_support::FakeEmbeddingClient>();
  test_support::TempDir dir_;
  Belvish store_{(dir_ / "root").string(), client_};

  // Takes the id as it appears in the directory name, after unsuitable characters have been
  // replaced, and not the agent id itself.
  std::filesystem::path vectors_file(const std::string& safe_id) {
    return dir_ / ("root/agents/" + safe_id + "/vectors.json");
  }
  // Writes behind the store's back, as another program would; the store has to notice this without
  // being told.
  void write(const std::string& safe_id, const std::string& text) {
    common::create_directories(vectors_file(safe_id).parent_path());
    std::ofstream(vectors_file(safe_id)) << text;
  }
  // Needs the agent's directory to exist, since the iterator throws otherwise.
  std::vector<std::string> corrupt_copies(const std::string& safe_id) {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(dir_ / ("root/agents/" + safe_id))) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("vectors.json.corrupt-")) names.push_back(name);
    }
    return names;
  }
};

// Keys keep the order of their first addition, so replacing h1 leaves it in front. Non-ASCII ids
// are escaped: the raw string below holds the six characters of the escape, while the id passed in
// is the letter itself. Whole numbers given as doubles keep their ".0".
TEST_F(BelvishTest, WritesTheVectorFileInItsExactForm) {
  store_.add_vector_raw("agent", "h1", Vector{0.25, 1.0, -0.5});
  store_.add_vector_raw("agent", "h\u00e9", Vector{1e-05, 1.5e16, 3.0});
  store_.add_vector_raw("agent", "h2", Vector{});
  store_.add_vector_raw("agent", "h1", Vector{0.1, 2.0});  // replaced in place
  EXPECT_EQ(common::read_file(vectors_file("agent")),
            R"({"h1": [0.1, 2.0], "h\u00e9": [1e-05, 1.5e+16, 3.0], "h2": []})");
}

// Adding c rewrites the whole file, yet the numbers already there must keep their spelling: 1 must
// not turn into 1.0. The same holds for the 3 passed in as JSON.
TEST_F(BelvishTest, KeepsIntegersAndNonFiniteNumbersOfAFileAsWritten) {
  write("agent", R"({"a": [1, 0.5, -2], "b": [NaN, Infinity, -Infinity]})");
  store_.add_vector_raw("agent", "c", common::Json::parse("[3, 4.0]"));
  EXPECT_EQ(common::read_file(vectors_file("agent")),
            R"({"a": [1, 0.5, -2], "b": [NaN, Infinity, -Infinity], "c": [3, 4.0]})");
}

// Reading from or deleting in an unknown agent must not create even the root directory.
TEST_F(BelvishTest, NewAgentHasNothingAndCreatesNothing) {
  EXPECT_EQ(store_.get_vector("fresh", "x"), std::nullopt);
  EXPECT_EQ(store_.get_stats("fresh"),
            common::Json::parse(R"({"agent_id": "fresh", "vector_count": 0, "dimension": 0})"));
  EXPECT_FALSE(store_.delete_vector("fresh", "x"));
  EXPECT_EQ(store_.delete_vectors("fresh", {"x"}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "root"));
}

TEST_F(BelvishTest, AddGetBatchDeleteAndClear) {
  client_->set("def f(): pass", Vector{1, 2, 3});
  EXPECT_EQ(store_.add_vector("agent", "h1", "def f(): pass"), (Vector{1, 2, 3}));
  store_.add_vector_raw("agent", "h2", Vector{4, 5});
  store_.add_vector_raw("agent", "h3", Vector{6});
  EXPECT_EQ(store_.get_vector("agent", "h2"), (Vector{4, 5}));
  // The vectors have lengths 3, 2 and 1; the reported dimension is that of h1, the first and
  // longest.
  EXPECT_EQ(store_.get_stats("agent")["dimension"], 3);

  // The result follows the order of the request, skips ids that are not stored and returns a
  // repeated id once.
  platform::VectorTable batch = store_.get_vectors_batch("agent", {"h3", "missing", "h1", "h3"});
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch.id(0), "h3");
  EXPECT_EQ(batch.id(1), "h1");

  // Deleting ids that are not there must leave the file untouched, which the unchanged write time
  // shows.
  auto before = std::filesystem::last_write_time(vectors_file("agent"));
  EXPECT_EQ(store_.delete_vectors("agent", {"nope", "gone"}), 0);
  EXPECT_EQ(std::filesystem::last_write_time(vectors_file("agent")), before);
  // h1 is named twice but counted once, so the result is 2.
  EXPECT_EQ(store_.delete_vectors("agent", {"h1", "h3", "h1"}), 2);
  EXPECT_TRUE(store_.delete_vector("agent", "h2"));
  EXPECT_FALSE(store_.delete_vector("agent", "h2"));
  // Deleting the last vector leaves an empty object in place; clearing, below, removes the file
  // but keeps its directory.
  EXPECT_EQ(common::read_file(vectors_file("agent")), "{}");

  store_.add_vector_raw("agent", "h4", Vector{1});
  store_.clear_vectors("agent");
  EXPECT_FALSE(std::filesystem::exists(vectors_file("agent")));
  EXPECT_TRUE(std::filesystem::exists(vectors_file("agent").parent_path()));
  EXPECT_EQ(store_.get_stats("agent")["vector_count"], 0);
  // h4 must not come back from the cache after the clearing.
  store_.add_vector_raw("agent", "h5", Vector{2});
  EXPECT_EQ(common::read_file(vectors_file("agent")), R"({"h5": [2.0]})");
}

TEST_F(BelvishTest, AgentIdsWithTheSameSafeIdShareOneFile) {
  store_.add_vector_raw("a/b", "x", Vector{1});
  store_.add_vector_raw("a_b", "y", Vector{2});
  EXPECT_EQ(common::read_file(vectors_file("a_b")), R"({"x": [1.0], "y": [2.0]})");
  EXPECT_EQ(store_.get_vector("a.b", "y"), (Vector{2}));
  // Letters and digits outside ASCII stay as they are, and "." and "/" each become "_". That is
  // why "a/b", "a_b" and "a.b" above reach the same vectors.
  EXPECT_EQ(store_._get_agent_path("é.１/x"), dir_ / "root/agents/é_１_x");
  EXPECT_THROW(store_._get_agent_path(""), common::ValueError);
}

TEST_F(BelvishTest, LoadedSnapshotsDoNotChangeUnderTheirHolder) {
  store_.add_vector_raw("agent", "x", Vector{1});
  // Holding the snapshot forces the next change to work on a copy. A table nobody else holds may
  // be changed in place, so a caller that needs a stable view must keep this pointer.
  auto snapshot = store_._load_vectors("agent");
  store_.add_vector_raw("agent", "x", Vector{9});
  store_.add_vector_raw("agent", "y", Vector{2});
  ASSERT_EQ(snapshot->size(), 1u);
  EXPECT_EQ(snapshot->vector(0)[0], 1.0);
  EXPECT_EQ(store_._load_vectors("agent")->size(), 2u);
}

TEST_F(BelvishTest, SeesChangesOtherWritersMakeToTheFile) {
  store_.add_vector_raw("agent", "x", Vector{1});
  // Fills the cache first, so that the next read has to find out that the cached table is out of
  // date.
  EXPECT_EQ(store_._load_vectors("agent")->size(), 1u);
  write("agent", R"({"x": [1.0], "z": [3.0, 4.0]})");
  EXPECT_EQ(store_.get_vector("agent", "z"), (Vector{3, 4}));
}

// A file holding null counts as empty without a log entry, unlike "[]" in the next test, which is
// an error.
TEST_F(BelvishTest, NullFileReadsAsEmpty) {
  write("agent", "null");
  common::LogCapture capture;
  EXPECT_EQ(store_._load_vectors("agent")->size(), 0u);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(BelvishTest, UnreadableFileIsLoggedOnEveryLoadAndKeptAsideBeforeTheNextWrite) {
  struct Case {
    const char* content;
    const char* error_start;
  };
  // The contents fail at different stages: broken JSON, valid JSON that is not an object, and an
  // object whose value is not a vector.
  for (const Case& c : {Case{"{\"x\": [1.0", "[Belvish] Failed to load vectors: "},
                        Case{"[]", "[Belvish] Failed to load vectors: "},
                        Case{R"({"x": "text"})", "[Belvish] Failed to load vectors: "}}) {
    SCOPED_TRACE(c.content);
    // Gives each content an agent of its own, so that exactly one set-aside copy can be expected
    // in each directory.
    std::string agent = std::string("agent") + std::to_string(std::hash<std::string>{}(c.content));
    write(agent, c.content);
    common::LogCapture capture;
    EXPECT_EQ(store_._load_vectors(agent)->size(), 0u);
    EXPECT_EQ(store_.get_vector(agent, "x"), std::nullopt);
    // Two reads give two entries: a failed load is not remembered as an empty table, so the damage
    // is reported again.
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0].logger, "corvane_mcp.vexil_coding.belvish");
    EXPECT_EQ(capture.records()[0].level, "ERROR");
    EXPECT_THAT(capture.records()[0].message, StartsWith(c.error_start));

    // The new file starts from nothing and holds y alone; the damaged text survives in the copy,
    // byte for byte.
    store_.add_vector_raw(agent, "y", Vector{1});
    EXPECT_EQ(common::read_file(vectors_file(agent)), R"({"y": [1.0]})");
    std::vector<std::string> kept = corrupt_copies(agent);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(common::read_file(vectors_file(agent).parent_path() / kept[0]), c.content);
  }
}

TEST_F(BelvishTest, FailedWriteIsAnErrorAndChangesNothing) {
  store_.add_vector_raw("agent", "x", Vector{1});
  common::LogCapture capture;
  {
    // Returning true makes the write fail, for as long as the fault is in scope.
    common::WriteFault fault([](const std::filesystem::path&) { return true; });
    EXPECT_THROW(store_.add_vector_raw("agent", "y", Vector{2}), common::IoError);
    EXPECT_THROW(store_.delete_vector("agent", "x"), common::IoError);
    client_->set("text", Vector{3});
    // The same failed write is an exception in the raw calls but an empty result here. It logs
    // twice, once for the save and once for the addition, which makes four messages with the two
    // before.
    EXPECT_EQ(store_.add_vector("agent", "z", "text"), std::nullopt);
  }
  std::vector<std::string> messages = capture.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_THAT(messages[0], StartsWith("[Belvish] Failed to save vectors: "));
  EXPECT_THAT(messages[3], StartsWith("[Belvish] Failed to add vector for z: "));
  EXPECT_EQ(common::read_file(vectors_file("agent")), R"({"x": [1.0]})");
  // The cached table must not keep y or lose x either, or reads would differ from the file.
  EXPECT_EQ(store_._load_vectors("agent")->size(), 1u);
}

TEST_F(BelvishTest, BatchAdditionWritesOnceWhatAdditionsOneByOneWould) {
  // b occurs twice: it takes the place of its first occurrence and the value of its last. a is
  // already stored and is replaced in place.
  std::vector<std::pair<std::string, Vector>> vectors = {
      {"b", Vector{0.5}}, {"a", Vector{2.0}}, {"c", Vector{}}, {"b", Vector{3.0}}};
  write("agent", R"({"a": [1], "z": [4]})");
  write("other", R"({"a": [1], "z": [4]})");
  for (const auto& [hash_id, vector] : vectors) store_.add_vector_raw("other", hash_id, vector);

  int writes = 0;
  {
    // Returning false lets the write go through, so this only counts. The empty batch must add
    // nothing to the count.
    common::WriteFault count([&](const std::filesystem::path&) { return ++writes, false; });
    store_.add_vectors_raw("agent", vectors);
    store_.add_vectors_raw("agent", {});
  }
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(common::read_file(vectors_file("agent")), common::read_file(vectors_file("other")));
  EXPECT_EQ(common::read_file(vectors_file("agent")),
            R"({"a": [2.0], "z": [4], "b": [3.0], "c": []})");

  common::LogCapture capture;
  common::WriteFault fail([](const std::filesystem::path&) { return true; });
  // A batch is stored whole or not at all: after the failed write the table still has its four
  // entries and no d.
  EXPECT_THROW(store_.add_vectors_raw("agent", {{"d", Vector{1.0}}, {"a", Vector{9.0}}}),
               common::IoError);
  EXPECT_EQ(store_._load_vectors("agent")->size(), 4u);
  EXPECT_FALSE(store_.get_vector("agent", "d"));
}

TEST_F(BelvishTest, FailedEmbeddingIsLoggedAndStoresNothing) {
  client_->fail_on("boom", "model offline");
  common::LogCapture capture;
  EXPECT_EQ(store_.add_vector("agent", "h9", "boom"), std::nullopt);
  EXPECT_THAT(capture.messages(),
              ElementsAre("[Belvish] Failed to add vector for h9: model offline"));
  // The embedding fails before anything is saved, so not even an empty file appears.
  EXPECT_FALSE(std::filesystem::exists(vectors_file("agent")));
}

TEST_F(BelvishTest, RefusesNonNumericJsonVectors) {
  EXPECT_THROW(store_.add_vector_raw("agent", "x", common::Json::parse(R"([1, "a"])")),
               common::TypeError);
  EXPECT_FALSE(std::filesystem::exists(vectors_file("agent")));
}

// Each addition reads the table, changes it and writes it back. If two threads could overlap in
// that, one addition would vanish; 4 threads with 10 distinct ids each must leave 40. The loads in
// between mix reading into the writing.
TEST_F(BelvishTest, ConcurrentAdditionsAreNotLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        store_.add_vector_raw("agent", std::to_string(t) + "-" + std::to_string(i), Vector{1.0});
        store_._load_vectors("agent");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(store_._load_vectors("agent")->size(), 40u);
}

TEST(BelvishDefaults, UsesTheDefaultClientForTheCachePathUnderItsRoot) {
  test_support::TempDir dir;
  Belvish store((dir / "r").string());
  // The cast gives null for any other kind of client, so the assertion below also checks which
  // kind is the default.
  auto* client = dynamic_cast<platform::RemoteEmbeddingClient*>(store.embedding_client().get());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->cache_path(), dir / "r/.embedding_cache");
  EXPECT_EQ(store.add_vector("agent", "h", "parse config")->size(), 384u);
}

}  // namespace
}  // namespace vexil_coding
