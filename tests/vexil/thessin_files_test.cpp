// Reads, writes, deletes and statistics through the folder view, and their effect on
// the store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "vexil/thessin.h"
#include "vexil/thessin_test_util.h"

namespace vexil {
namespace {

using common::Json;

constexpr const char* kMemoryEntry = "2025-03-04T09-15-27_3f2a9c1e.json";

TEST_F(ThessinTest, ReadsAMemoryByItsListedName) {
  load_bob();
  const std::optional<Json> file =
      fs.read_file("bob", std::string("context/episodic/") + kMemoryEntry);
  ASSERT_TRUE(file);
  // Keys sorted at every level, two-space indent, non-ASCII escaped.
  EXPECT_EQ((*file)["content"], R"({
  "content": "h\u00e9llo w\u00f6rld",
  "created_at": "2025-03-04T09:15:27.123456",
  "id": "3f2a9c1e-0000-4000-8000-000000000001",
  "lossless_restatement": "x",
  "memory_type": "episodic",
  "metadata": {
    "source": "chat"
  }
})");
  EXPECT_EQ((*file)["metadata"], Json({{"source", "chat"}}));
  EXPECT_EQ((*file)["type"], "json");
  EXPECT_EQ(file->begin().key(), "content");
  // Any subfolder, and segments after the entry, find the same record.
  EXPECT_EQ(fs.read_file("bob", std::string("/Context/working/") + kMemoryEntry + "/more/"), file);
  // A memory without metadata reads with an empty map.
  EXPECT_EQ((*fs.read_file("bob", "context/x/2025-03-05T10-00-00_7b1d0e44.json"))["metadata"],
            Json::object());
}

TEST_F(ThessinTest, ReadsDocumentsCheckpointsAndLogs) {
  load_bob();
  EXPECT_EQ(fs.read_file("bob", "documents/knowledge/Doc_d0c00002.md"),
            Json({{"content", "plain"}, {"metadata", Json::object()}, {"type", "text"}}));
  // A stored filename carries no id: "notes.md" looks for an id beginning "notes".
  EXPECT_EQ(fs.read_file("bob", "documents/knowledge/notes.md"), std::nullopt);
  // Without content and content type: "" and "markdown".
  EXPECT_EQ(fs.read_file("bob", "documents/references/Doc_d0c00004.md"),
            Json({{"content", ""}, {"metadata", Json::object()}, {"type", "markdown"}}));

  const std::optional<Json> checkpoint =
      fs.read_file("bob", "checkpoints/snapshots/Checkpoint_2025-03-04T09-15-27_c4e00001.json");
  ASSERT_TRUE(checkpoint);
  // Keys in the record's own order.
  EXPECT_EQ((*checkpoint)["content"], R"({
  "id": "c4e00001-0000-4000-8000-000000000001",
  "agent_id": "bob",
  "checkpoint_type": "snapshot",
  "name": "first",
  "metadata": {
    "note": "it's",
    "n": 1.5,
    "ok": true,
    "x": null,
    "l": [
      1,
      "a"
    ]
  },
  "created_at": "2025-03-04T09:15:27"
})");
  EXPECT_EQ((*checkpoint)["type"], "json");
  EXPECT_EQ((*checkpoint)["metadata"]["note"], "it's");

  EXPECT_EQ(
      fs.read_file("bob", "logs/x/Log_2025-03-04T09-15-27_10600001.txt"),
      Json({{"content", "2025-03-04T09:15:27 - create\n\nDetails:\n{\n  \"k\": \"v\\u00e9\"\n}"},
            {"metadata", Json::object()},
            {"type", "text"}}));
  // A non-text action appears in its text form.
  EXPECT_EQ((*fs.read_file("bob", "logs/activity/Log_x_10600002.txt"))["content"],
            "2025-03-07T01:02:03 - 7\n\nDetails:\n{}");
}

