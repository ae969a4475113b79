// The folder model: permission table, nodes, and the listing of every folder.
#include "vexil/thessin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "vexil/thessin_test_util.h"

namespace vexil {
namespace {

using common::Json;

// Checks each right twice, through the table itself and through check_permission with text
// arguments. The expected rows are written out by hand, so a change to any right must be made here
// as well.
TEST(ThessinPermissions, EveryRowOfTheTable) {
  struct Row {
    FolderType folder;
    std::string_view value;
    // Rows fill these six flags by position, so the field order of FolderPermissions matters:
    // swapping two fields there would silently change what every row means.
    FolderPermissions rights;  // user r/w/d, agent r/w/d
  };
  // Patterns to keep in mind when editing: everyone may read, the agent may never delete and may
  // write everywhere but under documents, and the user may delete only under documents.
  const std::vector<Row> rows = {
      {FolderType::EPISODIC, "context/episodic", {true, false, false, true, true, false}},
      {FolderType::SEMANTIC, "context/semantic", {true, true, false, true, true, false}},
      {FolderType::PROCEDURAL, "context/procedural", {true, true, false, true, true, false}},
      {FolderType::WORKING, "context/working", {true, false, false, true, true, false}},
      {FolderType::KNOWLEDGE, "documents/knowledge", {true, true, true, true, false, false}},
      {FolderType::REFERENCES, "documents/references", {true, true, true, true, false, false}},
      {FolderType::SNAPSHOTS, "checkpoints/snapshots", {true, false, false, true, true, false}},
      {FolderType::SESSIONS, "checkpoints/sessions", {true, false, false, true, true, false}},
      {FolderType::ACTIVITY, "logs/activity", {true, false, false, true, true, false}},
      {FolderType::ERRORS, "logs/errors", {true, false, false, true, true, false}},
  };
  // The loop visits just the rows above, so an additional entry in the table would go unnoticed
  // without this size check.
  ASSERT_EQ(FOLDER_PERMISSIONS.size(), rows.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.value));
    EXPECT_EQ(folder_type_value(row.folder), row.value);
    // at() throws when the folder has no entry. Together with the equal sizes and ten different
    // folders, this shows that the table holds exactly these rows.
    EXPECT_EQ(FOLDER_PERMISSIONS.at(row.folder), row.rights);
    const FolderPermissions& r = row.rights;
    EXPECT_EQ(LocalThessin::check_permission(row.folder, "user", "read"), r.user_read);
    EXPECT_EQ(LocalThessin::check_permission(row.folder, "user", "write"), r.user_write);
    EXPECT_EQ(LocalThessin::check_permission(row.folder, "user", "delete"), r.user_delete);
    EXPECT_EQ(LocalThessin::check_permission(row.folder, "agent", "read"), r.agent_read);
    EXPECT_EQ(LocalThessin::check_permission(row.folder, "agent", "write"), r.agent_write);
    EXPECT_EQ(LocalThessin::check_permission(row.folder, "agent", "delete"), r.agent_delete);
    // Only the exact lower-case actors and actions are known.
    for (auto [actor, action] :
         std::vector<std::pair<std::string_view, std::string_view>>{{"system", "read"},
                                                                    {"User", "read"},
                                                                    {"agent", "READ"},
                                                                    {"agent", "append"},
                                                                    {"user", "full"},
                                                                    {"user", "none"},
                                                                    {"", ""}}) {
      EXPECT_FALSE(LocalThessin::check_permission(row.folder, actor, action)) << actor << action;
    }
  }
  // A value outside the enumeration is refused with false rather than an exception, unlike
  // folder_type_value, which throws for the same cast.
  EXPECT_FALSE(LocalThessin::check_permission(static_cast<FolderType>(42), "user", "read"));
}

