// Several processes, and several store objects in one process, over one data
// directory: nothing any of them acknowledged is lost, every commit stays on its
// agent's line, and processes killed in the middle of writes leave every file whole
// and the symbol index consistent. The clients are store_worker processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "support/test_support.h"
#include "vexil/dravel.h"
#include "vexil/dravel_dag.h"
#include "vexil/kessim.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/tavrel.h"

namespace {

namespace fs = std::filesystem;
using common::Json;
using test_support::TempDir;

// Starts a worker; `before_start` runs with its pid before the worker program does.
pid_t start_worker(const std::vector<std::string>& args,
                   const std::function<void(pid_t)>& before_start = nullptr) {
  std::vector<char*> argv;
  // scripts/test names a worker built without the sanitizers, which makes the tests of
  // many writes several times faster; the worker built beside this test otherwise.
  const char* named = std::getenv("VEXIL_STORE_WORKER");
  std::string program = named != nullptr ? named : STORE_WORKER;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int go[2];
  if (::pipe(go) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    char byte;
    ::close(go[1]);
    if (::read(go[0], &byte, 1) != 1) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(go[0]);
  if (before_start) before_start(pid);
  const char byte = 1;
  if (::write(go[1], &byte, 1) != 1) ADD_FAILURE() << "cannot start the worker";
  ::close(go[1]);
  return pid;
}

void wait_until_exists(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(fs::exists(path)) << path;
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

// Every JSON file under `root` parses, and no temporary file lies outside the
// temporary directories.
void expect_files_whole(const fs::path& root) {
  for (auto entry = fs::recursive_directory_iterator(root);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().filename().string();
    if (name == ".tmp") {
      entry.disable_recursion_pending();
      continue;
    }
    if (!entry->is_regular_file()) continue;
    EXPECT_FALSE(common::is_temp_file_name(name)) << entry->path();
    if (name.ends_with(".json")) {
      EXPECT_NO_THROW(common::load_file(entry->path())) << entry->path();
    }
  }
}

// The files in the temporary directories under `root`, but those that a kill between
// creating a file and taking its flock leaves ("*.new", removed once old).
std::vector<fs::path> temporary_files(const fs::path& root) {
  std::vector<fs::path> files;
  for (const fs::path& directory : {root / ".tmp", root / ".vexil" / ".tmp"}) {
    if (!fs::exists(directory)) continue;
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (!entry.path().native().ends_with(".new")) files.push_back(entry.path());
    }
  }
  return files;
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
    // Every fourth, the last among them, dies at its first save of the symbol index,
    // after its contexts' save: an index update interrupted for certain, which only the
    // repair makes whole.
    const std::string die_at = trial % 4 == 3 ? "global_index.json" : "-";
    const pid_t child = start_worker(
        joined({"crash", memory_root, coding_root, "agent", acks.back(), die_at}, files));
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

  // The next writes clear every leftover of the kills: no writer holds one. The file
  // indexed last is new, so that its vectors and registry entries are written too.
  // What a kill leaves, placed for certain (a later process's first write would have
  // cleared the kills' own): a temporary file nobody holds, and one of an older form
  // beside a file of the store's own.
  const std::vector<fs::path> leftovers = {
      memory_root / ".tmp" / "1-00000000000000ab", coding_root / ".tmp" / "1-00000000000000ab",
      memory_root / "agents" / "agent" / "memories.json.tmp.1.2.3",
      coding_root / "agents" / "agent" / "file_contexts.json.tmp.1.00000000000000ab"};
  for (const fs::path& leftover : leftovers) {
    common::create_directories(leftover.parent_path());
    std::ofstream(leftover) << "left by a kill";
  }
  acks.push_back(dir / "acks-last");
  run_together({{"memories", memory_root, "agent", "1", "1", acks.back()},
                joined({"index", coding_root, "agent", acks.back()},
                       write_sources(dir / "src", "last", 1))});
  for (const fs::path& root : {memory_root, coding_root}) {
    EXPECT_EQ(temporary_files(root), std::vector<fs::path>{}) << root;
  }
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
}

// A process whose pid an earlier, crashed one had finds that one's temporary files of
// the older name forms ("<name>.tmp.<pid>.<thread>.<counter>") and writes all the same.
TEST(Processes, AProcessWithTheSamePidAsACrashedOneWritesAllTheSame) {
  TempDir dir;
  const fs::path root = dir / "memory";
  common::create_directories(root);
  const pid_t worker =
      start_worker({"memories", root, "agent", "1", "1", dir / "acks"}, [&](pid_t pid) {
        const std::string form = ".tmp." + std::to_string(pid) + "." + std::to_string(pid) + ".";
        for (int counter = 0; counter < 16; ++counter) {
          std::ofstream(root / ("config.json" + form + std::to_string(counter))) << "left";
        }
      });
  EXPECT_EQ(wait_for(worker), 0);
  EXPECT_EQ(acknowledged({dir / "acks"}, "memory").size(), 1u);
}

// Names a user chooses never look like temporary files to the store: a write of the
// sibling name under its lock removes nothing and every listing shows them.
TEST(Processes, NamesThatLookLikeTemporaryFilesAreKeptAndListed) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"bot.tmp.2024.01.05", "bot"}, {"x.tmp.1.2.3", "x"}, {"x.tmp.123.0123456789abcdef", "x"}};
  vexil::LocalKessim memories((dir / "memory").string(), /*enable_vectors=*/false);
  vexil::Dravel refs((dir / "refs").string());
  vexil_coding::Orlint coding((dir / "coding").string());
  const std::string sha(64, 'a');
  for (const auto& [name, sibling] : names) {
    for (const std::string& agent : {name, sibling}) {
      memories.add_memory(agent, "about " + agent, {.memory_type = name});
      memories.create_checkpoint(agent, "cp");
      refs.set_branch(agent, sha);
    }
    EXPECT_EQ(memories.get_history(name).size(), 1u) << name;
    EXPECT_EQ(memories.list_memories(name, name).size(), 1u) << name;
    EXPECT_TRUE(memories.dag().store().list_agent_refs().contains(name)) << name;
    EXPECT_EQ(refs.get_branch(name), sha) << name;
    EXPECT_TRUE(refs.list_branches().contains(name)) << name;

    common::create_directories(dir / "src");
    for (const std::string& file : {name, sibling}) {
      common::write_file_atomic(dir / "src" / file, "def f():\n    return 1\n");
      EXPECT_TRUE(coding.index_file("coder", (dir / "src" / file).string()).contains("file_path"));
    }
    EXPECT_TRUE(fs::exists(dir / "src" / name)) << name;
  }
  std::set<std::string> stored;
  for (const Json& context : coding.store()._load_agent_data("coder", "file_contexts")) {
    stored.insert(fs::path(context["file_path"].get<std::string>()).filename().string());
  }
  for (const auto& [name, sibling] : names) EXPECT_TRUE(stored.contains(name)) << name;
}

