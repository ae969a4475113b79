// File contexts stored from given text and removed by id.
#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "support/test_support.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_test_util.h"

namespace vexil_coding {
namespace {

using common::Json;
using tavrel_test::chunk;
using tavrel_test::counting_ids;
using tavrel_test::ScopedWorkingDirectory;

TEST(TavrelVirtualFilesTest, AStoredTextGivesTheExactRecordBytes) {
  test_support::TempDir dir;
  common::FixedClock clock(common::DateTime(2026, 2, 3, 4, 5, 6));
  CodingContextStore store((dir.path() / "store").string(), counting_ids());
  const Json result = store.store_file_context(
      "agent-1", "virtual/./ruby/app.rb", "puts 'hé'\n", "ruby", "s-1",
      Json::array({"greet"}), "says hi");
  EXPECT_EQ(
      result,
      Json::parse(R"({"context_id": "00000000-0000-4000-8000-000000000001",
                                    "file_path": "virtual/ruby/app.rb"})"));
  EXPECT_EQ(common::read_file(store._get_agent_path("agent-1") /
                              "file_contexts.json"),
            test_support::read_fixture("pellory/virtual_context.json"));
}

TEST(TavrelVirtualFilesTest, StoringAStoredPathReplacesTheRecordInPlace) {
  test_support::TempDir dir;
  ScopedWorkingDirectory cwd(dir.path());
  common::FixedClock clock(common::DateTime(2026, 2, 3, 4, 5, 6));
  CodingContextStore store("store", counting_ids());
  store.store_file_chunks("a", "src/x.py",
                          Json::array({chunk("alpha", "def alpha(): pass")}),
                          "python");
  store.store_file_context("a", "src/y.py", "y = 1", "python");
  clock.advance(common::Duration::seconds(5));

  const Json result =
      store.store_file_context("a", "src//x.py", "x = 2", "python");
  const Json contexts = store._load_agent_data("a", "file_contexts");
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(result["context_id"], "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(contexts[0]["id"], result["context_id"]);
  EXPECT_EQ(contexts[0]["created_at"], "2026-02-03T04:05:06");
  EXPECT_EQ(contexts[0]["last_accessed_at"], "2026-02-03T04:05:11");
  EXPECT_EQ(contexts[0]["content"], "x = 2");
  EXPECT_EQ(contexts[0]["chunks"], Json::array());
  EXPECT_FALSE(contexts[0].contains("compact_skeleton"));
  EXPECT_EQ(contexts[1]["file_path"], "src/y.py");
  // The skeleton's symbols went with the replaced record.
  EXPECT_EQ(store._global_index(), Json::object());
  EXPECT_EQ(common::load_file(store.global_index_path()), Json::object());
}

TEST(TavrelVirtualFilesTest, KeywordsMustBeAList) {
  test_support::TempDir dir;
  CodingContextStore store((dir.path() / "store").string());
  EXPECT_THROW(store.store_file_context("a", "p", "x", "ruby", "", Json("k")),
               common::TypeError);
  EXPECT_THROW(store.store_file_context("", "p", "x", "ruby"),
               common::ValueError);
  EXPECT_EQ(store._load_agent_data("a", "file_contexts"), Json::array());
}

TEST(TavrelVirtualFilesTest, DeleteContextRemovesByWholeIdWithItsSymbols) {
  test_support::TempDir dir;
  ScopedWorkingDirectory cwd(dir.path());
  CodingContextStore store("store", counting_ids());
  store.store_file_chunks("a", "src/x.py",
                          Json::array({chunk("alpha", "def alpha(): pass")}),
                          "python");
  store.store_file_chunks("a", "src/y.py",
                          Json::array({chunk("beta", "def beta(): pass")}),
                          "python");
  const std::string before =
      common::read_file(store._get_agent_path("a") / "file_contexts.json");

  for (const char *id :
       {"00000000", "00000000-0000-4000-8000-00000000000", ""}) {
    EXPECT_EQ(store.delete_context("a", id),
              Json::parse(R"({"deleted_count": 0})"))
        << id;
  }
  EXPECT_EQ(
      common::read_file(store._get_agent_path("a") / "file_contexts.json"),
      before);

  EXPECT_EQ(store.delete_context("a", "00000000-0000-4000-8000-000000000001"),
            Json::parse(R"({"deleted_count": 1})"));
  const Json contexts = store._load_agent_data("a", "file_contexts");
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0]["file_path"], "src/y.py");
  EXPECT_EQ(store._global_index(), Json::parse(R"({"beta": ["src/y.py"]})"));
  EXPECT_EQ(common::load_file(store.global_index_path()),
            store._global_index());
}

} // namespace
} // namespace vexil_coding
