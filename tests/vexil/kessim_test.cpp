// The store's layout, agent files, activity log, memory records and record queries.
#include "vexil/kessim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "support/test_support.h"
#include "vexil/kessim_internal.h"
#include "vexil/silvane.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Replaces the given ids by their names, then every other UUID by "<log-N>" in order
// of first appearance, so files with random ids compare with fixed golden bytes.
std::string with_placeholders(std::string text, const std::map<std::string, std::string>& names) {
  // The known ids go first, or the pattern below would number them as log ids. Each search starts
  // again from the beginning, so a name must not contain its own id, or the loop would not end.
  for (const auto& [id, name] : names) {
    for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id)) {
      text.replace(at, id.size(), name);
    }
  }
  // Matches only lower-case version 4 UUIDs: the third group begins with 4 and the fourth with 8,
  // 9, a or b. It is static so that the pattern is compiled once.
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::map<std::string, std::string> others;
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), uuid);
  std::size_t last = 0;
  for (auto match = begin; match != std::sregex_iterator(); ++match) {
    // An id seen before finds its existing entry and keeps its number. A new one is counted after
    // insertion, so the first becomes "<log-1>" and the second "<log-2>".
    auto [slot, added] = others.emplace(match->str(), "");
    if (added) slot->second = "<log-" + std::to_string(others.size()) + ">";
    // The output is built separately because the match iterators point into the text, which must
    // not change while they are in use.
    out += text.substr(last, match->position() - last) + slot->second;
    last = match->position() + match->length();
  }
  return out + text.substr(last);
}

