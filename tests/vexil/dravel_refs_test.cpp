#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "support/test_support.h"
#include "vexil/dravel.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using common::Json;

const std::string kX(64, 'a');
const std::string kY(64, 'b');

class DravelRefs : public ::testing::Test {
 protected:
  std::string root() const { return store.root_path(); }
  std::string read(const std::string& relative) const {
    return common::read_file(root() + "/" + relative);
  }

  test_support::TempDir dir;
  Dravel store{(dir / ".vexil").string()};
};

TEST_F(DravelRefs, FreshStoreHasNoHeadAndEmptyListings) {
  EXPECT_EQ(store.get_head(), std::nullopt);
  EXPECT_EQ(store.list_branches(), Json::object());
  EXPECT_EQ(store.list_tags(), Json::object());
  EXPECT_EQ(store.list_agent_refs(), Json::object());
}

TEST_F(DravelRefs, HeadFollowsSymbolicAndDetachedForms) {
  store.set_branch("main", kX);
  EXPECT_EQ(store.get_head(), kX);

  store.set_head(kY, /*symbolic=*/false);
  EXPECT_EQ(read("HEAD"), kY + "\n");
  EXPECT_EQ(store.get_head(), kY);

  store.create_tag("v1", kX);
  store.set_head("refs/tags/v1");
  EXPECT_EQ(read("HEAD"), "ref: refs/tags/v1\n");
  EXPECT_EQ(store.get_head(), kX);

  store.set_head("refs/tags/none");
  EXPECT_EQ(store.get_head(), std::nullopt);
  store.set_head("", false);
  EXPECT_EQ(store.get_head(), "");

  fs::remove(root() + "/HEAD");
  EXPECT_THROW(store.get_head(), common::IoError);
  store.set_head("refs/heads/main");
  EXPECT_EQ(store.get_head(), kX);
}

TEST_F(DravelRefs, ReferenceFilesHoldExactlyTheTextAndReadStripped) {
  store.set_agent_head("a1", kX);
  EXPECT_EQ(read("refs/agents/a1"), kX);
  common::write_file_atomic(root() + "/refs/agents/a1", " \t" + kX + "\r\n");
  EXPECT_EQ(store.get_agent_head("a1"), kX);
  common::write_file_atomic(root() + "/refs/agents/a1", "two words\n");
  EXPECT_EQ(store.get_agent_head("a1"), "two words");

  store.create_tag("release", kX);
  store.create_tag("release", kY);
  EXPECT_EQ(store.get_tag("release"), kY);
  EXPECT_EQ(store.list_tags(), Json({{"release", kY}}));

  common::write_file_atomic(root() + "/refs/agents/empty", "\n ");
  EXPECT_EQ(store.get_agent_head("empty"), "");
  EXPECT_EQ(store.list_agent_refs(), Json({{"a1", "two words"}}));
}

TEST_F(DravelRefs, NestedNamesLiveInDirectoriesAndAreNotListed) {
  store.set_agent_head("team/a1", kX);
  EXPECT_EQ(read("refs/agents/team/a1"), kX);
  EXPECT_EQ(store.get_agent_head("team/a1"), kX);
  EXPECT_EQ(store.get_agent_head("team"), std::nullopt);
  EXPECT_EQ(store.list_agent_refs(), Json::object());

  // A directory where the file goes, and a file where a directory is needed.
  EXPECT_THROW(store.set_agent_head("team", kY), common::IoError);
  store.set_agent_head("solo", kX);
  EXPECT_THROW(store.set_agent_head("solo/a1", kY), common::IoError);
  EXPECT_EQ(store.get_agent_head("solo"), kX);
  EXPECT_EQ(store.get_agent_head("team/a1"), kX);
}

TEST_F(DravelRefs, InvalidReferenceNamesAreNeverReadOrWritten) {
  struct Kind {
    const char* what;
    std::function<std::optional<std::string>(const std::string&)> read;
    std::function<void(const std::string&)> write;
  };
  const Kind kinds[] = {
      {"branch", [&](const std::string& n) { return store.get_branch(n); },
       [&](const std::string& n) { store.set_branch(n, kX); }},
      {"tag", [&](const std::string& n) { return store.get_tag(n); },
       [&](const std::string& n) { store.create_tag(n, kX); }},
      {"agent", [&](const std::string& n) { return store.get_agent_head(n); },
       [&](const std::string& n) { store.set_agent_head(n, kX); }},
  };
  const std::string refused[] = {
      "", ".", "..", "../x", "/x", "a//b", "x/", "a/./b", std::string("a\0b", 3)};
  // A file the escaping names would reach if they were followed.
  common::write_file_atomic(root() + "/refs/x", kY);
  for (const Kind& kind : kinds) {
    for (const std::string& name : refused) {
      SCOPED_TRACE(std::string(kind.what) + " '" + name + "'");
      EXPECT_EQ(kind.read(name), std::nullopt);
      EXPECT_THROW(kind.write(name), common::ValueError);
    }
  }
  EXPECT_THROW(store.update_ref("/etc/x", kX), common::ValueError);
  EXPECT_EQ(store.resolve_ref("refs/x"), kY);
  EXPECT_EQ(store.list_branches(), Json::object());
  EXPECT_EQ(store.list_tags(), Json::object());
  EXPECT_EQ(store.list_agent_refs(), Json::object());

  const std::string accepted[] = {"main", "a.b", "...", "x..y", "feature/one"};
  for (const std::string& name : accepted) {
    SCOPED_TRACE(name);
    store.set_branch(name, kY);
    EXPECT_EQ(store.get_branch(name), kY);
  }
}

TEST_F(DravelRefs, FailedWriteKeepsTheOldReferenceAndLeavesNoTemporaryFile) {
  store.set_branch("main", kX);
  store.set_agent_head("a1", kX);
  {
    common::WriteFault fault([](const fs::path&) { return true; });
    EXPECT_THROW(store.set_branch("main", kY), common::IoError);
    EXPECT_THROW(store.set_agent_head("a2", kY), common::IoError);
    EXPECT_THROW(store.set_head(kY, false), common::IoError);
  }
  EXPECT_EQ(store.get_branch("main"), kX);
  EXPECT_EQ(store.get_head(), kX);
  EXPECT_EQ(store.list_agent_refs(), Json({{"a1", kX}}));
  for (const char* directory : {"refs/heads", "refs/agents", ""}) {
    for (const auto& entry : fs::directory_iterator(root() + "/" + directory)) {
      EXPECT_FALSE(common::is_temp_file_name(entry.path().filename().string())) << entry.path();
    }
  }
}

TEST_F(DravelRefs, ReferenceThatIsNotUtf8Raises) {
  common::write_file_atomic(root() + "/refs/heads/bad", "\xc3(");
  EXPECT_THROW(store.get_branch("bad"), common::JsonError);
}

}  // namespace
}  // namespace vexil
