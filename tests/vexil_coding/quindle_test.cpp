// The ingestion pipeline of the coding memory builder, over a real store and vector
// store in a temporary directory.
#include "vexil_coding/quindle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "support/fake_embedding_client.h"
#include "support/test_support.h"

namespace vexil_coding {
namespace {

using common::Json;
using platform::Vector;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Embeds an unscripted text as {its length in bytes, 0.5}, so tests can tell which
// text a stored vector came from.
class SizedClient : public test_support::FakeEmbeddingClient {
 public:
  // The base call comes first so that scripted answers win. It returns an empty vector for an
  // unscripted text, and then "x = 1", say, gives {5, 0.5}.
  Vector embed(std::string_view text) override {
    Vector scripted = FakeEmbeddingClient::embed(text);
    return scripted.empty() ? Vector{static_cast<double>(text.size()), 0.5} : scripted;
  }
};

Json fixture_json(const std::string& name) {
  return common::loads(test_support::read_fixture("quindle/" + name));
}

// No hash_id and no end_line are set: the pipeline has to derive the id from the content, and the
// missing end line shows as 0 in the embedded text.
Json chunk_with(const std::string& name, const std::string& content) {
  return {{"name", name}, {"type", "function"}, {"content", content}, {"start_line", 1}};
}

class QuindleTest : public ::testing::Test {
 protected:
  std::string root() const { return (dir_ / "root").string(); }
  std::string source() const { return (dir_ / "src/service.py").string(); }
  std::filesystem::path vectors_file() const { return dir_ / "root/agents/agent/vectors.json"; }
  std::string registry() const { return common::read_file(dir_ / "root/chunks.json"); }
  Json stored_chunks() {
    Json contexts = store_._load_agent_data("agent", "file_contexts");
    // Null stands for no stored context. Otherwise the first context is taken, so a test that uses
    // this should store a single file.
    return contexts.empty() ? Json() : contexts[0]["chunks"];
  }

  // Ingests `chunks` and counts the writes of the agent's "vectors.json".
  Json ingest(const Json& chunks, int* vector_writes = nullptr) {
    int writes = 0;
    // Returning false lets the write go ahead, while true makes it fail, as the save fault further
    // down needs. The hook must be in place before the pipeline runs, or writes would go
    // uncounted.
    common::WriteFault count([&](const std::filesystem::path& path) {
      if (path.filename() == "vectors.json") ++writes;
      return false;
    });
    Json result = builder_.process_file_chunks("agent", source(), chunks, "python");
    if (vector_writes) *vector_writes = writes;
    return result;
  }

