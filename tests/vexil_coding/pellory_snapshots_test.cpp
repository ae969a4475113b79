// Snapshots of file contexts in the DAG under the store root, their listing and reads
// through the folder view, and the statistics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/zlib.h"
#include "vexil_coding/pellory.h"
#include "vexil_coding/pellory_test_util.h"

namespace vexil_coding {
namespace {

namespace fs = std::filesystem;
using common::Json;
using pellory_test::kAgent;
using pellory_test::node;
using pellory_test::Workspace;

// The one context with keywords, so the one whose blob is expected to carry tags. It gives no
// size_bytes or line_count, and its summary is expected to show 0 for both.
const Json kServer = Json::parse(R"({"id": "11111111-0000-4000-8000-000000000001",
  "file_path": "src/server.py", "file_name": "server.py", "language": "python",
  "content_hash": "h1", "token_estimate": 10, "keywords": ["http", "server"]})");
// Lacks a file name, hash, token estimate and keywords, which exercises the defaults of the
// summary and the empty tag list.
const Json kReadme = Json::parse(R"({"id": "22222222-0000-4000-8000-000000000002",
  "file_path": "README.md", "language": "markdown", "size_bytes": 120, "line_count": 4})");
const Json kUtil = Json::parse(R"({"id": "33333333-0000-4000-8000-000000000003",
  "file_path": "src/util.py", "file_name": "util.py", "language": "python", "token_estimate": 3})");

// The blob text of each of the three contexts above.
const std::string kServerSummary =
    R"({"file_path": "src/server.py", "file_name": "server.py", "content_hash": "h1", )"
    R"("language": "python", "line_count": 0, "size_bytes": 0, "token_estimate": 10})";
// Fields the context lacks are still written out. The text is compared as a plain string, so key
// order and spacing matter as much as the values.
const std::string kReadmeSummary =
    R"({"file_path": "README.md", "file_name": "", "content_hash": "", "language": "markdown", )"
    R"("line_count": 4, "size_bytes": 120, "token_estimate": 0})";
const std::string kUtilSummary =
    R"({"file_path": "src/util.py", "file_name": "util.py", "content_hash": "", )"
    R"("language": "python", "line_count": 0, "size_bytes": 0, "token_estimate": 3})";

