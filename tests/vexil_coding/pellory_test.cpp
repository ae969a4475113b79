// The folder view: listings of the four top folders, reads of files and sessions, and
// writes and deletes through the store.
#include "vexil_coding/pellory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "vexil_coding/pellory_test_util.h"
#include "vexil_coding/tavrel_test_util.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;
using common::Json;
using pellory_test::kAgent;
using pellory_test::node;
using pellory_test::Workspace;

// push_back adds each item as an element of its own, so a single node still gives an array of
// length one and not the bare node.
Json nodes(std::initializer_list<Json> items) {
  Json list = Json::array();
  for (const Json& item : items) list.push_back(item);
  return list;
}

TEST(PelloryListingTest, RootListsTheFourFoldersWithoutTouchingTheStore) {
  Workspace ws;
  const Json root =
      nodes({node("files", "files", "directory"), node("sessions", "sessions", "directory"),
             node("snapshots", "snapshots", "directory"), node("stats", "stats", "directory")});
  // Slashes alone leave no component to look up, so the three spellings must give the same
  // listing.
  for (const char* path : {"", "/", "///"}) EXPECT_EQ(ws.view.list_dir(kAgent, path), root) << path;
  // Checked after the loop to cover all three calls. The missing folder is proof because a listing
  // that loads from the store creates it, as the test of an agent without contexts shows.
  EXPECT_FALSE(fs::exists(ws.agent_dir()));
}

// The path holds the bare language key and only the name carries the count. "Python" and "python"
// stay separate keys, and code-point order puts the capital P before the lower-case j.
TEST(PelloryListingTest, FilesFolderListsLanguageKeysByCodePointWithCounts) {
  Workspace ws;
  ws.load_fixture_contexts();
  // Unusable contexts still count in their language folder.
  const Json expected = nodes({node("Python (1)", "files/Python", "directory"),
                               node("javascript (1)", "files/javascript", "directory"),
                               node("other (2)", "files/other", "directory"),
                               node("python (5)", "files/python", "directory"),
                               node("ruby (1)", "files/ruby", "directory")});
  // Case is ignored for the top folder's name and outer slashes are dropped. The language
  // component is matched exactly, as files/Python and files/python show further down.
  for (const char* path : {"files", "FILES", "/Files/"}) {
    EXPECT_EQ(ws.view.list_dir(kAgent, path), expected) << path;
  }
}

// With nothing to group, the listing gives one placeholder directory whose path is still "files".
TEST(PelloryListingTest, AnAgentWithoutContextsGetsTheEmptyNode) {
  Workspace ws;
  EXPECT_EQ(ws.view.list_dir(kAgent, "files"), nodes({node("(empty)", "files", "directory")}));
  // The load behind the listing creates the sessions and settings files too, not just the contexts
  // file that the listing needs.
  for (const char* file : {"file_contexts.json", "coding_sessions.json", "settings.json"}) {
    EXPECT_TRUE(fs::exists(ws.agent_dir() / file)) << file;
  }
}

// The last component of a listed path is the first eight characters of the id, an underscore and
// the file name. server.py and my_app.py thus share the key a1b2c3d4, and a missing id gives
// "unknown".
TEST(PelloryListingTest, LanguageFolderListsItsUsableContextsInStoredOrder) {
  Workspace ws;
  // The parent listing counts five contexts for "python", but three are listed here: an unusable
  // record is passed over without failing the others.
  ws.load_fixture_contexts();
  // ghost.py (null id) and big.py (size "large") cannot make a node; anon.py has no id.
  EXPECT_EQ(ws.view.list_dir(kAgent, "files/python"),
            nodes({node("server.py", "files/python/a1b2c3d4_server.py", "file"),
                   node("my_app.py", "files/python/a1b2c3d4_my_app.py", "file"),
                   node("anon.py", "files/python/unknown_anon.py", "file")}));
  EXPECT_EQ(ws.view.list_dir(kAgent, "files/Python/"),
            nodes({node("Upper.py", "files/Python/0a1b2c3d_Upper.py", "file")}));
  // No "language" and the language "other" share a folder.
  EXPECT_EQ(ws.view.list_dir(kAgent, "files/other"),
            nodes({node("notes.txt", "files/other/c3d4e5f6_notes.txt", "file"),
                   node("misc.dat", "files/other/d4e5f6a7_misc.dat", "file")}));
  // A language that no context has gives a plain empty array, not the "(empty)" placeholder of the
  // files folder.
  EXPECT_EQ(ws.view.list_dir(kAgent, "files/cobol"), Json::array());
}

