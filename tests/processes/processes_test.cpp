// Several processes, and several store objects in one process, over one data
// directory: nothing any of them acknowledged is lost, every commit stays on its
// agent's line, and processes killed in the middle of writes leave every file whole
// and the symbol index consistent. The clients are store_worker processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "support/test_support.h"
#include "vexil/dravel_dag.h"
#include "vexil/kessim.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/tavrel.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using test_support::TempDir;

pid_t start_worker(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = STORE_WORKER;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_together(const std::vector<std::vector<std::string>>& workers) {
  std::vector<pid_t> pids;
  for (const auto& args : workers) pids.push_back(start_worker(args));
  for (pid_t pid : pids) EXPECT_EQ(wait_for(pid), 0);
}

// The acknowledged values of one kind, from every acknowledgement file given.
std::vector<std::string> acknowledged(const std::vector<fs::path>& files, const std::string& kind) {
  std::vector<std::string> values;
  for (const fs::path& file : files) {
    if (!fs::exists(file)) continue;
    for (const std::string& line : common::splitlines(common::read_file(file))) {
      if (line.starts_with(kind + " ")) values.push_back(line.substr(kind.size() + 1));
    }
  }
  return values;
}

std::set<std::string> keys_of(const Json& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.insert(key);
  return keys;
}

std::set<std::string> field_of_each(const Json& records, const std::string& field) {
  std::set<std::string> values;
  for (const Json& record : records) values.insert(record[field].get<std::string>());
  return values;
}

Json load_or_empty(const fs::path& path, Json empty) {
  return fs::exists(path) ? common::load_file(path) : empty;
}

// Every acknowledged memory with its vector, and every acknowledged commit on the
// agent's line.
void expect_memories_kept(const fs::path& root, const std::string& agent,
                          const std::vector<fs::path>& acks) {
  const fs::path agent_dir = root / "agents" / agent;
  const std::set<std::string> stored =
      field_of_each(common::load_file(agent_dir / "memories.json"), "id");
  const std::set<std::string> vectors =
      keys_of(load_or_empty(agent_dir / "vectors.json", Json::object()));
  int lost = 0, lost_vectors = 0;
  for (const std::string& id : acknowledged(acks, "memory")) {
    lost += stored.contains(id) ? 0 : 1;
    lost_vectors += vectors.contains(id) ? 0 : 1;
  }
  EXPECT_EQ(lost, 0) << "memories lost";
  EXPECT_EQ(lost_vectors, 0) << "vectors lost";

  vexil::MemoryDAG dag((root / ".vexil").string());
  dag.set_agent(agent);
  const std::set<std::string> line = field_of_each(dag.log(1 << 20), "sha");
  int unreachable = 0;
  for (const std::string& sha : acknowledged(acks, "commit")) {
    unreachable += line.contains(sha) ? 0 : 1;
  }
  EXPECT_EQ(unreachable, 0) << "acknowledged commits not on the agent's line";
}

// Every acknowledged file stored with its vectors, and the symbol index exactly what
// the stored contexts give: each skeleton symbol lists its file, and each listed file
// is stored with that symbol.
void expect_coding_store_consistent(const fs::path& root, const std::string& agent,
                                    const std::vector<fs::path>& acks) {
  const fs::path agent_dir = root / "agents" / agent;
  const Json contexts = common::load_file(agent_dir / "file_contexts.json");
  const std::set<std::string> stored = field_of_each(contexts, "file_path");
  int lost = 0;
  for (const std::string& path : acknowledged(acks, "file")) lost += stored.contains(path) ? 0 : 1;
  EXPECT_EQ(lost, 0) << "file contexts lost";

  const std::set<std::string> vectors =
      keys_of(load_or_empty(agent_dir / "vectors.json", Json::object()));
  std::set<std::pair<std::string, std::string>> expected;  // (symbol, path)
  int missing_vectors = 0;
  for (const Json& context : contexts) {
    for (const Json& chunk : context["chunks"]) {
      missing_vectors += vectors.contains(chunk["hash_id"].get<std::string>()) ? 0 : 1;
    }
    const Json skeleton = common::loads(context["compact_skeleton"].get<std::string>());
    for (const auto& [symbol, ids] : skeleton["index"].items()) {
      expected.emplace(symbol, context["file_path"].get<std::string>());
    }
  }
  EXPECT_EQ(missing_vectors, 0) << "vectors lost";
  std::set<std::pair<std::string, std::string>> indexed;
  const Json index = load_or_empty(root / "index" / "global_index.json", Json::object());
  for (const auto& [symbol, paths] : index.items()) {
    for (const Json& path : paths) indexed.emplace(symbol, path.get<std::string>());
  }
  EXPECT_EQ(indexed, expected) << "symbol index differs from the stored contexts";
}

// Small Python sources with symbols of their own.
std::vector<std::string> write_sources(const fs::path& dir, const std::string& prefix, int count) {
  common::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + "_" + std::to_string(i);
    const fs::path path = dir / (name + ".py");
    common::write_file_atomic(path, "import os\n\n\ndef compute_" + name +
                                        "(value):\n    return value + " + std::to_string(i) +
                                        "\n\n\nclass Holder_" + name +
                                        ":\n    def read(self):\n        return os.sep\n");
    paths.push_back(path.string());
  }
  return paths;
}