  // Members are initialised in the order of declaration. dir_ comes first because root() reads it,
  // client_ comes before vectors_, and builder_ is last because it takes both stores.
  test_support::TempDir dir_;
  std::shared_ptr<SizedClient> client_ = std::make_shared<SizedClient>();
  CodingContextStore store_{root()};
  Belvish vectors_{root(), client_};
  Quindle builder_{store_, vectors_};
};

TEST_F(QuindleTest, TakesTheClientOfTheVectorStoreUnlessGivenOne) {
  EXPECT_EQ(builder_.embedding_client(), client_);
  auto other = std::make_shared<test_support::FakeEmbeddingClient>();
  EXPECT_EQ(Quindle(store_, vectors_, other).embedding_client(), other);
}

TEST_F(QuindleTest, StoresEnrichedChunksInTheRegistryTheFileContextAndTheVectors) {
  const Json chunks = fixture_json("service_chunks.json");
  // The copy lets the test show that enrichment works on the pipeline's own chunks and leaves the
  // caller's list as it was.
  const Json untouched = chunks;
  int vector_writes = 0;
  Json result = ingest(chunks, &vector_writes);

  EXPECT_EQ(result, Json({{"file_path", source()}, {"message", "File chunks stored. Count: 4"}}));
  EXPECT_EQ(chunks, untouched);
  EXPECT_EQ(client_->batch_calls(), 1);
  EXPECT_EQ(client_->embedded().size(), 4u);  // the chunk without an id too
  EXPECT_EQ(client_->embedded()[1],
            test_support::read_fixture("quindle/get_user_embedding_text.txt"));
  EXPECT_EQ(vector_writes, 1);
  // The vectors and the registry are compared as raw text, so key order and number format count
  // too. The stored chunks are compared as parsed JSON.
  EXPECT_EQ(common::read_file(vectors_file()),
            test_support::read_fixture("quindle/service_vectors.json"));
  EXPECT_EQ(registry(), test_support::read_fixture("quindle/service_registry.json"));
  EXPECT_EQ(stored_chunks(), fixture_json("service_stored_chunks.json"));
}

TEST_F(QuindleTest, ReusesHeldVectorsAndEmbedsOnlyNewCode) {
  Json chunks = {chunk_with("load", "def load(): pass"), chunk_with("save", "def save(): pass")};
  ingest(chunks);
  const std::string vectors_before = common::read_file(vectors_file());
  const std::string registry_before = registry();

  // Starting from -1 shows that the zero checked below was set by this ingestion.
  int vector_writes = -1;
  ingest(chunks, &vector_writes);
  // The client's counter is cumulative: still 1 means the second ingestion sent no batch at all,
  // not even an empty one.
  EXPECT_EQ(client_->batch_calls(), 1);
  EXPECT_EQ(vector_writes, 0);
  EXPECT_EQ(registry(), registry_before);

  chunks.push_back(chunk_with("drop", "def drop(): pass"));
  ingest(chunks, &vector_writes);
  EXPECT_EQ(client_->batch_calls(), 2);
  ASSERT_EQ(client_->embedded().size(), 3u);
  EXPECT_EQ(client_->embedded()[2],
            "function drop\ndef drop(): pass\nRelated questions: What does drop do? | How does "
            "drop work?"
            "\nKeywords: drop, function\nLines: 1-0");
  EXPECT_EQ(vector_writes, 1);
  EXPECT_EQ(vectors_._load_vectors("agent")->size(), 3u);
  // The held vectors keep their bytes and places; the new one is appended.
  EXPECT_TRUE(common::read_file(vectors_file())
                  .starts_with(vectors_before.substr(0, vectors_before.size() - 1) + ", "));
}

TEST_F(QuindleTest, AFileRewritesTheRegistryOnceAndOnlyForNewIds) {
  int registry_writes = 0;
  common::WriteFault count([&](const std::filesystem::path& path) {
    if (path.filename() == "chunks.json") ++registry_writes;
    return false;
  });
  // "again" differs from "load" by one extra space, which does not count towards the id, so three
  // chunks give two registry entries.
  Json chunks = {chunk_with("load", "def load(): pass"), chunk_with("save", "def save(): pass"),
                 chunk_with("again", "def load():  pass")};
  builder_.process_file_chunks("agent", "a.py", chunks);
  EXPECT_EQ(registry_writes, 1);
  EXPECT_EQ(common::loads(registry()).size(), 2u);

  builder_.process_file_chunks("agent", "b.py", chunks);
  // The ids are shared between files: the same chunks under another path add nothing, so the
  // registry is not written again.
  EXPECT_EQ(registry_writes, 1);

  chunks.push_back(chunk_with("drop", "def drop(): pass"));
  builder_.process_file_chunks("agent", "a.py", chunks);
  EXPECT_EQ(registry_writes, 2);
  // New entries go to the end, so the added chunk is the last one.
  EXPECT_EQ(common::loads(registry()).back()["name"], "drop");
}

TEST_F(QuindleTest, ReusesAVectorThatTheRegistryHolds) {
  // The registry holds a vector for h1, while the agent has no vectors of its own yet.
  common::write_file_atomic(dir_ / "root/chunks.json",
                            R"({"h1": {"hash_id": "h1", "vector": [1, 2]}})");
  const std::string registry_before = registry();
  // The chunk keeps the id it brings. Its own vector {7, 7} loses to the registry's [1, 2], which
  // is copied into the agent's vectors without a call to the client.
  ingest({{{"hash_id", "h1"}, {"content", "x = 1"}, {"vector", {7, 7}}}});
  EXPECT_EQ(client_->batch_calls(), 0);
  EXPECT_EQ(common::read_file(vectors_file()), R"({"h1": [1, 2]})");
  EXPECT_EQ(registry(), registry_before);
  EXPECT_FALSE(stored_chunks()[0].contains("vector"));
}

// The ways a batch can go wrong: the client throws, returns fewer vectors than texts or returns
// empty ones, or the vectors cannot be written to disk.
enum class BatchFault { kThrows, kTooShort, kEmptyVectors, kSaveFails };

TEST_F(QuindleTest, AFailingBatchIsLoggedAndTheFileIsStoredWithoutItsVectors) {
  for (BatchFault fault : {BatchFault::kThrows, BatchFault::kTooShort, BatchFault::kEmptyVectors,
                           BatchFault::kSaveFails}) {
    SCOPED_TRACE(static_cast<int>(fault));
    test_support::TempDir dir;
    auto client = std::make_shared<test_support::FakeEmbeddingClient>(
        fault == BatchFault::kEmptyVectors ? Vector{} : Vector{0.5});
    if (fault == BatchFault::kThrows) client->fail_every_batch("model offline");
    // One vector comes back for the two texts.
    if (fault == BatchFault::kTooShort) client->set_batch_length(1);
    CodingContextStore store((dir / "root").string());
    Belvish vectors((dir / "root").string(), client);
    Quindle builder(store, vectors);
    const Json chunks = {chunk_with("a", "a()"), chunk_with("b", "b()")};

    common::LogCapture capture;
    Json result;
    {
      // The hook lives only in this block, so the later ingestion at the end of the loop can write
      // the vectors.
      common::WriteFault fail_vectors([&](const std::filesystem::path& path) {
        return fault == BatchFault::kSaveFails && path.filename() == "vectors.json";
      });
      result = builder.process_file_chunks("agent", "a.py", chunks);
    }
    // The chunks and the registry do not depend on the vectors, so the result is the same for each
    // fault.
    EXPECT_EQ(result["message"], "File chunks stored. Count: 2");
    EXPECT_EQ(store._load_agent_data("agent", "file_contexts")[0]["chunks"].size(), 2u);
    EXPECT_EQ(common::loads(common::read_file(dir / "root/chunks.json")).size(), 2u);
    std::size_t held = vectors._load_vectors("agent")->size();
    std::vector<std::string> messages = capture.messages();
    switch (fault) {
      case BatchFault::kThrows:
        EXPECT_THAT(messages, ElementsAre("Batch embedding failed: model offline"));
        EXPECT_EQ(held, 0u);
        break;
      // Vectors are matched to texts by position: the first chunk gets the one that came back, the
      // second goes without, and nothing is logged.
      case BatchFault::kTooShort:
        EXPECT_THAT(messages, IsEmpty());
        EXPECT_EQ(held, 1u);
        EXPECT_TRUE(vectors._load_vectors("agent")->contains(
            store._load_agent_data("agent", "file_contexts")[0]["chunks"][0]["hash_id"]
                .get<std::string>()));
        break;
      // With no usable vector there is nothing to save, so the file is not even created.
      case BatchFault::kEmptyVectors:
        EXPECT_THAT(messages, IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(dir / "root/agents/agent/vectors.json"));
        break;
      // The vector store logs the failed write first, then the builder logs the batch. Nothing
      // stays held in memory, or the later ingestion would take the vectors as present.
      case BatchFault::kSaveFails:
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_THAT(messages[0], ::testing::StartsWith("[Belvish] Failed to save vectors: "));
        EXPECT_THAT(messages[1], ::testing::StartsWith("Batch embedding failed: "));
        EXPECT_EQ(held, 0u);
        break;
    }

    // A later ingestion embeds whatever still lacks a vector.
    client = std::make_shared<test_support::FakeEmbeddingClient>(Vector{0.5});
    // A working client is passed in, because the one inside the vector store may still fail. After
    // the short batch it embeds 2 - 1 = 1 text; after a throwing one, both.
    Quindle(store, vectors, client).process_file_chunks("agent", "a.py", chunks);
    EXPECT_EQ(client->embedded().size(), 2u - held);
    EXPECT_EQ(vectors._load_vectors("agent")->size(), 2u);
  }
}

TEST_F(QuindleTest, ChunksWithEqualCodeShareOneIdAndTheLaterVector) {
  // The two contents differ only in white space, so they hash to the same id.
  ingest({chunk_with("first", "x = 1"), chunk_with("second", "x  =\n 1 ")});
  // Neither vector was held when the batch was gathered, so both texts are embedded despite the
  // shared id.
  ASSERT_EQ(client_->embedded().size(), 2u);
  Json stored = stored_chunks();
  EXPECT_EQ(stored[0]["hash_id"], stored[1]["hash_id"]);
  EXPECT_EQ(stored[1]["embedding_id"], stored[1]["hash_id"]);
  auto table = vectors_._load_vectors("agent");
  ASSERT_EQ(table->size(), 1u);
  // The first number of a vector is the byte length of its text, and the two texts differ in
  // length. A match with the second shows that the later vector replaced the earlier one.
  EXPECT_EQ(table->vector(0)[0], static_cast<double>(client_->embedded()[1].size()));
  Json registry_map = common::loads(registry());
  ASSERT_EQ(registry_map.size(), 1u);
  // The registry goes the other way and keeps the first chunk stored under an id.
  EXPECT_EQ(registry_map.front()["name"], "first");
}

TEST_F(QuindleTest, AnEmptyListStoresAnEmptyFile) {
  Json result = ingest(Json::array());
  EXPECT_EQ(result["message"], "File chunks stored. Count: 0");
  EXPECT_EQ(client_->batch_calls(), 0);
  EXPECT_EQ(registry(), "{}");
  EXPECT_EQ(stored_chunks(), Json::array());
}

TEST_F(QuindleTest, BadArgumentsAndBadChunksEndTheCallBeforeTheFileIsStored) {
  const Json good = chunk_with("load", "def load(): pass");
  EXPECT_THROW(builder_.process_file_chunks("agent", "a.py", good), common::TypeError);
  EXPECT_THROW(builder_.process_file_chunks("agent", "a.py", {good, 3}), common::TypeError);
  EXPECT_THROW(builder_.process_file_chunks("", "a.py", {good}), common::ValueError);
  // None of the three refused calls got as far as creating the agent's folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "root/agents/agent"));

  Json bad_name = chunk_with("x", "y()");
  bad_name["name"] = 5;
  Json bad_hash = chunk_with("x", "y()");
  bad_hash["hash_id"] = 5;
  // The good chunk comes first, yet the checks below find no batch, no registry entry and no
  // context: a bad chunk later in the list stops the call before any of that happens.
  for (const Json& bad : {bad_name, bad_hash}) {
    EXPECT_THROW(builder_.process_file_chunks("agent", "a.py", {good, bad}), common::TypeError);
  }
  EXPECT_EQ(client_->batch_calls(), 0);
  EXPECT_EQ(registry(), "{}");
  EXPECT_EQ(store_._load_agent_data("agent", "file_contexts"), Json::array());
}

}  // namespace
}  // namespace vexil_coding