TEST(ThessinModel, EnumerationValues) {
  EXPECT_EQ(access_level_value(AccessLevel::READ), "read");
  EXPECT_EQ(access_level_value(AccessLevel::APPEND), "append");
  EXPECT_EQ(access_level_value(AccessLevel::NONE), "none");
  EXPECT_THROW(folder_type_value(static_cast<FolderType>(42)), common::ValueError);
  EXPECT_THROW(access_level_value(static_cast<AccessLevel>(42)), common::ValueError);
}

TEST(ThessinModel, NodesTakeTheTimeOfTheirMaking) {
  // Must exist before the first node is made, because nodes without a given time take theirs from
  // this clock. It stands still until advance is called.
  common::FixedClock clock(common::DateTime(2025, 6, 1, 12, 0, 0));
  // Slashes at both ends of the path are dropped, and the omitted arguments become size 0, content
  // type "file" (for a directory too) and a null id.
  EXPECT_EQ(LocalThessin::_create_node("episodic", true, "/context/episodic/"),
            common::loads(R"({"name": "episodic", "path": "context/episodic", "type": "directory",
                              "size": 0, "last_modified": "2025-06-01T12:00:00",
                              "content_type": "file", "id": null})"));
  // An empty time counts as not given and is filled from the clock. The next check shows that any
  // other text, such as "when", is kept unparsed.
  EXPECT_EQ(LocalThessin::_create_node("a", false, "x/a", 5, "", "json", "id1")["last_modified"],
            "2025-06-01T12:00:00");
  EXPECT_EQ(LocalThessin::_create_node("a", false, "x/a", 5, "when", "json", "id1"),
            common::loads(R"({"name": "a", "path": "x/a", "type": "file", "size": 5,
                              "last_modified": "when", "content_type": "json", "id": "id1"})"));
  // Direct initialisation without last_modified also stamps the node. The time is fixed when the
  // object is made, so advancing the clock afterwards leaves the first node alone. A whole second
  // prints without a fraction, while 1.5 seconds later prints six fractional digits.
  FileNode first{.name = "a", .path = "a", .type = "file"};
  clock.advance(common::Duration::seconds(1.5));
  FileNode second{.name = "a", .path = "a", .type = "file"};
  EXPECT_EQ(first.last_modified, "2025-06-01T12:00:00");
  EXPECT_EQ(second.last_modified, "2025-06-01T12:00:01.500000");
}

// ---- Listing ----

// The names and paths of a listing, as "name=path" texts.
std::vector<std::string> names_and_paths(const Json& nodes) {
  // Keeps the order of the listing, so comparing the result checks sorting as well as content. A
  // node whose name or path is not text makes get throw.
  std::vector<std::string> out;
  for (const Json& node : nodes) {
    out.push_back(node["name"].get<std::string>() + "=" + node["path"].get<std::string>());
  }
  return out;
}

TEST_F(ThessinTest, FixedFoldersTouchNoFile) {
  using Names = std::vector<std::string>;
  // The order is part of the expectation, since vectors compare element by element.
  const Names root = {"context=context", "documents=documents", "checkpoints=checkpoints",
                      "logs=logs", "agents=agents"};
  const Names context = {"episodic=context/episodic", "semantic=context/semantic",
                         "procedural=context/procedural", "working=context/working"};
  // Outer slashes are ignored and the first segment matches in any letter case, but it must be a
  // whole name: "agent" is not "agents". Below agents, further segments don't matter, so
  // "agents/bob/context/episodic" gives the same two entries as "agents/bob".
  const std::vector<std::pair<std::string, Names>> cases = {
      {"", root},
      {"/", root},
      {"///", root},
      {"/context/", context},
      {"CONTEXT", context},
      {"documents", {"knowledge=documents/knowledge", "references=documents/references"}},
      {"checkpoints", {"snapshots=checkpoints/snapshots", "sessions=checkpoints/sessions"}},
      {"Logs", {"activity=logs/activity", "errors=logs/errors"}},
      {"agents", {}},
      {"agents/bob/context/episodic",
       {"context=agents/bob/context", "stats=agents/bob/stats.json"}},
      {"notes", {}},
      {"agent", {}},
      {"notes/episodic", {}},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(names_and_paths(fs.list_dir("bob", path)), expected) << "path " << path;
  }
  EXPECT_EQ(fs.list_dir("x", "context")[0],
            common::loads(R"({"name": "episodic", "path": "context/episodic", "type": "directory",
                              "size": 0, "last_modified": "2025-06-01T12:00:00",
                              "content_type": "file", "id": null})"));
  // Index 1 is the stats entry. Its name lacks the extension that its path carries, unlike record
  // entries, where the path ends in the name.
  EXPECT_EQ(fs.list_dir("x", "agents/bob")[1],
            common::loads(R"({"name": "stats", "path": "agents/bob/stats.json", "type": "file",
                              "size": 0, "last_modified": "2025-06-01T12:00:00",
                              "content_type": "json", "id": null})"));
  // Checked after all the listings above: had one of them asked the store for an agent's records,
  // the store would have created a folder for that agent here.
  EXPECT_TRUE(std::filesystem::is_empty(store.agents_path()));
}

