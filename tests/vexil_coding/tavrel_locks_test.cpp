// Several store objects over one root, and the symbol index's repair after a crash
// between the saves of the file contexts and of the index.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "common/file_cache.h"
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
using tavrel_test::killed_at_write;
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

// ---- Repair after a crash between the saves of the contexts and of the index ----

// Agents "a" and "b" both hold "P"; the index has "b"'s symbols, the later store's.
void store_p_twice(CodingContextStore& store) {
  store.store_file_chunks("a", "P", Json::array({chunk("alpha", "1")}));
  store.store_file_chunks("b", "P", Json::array({chunk("beta", "2")}));
}

struct CrashCase {
  const char* killed_at;  // the write the crash comes at
  const char* index;      // what the index holds after the next opening
};

TEST_F(TavrelLocksTest, AStoreKilledBetweenItsSavesLeavesTheIndexAsBeforeOrAsAfter) {
  // The first write is the operation's intent record, which changes nothing yet.
  const CrashCase cases[] = {
      {"global_index.intent.json", R"({"beta": ["P"]})"},
      {"file_contexts.json", R"({"beta": ["P"]})"},  // never started: still "b"'s
      {"global_index.json", R"({"gamma": ["P"]})"},  // completed: the contexts landed
  };
  for (const CrashCase& crash : cases) {
    SCOPED_TRACE(crash.killed_at);
    fs::remove_all("store");
    {
      CodingContextStore store("store", counting_ids());
      store_p_twice(store);
    }
    EXPECT_TRUE(killed_at_write(crash.killed_at, 1, [] {
      CodingContextStore store("store", counting_ids());
      store.store_file_chunks("a", "P", Json::array({chunk("gamma", "3")}));
    }));
    CodingContextStore reopened("store", counting_ids());
    EXPECT_EQ(index_file(), Json::parse(crash.index));
    EXPECT_EQ(reopened._global_index(), index_file());
    EXPECT_FALSE(fs::exists(reopened.index_intent_path()));
  }
}

TEST_F(TavrelLocksTest, AFolderViewWriteKilledBetweenItsSavesKeepsTheEntriesOfAnotherAgent) {
  // "a" writes "P" as text, with no skeleton: "b" still holds it, so its entries stay.
  // "Q" is "a"'s alone, and goes from the index once the contexts save lands.
  for (const char* killed_at : {"file_contexts.json", "global_index.json"}) {
    SCOPED_TRACE(killed_at);
    fs::remove_all("store");
    {
      CodingContextStore store("store", counting_ids());
      store_p_twice(store);
      store.store_file_chunks("a", "Q", Json::array({chunk("delta", "4")}));
    }
    killed_at_write(killed_at, 1, [] {
      CodingContextStore store("store", counting_ids());
      store.store_file_context("a", "P", "print(1)", "python");
    });
    killed_at_write(killed_at, 1, [] {
      CodingContextStore store("store", counting_ids());
      store.store_file_context("a", "Q", "print(2)", "python");
    });
    CodingContextStore reopened("store", counting_ids());
    EXPECT_EQ(index_file(), std::string(killed_at) == "file_contexts.json"
                                ? Json::parse(R"({"beta": ["P"], "delta": ["Q"]})")
                                : Json::parse(R"({"beta": ["P"]})"));
  }
}

TEST_F(TavrelLocksTest, AWriterRepairsTheUpdateOfACrashedProcessBeforeItsOwn) {
  struct Writer {
    const char* name;
    const char* killed_at;
    std::function<void(CodingContextStore&)> write;
    const char* index;
  };
  const Writer writers[] = {
      {"an update of the index", "global_index.json",
       [](CodingContextStore& store) {
         store.store_file_chunks("b", "R", Json::array({chunk("rho", "5")}));
       },
       R"({"beta": ["P"], "gamma": ["Q"], "rho": ["R"]})"},
      {"a write of the registry", "global_index.json",
       [](CodingContextStore& store) { store.cache_chunks(Json::array({chunk("rho", "5")})); },
       R"({"beta": ["P"], "gamma": ["Q"]})"},
      // A write of the crashed agent's contexts alone, which would otherwise make the
      // save that never landed look as if it had.
      {"a counted lookup of the crashed agent", "file_contexts.json",
       [](CodingContextStore& store) {
         EXPECT_EQ(store.retrieve_file_context("a", "P")["status"], "cache_hit");
       },
       R"({"beta": ["P"]})"},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    fs::remove_all("store");
    CodingContextStore live("store", counting_ids());
    store_p_twice(live);
    EXPECT_TRUE(killed_at_write(writer.killed_at, 1, [] {
      CodingContextStore store("store", counting_ids());
      store.store_file_chunks("a", "Q", Json::array({chunk("gamma", "3")}));
    }));
    writer.write(live);
    EXPECT_FALSE(fs::exists(live.index_intent_path()));
    EXPECT_EQ(index_file(), Json::parse(writer.index));
    EXPECT_EQ(live._global_index(), index_file());
    CodingContextStore reopened("store", counting_ids());
    EXPECT_EQ(index_file(), Json::parse(writer.index));
  }
}

