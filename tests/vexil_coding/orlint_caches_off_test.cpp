// Random sequences of coding operations over two agents and a small source tree give
// the same replies and leave the same bytes with the caches on, at a small budget, as
// with every cache off.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "support/caches_off.h"
#include "vexil_coding/orlint.h"

namespace vexil_coding {
namespace {

using common::Json;

// Runs a seeded random script of coding calls against one store and hands every step, as a label
// and a callable, to a recorder. The script mixes source edits and deletions with indexing,
// queries, cache invalidation and reopening the store, so later replies depend on everything done
// before. The seed fixes every random choice, which is what makes two runs comparable step by
// step. The parameterised test at the end picks a cache budget from the seed and passes the script
// to the comparison helper.
constexpr int kModules = 5;
constexpr int kSteps = 40;
const char* const kAgents[] = {"alpha", "beta"};
const char* const kQueries[] = {"shared value", "helper method", "call module function",
                                "unused parameter", "class"};
const char* const kVerbosities[] = {"brief", "normal", "detailed"};

// One random operation sequence, from its seed.
class CodingSequence {
 public:
  explicit CodingSequence(unsigned seed) : seed_(seed) {}

  // The source tree and the store are both relative paths, so the sequence works in whatever
  // directory is current when it is called.
  void operator()(test_support::StepRecorder& recorder) {
    // Reseeding here rather than in the constructor makes a repeated call on the same object
    // replay the same choices.
    random_.seed(seed_);
    std::filesystem::create_directories("src");
    // Every module exists before the first step, so an early index call finds a file. These writes
    // also draw random numbers, so their order is part of the sequence.
    for (int k = 0; k < kModules; ++k) write_module(k);
    auto api = std::make_unique<Orlint>("store");
    for (int i = 0; i < kSteps; ++i) {
      // Agent, file and choice are drawn on every step, even for operations that ignore some of
      // them.
      const std::string agent = kAgents[pick(2)];
      const std::string file = module_path(pick(kModules));
      const int choice = pick(20);
      const std::string at = " " + agent + " " + file;
      switch (choice) {
        case 0:
        case 1:
          recorder.step("write" + at, [&] {
            // The digit sits at index 5 of the path: "src/m3.py" gives 3. This holds only while
            // module numbers have one digit. The rewrite draws random numbers inside the callable,
            // so it has to run exactly once per step or all later choices shift.
            write_module(file[5] - '0');
            return Json(nullptr);
          });
          break;
        case 2:
        case 3:
        case 4:
          recorder.step("index_file" + at, [&] { return api->index_file(agent, file); });
          break;
        case 5:
          recorder.step("reindex_file" + at, [&] { return api->reindex_file(agent, file); });
          break;
        case 6:
          recorder.step("delta_update" + at, [&] { return api->delta_update(agent, file); });
          break;
        case 7:
          recorder.step("remove_index" + at, [&] { return Json(api->remove_index(agent, file)); });
          break;
        case 8: {
          // Gives "all" one time in four and splits the rest evenly, 3/8 each for "stale" and
          // "file". The second draw happens only when the first is not 0.
          const char* scope = pick(4) == 0 ? "all" : pick(2) == 0 ? "stale" : "file";
          recorder.step(std::string("invalidate_cache ") + scope + at,
                        [&] { return api->invalidate_cache(agent, file, scope); });
          break;
        }
        case 9: {
          const char* verbosity = kVerbosities[pick(3)];
          recorder.step("summarize_context" + at,
                        [&] { return api->summarize_context(agent, file, verbosity); });
          break;
        }
        case 10:
          recorder.step("create_snapshot " + agent, [&] { return api->create_snapshot(agent); });
          break;
        case 11: {
          const char* query = kQueries[pick(5)];
          recorder.step("search_codebase " + agent + " " + query,
                        [&] { return api->search_codebase(agent, query, 3); });
          break;
        }
        case 12:
        case 13: {
          Json files = Json::array({file});
          // Adds zero to two more modules. The same path may be drawn again, so the list can hold
          // duplicates.
          for (int extra = pick(3); extra > 0; --extra)
            files.push_back(module_path(pick(kModules)));
          const int depth = 1 + pick(2);
          recorder.step("dependency_graph " + agent + " " + files.dump(),
                        [&] { return api->dependency_graph(agent, files, depth); });
          break;
        }
        case 14:
          recorder.step("circular_dependency_check " + agent,
                        [&] { return api->circular_dependency_check(agent); });
          break;
        case 15:
          recorder.step("usage_analysis" + at, [&] { return api->usage_analysis(agent, file); });
          break;
        case 16:
          recorder.step("cache_stats " + agent, [&] { return api->cache_stats(agent); });
          break;
        case 17:
          recorder.step("list_indexed_files " + agent,
                        [&] { return api->list_indexed_files(agent); });
          break;
        case 18:
          recorder.step("delete source " + file, [&] {
            // Removing a file that is already gone is not an error, so two deletions in a row are
            // fine. The module stays missing until a write step draws it again, and steps in
            // between run against the missing source.
            std::filesystem::remove(file);
            return Json(nullptr);
          });
          break;
        // Reached only by 19, the one value of the draw without its own case.
        default:
          // A new object over the same store, as a second host in this process would be.
          recorder.step("reopen", [&] {
            // The callables capture the pointer by reference, so later steps use the new object.
            // It is built before the old one is destroyed, so the two briefly coexist over the
            // same store.
            api = std::make_unique<Orlint>("store");
            return Json(nullptr);
          });
          break;
      }
    }
  }