// A name joins the creation time, with colons turned to hyphens and the fraction cut, to the first
// eight characters of the id: 09:15:27.123456 becomes 09-15-27. Sizes count characters, not bytes:
// "héllo wörld" gives 11, though it takes 13 bytes in UTF-8.
TEST_F(ThessinTest, MemoryEntries) {
  load_bob();
  // Newest first; the undated record last, named "unknown"; the memory whose
  // created_at is a number and the element that is no record are left out.
  EXPECT_EQ(fs.list_dir("bob", "context/episodic"), common::loads(R"([
    {"name": "2025-03-05T10-00-00_7b1d0e44.json",
     "path": "context/episodic/2025-03-05T10-00-00_7b1d0e44.json", "type": "file", "size": 8,
     "last_modified": "2025-03-05T10:00:00", "content_type": "json",
     "id": "7b1d0e44-0000-4000-8000-000000000002"},
    {"name": "2025-03-04T09-15-27_3f2a9c1e.json",
     "path": "context/episodic/2025-03-04T09-15-27_3f2a9c1e.json", "type": "file", "size": 11,
     "last_modified": "2025-03-04T09:15:27.123456", "content_type": "json",
     "id": "3f2a9c1e-0000-4000-8000-000000000001"},
    {"name": "unknown_unknown.json", "path": "context/episodic/unknown_unknown.json",
     "type": "file", "size": 3, "last_modified": "2025-06-01T12:00:00", "content_type": "json",
     "id": "unknown"}])"));
  // Only the second segment selects the memory type; a third one is ignored and doesn't show up in
  // the entries' paths.
  EXPECT_EQ(fs.list_dir("bob", "context/episodic/anything"),
            fs.list_dir("bob", "context/episodic"));
  EXPECT_EQ(names_and_paths(fs.list_dir("bob", "context/semantic")),
            std::vector<std::string>{"2025-03-01T08-00-00_a1b2c3d4.json="
                                     "context/semantic/2025-03-01T08-00-00_a1b2c3d4.json"});
  // Letter case is forgiven in the first segment only. The second is compared with the stored type
  // as written, so "Episodic" matches nothing.
  EXPECT_EQ(fs.list_dir("bob", "context/Episodic"), Json::array());
  // An empty type filters nothing.
  EXPECT_EQ(names_and_paths(fs.list_dir("bob", "context//episodic")),
            (std::vector<std::string>{
                "2025-03-05T10-00-00_7b1d0e44.json=context//2025-03-05T10-00-00_7b1d0e44.json",
                "2025-03-04T09-15-27_3f2a9c1e.json=context//2025-03-04T09-15-27_3f2a9c1e.json",
                "2025-03-01T08-00-00_a1b2c3d4.json=context//2025-03-01T08-00-00_a1b2c3d4.json",
                "unknown_unknown.json=context//unknown_unknown.json"}));
}