TEST_F(TavrelLocksTest, ADamagedFileOfAnotherAgentNeverStopsTheRepair) {
  {
    CodingContextStore store("store", counting_ids());
    store.store_file_chunks("c", "X", Json::array({chunk("xi", "1")}));
    store.store_file_chunks("a", "P", Json::array({chunk("alpha", "2")}));
  }
  // Killed as it removes "P", which then no agent holds.
  EXPECT_TRUE(killed_at_write("global_index.json", 1, [] {
    CodingContextStore store("store", counting_ids());
    store.delete_code_mem("a", "P");
  }));
  common::write_file_atomic("store/agents/c/file_contexts.json", "[{");

  CodingContextStore reopened("store", counting_ids());
  EXPECT_FALSE(fs::exists(reopened.index_intent_path()));
  EXPECT_EQ(index_file(), Json::parse(R"({"xi": ["X"]})"));
  // The damaged agent fails as it did before.
  EXPECT_THROW(reopened.list_code_mems("c"), common::JsonError);
  EXPECT_EQ(reopened.list_code_mems("a")["total"], 0);
}

// The record's form, as a store of another build may have left it.
TEST_F(TavrelLocksTest, TheIntentRecordNamesTheContextsFileAsItWasAndTheChanges) {
  CodingContextStore store("store", counting_ids());
  store.store_file_chunks("a", "P", Json::array({chunk("x", "1"), chunk("y", "2")}));
  store.store_file_chunks("b", "B", Json::array({chunk("y", "3")}));
  const std::string before = common::read_file("store/index/global_index.json");
  const auto identity = common::file_identity("store/agents/a/file_contexts.json");
  const Json unchanged_file = {{"device", identity->device}, {"inode", identity->inode}};
  auto leave_intent = [](const Json& contexts_file) {
    const Json intent = {{"agent_id", "a"},
                         {"contexts_file", contexts_file},
                         {"changes", Json::parse(R"([{"path": "P", "symbols": ["z", "y"]},
                                                     {"path": "C", "symbols": []}])")}};
    common::write_file_atomic("store/index/global_index.intent.json",
                              common::dumps_indented(intent));
  };

  // The contexts file is the one the record names: the save never landed.
  leave_intent(unchanged_file);
  { CodingContextStore reopened("store", counting_ids()); }
  EXPECT_EQ(common::read_file("store/index/global_index.json"), before);
  EXPECT_FALSE(fs::exists(store.index_intent_path()));

  // Another file (here: none was there before): the changes are applied, in order.
  leave_intent(nullptr);
  { CodingContextStore reopened("store", counting_ids()); }
  EXPECT_EQ(index_file(), Json::parse(R"({"y": ["B", "P"], "z": ["P"]})"));
  // Applied again, as after a crash that came once the index was saved: nothing moves.
  const std::string applied = common::read_file("store/index/global_index.json");
  leave_intent(nullptr);
  { CodingContextStore reopened("store", counting_ids()); }
  EXPECT_EQ(common::read_file("store/index/global_index.json"), applied);

  // A record that cannot be read as this form (here one of an older form) is kept
  // aside; the index is left as it is.
  common::write_file_atomic("store/index/global_index.intent.json",
                            R"({"agent_id": "a", "paths": ["P"]})");
  { CodingContextStore reopened("store", counting_ids()); }
  EXPECT_EQ(common::read_file("store/index/global_index.json"), applied);
  EXPECT_FALSE(fs::exists(store.index_intent_path()));
  int kept_aside = 0;
  for (const auto& entry : fs::directory_iterator("store/index")) {
    kept_aside += entry.path().filename().string().starts_with("global_index.intent.json.corrupt-");
  }
  EXPECT_EQ(kept_aside, 1);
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

TEST_F(TavrelLocksTest, AStoreWhoseLockCannotBeMadeOpensWithALeftOverIntentAndAnswers) {
  {
    CodingContextStore store("store", counting_ids());
    store.store_file_chunks("a", "A", Json::array({chunk("x", "1")}));
  }
  const Json intent = {{"agent_id", "a"},
                       {"contexts_file", nullptr},
                       {"changes", Json::parse(R"([{"path": "A", "symbols": ["x", "w"]}])")}};
  common::write_file_atomic("store/index/global_index.intent.json", common::dumps_indented(intent));
  fs::remove_all("store/.locks");
  common::write_file_atomic("store/.locks", "in the way");  // as on a medium it cannot write

  CodingContextStore reopened("store", counting_ids());
  EXPECT_EQ(reopened.retrieve_file_context("a", "A")["status"], "cache_hit");
  EXPECT_EQ(index_file(), Json::parse(R"({"x": ["A"]})"));
  // The repair is left for the next writer that can take the lock.
  EXPECT_TRUE(fs::exists(reopened.index_intent_path()));
  fs::remove("store/.locks");
  { CodingContextStore writer("store", counting_ids()); }
  EXPECT_FALSE(fs::exists(reopened.index_intent_path()));
  EXPECT_EQ(index_file(), Json::parse(R"({"x": ["A"], "w": ["A"]})"));
}

}  // namespace
}  // namespace vexil_coding
