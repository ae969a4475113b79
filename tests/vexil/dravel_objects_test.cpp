#include "vexil/dravel_objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "common/hash.h"
#include "support/test_support.h"

namespace vexil {
namespace {

using common::Json;

std::map<std::string, std::string> golden_identities() {
  std::istringstream lines(test_support::read_fixture("dravel/golden_identities.txt"));
  std::map<std::string, std::string> identities;
  std::string name, sha;
  while (lines >> name >> sha) identities[name] = sha;
  return identities;
}

MemoryBlob golden_blob() {
  return MemoryBlob{.content = "caf\u00e9 \x7f line\n\"quoted\" back\\slash \U0001F600 a/b \x01\t",
                    .memory_type = "semantic",
                    .importance = 1.0,
                    .tags = {"t2", "t1"},
                    .keywords = {"k\u00e9y"},
                    .persons = {"Ada"},
                    .metadata = {{"z", 1},
                                 {"entry_id", "e-1"},
                                 {"a", {{"y", 2.5e-07}, {"b", nullptr}, {"n", -3}}},
                                 {"f", true}},
                    .created_at = "2026-01-02T03:04:05.000600"};
}

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

CognitiveTree golden_tree() {
  return CognitiveTree{.entries = {TreeEntry{.mode = "episodic",
                                             .sha = repeat("ab", 32),
                                             .path = "episodic/abababababab",
                                             .name = "first memory"},
                                   TreeEntry{.mode = "semantic",
                                             .sha = repeat("cd", 32),
                                             .path = "semantic/cdcdcdcdcdcd",
                                             .name = "second"}}};
}

MemoryCommit golden_commit() {
  return MemoryCommit{.tree_sha = repeat("ef", 32),
                      .message = "Checkpoint: two parents",
                      .author = "agent:a1",
                      .agent_id = "a1",
                      .parents = {repeat("01", 32), repeat("23", 32)},
                      .timestamp = "2026-01-02T03:04:05",
                      .stats = {{"total", 5}, {"added", 2}}};
}

// The canonical text and identity of each record are the bytes Python's
// json.dumps(sort_keys=True) and hashlib give for the same map.
TEST(DravelObjects, CanonicalTextAndIdentityMatchGoldenBytes) {
  std::map<std::string, std::string> identities = golden_identities();
  struct Case {
    std::string name;
    Json map_form;
    std::string sha;
  };
  const Case cases[] = {
      {"empty_tree", CognitiveTree{}.to_dict(), CognitiveTree{}.sha()},
      {"blob_all_fields", golden_blob().to_dict(), golden_blob().sha()},
      {"tree_two_entries", golden_tree().to_dict(), golden_tree().sha()},
      {"commit_two_parents", golden_commit().to_dict(), golden_commit().sha()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string golden = test_support::read_fixture("dravel/" + c.name + ".canonical");
    EXPECT_EQ(canonical_json(c.map_form), golden);
    EXPECT_EQ(c.sha, identities.at(c.name));
    EXPECT_EQ(c.sha, common::sha256_hex(golden));
  }
  EXPECT_EQ(canonical_json(CognitiveTree{}.to_dict()), R"({"entries": [], "type": "tree"})");
}

TEST(DravelObjects, ReadingBackAStoredMapKeepsTheIdentity) {
  std::map<std::string, std::string> identities = golden_identities();
  auto reread = [](const std::string& name) {
    return common::loads(test_support::read_fixture("dravel/" + name + ".canonical"));
  };
  EXPECT_EQ(MemoryBlob::from_dict(reread("blob_all_fields")).sha(),
            identities.at("blob_all_fields"));
  EXPECT_EQ(CognitiveTree::from_dict(reread("tree_two_entries")).sha(),
            identities.at("tree_two_entries"));
  EXPECT_EQ(MemoryCommit::from_dict(reread("commit_two_parents")).sha(),
            identities.at("commit_two_parents"));
}

TEST(DravelObjects, MapFormsHoldEveryFieldInOrder) {
  common::FixedClock clock(common::DateTime(2026, 1, 2, 3, 4, 5, 600));
  Json blob = MemoryBlob{.content = "only content"}.to_dict();
  EXPECT_EQ(blob.dump(), Json::parse(R"({"type": "blob", "content": "only content",
      "memory_type": "episodic", "importance": 0.5, "tags": [], "keywords": [],
      "persons": [], "metadata": {}, "created_at": "2026-01-02T03:04:05.000600"})")
                             .dump());
  Json commit =
      MemoryCommit{.tree_sha = "t", .message = "m", .author = "a", .agent_id = "g"}.to_dict();
  EXPECT_EQ(commit.dump(),
            R"({"type":"commit","tree":"t","parents":[],"author":"a",)"
            R"("agent_id":"g","message":"m","timestamp":"2026-01-02T03:04:05.000600",)"
            R"("stats":{}})");
  EXPECT_EQ(golden_tree().entries[0].to_dict().dump(),
            R"({"mode":"episodic","sha":")" + repeat("ab", 32) +
                R"(","path":"episodic/abababababab","name":"first memory"})");
  clock.set(common::DateTime(2026, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(MemoryBlob{.content = "x"}.created_at, "2026-01-02T03:04:05");
}

TEST(DravelObjects, IdentityCoversEveryFieldAndListOrder) {
  common::FixedClock clock(common::DateTime(2026, 1, 2, 3, 4, 5, 1));
  MemoryBlob first{.content = "same text"};
  clock.advance(common::Duration{1});
  MemoryBlob second{.content = "same text"};
  EXPECT_NE(first.sha(), second.sha());

  CognitiveTree forward = golden_tree();
  CognitiveTree backward{.entries = {forward.entries[1], forward.entries[0]}};
  EXPECT_NE(forward.sha(), backward.sha());

  std::string before = forward.sha();
  forward.add_entry(forward.entries[0]);
  EXPECT_NE(forward.sha(), before) << "the identity is computed afresh, never cached";
}

TEST(DravelObjects, FloatsKeepTheirPointAndIntegersStayIntegers) {
  MemoryBlob blob{.content = "x", .importance = 1.0, .created_at = "t"};
  blob.metadata = {{"count", 1}, {"ratio", 0.7}};
  std::string text = canonical_json(blob.to_dict());
  EXPECT_NE(text.find(R"("importance": 1.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"count": 1, "ratio": 0.7})"), std::string::npos) << text;
}

TEST(DravelObjects, FromDictDefaultsOnlyAbsentKeys) {
  common::FixedClock clock(common::DateTime(2026, 5, 6, 7, 8, 9));
  MemoryBlob blob =
      MemoryBlob::from_dict({{"type", "blob"}, {"content", "c"}, {"tags", nullptr}, {"extra", 1}});
  EXPECT_EQ(blob.memory_type, "episodic");
  EXPECT_EQ(blob.importance, 0.5);
  EXPECT_TRUE(blob.tags.is_null());
  EXPECT_EQ(blob.keywords, Json::array());
  EXPECT_EQ(blob.metadata, Json::object());
  EXPECT_EQ(blob.created_at, "2026-05-06T07:08:09");
  EXPECT_NE(canonical_json(blob.to_dict()).find(R"("tags": null)"), std::string::npos);
  EXPECT_FALSE(blob.to_dict().contains("extra"));

  MemoryCommit commit = MemoryCommit::from_dict({{"tree", "t"}, {"message", "m"}});
  EXPECT_EQ(commit.author, "system");
  EXPECT_EQ(commit.agent_id, "system");
  EXPECT_EQ(commit.parents, Json::array());
  EXPECT_EQ(commit.timestamp, "2026-05-06T07:08:09");

  EXPECT_TRUE(CognitiveTree::from_dict({{"type", "tree"}}).entries.empty());
}

// A stored value of another kind than the field's is carried and written back as it
// was; typed use of it is a TypeError.
TEST(DravelObjects, UnexpectedKindsRoundTripAndRefuseTypedUse) {
  Json stored = {{"type", "blob"},
                 {"content", 42},
                 {"memory_type", nullptr},
                 {"importance", "high"},
                 {"created_at", 7}};
  MemoryBlob blob = MemoryBlob::from_dict(stored);
  Json again = blob.to_dict();
  EXPECT_EQ(again["content"], 42);
  EXPECT_TRUE(again["memory_type"].is_null());
  EXPECT_EQ(again["importance"], "high");
  EXPECT_EQ(MemoryBlob::from_dict(again).sha(), blob.sha());
  EXPECT_THROW(text_field(blob.content, "content"), common::TypeError);
  EXPECT_THROW(number_field(blob.importance, "importance"), common::TypeError);
  EXPECT_EQ(number_field(Json(3), "importance"), 3.0);
  EXPECT_EQ(text_field(Json("t"), "content"), "t");
}

TEST(DravelObjects, FromDictRefusesMalformedMaps) {
  Json good_entry = {{"mode", "m"}, {"sha", "s"}, {"path", "p"}, {"name", "n"}};
  Json extra_entry = good_entry;
  extra_entry["type"] = "x";
  Json short_entry = good_entry;
  short_entry.erase("name");
  struct Case {
    const char* what;
    std::function<void()> call;
    bool key_error;
  };
  const Case cases[] = {
      {"blob from null", [] { MemoryBlob::from_dict(nullptr); }, false},
      {"blob from list", [] { MemoryBlob::from_dict(Json::array()); }, false},
      {"blob without content",
       [] {
         MemoryBlob::from_dict({{"type", "blob"}});
       },
       true},
      {"commit without tree",
       [] {
         MemoryCommit::from_dict({{"message", "m"}});
       },
       true},
      {"commit without message",
       [] {
         MemoryCommit::from_dict({{"tree", "t"}});
       },
       true},
      {"tree from text", [] { CognitiveTree::from_dict("tree"); }, false},
      {"entries null",
       [] {
         CognitiveTree::from_dict({{"entries", nullptr}});
       },
       false},
      {"entry null",
       [] {
         CognitiveTree::from_dict({{"entries", {nullptr}}});
       },
       false},
      {"entry with a fifth key",
       [&] {
         CognitiveTree::from_dict({{"entries", {good_entry, extra_entry}}});
       },
       false},
      {"entry without name",
       [&] {
         CognitiveTree::from_dict({{"entries", {short_entry}}});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.key_error) {
      EXPECT_THROW(c.call(), common::KeyError);
    } else {
      EXPECT_THROW(c.call(), common::ValueError);
    }
  }
}

TEST(DravelObjects, GetEntryFindsTheFirstExactPath) {
  CognitiveTree tree;
  TreeEntry entry{.mode = "episodic", .sha = "s1", .path = "episodic/abc", .name = "one"};
  tree.add_entry(entry);
  entry.sha = "s2";
  tree.add_entry(entry);
  ASSERT_EQ(tree.entries.size(), 2u);
  ASSERT_TRUE(tree.get_entry("episodic/abc").has_value());
  EXPECT_EQ(tree.get_entry("episodic/abc")->sha, "s1");
  EXPECT_FALSE(tree.get_entry("Episodic/abc").has_value());
  EXPECT_FALSE(tree.get_entry("nowhere").has_value());
}

}  // namespace
}  // namespace vexil