// Sorted so that comparisons do not depend on the order in which the directory is listed.
std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names = common::list_directory(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// The members are built in the order they are declared: the store needs the directory for its
// root, and the clock has to be fixed before the store writes its creation time.
class KessimTest : public ::testing::Test {
 protected:
  std::string root() const { return (dir / "store").string(); }
  fs::path agent_file(const std::string& agent, const std::string& name) {
    // Goes through the store's own mapping, so an agent such as "agent/1" leads to the directory
    // "agent_1".
    return store._get_agent_path(agent) / name;
  }

  test_support::TempDir dir;
  common::FixedClock clock{common::DateTime(2026, 3, 4, 10, 0, 0)};
  LocalKessim store{root(), /*enable_vectors=*/false};
};

TEST_F(KessimTest, ScriptedSequenceWritesGoldenFiles) {
  const std::string agent = "agent/1";
  const std::string first = store.add_memory(agent, "User's favorite color is blue",
                                             {.memory_type = "semantic",
                                              .keywords = Json::array({"color", "blue"}),
                                              .persons = Json::array({"Zo\u00eb"}),
                                              .topic = "preferences",
                                              .importance = 1,
                                              .metadata = {{"source", "chat"}}});
  // The steps are uneven so that times with and without fractions occur: the calls fall at 0, 1.5,
  // 1.75 and 2.75 seconds after ten.
  clock.advance(common::Duration::seconds(1.5));
  const std::string second =
      store.add_memory(agent, "\u00dcn\u00efcode \u2603 text \U0001d11e\n\"q\"");
  clock.advance(common::Duration::seconds(0.25));
  EXPECT_TRUE(store.update_memory(
      agent, first, {{"topic", "colours"}, {"extra", Json::array({1, nullptr})}, {"id", "x"}}));
  clock.advance(common::Duration::seconds(1));
  // The restatement differs from the content, so the staged text shows which of the two was used.
  const std::string third = store.add_memory(
      agent, "gone", {.memory_type = "working", .lossless_restatement = "restated"});
  EXPECT_TRUE(store.delete_memory(agent, third));

  const std::map<std::string, std::string> names = {
      {first, "<memory-1>"}, {second, "<memory-2>"}, {third, "<memory-3>"}};
  EXPECT_EQ(common::read_file(store.config_path()),
            test_support::read_fixture("kessim/config.json"));
  for (const std::string name : {"memories.json", "logs.json", "settings.json"}) {
    SCOPED_TRACE(name);
    // Log entries get ids the test never sees, so they can only be compared as numbered
    // placeholders. The memory ids are known and get fixed names.
    EXPECT_EQ(with_placeholders(common::read_file(agent_file(agent, name)), names),
              test_support::read_fixture("kessim/" + name));
  }
  EXPECT_EQ(common::read_file(agent_file(agent, "documents.json")), "[]");
  EXPECT_EQ(
      entries_of(store.root_path()),
      (std::vector<std::string>{".locks", ".tmp", ".vexil", "agents", "config.json", "index"}));
  // The slash in the agent's name must not create a nested directory.
  EXPECT_EQ(entries_of(store.agents_path()), std::vector<std::string>{"agent_1"});
  EXPECT_TRUE(entries_of(store.index_path()).empty());

  // Each memory's text is staged, the restatement before the content, with its id.
  const std::vector<MemoryBlob> staged = store.dag().index();
  // Three adds leave three entries: neither the update nor the deletion stages anything or takes
  // an entry away.
  ASSERT_EQ(staged.size(), 3u);
  EXPECT_EQ(staged[0].content, "User's favorite color is blue");
  EXPECT_EQ(staged[0].memory_type, "semantic");
  // The importance was given as the integer 1 and is staged as a floating-point number.
  EXPECT_EQ(staged[0].importance, 1.0);
  EXPECT_EQ(staged[0].keywords, Json::array({"color", "blue"}));
  EXPECT_EQ(staged[0].persons, Json::array({"Zo\u00eb"}));
  EXPECT_EQ(staged[0].metadata, Json({{"entry_id", first}, {"source", "chat"}}));
  EXPECT_EQ(staged[2].content, "restated");
  EXPECT_EQ(staged[2].metadata, Json({{"entry_id", third}}));
  // The history keeps the agent's name as it was given, not the directory name with the
  // underscore.
  EXPECT_EQ(store.dag().current_agent(), agent);
}

TEST_F(KessimTest, EmptyArgumentsAreStoredAsNewEmptyValues) {
  const std::string id = store.add_memory("a", "text",
                                          {.lossless_restatement = "",
                                           .keywords = Json::array(),
                                           .topic = "",
                                           .metadata = Json::object()});
  const Json record = *store.get_memory_by_id("a", id);
  // An empty restatement is replaced by the content, while the empty topic, keywords and metadata
  // are stored as they are.
  EXPECT_EQ(record["lossless_restatement"], "text");
  EXPECT_EQ(record["keywords"], Json::array());
  EXPECT_EQ(record["metadata"], Json::object());
  EXPECT_EQ(record["topic"], "");
  EXPECT_EQ(store.dag().index().back().content, "text");
  // A given "entry_id" wins over the new id in the staged metadata.
  store.add_memory("a", "t", {.metadata = {{"entry_id", "mine"}, {"k", 1}}});
  EXPECT_EQ(store.dag().index().back().metadata, Json({{"entry_id", "mine"}, {"k", 1}}));
}

TEST_F(KessimTest, WrongArgumentKindsWriteNothing) {
  // Each entry has one wrong argument: text where a list belongs, a list with a number in it, an
  // object in place of a list, text for the entities, and a list in place of an object.
  const std::vector<MemoryOptions> refused = {
      {.keywords = "blue"},        {.keywords = Json::array({"blue", 3})},
      {.persons = Json::object()}, {.entities = "x"},
      {.metadata = Json::array()},
  };
  for (const MemoryOptions& options : refused) {
    EXPECT_THROW(store.add_memory("a", "text", options), common::TypeError);
  }
  EXPECT_THROW(store.add_memory("", "text"), common::ValueError);
  // The version history cannot stage an id holding NUL, so no record is saved for it.
  EXPECT_THROW(store.add_memory(std::string("a\0b", 3), "text"), common::ValueError);
  EXPECT_FALSE(fs::exists(store._get_agent_path("a_b")));
  EXPECT_THROW(store.update_memory("a", "id", Json::array()), common::TypeError);
  EXPECT_THROW(store._log_activity("a", "t", "a", "r", "i", "x", "y", "details"),
               common::TypeError);
  EXPECT_THROW(store._save_agent_data("a", "memories", Json::object()), common::TypeError);
  // Not even the agent's directory may exist, which shows that the arguments are checked before
  // anything is created.
  EXPECT_FALSE(fs::exists(store._get_agent_path("a")));
  EXPECT_TRUE(store.dag().index().empty());
}

// Metadata nested `depth` maps deep.
Json nested_metadata(int depth) {
  // Starts from an empty map, so a depth of 1 gives {} and a depth of 3 gives {"k": {"k": {}}}.
  // Compare metadata_nesting, whose innermost map is not empty.
  Json metadata = Json::object();
  for (int level = 1; level < depth; ++level) metadata = Json{{"k", std::move(metadata)}};
  return metadata;
}

std::map<std::string, std::string> file_bytes(const fs::path& directory) {
  // Two such snapshots are equal only if no file was added, removed or changed, so taking one
  // before and one after a refused call shows that nothing was written.
  std::map<std::string, std::string> bytes;
  for (const std::string& name : common::list_directory(directory)) {
    bytes[name] = common::read_file(directory / name);
  }
  return bytes;
}

TEST_F(KessimTest, DeepMetadataThatIsStoredCanBeReadBack) {
  const std::string first = store.add_memory("a", "first");
  const std::string deep = store.add_memory("a", "deep", {.metadata = nested_metadata(1200)});
  EXPECT_EQ(store.list_memories("a").size(), 2u);
  // This add works on the file that now holds the deep record, so it would fail if that record
  // could be written but not parsed again.
  const std::string later = store.add_memory("a", "later");
  EXPECT_EQ(test_support::ids_of(store.export_memories("a")["memories"]),
            (std::vector<std::string>{first, deep, later}));
  EXPECT_EQ(store.get_memory_by_id("a", deep)->at("metadata"), nested_metadata(1200));

  // A value too deep to be written is refused before any file is opened.
  const auto before = file_bytes(store._get_agent_path("a"));
  EXPECT_THROW(store.add_memory("a", "too deep", {.metadata = nested_metadata(2100)}),
               common::ValueError);
  EXPECT_EQ(file_bytes(store._get_agent_path("a")), before);
  // Two plain memories and the deep one that was accepted; the refused one is not counted.
  EXPECT_EQ(store.count_memories("a"), 3);
}

// `levels` maps that hold something, one inside the other.
Json metadata_nesting(int levels) {
  // The innermost map holds a value, so one level gives {"k": 1} and two give {"k": {"k": 1}}.
  Json metadata = Json{{"k", 1}};
  for (int level = 1; level < levels; ++level) metadata = Json{{"k", std::move(metadata)}};
  return metadata;
}

// Whatever metadata is accepted can be listed, exported, printed and imported again;
// deeper metadata is refused, wherever it enters, before anything is written.
TEST_F(KessimTest, TheDeepestMetadataAcceptedFitsInEveryReplyThatCarriesIt) {
  // The record around the metadata takes up one level itself, so the metadata may be one level
  // less deep than a whole record.
  const int deepest = kessim_internal::kMaxRecordDepth - 1;
  const std::string id = store.add_memory("a", "plain");
  using Entry = std::function<void(const Json&)>;
  // Every entry is a different way for metadata to get in. One that skipped the check could store
  // a value that later replies cannot carry.
  const std::vector<std::pair<std::string, Entry>> entries = {
      {"add", [&](const Json& m) { store.add_memory("a", "deep", {.metadata = m}); }},
      {"update",
       [&](const Json& m) {
         store.update_memory("a", id, {{"metadata", m}});
       }},
      {"import",
       [&](const Json& m) {
         store.import_memories("a", {{"memories", {{{"content", "x"}, {"metadata", m}}}}}, "merge");
       }},
      {"document", [&](const Json& m) { store.add_document("a", "t", "c", {.metadata = m}); }},
      {"checkpoint", [&](const Json& m) { store.create_checkpoint("a", "cp", {.metadata = m}); }},
  };
  for (const auto& [name, enter] : entries) {
    // Taken again for each entry, because the accepted call at the end of the previous round has
    // changed the files.
    const auto before = file_bytes(store._get_agent_path("a"));
    EXPECT_THROW(enter(metadata_nesting(deepest + 1)), common::ValueError) << name;
    EXPECT_EQ(file_bytes(store._get_agent_path("a")), before) << name;
    // Trying both sides of the limit pins it exactly: one level more is refused, and the limit
    // itself is accepted.
    EXPECT_NO_THROW(enter(metadata_nesting(deepest))) << name;
  }
  const Json exported = store.export_memories("a");
  // The export wraps the records in further levels, so both writing and parsing must have room
  // beyond the depth allowed for a record.
  EXPECT_NO_THROW(common::loads(common::dumps(exported)));
  EXPECT_NO_THROW(common::dumps(Json{{"memories", store.list_memories("a")}}));
  EXPECT_NO_THROW(common::dumps(Json{{"results", store.search_memory("a", "deep")}}));
  // Importing the export into another agent checks that records at the limit can make the round
  // trip. The equal counts show that none was lost.
  EXPECT_NO_THROW(store.import_memories("b", exported, "merge"));
  EXPECT_EQ(store.count_memories("b"), store.count_memories("a"));
}

TEST_F(KessimTest, ConstructionKeepsAnExistingConfiguration) {
  const std::string before = common::read_file(store.config_path());
  // If the second construction wrote the file again, the creation time would be a day later.
  clock.advance(common::Duration::days(1));
  LocalKessim again(root(), false);
  EXPECT_EQ(common::read_file(store.config_path()), before);
  EXPECT_EQ(again.config()["created_at"], "2026-03-04T10:00:00");

  common::write_file_atomic(store.config_path(), "[1, 2]");
  // Valid JSON of another shape is kept as it stands; the constructor does not insist on an
  // object.
  EXPECT_EQ(LocalKessim(root(), false).config(), Json::array({1, 2}));
  common::write_file_atomic(store.config_path(), "{\"version\": ");
  // A cut-off file makes the constructor throw and must be left as it was, not replaced by a
  // default configuration.
  EXPECT_THROW(LocalKessim(root(), false), common::JsonError);
  EXPECT_EQ(common::read_file(store.config_path()), "{\"version\": ");
}

TEST_F(KessimTest, RelativeRootIsUnderTheWorkingDirectory) {
  // The working directory is put back when the lambda returns, so the checks below work only if
  // the root was made absolute during construction.
  LocalKessim relative = [&] {
    test_support::ScopedWorkingDirectory cwd(dir.path());
    return LocalKessim("./rel//sub/./x/../y", false);
  }();
  // The leading "./" and the inner "." are gone, but "x/.." is still part of the path.
  EXPECT_EQ(relative.root_path(), dir.path() / "rel/sub/x/../y");
  EXPECT_TRUE(fs::is_directory(dir.path() / "rel/sub/y/.vexil/refs/agents"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "rel/sub/y/config.json"));
  EXPECT_TRUE(entries_of(relative.agents_path()).empty());
}

TEST_F(KessimTest, SafeAgentIds) {
  // The directory name keeps letters and digits of other scripts as well as "-" and "_", and
  // replaces other characters one by one. Three dots become "___", so an agent's name cannot stand
  // for a parent directory. In the last case both the combining accent and the "@" are replaced,
  // hence two underscores.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"...", "___"},
      {"a.b", "a_b"},
      {"a/b", "a_b"},
      {"a b", "a_b"},
      {"Zo\u00eb-\u4e2d_\u0663\u00bd", "Zo\u00eb-\u4e2d_\u0663\u00bd"},
      {"e\u0301@x", "e__x"},  // a combining mark is not a letter
  };
  for (const auto& [agent, safe] : cases) {
    EXPECT_EQ(store._get_agent_path(agent), store.agents_path() / safe) << agent;
  }
  EXPECT_THROW(store._get_agent_path(""), common::ValueError);
  // The name of the data kind also becomes a file name, so one that contains a path is refused.
  EXPECT_THROW(store._load_agent_data("a", "../x"), common::ValueError);

  store.add_memory("a/b", "one");
  // Both names map to "a_b", so they share one set of files, and list_agents reports the directory
  // name and not either original.
  EXPECT_EQ(store.count_memories("a b"), 1);
  EXPECT_EQ(store.list_agents(), Json::array({"a_b"}));
}