TEST_F(ThessinTest, ReadsThatNameNoRecord) {
  load_bob();
  const std::vector<std::string> paths = {
      "context/episodic",       // two segments
      "context",                //
      "",                       //
      "agents/bob/stats.json",  // agents has no files to read
      "notes/episodic/x_3f2a9c1e.json",
      "context/episodic/x_.json",        // empty entry id: not every record's prefix
      "context/episodic/x_ffff.json",    // no such id
      "context/episodic/x_.3f2a9c1e",    // the id is cut at the first "."
      "context/episodic/x_d0c00001.md",  // a document's id, under context
  };
  for (const std::string& path : paths) {
    EXPECT_EQ(fs.read_file("bob", path), std::nullopt) << path;
  }
}

TEST_F(ThessinTest, EntryIdsResolveExactlyOrUniquely) {
  store._save_agent_data("bob", "memories", common::loads(R"([
    {"id": "abc-long", "content": "longer", "memory_type": "working"},
    {"id": "abc", "content": "exact", "memory_type": "working"},
    {"id": "abd", "content": "other", "memory_type": "working"}])"));
  auto content_of = [&](const std::string& entry) -> std::string {
    const std::optional<Json> file = fs.read_file("bob", "context/working/" + entry);
    return file ? Json::parse((*file)["content"].get<std::string>())["content"].get<std::string>()
                : "<none>";
  };
  EXPECT_EQ(content_of("x_abc.json"), "exact");  // the whole id wins over a longer one
  EXPECT_EQ(content_of("x_abc-.json"), "longer");
  EXPECT_EQ(content_of("x_ab.json"), "<none>");  // a prefix of three ids
  EXPECT_EQ(content_of("x_abd.json"), "other");
}

TEST_F(ThessinTest, WritesMemoriesAndDocuments) {
  const std::optional<std::string> id =
      fs.write_file("bob", "context/semantic/ignored.json", "Paris is in France", Json({{"k", 1}}));
  ASSERT_TRUE(id);
  const Json memory = *store.get_memory_by_id("bob", *id);
  EXPECT_EQ(memory["content"], "Paris is in France");
  EXPECT_EQ(memory["memory_type"], "semantic");
  EXPECT_EQ(memory["metadata"], Json({{"k", 1}}));
  EXPECT_EQ(memory["importance"], 0.5);
  // The type is the subfolder as written.
  const std::string odd = *fs.write_file("bob", "CONTEXT/Semantic", "x");
  EXPECT_EQ((*store.get_memory_by_id("bob", odd))["memory_type"], "Semantic");
  EXPECT_EQ((*store.get_memory_by_id("bob", odd))["metadata"], Json::object());

  const std::string generated = *fs.write_file("bob", "documents/references", "# Ref");
  Json document = *store.get_document_by_id("bob", generated);
  EXPECT_EQ(document["filename"], "doc_20250601_120000.md");
  EXPECT_EQ(document["folder"], "references");
  EXPECT_EQ(document["content_type"], "markdown");
  EXPECT_EQ(document["size_bytes"], 5);
  const std::string named = *fs.write_file("bob", "documents/knowledge/plan.md/x", "p");
  document = *store.get_document_by_id("bob", named);
  EXPECT_EQ(document["filename"], "plan.md");
  EXPECT_EQ(document["folder"], "knowledge");
  EXPECT_EQ(store.count_memories("bob"), 2);
  EXPECT_EQ(store.count_documents("bob"), 2);
}

TEST_F(ThessinTest, WritesElsewhereStoreNothing) {
  for (const std::string path : {"context", "", "/", "logs/activity/x.txt", "checkpoints/snapshots",
                                 "agents/bob", "notes/x"}) {
    EXPECT_EQ(fs.write_file("bob", path, "text"), std::nullopt) << path;
  }
  EXPECT_THROW(fs.write_file("bob", "context/episodic", "text", Json::array()), common::TypeError);
  EXPECT_THROW(fs.write_file("bob", "logs/x", "text", "meta"), common::TypeError);
  EXPECT_THAT([&] { fs.write_file("bob", "context/episodic", "text", 2.5); },
              ::testing::ThrowsMessage<common::TypeError>(::testing::StrEq(
                  "Argument 'metadata' has incorrect type (expected dict, got float)")));
  EXPECT_TRUE(std::filesystem::is_empty(store.agents_path()));
}