TEST(PelloryListingTest, DeepPathsAndUnknownFoldersListNothingButStillLoad) {
  for (const char* path : {"files/python/x", "files//python", "stats/overview.json", "sessions/x",
                           "elsewhere", "elsewhere/files"}) {
    // Each path needs a fresh workspace, since the folder left behind by an earlier loading path
    // would spoil the existence check for the next one.
    Workspace ws;
    EXPECT_EQ(ws.view.list_dir(kAgent, path), Json::array()) << path;
    // The first component decides whether the store is loaded, even where the path is too deep to
    // list anything. "elsewhere/files" does not begin with "files", so no load is expected.
    const bool loads =
        std::string(path).starts_with("files") || std::string(path).starts_with("sessions");
    EXPECT_EQ(fs::exists(ws.agent_dir()), loads) << path;
  }
}

TEST(PelloryListingTest, AStoredContextThatIsNotAMapFailsTheFolderListings) {
  Workspace ws;
  // The sound context comes before the 7, so a listing that returned what it had gathered so far
  // would not pass: one bad element ends the whole call.
  ws.set_contexts(Json::parse(R"([{"id": "a", "file_name": "a.py", "language": "python"}, 7])"));
  EXPECT_THROW(ws.view.list_dir(kAgent, "files"), common::TypeError);
  EXPECT_THROW(ws.view.list_dir(kAgent, "files/python"), common::TypeError);
  // A path deeper than a language folder names no folder, whatever the contexts hold.
  EXPECT_EQ(ws.view.list_dir(kAgent, "files/python/x"), Json::array());
}

// 25 sessions: a first one with a non-ASCII id, "sess-02-..." to "sess-23-...", one
// without an id and one whose id is shorter than the key.
Json twenty_five_sessions() {
  // Callers rely on the order: session number N sits at index N - 1, so index 5 is "sess-06-...".
  // The total is 1 + 22 + 1 + 1 = 25.
  Json sessions = Json::array();
  sessions.push_back(Json::parse(R"({"session_id": "café-session-1",
                                     "started_at": "2026-01-01T00:00:00",
                                     "files_stored": ["a.py"]})"));
  for (int i = 2; i <= 23; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "sess-%02d-abcdefghij", i);
    sessions.push_back({{"session_id", id}, {"started_at", "2026-01-02T00:00:00"}});
  }
  sessions.push_back({{"started_at", "2026-01-03T00:00:00"}});
  sessions.push_back({{"session_id", "abcde"}});
  return sessions;
}

TEST(PelloryListingTest, SessionsFolderListsTheLastTwentyInStoredOrder) {
  Workspace ws;
  ws.set_sessions(twenty_five_sessions());
  Json expected = Json::array();
  // Of the 25 sessions the first five are left out, so the numbered ones start at 6. Those from 6
  // to 23 make 18, and the two added below bring the list to twenty.
  for (int i = 6; i <= 23; ++i) {
    char key[16];
    // The key is the first 12 characters of the id: "sess-06-abcdefghij" becomes "sess-06-abcd".
    std::snprintf(key, sizeof key, "sess-%02d-abcd", i);
    expected.push_back(node("session_" + std::string(key) + ".json",
                            "sessions/" + std::string(key) + ".json", "file"));
  }
  // An absent id reads as "unknown"; in the next line an id of five characters is used whole,
  // without padding.
  expected.push_back(node("session_unknown.json", "sessions/unknown.json", "file"));
  expected.push_back(node("session_abcde.json", "sessions/abcde.json", "file"));
  EXPECT_EQ(ws.view.list_dir(kAgent, "sessions"), expected);
}