TEST_F(KessimTest, MissingAgentFilesAreCreatedWithoutTouchingOthers) {
  // Merely loading one kind creates the agent with all its default files.
  EXPECT_EQ(store._load_agent_data("new", "memories"), Json::array());
  EXPECT_EQ(entries_of(store._get_agent_path("new")),
            (std::vector<std::string>{"checkpoints.json", "documents.json", "logs.json",
                                      "memories.json", "settings.json"}));
  EXPECT_EQ(common::read_file(agent_file("new", "settings.json")),
            "{\n  \"created_at\": \"2026-03-04T10:00:00\"\n}");

  store.add_memory("new", "kept");
  fs::remove(agent_file("new", "memories.json"));
  // The clock moves so that a rewritten settings file would show 10:00:05. The unchanged time
  // below proves that only the missing file was made.
  clock.advance(common::Duration::seconds(5));
  EXPECT_EQ(store.list_memories("new"), Json::array());
  EXPECT_EQ(common::read_file(agent_file("new", "memories.json")), "[]");
  EXPECT_EQ(common::read_file(agent_file("new", "settings.json")),
            "{\n  \"created_at\": \"2026-03-04T10:00:00\"\n}");
  EXPECT_EQ(store._load_agent_data("new", "unknown"), Json::array());
}