TEST_F(ThessinTest, DocumentEntries) {
  load_bob();
  // Without a filename the entry is Doc_<short id>.md; a null filename is left out.
  EXPECT_EQ(fs.list_dir("bob", "documents/knowledge"), common::loads(R"([
    {"name": "Doc_d0c00002.md", "path": "documents/knowledge/Doc_d0c00002.md", "type": "file",
     "size": 5, "last_modified": "2025-03-03T12:00:00", "content_type": "text",
     "id": "d0c00002-0000-4000-8000-000000000002"},
    {"name": "notes.md", "path": "documents/knowledge/notes.md", "type": "file", "size": 7,
     "last_modified": "2025-03-02T12:00:00", "content_type": "markdown",
     "id": "d0c00001-0000-4000-8000-000000000001"}])"));
  // This document has neither content nor content type, which gives size 0 and "markdown".
  EXPECT_EQ(fs.list_dir("bob", "documents/references"), common::loads(R"([
    {"name": "ref.txt", "path": "documents/references/ref.txt", "type": "file", "size": 0,
     "last_modified": "2025-03-01T00:00:00", "content_type": "markdown",
     "id": "d0c00004-0000-4000-8000-000000000004"}])"));
}

// The size 64 is the length of {'note': "it's", 'n': 1.5, 'ok': True, 'x': None, 'l': [1, 'a']}.
// Python's quoting and its True and None count, so the JSON text would give another number. Empty
// metadata prints as {} and gives 2.
TEST_F(ThessinTest, CheckpointAndLogEntries) {
  load_bob();
  // The plural folders list the store's own checkpoint types; sizes are the length of
  // Python's str() of the metadata.
  EXPECT_EQ(fs.list_dir("bob", "checkpoints/snapshots"), common::loads(R"([
    {"name": "Checkpoint_2025-03-04T09-15-27_c4e00001.json",
     "path": "checkpoints/snapshots/Checkpoint_2025-03-04T09-15-27_c4e00001.json",
     "type": "file", "size": 64, "last_modified": "2025-03-04T09:15:27", "content_type": "json",
     "id": "c4e00001-0000-4000-8000-000000000001"}])"));
  EXPECT_EQ(fs.list_dir("bob", "checkpoints/sessions"), common::loads(R"([
    {"name": "Checkpoint_2025-03-06T00-00-00_c4e00002.json",
     "path": "checkpoints/sessions/Checkpoint_2025-03-06T00-00-00_c4e00002.json",
     "type": "file", "size": 2, "last_modified": "2025-03-06T00:00:00", "content_type": "json",
     "id": "c4e00002-0000-4000-8000-000000000002"}])"));
  // The singular name reaches the same record as "sessions", and the entry's path repeats the
  // folder as it was asked for.
  EXPECT_EQ(names_and_paths(fs.list_dir("bob", "checkpoints/session")),
            std::vector<std::string>{"Checkpoint_2025-03-06T00-00-00_c4e00002.json="
                                     "checkpoints/session/"
                                     "Checkpoint_2025-03-06T00-00-00_c4e00002.json"});
  EXPECT_EQ(fs.list_dir("bob", "logs/activity"), common::loads(R"([
    {"name": "Log_2025-03-07T01-02-03_10600002.txt",
     "path": "logs/activity/Log_2025-03-07T01-02-03_10600002.txt", "type": "file", "size": 2,
     "last_modified": "2025-03-07T01:02:03", "content_type": "text",
     "id": "10600002-0000-4000-8000-000000000002"}])"));
  EXPECT_EQ(fs.list_dir("bob", "logs/errors"), Json::array());
  // The store's own log type has no folder of its own but lists under its name.
  const Json mutations = fs.list_dir("bob", "logs/mutation");
  // Stops the test here if the list is empty, because the next line indexes its first element.
  ASSERT_EQ(mutations.size(), 1u);
  // Counted in characters: the é is one, where its UTF-8 form would make the total 12.
  EXPECT_EQ(mutations[0]["size"], 11);  // {'k': 'vé'}
}