TEST(PelloryListingTest, ASessionIdThatIsNotTextFailsTheListing) {
  Workspace ws;
  // A numeric id is neither converted to text nor treated as absent.
  ws.set_sessions(Json::parse(R"([{"session_id": 12}])"));
  EXPECT_THROW(ws.view.list_dir(kAgent, "sessions"), common::TypeError);
}

TEST(PelloryListingTest, StatsFolderListsItsTwoFiles) {
  Workspace ws;
  const Json expected = nodes({node("overview.json", "stats/overview.json", "file"),
                               node("token_savings.json", "stats/token_savings.json", "file")});
  // Neither agent has anything stored in this workspace, and both get the same two nodes.
  EXPECT_EQ(ws.view.list_dir("anyone", "stats"), expected);
  EXPECT_EQ(ws.view.list_dir(kAgent, "STATS/"), expected);
}

// ---- Reads ----

TEST(PelloryReadTest, ReadsAFileContextByTheIdKeyOfItsLastComponent) {
  Workspace ws;
  ws.load_fixture_contexts();
  // The size of 11 bytes goes with ten characters, since é takes two bytes in UTF-8. The top-level
  // type repeats the context's language.
  const Json app = Json::parse(R"({
    "content": "puts 'hé'\n",
    "metadata": {"file_path": "lib/app.rb", "language": "ruby", "line_count": 1,
                 "size_bytes": 11, "content_hash": "h-app", "token_estimate": 2.5,
                 "access_count": 4, "created_at": "2026-01-04T00:00:00",
                 "last_accessed_at": "2026-01-05T00:00:00", "keywords": ["greeting"]},
    "type": "ruby"})");
  // Slashes at the ends are dropped, the folder is compared in lower case and the
  // components before the last are not consulted.
  for (const char* path :
       {"files/ruby/f6a7b8c9_app.rb", "/files/ruby/f6a7b8c9_app.rb/", "Files/Ruby/f6a7b8c9_app.rb",
        "files/other/f6a7b8c9_app.rb", "files/x/y/f6a7_whatever"}) {
    // The part of the last component before the underscore is matched as a prefix of the id, so
    // "f6a7_whatever" finds the id that begins with f6a7b8c9.
    EXPECT_EQ(ws.view.read_file(kAgent, path), app) << path;
  }
  // Two ids share the key: the first stored wins, whatever the name says. Keys the
  // context does not have read as their defaults.
  EXPECT_EQ(ws.view.read_file(kAgent, "files/python/a1b2c3d4_my_app.py"), Json::parse(R"({
    "content": "",
    "metadata": {"file_path": "src/server.py", "language": "python", "line_count": 0,
                 "size_bytes": 0, "content_hash": "h-server", "token_estimate": 10,
                 "access_count": 2, "created_at": "2026-01-02T03:04:05",
                 "last_accessed_at": "2026-01-03T03:04:05", "keywords": []},
    "type": "python"})"));
  // This context is listed under files/other, yet its type reads "text".
  EXPECT_EQ(ws.view.read_file(kAgent, "files/text/c3d4e5f6_notes.txt")->at("type"), "text");
}

TEST(PelloryReadTest, PathsThatNameNoFileReadNothing) {
  Workspace ws;
  ws.load_fixture_contexts();
  ws.set_sessions(twenty_five_sessions());
  // A context read needs three components and a key before an underscore: "files/f6a7b8c9_app.rb"
  // is too short, "app.rb" has no key and "_app.rb" has an empty one. An empty key matches nothing
  // here, unlike the empty prefix of a session path.
  for (const char* path :
       {"", "files", "sessions", "sessions/", "files/ruby", "files/f6a7b8c9_app.rb",
        "files/ruby/app.rb", "files/ruby/_app.rb", "files/ruby/99999999_app.rb",
        "sessions/zzz.json", "stats/other.json", "elsewhere/a/b"}) {
    EXPECT_EQ(ws.view.read_file(kAgent, path), std::nullopt) << path;
  }
}