TEST_F(KessimTest, DamagedAgentFileFailsReadsAndIsNeverReplacedByADefault) {
  store.add_memory("a", "first");
  const fs::path memories = agent_file("a", "memories.json");
  // A cut-off text, an object and a null: the first is not valid JSON, and the other two are valid
  // but not lists.
  for (const std::string damaged : {"[{\"id\": ", "{\"id\": \"x\"}", "null"}) {
    SCOPED_TRACE(damaged);
    common::write_file_atomic(memories, damaged);
    EXPECT_THROW(store.list_memories("a"), common::Error);
    EXPECT_THROW(store.add_memory("a", "second"), common::Error);
    EXPECT_THROW(store.delete_memory("a", "x"), common::Error);
    // The file exists, so making sure of the agent must leave it alone, however damaged it is.
    store._ensure_agent("a");
    EXPECT_EQ(common::read_file(memories), damaged);
  }
  // The file still holds "null" from the last round, so the error is about the wrong kind and not
  // about parsing.
  EXPECT_THROW(store.list_memories("a"), common::TypeError);
  EXPECT_EQ(store.count_logs("a"), 1);  // the failed adds logged nothing
  // An explicit save may replace a damaged file, which is how the agent becomes usable again.
  store._save_agent_data("a", "memories", Json::array());
  EXPECT_EQ(store.count_memories("a"), 0);
}