std::vector<std::string> joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The slowest test of the suite (minutes under the sanitizers): every add rewrites the
// whole memories and vectors files, and a thousand adds with a hundred checkpoints are
// what it takes for the two writers to meet in every step of an add.
TEST(Processes, TwoProcessesAddingMemoriesWithCheckpointsLoseNothing) {
  TempDir dir;
  const fs::path root = dir / "memory";
  run_together({{"memories", root, "shared", "500", "10", dir / "acks-1"},
                {"memories", root, "shared", "500", "10", dir / "acks-2"}});
  const std::vector<fs::path> acks = {dir / "acks-1", dir / "acks-2"};
  EXPECT_EQ(acknowledged(acks, "memory").size(), 1000u);
  EXPECT_EQ(acknowledged(acks, "commit").size(), 100u);
  expect_memories_kept(root, "shared", acks);
}

TEST(Processes, TwoProcessesIndexingDifferentFilesLoseNothing) {
  TempDir dir;
  const fs::path root = dir / "coding";
  run_together(
      {joined({"index", root, "coder", dir / "acks-1"}, write_sources(dir / "src", "one", 30)),
       joined({"index", root, "coder", dir / "acks-2"}, write_sources(dir / "src", "two", 30))});
  const std::vector<fs::path> acks = {dir / "acks-1", dir / "acks-2"};
  EXPECT_EQ(acknowledged(acks, "file").size(), 60u);
  expect_coding_store_consistent(root, "coder", acks);
}

TEST(Processes, SnapshotsOfTwoProcessesAllStayOnTheAgentsLine) {
  TempDir dir;
  const fs::path root = dir / "coding";
  const std::vector<std::string> files = write_sources(dir / "src", "snap", 2);
  run_together({{"snapshots", root, "coder", files[0], "10", dir / "acks-1"},
                {"snapshots", root, "coder", files[1], "10", dir / "acks-2"}});
  const std::vector<fs::path> acks = {dir / "acks-1", dir / "acks-2"};
  EXPECT_EQ(acknowledged(acks, "commit").size(), 20u);
  vexil::MemoryDAG dag((root / ".vexil").string());
  dag.set_agent("coder");
  const std::set<std::string> line = field_of_each(dag.log(1 << 20), "sha");
  for (const std::string& sha : acknowledged(acks, "commit"))
    EXPECT_TRUE(line.contains(sha)) << sha;
}

