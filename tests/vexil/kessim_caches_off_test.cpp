// Random sequences of memory operations over two agents give the same replies and
// leave the same bytes with the caches on, at a small budget, as with every cache off.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/caches_off.h"
#include "vexil/kessim.h"

namespace vexil {
namespace {

using common::Json;

constexpr int kSteps = 40;
const char* const kAgents[] = {"alpha", "beta"};
const char* const kWords[] = {"python",  "deadline", "review", "coffee",  "release",
                              "meeting", "alice",    "bug",    "storage", "vector"};
const char* const kTypes[] = {"episodic", "semantic", "procedural"};

// The reply of an optional record.
Json or_null(const std::optional<Json>& record) { return record ? *record : Json(nullptr); }

// One random operation sequence, from its seed.
class MemorySequence {
 public:
  explicit MemorySequence(unsigned seed) : seed_(seed) {}

  void operator()(test_support::StepRecorder& recorder) {
    // Seeding at the start of each call, not once in the constructor, makes repeated runs of the
    // same object draw the same operations. Without it, a second run would carry on from where the
    // first one stopped.
    random_.seed(seed_);
    std::vector<std::string> ids[2];
    auto store = std::make_unique<LocalKessim>("store", true);
    for (int i = 0; i < kSteps; ++i) {
      const int a = pick(2);
      const std::string agent = kAgents[a];
      const std::string query = words(1 + pick(2));
      // Ids stay in the list after a delete, so later steps also update, delete and look up
      // memories that are gone. The empty case has to be handled here, because pick needs at least
      // one value to choose from.
      const std::string known = ids[a].empty() ? "none" : ids[a][pick(ids[a].size())];
      // Four of the 14 values add a memory, so the store tends to grow. The remaining value, 13,
      // reopens it.
      switch (pick(14)) {
        case 0:
        case 1:
        case 2:
        case 3: {
          MemoryOptions options;
          // The random values are drawn in separate statements, outside the recorded step, so
          // their order is fixed and does not depend on what the store does.
          options.memory_type = kTypes[pick(3)];
          options.keywords = Json::array({kWords[pick(10)]});
          if (pick(2) == 0) options.topic = kWords[pick(10)];
          // The importance runs from 0.1 to 0.9 in steps of 0.1.
          options.importance = 0.1 * (1 + pick(9));
          const std::string content = words(3 + pick(5));
          recorder.step("add_memory " + agent, [&] {
            ids[a].push_back(store->add_memory(agent, content, options));
            return Json(ids[a].back());
          });
          break;
        }
        case 4: {
          const Json updates = {{"content", words(4)}, {"importance", 0.9}};
          recorder.step("update_memory " + agent,
                        [&] { return Json(store->update_memory(agent, known, updates)); });
          break;
        }
        case 5:
          recorder.step("delete_memory " + agent,
                        [&] { return Json(store->delete_memory(agent, known)); });
          break;
        case 6:
          recorder.step("search_memory " + agent + " " + query,
                        [&] { return store->search_memory(agent, query, 3); });
          break;
        case 7:
          recorder.step("semantic_search_memory " + agent + " " + query,
                        [&] { return store->semantic_search_memory(agent, query, 3); });
          break;
        case 8:
          recorder.step("hybrid_search_memory " + agent + " " + query,
                        [&] { return store->hybrid_search_memory(agent, query, 3); });
          break;
        case 9:
          recorder.step("create_checkpoint " + agent, [&] {
            return Json(store->create_checkpoint(agent, "cp " + std::to_string(i)));
          });
          break;
        case 10:
          recorder.step("export_memories " + agent, [&] { return store->export_memories(agent); });
          break;
        case 11:
          recorder.step("list_memories " + agent, [&] { return store->list_memories(agent); });
          break;
        case 12:
          recorder.step("get_memory_by_id " + agent,
                        [&] { return or_null(store->get_memory_by_id(agent, known)); });
          break;
        default:
          // A new object over the same store, as a second host in this process would be.
          recorder.step("reopen", [&] {
            // The new store is built before the old one is destroyed, so for a moment two objects
            // are open on the same directory.
            store = std::make_unique<LocalKessim>("store", true);
            return Json(nullptr);
          });
          break;
      }
    }
  }

 private:
  // The result lies between 0 and n - 1, and n must be at least 1. The standard leaves the
  // distribution's algorithm to the library, so a seed may give another sequence on another
  // platform.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string words(int count) {
    std::string text;
    // Words are drawn independently and may repeat. With only ten to choose from, queries often
    // match stored content.
    for (int i = 0; i < count; ++i) text += (i > 0 ? " " : "") + std::string(kWords[pick(10)]);
    return text;
  }

  unsigned seed_;
  std::mt19937 random_;
};

class KessimCachesOffTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(KessimCachesOffTest, RepliesAndStoredBytesAreThoseOfTheUncachedStore) {
  // Budgets from none at all to room for the whole store.
  const std::size_t budgets[] = {0, 16 << 10, 128 << 10, 64 << 20};
  const unsigned seed = GetParam();
  // The seed also picks the budget: seed 6 gives 6 % 4 = 2, which is 128 << 10 = 131072. Any four
  // consecutive seeds cover all four budgets, and the seed in the label is enough to repeat a
  // failing run.
  test_support::expect_same_with_caches_off("seed " + std::to_string(seed), budgets[seed % 4],
                                            MemorySequence(seed));
}

INSTANTIATE_TEST_SUITE_P(Seeds, KessimCachesOffTest,
                         ::testing::ValuesIn(test_support::caches_off_seeds(16)));

}  // namespace
}  // namespace vexil