TEST_F(KessimTest, ActivityLogKeepsTheNewestEntries) {
  Json logs = Json::array();
  for (int i = 0; i < 1005; ++i) logs.push_back({{"id", "old-" + std::to_string(i)}});
  store._save_agent_data("a", "logs", logs);
  store._log_activity("a", "access", "session_start", "session", "s1", "system", "system",
                      {{"why", "test"}});
  const Json kept = store._load_agent_data("a", "logs");
  ASSERT_EQ(kept.size(), 1000u);
  // There are 1005 old entries and one new one, 1006 in all. Keeping 1000 drops the six oldest,
  // old-0 to old-5.
  EXPECT_EQ(kept[0]["id"], "old-6");
  EXPECT_EQ(kept[999]["action"], "session_start");
  EXPECT_EQ(kept[999]["details"], Json({{"why", "test"}}));
  store._log_activity("a", "access", "x", "r", "i", "system", "system", Json::object());
  // The log was already full, so the newest entry is again at index 999. Empty details are stored
  // as an empty object.
  EXPECT_EQ(store._load_agent_data("a", "logs")[999]["details"], Json::object());
}

TEST_F(KessimTest, UpdateMemoryChangesOnlyAnExactMatch) {
  store._save_agent_data(
      "a", "memories",
      Json::array({{{"id", "dup"}, {"n", 1}}, {{"id", "dup"}, {"n", 2}}, {{"id", 7}, {"n", 3}}}));
  // Neither a prefix nor the text form of a numeric id is a match, and a call that changes nothing
  // leaves no log entry.
  EXPECT_FALSE(store.update_memory("a", "du", {{"n", 0}}));
  EXPECT_FALSE(store.update_memory("a", "7", {{"n", 0}}));
  EXPECT_EQ(store.count_logs("a"), 0);
  clock.advance(common::Duration::seconds(1));
  // Even without any changes the match gets a new "updated_at". Of the two records with the same
  // id only the first is touched.
  EXPECT_TRUE(store.update_memory("a", "dup", Json::object()));
  EXPECT_EQ(store._load_agent_data("a", "memories"),
            Json::array({{{"id", "dup"}, {"n", 1}, {"updated_at", "2026-03-04T10:00:01"}},
                         {{"id", "dup"}, {"n", 2}},
                         {{"id", 7}, {"n", 3}}}));
  EXPECT_EQ(store.list_logs("a")[0]["action"], "update");
}