TEST(Processes, EightThreadsWithAStoreObjectEachLoseNothing) {
  TempDir dir;
  const fs::path memory_root = dir / "memory";
  const fs::path coding_root = dir / "coding";
  const std::vector<fs::path> acks = {dir / "acks"};
  std::vector<std::vector<std::string>> sources;
  for (int t = 0; t < 8; ++t) {
    sources.push_back(write_sources(dir / "src", "thread" + std::to_string(t), 4));
  }
  std::mutex acks_mutex;
  std::string lines;
  auto acknowledge = [&](const std::string& kind, const std::string& value) {
    std::lock_guard<std::mutex> lock(acks_mutex);
    lines += kind + " " + value + "\n";
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      vexil::LocalKessim memories(memory_root.string());
      vexil_coding::Orlint api(coding_root.string());
      for (int i = 1; i <= 20; ++i) {
        acknowledge("memory", memories.add_memory("shared", "thread memory " + std::to_string(i)));
        if (i % 5 == 0) {
          const std::string id = memories.create_checkpoint("shared", "cp");
          const Json commit = (*memories.get_checkpoint_by_id("shared", id))["commit_hash"];
          if (commit.is_string()) acknowledge("commit", commit.get<std::string>());
        }
      }
      for (const std::string& file : sources[t]) {
        const Json result = api.index_file("shared", file);
        acknowledge("file", result["file_path"].get<std::string>());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  common::write_file_atomic(acks[0], lines);
  EXPECT_EQ(acknowledged(acks, "memory").size(), 160u);
  EXPECT_EQ(acknowledged(acks, "file").size(), 32u);
  expect_memories_kept(memory_root, "shared", acks);
  expect_coding_store_consistent(coding_root, "shared", acks);
}

// Every JSON file under `root` parses, and no temporary file is older than the age at
// which any write removes it.
void expect_files_whole(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (common::is_temp_file_name(name)) {
      const auto age = fs::file_time_type::clock::now() - entry.last_write_time();
      EXPECT_LT(age, common::kTempFileCleanupAge) << entry.path();
    } else if (name.ends_with(".json")) {
      EXPECT_NO_THROW(common::load_file(entry.path())) << entry.path();
    }
  }
}

int temp_files_beside(const fs::path& file) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    count += name.starts_with(file.filename().string()) && common::is_temp_file_name(name);
  }
  return count;
}

TEST(Processes, ProcessesKilledAtRandomMomentsLoseNothingAcknowledged) {
  TempDir dir;
  const fs::path memory_root = dir / "memory";
  const fs::path coding_root = dir / "coding";
  const std::vector<std::string> files = write_sources(dir / "src", "crash", 6);
  std::vector<fs::path> acks;
  std::mt19937 random(20260101);
  std::uniform_int_distribution<int> delay_ms(0, 250);
  for (int trial = 0; trial < 20; ++trial) {
    acks.push_back(dir / ("acks-" + std::to_string(trial)));
    const pid_t child =
        start_worker(joined({"crash", memory_root, coding_root, "agent", acks.back()}, files));
    // Killed at a random moment after its first acknowledged write, so that every kill
    // falls amid writes rather than during start-up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto has_written = [&] {
      std::error_code error;
      const auto size = fs::file_size(acks.back(), error);
      return !error && size > 0;
    };
    while (!has_written() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ::kill(child, SIGKILL);
    EXPECT_EQ(wait_for(child), -1) << "the worker ended before it was killed";
  }
  EXPECT_GE(acknowledged(acks, "memory").size(), 20u);
  expect_files_whole(memory_root);
  expect_files_whole(coding_root);

  // Opening the store repairs an index update that a kill interrupted.
  { vexil_coding::Orlint reopened(coding_root.string()); }
  EXPECT_FALSE(fs::exists(coding_root / "index" / "global_index.intent.json"));
  expect_coding_store_consistent(coding_root, "agent", acks);
  expect_memories_kept(memory_root, "agent", acks);

  // Writes under the files' locks clear every leftover of the kills beside them. The
  // file indexed last is new, so that its vectors and registry entries are written too.
  acks.push_back(dir / "acks-last");
  run_together({{"memories", memory_root, "agent", "1", "1", acks.back()},
                joined({"index", coding_root, "agent", acks.back()},
                       write_sources(dir / "src", "last", 1))});
  for (const fs::path& file :
       {memory_root / "agents" / "agent" / "memories.json",
        memory_root / "agents" / "agent" / "vectors.json",
        coding_root / "agents" / "agent" / "file_contexts.json",
        coding_root / "agents" / "agent" / "vectors.json", coding_root / "chunks.json"}) {
    EXPECT_EQ(temp_files_beside(file), 0) << file;
  }
}

// Waits until `done` says so; fails the test (and says false) after a minute, which
// only a hung process takes.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up waiting";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether the process waits for a file lock: "/proc/locks" lists each waiter as
// "<n>: -> FLOCK ADVISORY WRITE <pid> ...".
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    const std::vector<std::string> fields = common::split_whitespace(line);
    if (fields.size() > 5 && fields[1] == "->" && fields[5] == std::to_string(pid)) return true;
  }
  return false;
}

