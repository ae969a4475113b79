// Several store objects over one root, and the symbol index's repair after a crash
// between the saves of the file contexts and of the index.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "support/test_support.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_test_util.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;
using common::Json;
using tavrel_test::chunk;
using tavrel_test::counting_ids;
using tavrel_test::ScopedWorkingDirectory;

class TavrelLocksTest : public ::testing::Test {
 protected:
  TavrelLocksTest() : cwd_(dir_.path()) {}

  Json index_file() { return common::load_file("store/index/global_index.json"); }

  test_support::TempDir dir_;
  ScopedWorkingDirectory cwd_;
  common::FixedClock clock_{common::DateTime(2025, 5, 1, 12, 0, 0)};
};

TEST_F(TavrelLocksTest, TwoStoreObjectsOverOneRootKeepEachOthersIndexEntries) {
  CodingContextStore first("store", counting_ids());
  CodingContextStore second("store", counting_ids());
  first.store_file_chunks("a", "A", Json::array({chunk("x", "1")}));
  second.store_file_chunks("b", "B", Json::array({chunk("y", "2")}));
  first.store_file_chunks("a", "C", Json::array({chunk("z", "3")}));
  EXPECT_EQ(index_file(), Json::parse(R"({"x": ["A"], "y": ["B"], "z": ["C"]})"));
  // Lookups see the other object's entries as well.
  EXPECT_EQ(first._global_index(), index_file());
  EXPECT_EQ(first.find_symbol_references("b", "y")["files_matched"], 1);
}

TEST_F(TavrelLocksTest, TheIntentRecordLivesOnlyAcrossThePairOfSaves) {
  CodingContextStore store("store", counting_ids());
  const fs::path intent = store.index_intent_path();
  bool intent_during_contexts_save = false;
  {
    common::WriteFault fault([&](const fs::path& path) {
      if (path.filename() == "file_contexts.json") intent_during_contexts_save = fs::exists(intent);
      return false;
    });
    store.store_file_chunks("a", "A", Json::array({chunk("x", "1")}));
  }
  EXPECT_TRUE(intent_during_contexts_save);
  EXPECT_FALSE(fs::exists(intent));

  // A failed pair leaves the contexts as they were, and so no intent either.
  {
    common::WriteFault fault(
        [](const fs::path& path) { return path.filename() == "global_index.json"; });
    EXPECT_THROW(store.store_file_chunks("a", "B", Json::array({chunk("y", "2")})),
                 common::IoError);
  }
  EXPECT_FALSE(fs::exists(intent));
  EXPECT_EQ(index_file(), Json::parse(R"({"x": ["A"]})"));
}

// What a kill between the two saves leaves: the contexts written, the index not.
TEST_F(TavrelLocksTest, OpeningAStoreRepairsTheIndexAnInterruptedUpdateLeft) {
  {
    CodingContextStore store("store", counting_ids());
    store.store_file_chunks("a", "A", Json::array({chunk("x", "1"), chunk("y", "2")}));
    store.store_file_chunks("b", "B", Json::array({chunk("y", "3")}));
    store.store_file_chunks("b", "D", Json::array({chunk("w", "4")}));
  }
  // Agent "a" was storing "A" again (its entries lack "x") and deleting "C" (still
  // indexed, stored nowhere); "B" is agent "b"'s and already right. "A" is re-filed
  // as a completed store would file it, at the end of its symbols' lists.
  common::write_file_atomic("store/index/global_index.json",
                            R"({"y": ["A", "B"], "c": ["C"], "w": ["D"]})");
  common::write_file_atomic("store/index/global_index.intent.json",
                            R"({"agent_id": "a", "paths": ["A", "C", "B"]})");
  CodingContextStore reopened("store", counting_ids());
  EXPECT_FALSE(fs::exists(reopened.index_intent_path()));
  EXPECT_EQ(index_file(), Json::parse(R"({"y": ["B", "A"], "w": ["D"], "x": ["A"]})"));
  EXPECT_EQ(reopened._global_index(), index_file());

  // An index that already agrees is left byte for byte.
  const std::string bytes = common::read_file("store/index/global_index.json");
  common::write_file_atomic("store/index/global_index.intent.json",
                            R"({"agent_id": "b", "paths": ["B", "D"]})");
  CodingContextStore again("store", counting_ids());
  EXPECT_EQ(common::read_file("store/index/global_index.json"), bytes);
  EXPECT_FALSE(fs::exists(again.index_intent_path()));
}

TEST_F(TavrelLocksTest, ALockThatCannotBeTakenFailsTheWriteAndALookupStillAnswers) {
  CodingContextStore store("store", counting_ids());
  store.store_file_chunks("a", "A", Json::array({chunk("x", "1")}));
  const std::string contexts = common::read_file("store/agents/a/file_contexts.json");
  fs::remove_all("store/.locks");
  common::write_file_atomic("store/.locks", "in the way");

  EXPECT_THROW(store.store_file_chunks("a", "B", Json::array({chunk("y", "2")})), common::IoError);
  EXPECT_THROW(store.cache_chunks(Json::array({chunk("z", "3")})), common::IoError);
  // The lookup cannot count itself, as when its save fails, and answers all the same.
  EXPECT_EQ(store.retrieve_file_context("a", "A")["status"], "cache_hit");
  EXPECT_EQ(common::read_file("store/agents/a/file_contexts.json"), contexts);
  EXPECT_EQ(index_file(), Json::parse(R"({"x": ["A"]})"));
}

}  // namespace
}  // namespace vexil_coding
