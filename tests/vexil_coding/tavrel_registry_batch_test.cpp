// The batch forms of the chunk registry against the one-by-one operations they replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "support/test_support.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Counts the writes of "chunks.json" while it lives; fails them when `fail` is set.
class RegistryWrites {
 public:
  // The hook captures `this`, so the object has to stay where it was built; `fail` is captured by
  // value and outlives the constructor call.
  explicit RegistryWrites(bool fail = false)
      : fault_([this, fail](const fs::path& path) {
          // A write is counted before its outcome is decided, so a write that is made to fail
          // still shows up as 1 in count().
          if (path.filename() != "chunks.json") return false;
          ++count_;
          return fail;
        }) {}
  int count() const { return count_; }

 private:
  // Declared ahead of fault_, so the counter is set to 0 before the hook that increments it
  // exists, and is still there while the hook is being torn down.
  int count_ = 0;
  common::WriteFault fault_;
};

struct BatchCase {
  const char* name;
  std::optional<std::string> registry;  // the file before; nothing: no file
  const char* batch;
  // Expected registry writes of the batch call alone; the one-by-one loop is not held to a number.
  int batch_writes;
};

TEST(TavrelRegistryBatchTest, FilingABatchLeavesTheBytesOfFilingItsChunksOneByOne) {
  // The name of a file kept aside contains the time, so a fixed clock gives both runs the same
  // name to look for.
  common::FixedClock clock(common::DateTime(2025, 6, 7, 8, 9, 10));
  const std::string filed = R"({
  "h1": {
    "hash_id": "h1",
    "content": "old"
  }
})";
  // Expected write counts follow from what is new: with h1 already filed, a batch of h1, h3, h1
  // adds only h3 and writes once, while a batch of just h1 writes nothing. Ids that are absent,
  // empty, null or 0 count as no id and are skipped without an error.
  const BatchCase cases[] = {
      {"fresh", "{}",
       R"([{"hash_id": "h1", "content": "a", "vector": [1.5], "name": "f"},
           {"hash_id": "h2", "content": "b\u00e9\"\n"}])",
       1},
      {"repeated id in the batch", "{}",
       R"([{"hash_id": "h1", "content": "first"}, {"hash_id": "h2"},
           {"hash_id": "h1", "content": "second"}])",
       1},
      {"ids already filed", filed,
       R"([{"hash_id": "h1", "content": "new"}, {"hash_id": "h3", "content": "c"},
           {"hash_id": "h1", "content": "newer"}])",
       1},
      {"nothing new", filed, R"([{"hash_id": "h1", "content": "new"}])", 0},
      {"no usable id", "{}",
       R"([{"content": "x"}, {"hash_id": ""}, {"hash_id": null}, {"hash_id": 0}])", 0},
      {"empty batch", "{}", "[]", 0},
      {"no file", std::nullopt, R"([{"hash_id": "h9"}])", 1},
      {"damaged file", "not json", R"([{"hash_id": "h1"}, {"hash_id": "h2"}])", 1},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Json batch = Json::parse(c.batch);
    std::vector<std::string> results;
    std::vector<std::string> asides;
    // The order fixes the indexes used at the end: [0] holds the one-by-one result, which is the
    // reference, and [1] the batch result. Each pass gets its own directory, so nothing carries
    // over.
    for (bool one_by_one : {true, false}) {
      test_support::TempDir dir;
      CodingContextStore store(dir.path().string());
      if (c.registry) {
        common::write_file_atomic(dir / "chunks.json", *c.registry);
      } else {
        // Constructing the store has already created chunks.json, so the case without a file has
        // to delete it again.
        fs::remove(dir / "chunks.json");
      }
      common::LogCapture quiet;
      RegistryWrites writes;
      if (one_by_one) {
        for (const Json& chunk : batch) store.cache_chunk(chunk);
      } else {
        store.cache_chunks(batch);
        EXPECT_EQ(writes.count(), c.batch_writes);
      }
      std::error_code missing;
      // The marker keeps a registry that was never created distinct from one that exists but is
      // empty.
      results.push_back(fs::exists(dir / "chunks.json", missing)
                            ? common::read_file(dir / "chunks.json")
                            : "(no file)");
      const fs::path aside = dir / "chunks.json.corrupt-20250607_080910";
      asides.push_back(fs::exists(aside, missing) ? common::read_file(aside) : "");
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(asides[1], asides[0]);
  }
}