// Hand-written records exercise the rules for prefixes, duplicates, missing and
// non-text fields, filters and windows.
class KessimQueryTest : public KessimTest {
 protected:
  void SetUp() override {
    store._save_agent_data(
        "a", "memories",
        Json::array({
            {{"id", "abc-1"}, {"memory_type", "episodic"}, {"created_at", "2026-01-02"}},
            {{"id", "abc"}, {"memory_type", "semantic"}, {"created_at", "2026-01-03"}},
            {{"id", 5}, {"memory_type", "episodic"}, {"created_at", 99}},
            {{"memory_type", "Episodic"}, {"created_at", "2026-01-02"}},
            {{"id", "abc"}, {"memory_type", "episodic"}},
            {{"id", "z"}, {"memory_type", 3}, {"created_at", "2026-01-01"}},
        }));
  }

  std::vector<Json> ids(const Json& records) {
    std::vector<Json> out;
    // Returns JSON values and not strings, so the number 5 stays distinct from the text "5", and a
    // record without an id shows as "-".
    for (const Json& record : records) out.push_back(record.value("id", Json("-")));
    return out;
  }
};

TEST_F(KessimQueryTest, GetMatchesTheFirstPrefix) {
  // The exact "abc" exists further down, but the first record whose id begins with the given text
  // wins. The empty text is a prefix of every text id and so finds the first one.
  EXPECT_EQ((*store.get_memory_by_id("a", "abc"))["id"], "abc-1");
  EXPECT_EQ((*store.get_memory_by_id("a", "abc-"))["id"], "abc-1");
  EXPECT_EQ((*store.get_memory_by_id("a", ""))["id"], "abc-1");
  // A numeric id is never matched, even by its own digits.
  EXPECT_EQ(store.get_memory_by_id("a", "5"), std::nullopt);
  EXPECT_EQ(store.get_memory_by_id("a", "abd"), std::nullopt);
  EXPECT_EQ(store.get_document_by_id("a", ""), std::nullopt);
}