// Ties the folder names to what the store really writes: the default memory type must list under
// episodic and the default checkpoint type under snapshots.
TEST_F(ThessinTest, RecordsTheStoreWritesListUnderTheirFolders) {
  store.add_memory("ann", "met Bob");
  store.create_checkpoint("ann", "cp");
  CheckpointOptions session;
  session.checkpoint_type = "session";
  store.create_checkpoint("ann", "talk", session);
  EXPECT_EQ(fs.list_dir("ann", "context/episodic").size(), 1u);
  EXPECT_EQ(fs.list_dir("ann", "checkpoints/snapshots").size(), 1u);
  EXPECT_EQ(fs.list_dir("ann", "checkpoints/sessions").size(), 1u);
  // The creation log entries are of type "mutation", which no log folder shows.
  EXPECT_EQ(fs.list_dir("ann", "logs/activity"), Json::array());
  // One entry for the memory and one for each of the two checkpoints.
  EXPECT_EQ(fs.list_dir("ann", "logs/mutation").size(), 3u);
}

TEST_F(ThessinTest, ListingsShowTheNewestUpToTheirLimit) {
  Json memories = Json::array();
  Json checkpoints = Json::array();
  // One record more than the memory limit of 100. Each gets its own second, zero-padded, so i =
  // 100 becomes 00:01:40 and no two records tie in the ordering.
  for (int i = 0; i < 101; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-01-01T00:%02d:%02d", i / 60, i % 60);
    memories.push_back({{"id", "m" + std::to_string(i)},
                        {"memory_type", "working"},
                        {"content", "x"},
                        {"created_at", stamp}});
    checkpoints.push_back(
        {{"id", "c" + std::to_string(i)}, {"checkpoint_type", "snapshot"}, {"created_at", stamp}});
  }
  // Saving the arrays directly keeps the chosen ids and times. They are stored oldest first, so a
  // listing that merely kept the stored order would fail below.
  store._save_agent_data("bob", "memories", memories);
  store._save_agent_data("bob", "checkpoints", checkpoints);
  const Json listed = fs.list_dir("bob", "context/working");
  ASSERT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed.front()["id"], "m100");
  // Of m0 to m100 only the oldest, m0, falls outside the limit.
  EXPECT_EQ(listed.back()["id"], "m1");
  const Json snapshots = fs.list_dir("bob", "checkpoints/snapshots");
  ASSERT_EQ(snapshots.size(), 50u);
  // Checkpoints stop at 50, so c100 down to c51 remain.
  EXPECT_EQ(snapshots.back()["id"], "c51");
}

TEST_F(ThessinTest, AgentsFolderListsTheStoresAgents) {
  EXPECT_EQ(fs.list_dir("bob", "agents"), Json::array());
  // A subfolder listing makes the store create the agent.
  EXPECT_EQ(fs.list_dir("new agent", "documents/knowledge"), Json::array());
  // The listing covers every agent in the store, whoever asks: bob sees new_agent, whose space
  // became an underscore. Bob is absent because listing "agents" creates nobody.
  EXPECT_EQ(fs.list_dir("bob", "agents"),
            common::loads(R"([{"name": "new_agent", "path": "agents/new_agent",
                               "type": "directory", "size": 0,
                               "last_modified": "2025-06-01T12:00:00", "content_type": "file",
                               "id": null}])"));
}

TEST_F(ThessinTest, StoreErrorsReachTheCaller) {
  // The agent's folder must exist first; otherwise the stream below would fail to open without a
  // word and no broken file would be written.
  store._ensure_agent("bob");
  // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
  // before the first read.
  std::ofstream(store._get_agent_path("bob") / "memories.json") << "[{";
  EXPECT_THROW(fs.list_dir("bob", "context/episodic"), common::JsonError);
  EXPECT_THROW(fs.read_file("bob", "context/episodic/x_1.json"), common::JsonError);
  // An empty agent id is an error, not an empty listing, even for a valid folder.
  EXPECT_THROW(fs.list_dir("", "context/episodic"), common::ValueError);
}

}  // namespace
}  // namespace vexil