// The elements of a list whose order is not defined, sorted by their JSON text.
Json sorted(Json list) {
  // Ordering by the dumped text gives a repeatable order for objects. The list was taken by value,
  // so the caller's copy keeps its own order.
  std::sort(list.begin(), list.end(),
            [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  return list;
}

// The blob summaries of diff() for the memories of one export that another lacks.
Json blobs_only_in(const Json& state, const Json& other) {
  Json blobs = Json::array();
  for (const Json& memory : state["memories"]) {
    // Matches on sha, not on content: the same file captured in two snapshots has equal content
    // but two different blobs, and must count as missing from the other export.
    const bool shared = std::any_of(other["memories"].begin(), other["memories"].end(),
                                    [&](const Json& m) { return m["sha"] == memory["sha"]; });
    if (shared) continue;
    blobs.push_back({{"sha", memory["sha"]},
                     {"content", memory["content"]},
                     {"type", memory["type"]},
                     {"importance", memory["importance"]}});
  }
  return blobs;
}

TEST(PellorySnapshotTest, SnapshotsAroundAChangeAreCommittedListedAndCompared) {
  Workspace ws;
  // Time stands still until advance() is called, which is what lets the expected timestamps below
  // be written as literals.
  common::FixedClock clock(common::DateTime(2026, 3, 1, 9, 0, 0));
  ws.set_contexts(Json::array({kServer, kReadme}));
  const std::optional<std::string> first = ws.view.commit_snapshot(kAgent, "first");
  ASSERT_TRUE(first);

  // Blob identities include their creation time: move the clock before the change.
  clock.advance(common::Duration::seconds(1));
  // set_contexts replaces the agent's whole list, so the two earlier files are repeated here along
  // with the new one.
  ws.set_contexts(Json::array({kServer, kReadme, kUtil}));
  const std::optional<std::string> second = ws.view.commit_snapshot(kAgent);
  ASSERT_TRUE(second);
  ASSERT_NE(*first, *second);

  // Newest commit first. The second commit adds 3 blobs, one for each current context including
  // the two unchanged files, to the 2 it inherits, giving a total of 5. Given no message, it gets
  // the default one.
  const Json history = ws.view.get_history(kAgent);
  EXPECT_EQ(history, Json::parse(R"([
    {"sha": ")" + *second + R"(", "message": "Coding context snapshot", "author": "agent:agent-1",
     "timestamp": "2026-03-01T09:00:01", "stats": {"added": 3, "total": 5},
     "parents": [")" + *first + R"("]},
    {"sha": ")" + *first + R"(", "message": "first", "author": "agent:agent-1",
     "timestamp": "2026-03-01T09:00:00", "stats": {"added": 2, "total": 2}, "parents": []}])"));
  // The second argument caps the number of entries, counted from the newest. Zero yields an empty
  // list rather than meaning no limit.
  EXPECT_EQ(ws.view.get_history(kAgent, 1), Json::array({history[0]}));
  EXPECT_EQ(ws.view.get_history(kAgent, 0), Json::array());
  EXPECT_EQ(ws.view.get_history("someone-else"), Json::array());

  const std::string first_key = first->substr(0, 8);
  const std::string second_key = second->substr(0, 8);
  // The displayed name holds the 8-digit key and the message, while the path holds the key alone.
  // Both forms can be read back, as a later test checks.
  EXPECT_EQ(
      ws.view.list_dir(kAgent, "snapshots"),
      Json::array({node(second_key + "_Coding context snapshot.json",
                        "snapshots/" + second_key + ".json", "file"),
                   node(first_key + "_first.json", "snapshots/" + first_key + ".json", "file")}));
  // Snapshots have no subfolders, so a deeper path lists as empty rather than failing.
  EXPECT_EQ(ws.view.list_dir(kAgent, "snapshots/x"), Json::array());

  // The newer tree keeps the older snapshot's blobs and adds one per current context.
  const std::optional<Json> old_state = ws.view.get_snapshot(kAgent, *first);
  const std::optional<Json> new_state = ws.view.get_snapshot(kAgent, *second);
  ASSERT_TRUE(old_state && new_state);
  EXPECT_EQ((*new_state)["commit"], *second);
  EXPECT_EQ((*new_state)["agent"], kAgent);
  EXPECT_EQ((*new_state)["memory_count"], 5);
  const Json& memories = (*new_state)["memories"];
  ASSERT_EQ(memories.size(), 5u);
  // Inherited blobs come first, then the new ones in the order of the contexts. Server and readme
  // therefore appear twice, and the index tells the copies apart: below 2 they carry the first
  // snapshot's time, from 2 on the second's.
  const std::vector<std::string> in_tree_order = {kServerSummary, kReadmeSummary, kServerSummary,
                                                  kReadmeSummary, kUtilSummary};
  for (std::size_t i = 0; i < memories.size(); ++i) {
    EXPECT_EQ(memories[i]["content"], in_tree_order[i]) << i;
    EXPECT_EQ(memories[i]["type"], "coding_context");
    EXPECT_EQ(memories[i]["importance"], 0.7);
    EXPECT_EQ(memories[i]["tags"],
              in_tree_order[i] == kServerSummary ? Json::array({"http", "server"}) : Json::array());
    EXPECT_EQ(memories[i]["created_at"], i < 2 ? "2026-03-01T09:00:00" : "2026-03-01T09:00:01");
  }

  // The expected difference is worked out from the two exports, independently of get_diff, and
  // then compared with its answer.
  const Json added = blobs_only_in(*new_state, *old_state);
  ASSERT_EQ(added.size(), 3u);
  const std::optional<Json> diff = ws.view.get_diff(kAgent, *first, *second);
  ASSERT_TRUE(diff);
  EXPECT_EQ((*diff)["from"], *first);
  EXPECT_EQ((*diff)["to"], *second);
  EXPECT_EQ((*diff)["summary"],
            Json::parse(R"({"added": 3, "removed": 0, "total_a": 2, "total_b": 5})"));
  // The order of the diff's lists is not fixed, so both sides are sorted before comparison.
  EXPECT_EQ(sorted((*diff)["added"]), sorted(added));
  EXPECT_EQ((*diff)["removed"], Json::array());
  // Swapping the arguments turns the same three blobs from added into removed and exchanges the
  // two totals.
  const std::optional<Json> reverse = ws.view.get_diff(kAgent, *second, *first);
  ASSERT_TRUE(reverse);
  EXPECT_EQ((*reverse)["summary"],
            Json::parse(R"({"added": 0, "removed": 3, "total_a": 5, "total_b": 2})"));
  EXPECT_EQ(sorted((*reverse)["removed"]), sorted(added));
}

TEST(PellorySnapshotTest, UnknownShasAreTheDagsAnswersNotFailures) {
  Workspace ws;
  ws.set_contexts(Json::array({kServer}));
  const std::optional<std::string> sha = ws.view.commit_snapshot(kAgent);
  ASSERT_TRUE(sha);
  // 64 digits is the length of a full SHA-256 digest in hex, so these are well-formed names that
  // no commit here has.
  const std::string zeros(64, '0');
  const std::string ones(64, '1');
  EXPECT_EQ(ws.view.get_snapshot(kAgent, zeros), Json::parse(R"({"error": "Commit not found"})"));
  // get_snapshot wants the full sha. Shortened keys are resolved by read_file, not here.
  EXPECT_EQ(ws.view.get_snapshot(kAgent, sha->substr(0, 8)),
            Json::parse(R"({"error": "Commit not found"})"));
  EXPECT_EQ(ws.view.get_snapshot(kAgent, ""), Json::parse(R"({"error": "No commits yet"})"));

  // A commit the DAG does not know counts as an empty tree in a diff, so two unknown ones differ
  // in nothing, and everything in a known one appears as added against it.
  const std::optional<Json> nothing = ws.view.get_diff(kAgent, zeros, ones);
  ASSERT_TRUE(nothing);
  EXPECT_EQ((*nothing)["summary"],
            Json::parse(R"({"added": 0, "removed": 0, "total_a": 0, "total_b": 0})"));
  const std::optional<Json> from_nothing = ws.view.get_diff(kAgent, zeros, *sha);
  ASSERT_TRUE(from_nothing);
  EXPECT_EQ((*from_nothing)["summary"]["added"], 1);
  EXPECT_EQ((*from_nothing)["added"][0]["content"], kServerSummary);
}

TEST(PellorySnapshotTest, ReadsASnapshotByTheKeyItsListingShows) {
  Workspace ws;
  ws.set_contexts(Json::array({kServer, kReadme}));
  // A second agent commits to the same store, so that one of its real keys can be tried by the
  // first agent further down.
  ws.set_contexts(Json::array({kUtil}), "agent-2");
  const std::optional<std::string> sha = ws.view.commit_snapshot(kAgent, "first");
  const std::optional<std::string> other = ws.view.commit_snapshot("agent-2", "theirs");
  ASSERT_TRUE(sha && other);

  Json expected = Json::object();
  expected["content"] = common::dumps_indented(*ws.view.get_snapshot(kAgent, *sha));
  expected["metadata"] = {{"commit_sha", *sha}};
  expected["type"] = "json";
  const std::string key = sha->substr(0, 8);
  // Four spellings of one snapshot: the listed path, the displayed name with its message, the full
  // sha under a folder with a leading slash and capitals, and a 5-digit prefix without extension.
  // Each must give the same result, with the full sha in the metadata.
  for (const std::string& path :
       {"snapshots/" + key + ".json", "snapshots/" + key + "_first.json",
        "/SNAPSHOTS/" + *sha + ".json", "snapshots/" + key.substr(0, 5)}) {
    EXPECT_EQ(ws.view.read_file(kAgent, path), expected) << path;
  }

  // A prefix is resolved among the reader's own commits only; what names none reads as
  // the DAG's error map.
  const Json not_found = {{"content", "{\n  \"error\": \"Commit not found\"\n}"},
                          {"metadata", {{"commit_sha", other->substr(0, 8)}}},
                          {"type", "json"}};
  // This key belongs to a real commit, but of the other agent, so it is not resolved. The metadata
  // then repeats the 8 digits as they were asked for instead of a full sha.
  EXPECT_EQ(ws.view.read_file(kAgent, "snapshots/" + other->substr(0, 8) + ".json"), not_found);
  EXPECT_EQ(ws.view.read_file(kAgent, "snapshots/nothere.json")->at("content"),
            "{\n  \"error\": \"Commit not found\"\n}");
}

TEST(PellorySnapshotTest, StatisticsCountFilesByLanguageSessionsAndSnapshots) {
  Workspace ws;
  Json contexts = Json::array({kServer, kUtil, kReadme});
  // No language puts this file under "other". Its fractional size carries through to the sums: 120
  // + 2.5 = 122.5 bytes, with the two python files contributing 0.
  contexts.push_back(Json::parse(R"({"id": "44444444", "file_name": "x", "size_bytes": 2.5})"));
  ws.set_contexts(contexts);
  ws.set_sessions(Json::parse(R"([{"session_id": "s1"}, {"session_id": "s2"}])"));
  const Json before_snapshots = ws.view.get_stats(kAgent);
  EXPECT_EQ(before_snapshots, Json::parse(R"({
    "agent_id": "agent-1",
    "files": {"total": 4, "by_language": {
      "python": {"count": 2, "total_bytes": 0, "total_tokens": 13},
      "markdown": {"count": 1, "total_bytes": 120, "total_tokens": 0},
      "other": {"count": 1, "total_bytes": 2.5, "total_tokens": 0}}},
    "sessions": {"total": 2},
    "snapshots": {"total": 0, "vexil_available": true},
    "total_size_bytes": 122.5,
    "total_token_estimate": 13})"));
  // The fractional size makes the byte total a floating number. The token total, 10 + 3 = 13, must
  // remain an integer.
  EXPECT_TRUE(before_snapshots["total_token_estimate"].is_number_integer());

  ASSERT_TRUE(ws.view.commit_snapshot(kAgent));
  const Json stats = ws.view.get_stats(kAgent);
  EXPECT_EQ(stats["snapshots"], Json::parse(R"({"total": 1, "vexil_available": true})"));
  // The name only has to contain "overview", and the folder's case does not matter. The last path
  // contains both report names, which pins the order in which they are tried.
  for (const char* path :
       {"stats/overview.json", "stats/overview", "STATS/my_overview_copy.json",
        "stats/overview_token_savings.json"}) {  // "overview" is looked for first
    EXPECT_EQ(ws.view.read_file(kAgent, path), Json({{"content", common::dumps_indented(stats)},
                                                     {"metadata", Json::object()},
                                                     {"type", "json"}}))
        << path;
  }
  EXPECT_EQ(ws.view.read_file(kAgent, "stats/token_savings.json"),
            Json({{"content", common::dumps_indented(ws.store.get_token_savings_report(kAgent))},
                  {"metadata", Json::object()},
                  {"type", "json"}}));

  // A size given as text cannot be summed. The error reaches the caller of get_stats, and
  // read_file lets it through as well instead of returning nothing.
  ws.set_contexts(Json::parse(R"([{"size_bytes": "big"}])"));
  EXPECT_THROW(ws.view.get_stats(kAgent), common::TypeError);
  EXPECT_THROW(ws.view.read_file(kAgent, "stats/overview.json"), common::TypeError);
}

TEST(PellorySnapshotTest, TheSnapshotCountStopsAtAHundred) {
  Workspace ws;
  ws.set_contexts(Json::array({kReadme}));
  // One commit more than the cap, the smallest number that shows the difference between the count
  // and the real history.
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(ws.view.commit_snapshot(kAgent)) << i;
  // A total of 100 therefore means a hundred or more. The history, asked with a larger limit,
  // still returns all 101.
  EXPECT_EQ(ws.view.get_stats(kAgent)["snapshots"]["total"], 100);
  EXPECT_EQ(ws.view.get_history(kAgent, 1000).size(), 101u);
}

TEST(PellorySnapshotTest, AFailedSnapshotCommitsNothingAndLeavesNothingStaged) {
  Workspace ws;
  EXPECT_EQ(ws.view.commit_snapshot(kAgent), std::nullopt);  // no contexts
  EXPECT_EQ(ws.view.get_history(kAgent), Json::array());

  // The second context's keywords cannot be tags: the first was staged already.
  Json bad = kReadme;
  bad["keywords"] = "not a list";
  ws.set_contexts(Json::array({kServer, bad}));
  EXPECT_EQ(ws.view.commit_snapshot(kAgent), std::nullopt);
  ws.set_contexts(Json::array({kReadme}));
  ASSERT_TRUE(ws.view.commit_snapshot(kAgent));
  // Had the server blob staged by the failed attempt survived, this commit would report 2 added
  // instead of 1.
  EXPECT_EQ(ws.view.get_history(kAgent)[0]["stats"], Json::parse(R"({"added": 1, "total": 1})"));

  // A contexts file that does not parse makes the commit return nothing, as having no contexts
  // does, and the history keeps its single entry.
  common::write_file_atomic(ws.agent_dir() / "file_contexts.json", "{broken");
  EXPECT_EQ(ws.view.commit_snapshot(kAgent), std::nullopt);
  EXPECT_EQ(ws.view.get_history(kAgent).size(), 1u);
}

TEST(PellorySnapshotTest, ADamagedObjectReadsAsNothing) {
  Workspace ws;
  ws.set_contexts(Json::array({kServer}));
  const std::optional<std::string> sha = ws.view.commit_snapshot(kAgent);
  ASSERT_TRUE(sha);
  // Objects are stored in a folder named by the first two digits of the sha, in a file named by
  // the remaining 62.
  const fs::path object =
      ws.store.root_path() / ".vexil/objects" / sha->substr(0, 2) / sha->substr(2);
  ASSERT_TRUE(fs::exists(object));
  // Overwrites the commit's own object, so the sha is still known but its data cannot be
  // decompressed.
  common::write_file_atomic(object, "not a zlib stream");
  // Damage gives an empty optional, unlike an unknown sha, which gives a map holding an error
  // message. Callers can tell the two apart.
  EXPECT_EQ(ws.view.get_snapshot(kAgent, *sha), std::nullopt);
  EXPECT_EQ(ws.view.read_file(kAgent, "snapshots/" + *sha + ".json"), std::nullopt);
  EXPECT_EQ(ws.view.get_diff(kAgent, *sha, *sha), std::nullopt);
  // One unreadable commit must not break the folder listing. What the listing then contains is
  // left open here.
  EXPECT_NO_THROW(ws.view.list_dir(kAgent, "snapshots"));
  // Availability says whether the DAG can be opened, not whether each object in it can be read.
  EXPECT_EQ(ws.view.get_stats(kAgent)["snapshots"]["vexil_available"], true);
}

TEST(PellorySnapshotTest, ADagThatCannotBeMadeFailsEveryOperationThatNeedsItUntilItCanBe) {
  Workspace ws;
  ws.set_contexts(Json::array({kReadme}));
  const fs::path vexil = ws.store.root_path() / ".vexil";
  // A plain file where the DAG's directory belongs makes its creation fail. This works because
  // neither building the workspace nor storing contexts has created the DAG yet.
  common::write_file_atomic(vexil, "in the way");

  using Operation = std::function<void(Pellory&)>;
  // The overview is in the list because its statistics include the number of snapshots, which
  // comes from the DAG.
  const std::vector<std::pair<std::string, Operation>> operations = {
      {"dag", [](Pellory& view) { view.dag(); }},
      {"list snapshots", [](Pellory& view) { view.list_dir(kAgent, "snapshots"); }},
      {"list below snapshots", [](Pellory& view) { view.list_dir(kAgent, "snapshots/x"); }},
      {"read a snapshot", [](Pellory& view) { view.read_file(kAgent, "snapshots/abc.json"); }},
      {"read the overview", [](Pellory& view) { view.read_file(kAgent, "stats/overview.json"); }},
      {"commit_snapshot", [](Pellory& view) { view.commit_snapshot(kAgent); }},
      {"get_history", [](Pellory& view) { view.get_history(kAgent); }},
      {"get_snapshot", [](Pellory& view) { view.get_snapshot(kAgent, ""); }},
      {"get_diff", [](Pellory& view) { view.get_diff(kAgent, "", ""); }},
      {"get_stats", [](Pellory& view) { view.get_stats(kAgent); }},
  };
  // All operations run on the same view, so this also shows that a failed attempt is not
  // remembered: each later call tries again and throws anew.
  for (const auto& [name, operation] : operations) {
    EXPECT_THROW(operation(ws.view), common::IoError) << name;
  }
  // The failed attempts must not have removed or overwritten the file that blocked them.
  EXPECT_EQ(common::read_file(vexil), "in the way");
  EXPECT_NO_THROW(ws.view.list_dir(kAgent, "files"));  // the other folders do not need it

  // With the obstacle gone, the same view recovers without being rebuilt.
  fs::remove(vexil);
  vexil::MemoryDAG& dag = ws.view.dag();
  // Once made, the DAG is kept, and later calls return the same object.
  EXPECT_EQ(&ws.view.dag(), &dag);
  EXPECT_EQ(common::read_file(vexil / "HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(ws.view.list_dir(kAgent, "snapshots"), Json::array());
  EXPECT_EQ(ws.view.get_stats(kAgent)["snapshots"],
            Json::parse(R"({"total": 0, "vexil_available": true})"));
}

TEST(PellorySnapshotTest, TwoAgentsSnapshottingAtOnceKeepTheirFilesApart) {
  Workspace ws;
  // The agents hold different numbers of files, 3 and 1, so a blob that slipped into the other's
  // commit would change the added counts.
  ws.set_contexts(Json::array({kServer, kReadme, kUtil}), "agent-a");
  ws.set_contexts(Json::array({kReadme}), "agent-b");
  constexpr int kRounds = 8;
  // The agent's name doubles as the commit message, which lets the history check show that no
  // entry landed under the wrong agent.
  auto snapshot = [&](const std::string& agent) {
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(ws.view.commit_snapshot(agent, agent));
  };
  // Both threads use one view and therefore one DAG. They are joined before anything is read, so
  // the checks below see the finished histories.
  std::thread a(snapshot, "agent-a");
  std::thread b(snapshot, "agent-b");
  a.join();
  b.join();

  for (const auto& [agent, files] : {std::pair<std::string, int>{"agent-a", 3}, {"agent-b", 1}}) {
    const Json history = ws.view.get_history(agent, 100);
    ASSERT_EQ(history.size(), static_cast<std::size_t>(kRounds)) << agent;
    for (const Json& entry : history) {
      EXPECT_EQ(entry["stats"]["added"], files) << agent;
      EXPECT_EQ(entry["message"], agent);
    }
    const std::optional<Json> head =
        ws.view.get_snapshot(agent, history[0]["sha"].get<std::string>());
    ASSERT_TRUE(head);
    // Trees accumulate over the rounds: the newest one holds 8 * 3 = 24 blobs for agent-a and 8 *
    // 1 = 8 for agent-b.
    EXPECT_EQ((*head)["memory_count"], kRounds * files) << agent;
    if (agent == "agent-b") {
      // With a single file, every blob of this agent must have the same text, so any foreign blob
      // shows at once.
      for (const Json& memory : (*head)["memories"]) EXPECT_EQ(memory["content"], kReadmeSummary);
    }
  }
}

TEST(PellorySnapshotTest, EveryObjectIsFiledUnderTheDigestOfItsText) {
  Workspace ws;
  ws.set_contexts(Json::array({kServer, kReadme}));
  ASSERT_TRUE(ws.view.commit_snapshot(kAgent));
  // The contexts are unchanged, yet this commit stores two new blobs besides its own tree and
  // commit, four objects as for the first.
  ASSERT_TRUE(ws.view.commit_snapshot(kAgent));
  std::size_t objects = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(ws.store.root_path() / ".vexil/objects")) {
    // The walk also visits the two-digit folders, which are not objects.
    if (!entry.is_regular_file()) continue;
    const std::string name =
        entry.path().parent_path().filename().string() + entry.path().filename().string();
    // The digest covers the decompressed text, not the bytes on disk, so the name does not depend
    // on how the object was compressed.
    EXPECT_EQ(common::sha256_hex(common::zlib_decompress(common::read_file(entry.path()))), name);
    ++objects;
  }
  EXPECT_EQ(objects, 8u);  // four blobs, two trees, two commits
}

}  // namespace
}  // namespace vexil_coding