// A reader making an agent's first files while a writer of another process saves one of
// them under the agent's lock: the writer's clean-up leaves the reader's temporary file.
TEST(Processes, AWriterNeverRemovesAReadersLiveTemporaryFile) {
  for (const std::string kind : {"memory", "coding"}) {
    TempDir dir;
    const fs::path root = dir / kind;
    const fs::path signals = dir / "signals";
    common::create_directories(signals);
    const pid_t reader = start_worker({"first-read", kind, root, "agent", signals});
    wait_until_exists(signals / "waiting");
    if (kind == "memory") {
      vexil::LocalKessim(root.string(), /*enable_vectors=*/false).add_memory("agent", "saved");
    } else {
      vexil_coding::CodingContextStore(root.string())
          ._save_agent_data("agent", "file_contexts", Json::array());
    }
    common::write_file_atomic(signals / "go", "");
    EXPECT_EQ(wait_for(reader), 0) << kind;
  }
}

// Readers of a damaged registry in two processes at once: each reads it as empty.
TEST(Processes, TwoProcessesReadingADamagedRegistryBothSucceed) {
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    const fs::path root = dir / "coding";
    { vexil_coding::CodingContextStore store(root.string()); }
    common::write_file_atomic(root / "chunks.json", "not json");
    const fs::path signals = dir / "signals";
    common::create_directories(signals);
    std::vector<pid_t> readers;
    for (int i = 0; i < 2; ++i) readers.push_back(start_worker({"read-registry", root, signals}));
    // Both have opened the store before they are let go at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    common::write_file_atomic(signals / "go", "");
    for (pid_t reader : readers) EXPECT_EQ(wait_for(reader), 0) << "round " << round;
  }
}