TEST(TavrelRegistryBatchTest, LookingUpABatchGivesWhatEachLookupGives) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  EXPECT_TRUE(store.get_cached_chunks({}).empty());
  EXPECT_EQ(store.get_cached_chunks({"h1"}), std::vector<std::optional<Json>>{std::nullopt});

  // The entry under the empty key could not have come from cache_chunk, which skips an empty
  // hash_id, yet a lookup of "" must still find it.
  common::write_file_atomic(dir / "chunks.json",
                            R"({"h1": {"hash_id": "h1", "vector": [1]}, "h2": {"a": [2, {}]},
                                "": {"odd": true}})");
  const std::vector<std::string> ids = {"h2", "missing", "h1", "h2", ""};
  const std::vector<std::optional<Json>> batch = store.get_cached_chunks(ids);
  ASSERT_EQ(batch.size(), ids.size());
  // Results line up with the ids by position, so the repeated "h2" gets an answer in both places
  // and "missing" keeps its slot as nullopt.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(batch[i], store.get_cached_chunk(ids[i])) << ids[i];
  }
  EXPECT_EQ(batch[0], Json::parse(R"({"a": [2, {}]})"));
  EXPECT_EQ(batch[1], std::nullopt);

  fs::remove(dir / "chunks.json");
  EXPECT_EQ(store.get_cached_chunks({"h1"}), std::vector<std::optional<Json>>{std::nullopt});
  // An array is valid JSON but no registry, so the lookup throws instead of answering that nothing
  // is filed.
  common::write_file_atomic(dir / "chunks.json", "[1]");
  EXPECT_THROW(store.get_cached_chunks({"h1"}), common::TypeError);
}

TEST(TavrelRegistryBatchTest, ABadItemOrAFailedWriteFilesNoneOfTheBatch) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  store.cache_chunk(Json::parse(R"({"hash_id": "h1", "content": "kept"})"));
  const std::string before = common::read_file(dir / "chunks.json");

  // One batch is not an array, and two have a good first item followed by a bad one. Unlike 0,
  // which is passed over as no id, the number 7 is an error.
  for (const char* bad : {R"({"hash_id": "h2"})", R"([{"hash_id": "h2"}, 3])",
                          R"([{"hash_id": "h2"}, {"hash_id": 7}])"}) {
    RegistryWrites writes;
    EXPECT_THROW(store.cache_chunks(Json::parse(bad)), common::TypeError) << bad;
    // Zero writes show that the bad second item is found before the good first one reaches the
    // file.
    EXPECT_EQ(writes.count(), 0) << bad;
  }
  {
    RegistryWrites failing(/*fail=*/true);
    EXPECT_THROW(store.cache_chunks(Json::parse(R"([{"hash_id": "h2"}, {"hash_id": "h3"}])")),
                 common::IoError);
    // Exactly one attempt: the failed write is reported to the caller and not tried again.
    EXPECT_EQ(failing.count(), 1);
  }
  EXPECT_EQ(common::read_file(dir / "chunks.json"), before);
  // The lookup also shows that h2 and h3 are not remembered by the store after their write failed.
  EXPECT_EQ(
      store.get_cached_chunks({"h1", "h2", "h3"}),
      (std::vector<std::optional<Json>>{Json::parse(R"({"hash_id": "h1", "content": "kept"})"),
                                        std::nullopt, std::nullopt}));
}

TEST(TavrelRegistryBatchTest, ConcurrentBatchesLoseNoEntry) {
  test_support::TempDir dir;
  CodingContextStore store(dir.path().string());
  constexpr int kThreads = 6;
  constexpr int kBatches = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The store is shared by reference, while t is copied because the loop changes it as the
    // threads run.
    threads.emplace_back([&store, t] {
      for (int b = 0; b < kBatches; ++b) {
        const std::string own = "t" + std::to_string(t) + "_b" + std::to_string(b);
        store.cache_chunks(Json::array({Json{{"hash_id", own + "_x"}}, Json{{"hash_id", "shared"}},
                                        Json{{"hash_id", own + "_y"}}}));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Json registry = common::loads(common::read_file(dir / "chunks.json"));
  // Each of the 6 * 20 batches adds two ids of its own and all of them offer "shared", which is
  // filed once: 2 * 6 * 20 + 1 = 241. Two batches that read the same old file and both wrote it
  // back would leave fewer.
  EXPECT_EQ(registry.size(), std::size_t{2 * kThreads * kBatches + 1});
}

}  // namespace
}  // namespace vexil_coding