bool has_ended(pid_t pid, int& exit_code) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return false;
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

Json chunk_map(const std::string& name, const std::string& content) {
  return {{"hash_id", "h-" + name}, {"content", content}, {"type", "function"},
          {"name", name},           {"start_line", 1},    {"end_line", 2}};
}

// Files F and G share one function, and so its vector. F, a source on disk, is indexed
// for "coder" with that function and one of its own; "g.json" holds G's chunk maps, the
// shared function and one of G's own. Returns F's path.
std::string index_f_and_write_g(const TempDir& dir) {
  write_sources(dir / "src", "f", 1);
  const std::string f = (dir / "src" / "f_0.py").string();
  const Json shared = chunk_map("shared", "def shared():\n    return 1");
  const Json index_f = {{"agent_id", "coder"},
                        {"file_path", f},
                        {"chunks", {shared, chunk_map("only_f", "def only_f():\n    pass")}}};
  run_together({{"call", dir / "coding", "index_file", index_f.dump()}});
  common::write_file_atomic(dir / "g.json",
                            Json({shared, chunk_map("only_g", "def only_g():\n    pass")}).dump());
  return f;
}

// Lets `paused` (which has come to its pause) go on once `other` has ended or waits for
// a lock, and waits for both.
void let_go_when_the_other_ended_or_waits(const TempDir& dir, pid_t paused, pid_t other) {
  int other_exit = -2;
  wait_until([&] { return has_ended(other, other_exit) || waits_for_a_lock(other); });
  common::write_file_atomic(dir / "resume", "");
  EXPECT_EQ(wait_for(paused), 0);
  if (other_exit == -2) other_exit = wait_for(other);
  EXPECT_EQ(other_exit, 0);
}

// One process stores G, having found the shared vector held and embedding only G's own
// function, while another drops F: it invalidates F, or everything, or re-chunks F
// without the function. The first stops in its embedding until the second has ended
// or waits for a lock. Whichever goes first, no stored chunk is left without its vector.
TEST(Processes, AVectorOneProcessFindsHeldIsNeverDeletedByAnother) {
  const char* const dropping_f[][2] = {
      {"invalidate_cache", R"({"agent_id": "coder", "file_path": "F", "scope": "file"})"},
      {"invalidate_cache", R"({"agent_id": "coder", "scope": "all"})"},
      {"delta_update", R"({"agent_id": "coder", "file_path": "F"})"},
  };
  for (const auto& [operation, arguments] : dropping_f) {
    SCOPED_TRACE(std::string(operation) + " " + arguments);
    TempDir dir;
    const std::string f = index_f_and_write_g(dir);
    const pid_t storing_g =
        start_worker({"index_paused", dir / "coding", "coder", dir / "src" / "g.py", dir / "g.json",
                      dir / "paused", dir / "resume"});
    wait_until([&] { return fs::exists(dir / "paused"); });
    const pid_t dropping = start_worker({"call", dir / "coding", operation,
                                         common::replace_all(arguments, "\"F\"", Json(f).dump())});
    let_go_when_the_other_ended_or_waits(dir, storing_g, dropping);
    expect_coding_store_consistent(dir / "coding", "coder", {});
  }
}

// The other way round: a delta update of F has decided that the shared vector goes
// and stops as it files F's new chunks, while another process stores G.
TEST(Processes, AVectorOneProcessHasDecidedToDeleteIsNeverFoundHeldByAnother) {
  TempDir dir;
  const std::string f = index_f_and_write_g(dir);
  const Json delta = {{"agent_id", "coder"}, {"file_path", f}};
  const pid_t dropping = start_worker({"call", dir / "coding", "delta_update", delta.dump(),
                                       "chunks.json", dir / "paused", dir / "resume"});
  wait_until([&] { return fs::exists(dir / "paused"); });
  const Json index_g = {{"agent_id", "coder"},
                        {"file_path", (dir / "src" / "g.py").string()},
                        {"chunks", common::load_file(dir / "g.json")}};
  const pid_t storing_g = start_worker({"call", dir / "coding", "index_file", index_g.dump()});
  let_go_when_the_other_ended_or_waits(dir, dropping, storing_g);
  expect_coding_store_consistent(dir / "coding", "coder", {});
}

}  // namespace