// Deleting an agent that readers of other processes keep reading.
TEST(Processes, AnAgentIsDeletedWhileOtherProcessesReadIt) {
  TempDir dir;
  const fs::path root = dir / "memory";
  vexil::LocalKessim store(root.string(), /*enable_vectors=*/false);
  store.add_memory("agent", "first");
  std::vector<pid_t> readers;
  for (int i = 0; i < 2; ++i) readers.push_back(start_worker({"read-agent", root, "agent", "400"}));
  int failed = 0;
  for (int i = 0; i < 12; ++i) {
    store.add_memory("agent", "again " + std::to_string(i));
    try {
      store.delete_agent("agent");
    } catch (const common::IoError& error) {
      ++failed;
      ADD_FAILURE() << error.what();
    }
  }
  for (pid_t reader : readers) EXPECT_EQ(wait_for(reader), 0);
  EXPECT_EQ(failed, 0);
  // The readers may have made the agent anew after the last delete, or not.
  store.add_memory("agent", "last");
  EXPECT_TRUE(store.delete_agent("agent"));
  EXPECT_FALSE(fs::exists(root / "agents" / "agent"));
  EXPECT_EQ(temporary_files(root), std::vector<fs::path>{});
}

// An agent id as long as a directory entry allows: stored, committed, indexed.
TEST(Processes, TheLongestAgentIdsCanBeWritten) {
  TempDir dir;
  vexil::LocalKessim memories((dir / "memory").string(), /*enable_vectors=*/false);
  vexil_coding::Orlint coding((dir / "coding").string());
  const std::vector<std::string> files = write_sources(dir / "src", "long", 1);
  for (std::size_t length : {251u, 255u}) {
    const std::string agent(length, 'a');
    EXPECT_NO_THROW(memories.add_memory(agent, "long")) << length;
    EXPECT_NO_THROW(memories.create_checkpoint(agent, "cp")) << length;
    EXPECT_EQ(memories.get_history(agent).size(), 1u) << length;
    EXPECT_TRUE(coding.index_file(agent, files[0]).contains("file_path")) << length;
  }
}

// A process holding a lock file, as a slow writer would, until it is let go.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lock_file) {
    common::create_directories(lock_file.parent_path());
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      ::close(release_[1]);
      while (::read(release_[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    char byte = 0;
    ::close(ready[1]);
    ::close(release_[0]);
    if (::read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "the holder did not take the lock";
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

// Whether a thread of this process waits for a flock on `lock_file` (/proc/locks).
bool waiting_for(const fs::path& lock_file) {
  struct stat info;
  if (::stat(lock_file.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  const std::string self = " " + std::to_string(::getpid()) + " ";
  for (const std::string& line : common::splitlines(common::read_file("/proc/locks"))) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos &&
        line.find(self) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// While one call waits for another process's commit, other calls on the same store
// object go on: no store mutex is held while waiting for the DAG's lock.
TEST(Processes, ACallWaitingForAnotherProcessesCommitHoldsUpNoOtherCall) {
  TempDir dir;
  vexil::LocalKessim memories((dir / "memory").string(), /*enable_vectors=*/false);
  vexil_coding::Orlint coding((dir / "coding").string());
  const std::vector<std::string> files = write_sources(dir / "src", "commit", 1);
  coding.index_file("agent", files[0]);
  const std::vector<std::pair<std::string, std::function<void()>>> waiting_calls = {
      {"commit_state", [&] { memories.commit_state("agent", "m"); }},
      {"rollback", [&] { memories.rollback("agent", std::string(64, 'a')); }},
      {"create_checkpoint", [&] { memories.create_checkpoint("agent", "cp"); }},
      {"create_snapshot", [&] { coding.create_snapshot("agent", "s"); }},
  };
  for (const auto& [name, call] : waiting_calls) {
    memories.add_memory("agent", "staged for " + name);
    const bool coding_call = name == "create_snapshot";
    const fs::path lock_file =
        common::root_lock_file((dir / (coding_call ? "coding" : "memory") / ".vexil"));
    auto holder = std::make_unique<LockHolder>(lock_file);
    std::thread waiting(call);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!waiting_for(lock_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(waiting_for(lock_file)) << name;
    // Another call on the same object, which needs no DAG lock.
    auto other = std::make_shared<std::promise<void>>();
    std::future<void> done = other->get_future();
    std::thread([&, other, coding_call] {
      if (coding_call) {
        coding.thessin().get_history("agent");
      } else {
        memories.get_history("agent");
      }
      other->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    holder.reset();
    waiting.join();
    done.wait();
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