TEST_F(ThessinTest, DeletesByTheListedName) {
  load_bob();
  // Each entry a listing shows can be deleted by its name.
  for (const std::string folder :
       {"context/episodic", "documents/knowledge", "checkpoints/sessions", "logs/activity"}) {
    const Json listed = fs.list_dir("bob", folder);
    ASSERT_FALSE(listed.empty()) << folder;
    const std::string path = listed[0]["path"];
    const std::string id = listed[0]["id"];
    EXPECT_TRUE(fs.delete_file("bob", path)) << path;
    EXPECT_FALSE(fs.delete_file("bob", path)) << path;
    EXPECT_EQ(fs.read_file("bob", path), std::nullopt) << path;
    EXPECT_EQ(fs.list_dir("bob", folder).size(), listed.size() - 1) << folder;
  }
  // The whole id, from the last of four segments.
  EXPECT_TRUE(
      fs.delete_file("bob", "context/x/whatever/x_3f2a9c1e-0000-4000-8000-000000000001.json"));
  EXPECT_EQ(store.get_memory_by_id("bob", "3f2a9c1e"), std::nullopt);
  EXPECT_EQ(store.count_memories("bob"), 4);  // of six elements, two deleted
}

TEST_F(ThessinTest, DeletesThatNameNoRecordRemoveNothing) {
  load_bob();
  store._save_agent_data("bob", "checkpoints", common::loads(R"([
    {"id": "c4e00001-0000-4000-8000-000000000001", "checkpoint_type": "snapshot"},
    {"id": "c4e00001-0000-4000-8000-000000000002", "checkpoint_type": "snapshot"}])"));
  const std::vector<std::string> paths = {
      "context/episodic/x_.json",            // empty entry id
      "context/episodic/x_3f2a.json",        // a prefix shorter than the listed short id
      "context/episodic/x_3f2a9c1e-0.json",  // a longer prefix is not a listed name either
      "checkpoints/snapshots/Checkpoint_x_c4e00001.json",  // two checkpoints share it
      "context/episodic",
      "agents/bob/context",
      "notes/x/x_3f2a9c1e.json",
      "documents/knowledge/notes.md",
  };
  for (const std::string& path : paths) EXPECT_FALSE(fs.delete_file("bob", path)) << path;
  EXPECT_EQ(store._load_agent_data("bob", "memories").size(), 6u);
  EXPECT_EQ(store.count_checkpoints("bob"), 2);
  EXPECT_EQ(store.count_documents("bob"), 4);
  // read_file takes the third segment, delete_file the last.
  EXPECT_FALSE(fs.delete_file("bob", "context/episodic/x_3f2a9c1e.json/extra"));
  EXPECT_TRUE(fs.read_file("bob", "context/episodic/x_3f2a9c1e.json/extra"));
}

TEST_F(ThessinTest, StatisticsCountEveryFolder) {
  EXPECT_EQ(fs.get_stats("ann"), common::loads(R"({"agent_id": "ann",
    "context": {"episodic": 0, "semantic": 0, "procedural": 0, "working": 0},
    "documents": {"knowledge": 0, "references": 0},
    "checkpoints": {"snapshots": 0, "sessions": 0},
    "logs": {"activity": 0, "errors": 0},
    "total_memories": 0, "total_documents": 0})"));
  load_bob();
  // Each count is what its folder lists: the checkpoint folders count the store's own
  // types, the log folders only entries of exactly their names.
  EXPECT_EQ(fs.get_stats("bob"), common::loads(R"({"agent_id": "bob",
    "context": {"episodic": 4, "semantic": 1, "procedural": 0, "working": 0},
    "documents": {"knowledge": 3, "references": 1},
    "checkpoints": {"snapshots": 1, "sessions": 1},
    "logs": {"activity": 1, "errors": 0},
    "total_memories": 5, "total_documents": 4})"));
}

}  // namespace
}  // namespace vexil