TEST(PelloryReadTest, ReadsTheFirstSessionWhoseIdBeginsWithThePrefix) {
  Workspace ws;
  ws.set_sessions(twenty_five_sessions());
  // The content is the session as indented JSON text with é written as an escape. The doubled
  // backslashes come out of this outer parse as single ones, so the expected text holds the escape
  // and not the letter.
  const Json first = Json::parse(
      R"({"content": "{\n  \"session_id\": \"caf\\u00e9-session-1\",\n  \"started_at\": \"2026-01-01T00:00:00\",\n  \"files_stored\": [\n    \"a.py\"\n  ]\n}",
                                     "metadata": {}, "type": "json"})");
  // A trailing ".json" is dropped if present and the rest is the prefix. "sessions/.json" leaves
  // an empty prefix, which any id begins with, so the first stored session is read.
  for (const char* path : {"sessions/café-session.json", "sessions/caf", "sessions/.json"}) {
    EXPECT_EQ(ws.view.read_file(kAgent, path), first) << path;
  }
  const std::optional<Json> listed = ws.view.read_file(kAgent, "sessions/sess-06-abcd.json");
  ASSERT_TRUE(listed);
  // The content is parsed back before comparing, so this check does not depend on the layout of
  // the text.
  EXPECT_EQ(common::loads(listed->at("content").get<std::string>()), twenty_five_sessions()[5]);
  // The prefix of the listing's name ("session_...") is not the session's id.
  EXPECT_EQ(ws.view.read_file(kAgent, "sessions/session_sess-06-abcd.json"), std::nullopt);
}

TEST(PelloryReadTest, StoreErrorsPassThrough) {
  Workspace ws;
  // Saving through the store first lays down the agent's file; the next line replaces it with text
  // that does not parse.
  ws.set_contexts(Json::array());
  common::write_file_atomic(ws.agent_dir() / "file_contexts.json", "[not json");
  EXPECT_THROW(ws.view.read_file(kAgent, "files/ruby/f6a7b8c9_app.rb"), common::JsonError);
  EXPECT_THROW(ws.view.list_dir(kAgent, "files"), common::JsonError);
}

// ---- Writes and deletes ----

Json stored_contexts(Workspace& ws, const std::string& agent = kAgent) {
  // Reads the file itself and not the view, so the checks see what reached the disk.
  return common::load_file(ws.agent_dir(agent) / "file_contexts.json");
}

TEST(PelloryWriteTest, AWrittenFileListsAndReadsUnderItsId) {
  Workspace ws;
  const std::optional<std::string> id =
      ws.view.write_file(kAgent, "files/ruby/app.rb", "puts 1\nputs 2\n",
                         Json{{"keywords", {"demo"}}, {"session_id", "s-1"}});
  ASSERT_TRUE(id);
  // The call returns the whole id, while listed paths carry only its first eight characters.
  const std::string key = id->substr(0, 8);
  EXPECT_EQ(ws.view.list_dir(kAgent, "files"),
            nodes({node("ruby (1)", "files/ruby", "directory")}));
  EXPECT_EQ(ws.view.list_dir(kAgent, "files/ruby"),
            nodes({node("app.rb", "files/ruby/" + key + "_app.rb", "file")}));

  const std::optional<Json> read = ws.view.read_file(kAgent, "files/ruby/" + key + "_app.rb");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("content"), "puts 1\nputs 2\n");
  EXPECT_EQ(read->at("type"), "ruby");
  const Json& metadata = read->at("metadata");
  // Without a "file_path" in the metadata, the stored path is "virtual/", the language and the
  // file name.
  EXPECT_EQ(metadata["file_path"], "virtual/ruby/app.rb");
  EXPECT_EQ(metadata["language"], "ruby");
  // The trailing newline does not open a third line. Each "puts N" line is 7 bytes with its
  // newline, so the size below is 2 * 7 = 14.
  EXPECT_EQ(metadata["line_count"], 2);
  EXPECT_EQ(metadata["size_bytes"], 14);
  EXPECT_EQ(metadata["keywords"], Json::array({"demo"}));
  EXPECT_EQ(stored_contexts(ws)[0]["session_id"], "s-1");
}