 private:
  // The distribution's bounds are inclusive, hence n - 1; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  static std::string module_path(int k) { return "src/m" + std::to_string(k) + ".py"; }

  // A new version of module k: imports of other modules, a function shared by several
  // modules word for word, a function calling into an imported module, sometimes a class.
  void write_module(int k) {
    std::string text;
    std::vector<int> imported;
    for (int other = 0; other < kModules; ++other) {
      // A module never imports itself, and each other one is imported one time in three. Nothing
      // prevents m0 and m1 from importing each other, so cycles can arise.
      if (other == k || pick(3) != 0) continue;
      imported.push_back(other);
      const std::string name = "m" + std::to_string(other);
      text += pick(2) == 0 ? "import " + name + "\n" : "from " + name + " import f" + name + "\n";
    }
    text += "\n";
    if (pick(2) == 0) text += "def shared(value):\n    return value + 1\n\n";
    text += "def fm" + std::to_string(k) + "(x, unused):\n";
    if (!imported.empty()) {
      // With module 2 chosen, the body becomes "return m2.fm2(x)", which names the function that
      // every version of module 2 defines.
      const std::string callee = "m" + std::to_string(imported[pick(imported.size())]);
      text += "    return " + callee + ".f" + callee + "(x)\n";
    } else {
      text += "    return x * " + std::to_string(pick(100)) + "\n";
    }
    if (pick(3) == 0) {
      text += "\nclass Thing" + std::to_string(k) +
              ":\n    def method(self):\n        return self.helper()\n\n"
              "    def helper(self):\n        return " +
              std::to_string(pick(100)) + "\n";
    }
    common::write_file_atomic(module_path(k), text);
  }

  unsigned seed_;
  std::mt19937 random_;
};

class OrlintCachesOffTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(OrlintCachesOffTest, RepliesAndStoredBytesAreThoseOfTheUncachedStore) {
  // Budgets from none at all to room for the whole store: values are evicted at every
  // step, between agents, or not at all.
  const std::size_t budgets[] = {0, 32 << 10, 256 << 10, 64 << 20};
  const unsigned seed = GetParam();
  // Each seed runs at one budget: seed 6 gives 6 % 4 = 2, so 256 KiB. Consecutive seeds cycle
  // through all four.
  test_support::expect_same_with_caches_off("seed " + std::to_string(seed), budgets[seed % 4],
                                            CodingSequence(seed));
}

INSTANTIATE_TEST_SUITE_P(Seeds, OrlintCachesOffTest,
                         ::testing::ValuesIn(test_support::caches_off_seeds(24)));

}  // namespace
}  // namespace vexil_coding