TEST_F(KessimQueryTest, ListSortsNewestFirstAndCutsAWindow) {
  struct Case {
    std::optional<std::string_view> type;
    std::int64_t limit, offset;
    std::vector<Json> expected;
  };
  // The two records dated 2026-01-02 keep their stored order, and those whose date is a number or
  // absent come last, also in stored order. An empty type means no filter, and a type must match
  // exactly. A limit of 2 from offset 1 takes positions 1 and 2, a negative offset counts as 0,
  // and a limit of zero or less gives nothing. The INT64_MAX cases make sure that offset plus
  // limit does not overflow: from offset 4 the last two records remain.
  const std::vector<Case> cases = {
      {std::nullopt, 50, 0, {"abc", "abc-1", "-", "z", 5, "abc"}},
      {"", 50, 0, {"abc", "abc-1", "-", "z", 5, "abc"}},
      {"episodic", 50, 0, {"abc-1", 5, "abc"}},
      {"Episodic", 50, 0, {"-"}},
      {"episodics", 50, 0, {}},
      {std::nullopt, 2, 1, {"abc-1", "-"}},
      {std::nullopt, 50, 5, {"abc"}},
      {std::nullopt, 50, 6, {}},
      {std::nullopt, 0, 0, {}},
      {std::nullopt, -1, 0, {}},
      {std::nullopt, 2, -3, {"abc", "abc-1"}},
      {std::nullopt, INT64_MAX, INT64_MAX, {}},
      {std::nullopt, INT64_MAX, 4, {5, "abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type.value_or("(none)")) + " " + std::to_string(c.limit) + " " +
                 std::to_string(c.offset));
    EXPECT_EQ(ids(store.list_memories("a", c.type, c.limit, c.offset)), c.expected);
  }
  EXPECT_EQ(store.count_memories("a"), 6);
  EXPECT_EQ(store.count_memories("a", "episodic"), 3);
  EXPECT_EQ(store.count_memories("a", ""), 6);
}

TEST_F(KessimQueryTest, DeleteRemovesTheFirstExactMatch) {
  // Deleting needs the whole id, unlike get_memory_by_id, so the prefix "ab" and the empty text
  // remove nothing and log nothing.
  EXPECT_FALSE(store.delete_memory("a", "ab"));
  EXPECT_FALSE(store.delete_memory("a", "5"));
  EXPECT_FALSE(store.delete_memory("a", ""));
  EXPECT_EQ(store.count_logs("a"), 0);
  // Removes the record at the second position and not "abc-1", which a prefix match would have
  // chosen. The second call removes the other "abc", and the third finds none left.
  EXPECT_TRUE(store.delete_memory("a", "abc"));
  EXPECT_EQ(ids(store._load_agent_data("a", "memories")),
            (std::vector<Json>{"abc-1", 5, "-", "abc", "z"}));
  EXPECT_TRUE(store.delete_memory("a", "abc"));
  EXPECT_FALSE(store.delete_memory("a", "abc"));
  const Json log = store.list_logs("a");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["resource_id"], "abc");
  EXPECT_EQ(log[0]["actor_type"], "agent");
}

TEST_F(KessimTest, EachKindFiltersByItsOwnFieldAndLogsDeletesAsTheKindSays) {
  // The field that the filter reads differs by kind: "folder" for documents, "checkpoint_type" for
  // checkpoints and "log_type" for logs.
  store._save_agent_data(
      "a", "documents",
      Json::array({{{"id", "d1"}, {"folder", "notes"}, {"created_at", "1"}},
                   {{"id", "d2"}, {"folder", "knowledge"}, {"created_at", "2"}}}));
  store._save_agent_data("a", "checkpoints",
                         Json::array({{{"id", "c1"}, {"checkpoint_type", "session"}}}));
  store._save_agent_data("a", "logs", Json::array({{{"id", "l1"}, {"log_type", "access"}}}));
  EXPECT_EQ(store.list_documents("a", "notes").size(), 1u);
  // The newest document comes first, so a limit of 1 gives d2.
  EXPECT_EQ(store.list_documents("a", std::nullopt, 1)[0]["id"], "d2");
  EXPECT_EQ(store.count_documents("a", "knowledge"), 1);
  EXPECT_EQ(store.count_checkpoints("a", "session"), 1);
  EXPECT_EQ(store.list_checkpoints("a", "snapshot"), Json::array());
  EXPECT_EQ(store.count_logs("a", "access"), 1);

  EXPECT_TRUE(store.delete_checkpoint("a", "c1"));
  EXPECT_TRUE(store.delete_log("a", "l1"));
  // The only entry was l1, now deleted. Deleting a checkpoint or a log entry therefore adds no
  // entry of its own.
  EXPECT_EQ(store.count_logs("a"), 0);
  EXPECT_TRUE(store.delete_document("a", "d1"));
  const Json log = store.list_logs("a");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["resource_type"], "document");
  EXPECT_EQ(log[0]["resource_id"], "d1");
  // Deleting a document is logged for the user, with the agent's id as the actor, whereas deleting
  // a memory is logged for an agent.
  EXPECT_EQ(log[0]["actor_type"], "user");
  EXPECT_EQ(log[0]["actor_id"], "a");
}