TEST(PelloryWriteTest, TheStoredPathComesFromThePathOrTheMetadata) {
  struct Case {
    const char* path;
    Json metadata;
    const char* stored_path;
    const char* language;
  };
  // The language keeps its case although the top folder ignores it. In the nested path the
  // component right after the language becomes the name, giving "virtual/ruby/lib". A "file_path"
  // in the metadata replaces the built path, while the language still comes from the view's path.
  // Null and an empty map both mean no metadata.
  const std::vector<Case> cases = {
      {"files/ruby/app.rb", nullptr, "virtual/ruby/app.rb", "ruby"},
      {"FILES/Ruby/app.rb", Json::object(), "virtual/Ruby/app.rb", "Ruby"},
      {"files/ruby/lib/app.rb", nullptr, "virtual/ruby/lib", "ruby"},
      {"/files/go/main.go/", Json{{"file_path", "cmd/main.go"}, {"other", 1}}, "cmd/main.go", "go"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    ASSERT_TRUE(ws.view.write_file(kAgent, c.path, "x", c.metadata)) << c.path;
    const Json contexts = stored_contexts(ws);
    ASSERT_EQ(contexts.size(), 1u) << c.path;
    EXPECT_EQ(contexts[0]["file_path"], c.stored_path) << c.path;
    EXPECT_EQ(contexts[0]["language"], c.language) << c.path;
  }
}

TEST(PelloryWriteTest, PathsOutsideALanguageFolderStoreNothing) {
  // A write needs "files", a language and a name. "sessions/a/b" is long enough but has the wrong
  // top folder.
  for (const char* path : {"files/ruby", "files", "stats/overview.json", "sessions/a/b", ""}) {
    Workspace ws;
    EXPECT_EQ(ws.view.write_file(kAgent, path, "x"), std::nullopt) << path;
    EXPECT_FALSE(fs::exists(ws.agent_dir())) << path;
  }
}

TEST(PelloryWriteTest, BadMetadataIsRefusedAndStoresNothing) {
  Workspace ws;
  // An empty list is refused, though null and an empty map pass as no metadata.
  EXPECT_THROW(ws.view.write_file(kAgent, "files/ruby/a.rb", "x", Json::array()),
               common::TypeError);
  EXPECT_THROW(ws.view.write_file(kAgent, "files/ruby/a.rb", "x", Json{{"keywords", "a"}}),
               common::TypeError);
  EXPECT_THROW(ws.view.write_file(kAgent, "files/ruby/a.rb", "x", Json{{"session_id", 3}}),
               common::TypeError);
  // The explicit length 3 keeps the zero byte and the "b"; built from the bare literal, the string
  // would stop after "a".
  EXPECT_THROW(ws.view.write_file(kAgent, "files/ruby/a.rb", "x",
                                  Json{{"file_path", std::string("a\0b", 3)}}),
               common::ValueError);
  // The 14 bytes are 11 for "files/ruby/" and 3 for the name with its zero byte.
  EXPECT_THROW(ws.view.write_file(kAgent, std::string("files/ruby/a\0b", 14), "x"),
               common::ValueError);
  // One check covers all the refusals above: the arguments are examined before anything is created
  // for the agent.
  EXPECT_FALSE(fs::exists(ws.agent_dir()));
}

TEST(PelloryWriteTest, WritingAStoredPathAgainReplacesItsContext) {
  Workspace ws;
  const std::optional<std::string> first = ws.view.write_file(kAgent, "files/ruby/app.rb", "v1");
  const std::optional<std::string> second = ws.view.write_file(kAgent, "files/ruby/app.rb", "v2");
  // Both calls give the stored path "virtual/ruby/app.rb", which identifies the context. The id is
  // kept, so a path listed earlier still works after a rewrite.
  EXPECT_EQ(first, second);
  const Json contexts = stored_contexts(ws);
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0]["content"], "v2");
}

TEST(PelloryDeleteTest, DeletesTheFirstContextWithTheWholeListedKey) {
  Workspace ws;
  ws.load_fixture_contexts();
  const Json before = stored_contexts(ws);
  // Neither a shorter prefix, a key no context has, nor a name without a key deletes.
  for (const char* path :
       {"files/python/a1b2_server.py", "files/python/server.py", "files/python/_server.py",
        "files/python/99999999_x", "files/a1b2c3d4_x", "stats/a1b2c3d4_x/y"}) {
    // Deleting is stricter than reading, where the prefix "a1b2" would be enough.
    EXPECT_FALSE(ws.view.delete_file(kAgent, path)) << path;
  }
  EXPECT_EQ(stored_contexts(ws), before);

  // Only the last component counts, and one call removes one context.
  EXPECT_TRUE(ws.view.delete_file(kAgent, "files/ruby/lib/a1b2c3d4_app.rb"));
  Json after = stored_contexts(ws);
  ASSERT_EQ(after.size(), before.size() - 1);
  // The other context with the key a1b2c3d4 now comes first, so the first stored one was removed,
  // although the deleted path named neither its language nor its file.
  EXPECT_EQ(after[0]["id"], "a1b2c3d4-0000-4000-8000-000000000002");
  EXPECT_TRUE(ws.view.delete_file(kAgent, "FILES/python/a1b2c3d4_my_app.py"));
  // Both holders of the key are gone by now, so the repeated call finds nothing.
  EXPECT_FALSE(ws.view.delete_file(kAgent, "files/python/a1b2c3d4_my_app.py"));
  EXPECT_EQ(stored_contexts(ws).size(), before.size() - 2);
}

TEST(PelloryDeleteTest, WritesAndDeletesKeepTheSymbolIndexInStep) {
  test_support::TempDir dir;
  // The store's root below is relative, so it lands in the temporary directory only while this
  // guard is in force. Declared after dir, the guard is destroyed before it.
  test_support::ScopedWorkingDirectory cwd(dir.path());
  CodingContextStore store("store", tavrel_test::counting_ids());
  Pellory view(store);
  store.store_file_chunks(kAgent, "src/a.py",
                          Json::array({tavrel_test::chunk("alpha", "def alpha(): pass")}),
                          "python");
  store.store_file_chunks(kAgent, "src/b.py",
                          Json::array({tavrel_test::chunk("beta", "def beta(): pass")}), "python");
  ASSERT_TRUE(store._global_index().contains("alpha"));

  // A virtual write over a stored path replaces its record, skeleton symbols and all.
  ASSERT_TRUE(
      view.write_file(kAgent, "files/python/a.py", "print(1)", Json{{"file_path", "src/a.py"}}));
  // The new record does not define alpha, so the name must leave the index in memory; the next
  // line checks that the index file followed.
  EXPECT_FALSE(store._global_index().contains("alpha"));
  EXPECT_EQ(common::load_file(store.global_index_path()), store._global_index());

  const std::string b_key = "00000000";  // counting ids: 00000000-0000-4000-8000-00000000000N
  const Json contexts = store._load_agent_data(kAgent, "file_contexts");
  // Two contexts and not three, because the write took the place of the record for src/a.py.
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[1]["file_path"], "src/b.py");
  // Both ids share the key "00000000": the first stored goes, then the second.
  EXPECT_TRUE(view.delete_file(kAgent, "files/python/" + b_key + "_a.py"));
  // beta comes from src/b.py, whose context is still stored, so the first delete must leave it in
  // the index.
  EXPECT_TRUE(store._global_index().contains("beta"));
  EXPECT_TRUE(view.delete_file(kAgent, "files/python/" + b_key + "_b.py"));
  EXPECT_FALSE(store._global_index().contains("beta"));
  EXPECT_EQ(common::load_file(store.global_index_path()), store._global_index());
  EXPECT_EQ(store._load_agent_data(kAgent, "file_contexts"), Json::array());
}

}  // namespace
}  // namespace vexil_coding