// Each add reads, extends and writes the same files, so without locking two threads could start
// from the same list and one memory would be lost. The agent does not exist yet either, so the
// threads also compete to create it.
TEST_F(KessimTest, ConcurrentAddsLoseNoMemory) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 100; ++i) {
        store.add_memory("shared", "memory " + std::to_string(t) + "/" + std::to_string(i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Json memories = store._load_agent_data("shared", "memories");
  std::set<std::string> ids, contents;
  for (const Json& memory : memories) {
    ids.insert(memory["id"].get<std::string>());
    contents.insert(memory["content"].get<std::string>());
  }
  // Eight threads with 100 adds each give 800. Unique contents show that none was lost, and unique
  // ids that none was given out twice. The total also stays below the log's limit of 1000, so the
  // log count can be checked as well.
  EXPECT_EQ(ids.size(), 800u);
  EXPECT_EQ(contents.size(), 800u);
  EXPECT_EQ(store.count_logs("shared"), 800);
  EXPECT_EQ(store.dag().index().size(), 800u);
}

TEST_F(KessimTest, VectorsOffLoadsNothing) {
  common::LogCapture capture;
  // Asking for the vector store must neither create one nor log anything when vectors are off.
  EXPECT_EQ(store.silvane(), nullptr);
  store.add_memory("a", "text");
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(fs::exists(agent_file("a", "vectors.json")));
}

TEST_F(KessimTest, NewMemoriesAreEmbeddedWhenVectorsAreOn) {
  // This fixture does not reset the shared vector store by itself, so the test does it here and
  // again at the end, where the temporary root is about to go away.
  reset_silvane();
  common::LogCapture capture;
  LocalKessim vectors(root(), true);
  const std::string id = vectors.add_memory("a", "content", {.lossless_restatement = "restated"});
  const std::string empty = vectors.add_memory("a", "");
  ASSERT_NE(vectors.silvane(), nullptr);
  EXPECT_EQ(vectors.silvane()->root_path(), fs::path(root()));
  // The vector must be that of the restatement, not of the content. The comparison is exact, as
  // the same text gives the same vector again.
  EXPECT_EQ(vectors.silvane()->get_vector("a", id),
            vectors.silvane()->embedding_client()->embed("restated"));
  // A memory with empty text is stored but gets no vector.
  EXPECT_EQ(vectors.silvane()->get_vector("a", empty), std::nullopt);
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"[Kessim] Vector store initialized (singleton)"});
  reset_silvane();
}

TEST_F(KessimTest, UnavailableVectorStoreTurnsVectorsOff) {
  reset_silvane();
  const std::string blocked = (dir / "blocked").string();
  LocalKessim vectors(blocked, true);
  // The constructor needs a working root, so the directory is replaced by a plain file only
  // afterwards. The vector store is made on first use, which is where the failure then appears.
  fs::remove_all(blocked);
  common::write_file_atomic(blocked, "a file where the root was");
  common::LogCapture capture;
  EXPECT_EQ(vectors.silvane(), nullptr);
  // The failed attempt switches vectors off for this object, so the next call returns null at once
  // and does not log the message again.
  EXPECT_FALSE(vectors.enable_vectors());
  EXPECT_EQ(vectors.silvane(), nullptr);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_TRUE(capture.messages()[0].starts_with("[Kessim] Vector store not available: "));
}

}  // namespace
}  // namespace vexil
