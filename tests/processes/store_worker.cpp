// A store client for the tests that run several processes over one data directory.
// Each acknowledged write is appended to the acknowledgement file as one line, only
// after the operation has returned, so every line names a write the store reported
// done.
//
//   store_worker memories <root> <agent> <count> <checkpoint_every> <acks>
//       adds <count> memories ("memory <id>"), a checkpoint after every
//       <checkpoint_every> of them ("commit <sha>" for each that committed)
//   store_worker index <root> <agent> <acks> <file>...
//       indexes each file into the coding store ("file <path>")
//   store_worker snapshots <root> <agent> <file> <count> <acks>
//       indexes <file>, then takes <count> snapshots ("commit <sha>")
//   store_worker crash <memory root> <coding root> <agent> <acks> <die at> <file>...
//       forever: one memory, then the next file changed (a symbol of the round's own)
//       and indexed again; killed from outside, or, unless <die at> is "-", by itself
//       at its first write of the file named <die at>
//   store_worker first-read memory|coding <root> <agent> <signals>
//       the agent's first read, which makes its files; at the write of the first of
//       them it makes <signals>/waiting and goes on once <signals>/go exists
//   store_worker read-registry <root> <signals>
//       opens the coding store, waits for <signals>/go, then looks a chunk up
//   store_worker read-agent <root> <agent> <count>
//       lists the agent's memories <count> times
//   store_worker call <root> <operation> <arguments> [<file name> <paused> <resume>]
//       one coding operation by name, with its arguments by name as JSON text; with a
//       file name, its first write of a file of that name pauses as below
//   store_worker index_paused <root> <agent> <file> <chunks> <paused> <resume>
//       ingests the chunk maps held in the file <chunks> for <file>; the embedding of
//       the chunks without a held vector pauses: creates the file <paused>, then waits
//       until the file <resume> exists
// Any failure of a read is printed and ends the worker with status 1.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "platform/embedding.h"
#include "vexil/kessim.h"
#include "vexil_coding/belvish.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/quindle.h"
#include "vexil_coding/tavrel.h"

namespace {

class Acknowledgements {
 public:
  explicit Acknowledgements(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (fd_ < 0) std::exit(3);
  }
  ~Acknowledgements() { ::close(fd_); }
  void add(const std::string& kind, const std::string& what) {
    const std::string line = kind + " " + what + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(4);
  }

 private:
  int fd_;
};

std::optional<std::string> checkpoint_commit(vexil::LocalKessim& store, const std::string& agent,
                                             int number) {
  const std::string id = store.create_checkpoint(agent, "cp " + std::to_string(number));
  std::optional<common::Json> record = store.get_checkpoint_by_id(agent, id);
  if (!record || !(*record)["commit_hash"].is_string()) return std::nullopt;
  return (*record)["commit_hash"].get<std::string>();
}

int add_memories(char** args) {
  vexil::LocalKessim store(args[0]);
  const std::string agent = args[1];
  const int count = std::atoi(args[2]);
  const int every = std::atoi(args[3]);
  Acknowledgements acks(args[4]);
  for (int i = 1; i <= count; ++i) {
    acks.add("memory", store.add_memory(agent, "memory " + std::to_string(i) + " of " +
                                                   std::to_string(::getpid())));
    if (every > 0 && i % every == 0) {
      if (auto sha = checkpoint_commit(store, agent, i)) acks.add("commit", *sha);
    }
  }
  return 0;
}

bool index_one(vexil_coding::Orlint& api, const std::string& agent, const std::string& file,
               Acknowledgements& acks) {
  const common::Json result = api.index_file(agent, file);
  if (!result.contains("file_path")) {
    std::cerr << result.dump() << "\n";
    return false;
  }
  acks.add("file", result["file_path"].get<std::string>());
  return true;
}

int index_files(int argc, char** args) {
  vexil_coding::Orlint api(args[0]);
  Acknowledgements acks(args[2]);
  for (int i = 3; i < argc; ++i) {
    if (!index_one(api, args[1], args[i], acks)) return 1;
  }
  return 0;
}

int take_snapshots(char** args) {
  vexil_coding::Orlint api(args[0]);
  const std::string agent = args[1];
  Acknowledgements acks(args[4]);
  if (!index_one(api, agent, args[2], acks)) return 1;
  for (int i = 0, count = std::atoi(args[3]); i < count; ++i) {
    const common::Json result = api.create_snapshot(agent, "snapshot " + std::to_string(i));
    if (!result.contains("sha")) return 1;
    acks.add("commit", result["sha"].get<std::string>());
  }
  return 0;
}

int crash_loop(int argc, char** args) {
  vexil::LocalKessim memories(args[0]);
  vexil_coding::Orlint api(args[1]);
  const std::string agent = args[2];
  Acknowledgements acks(args[3]);
  const std::string die_at = args[4];
  common::WriteFault die([&](const std::filesystem::path& target) {
    if (target.filename() == die_at) ::raise(SIGKILL);
    return false;
  });
  constexpr int kFirstFile = 5;
  for (int round = 0;; ++round) {
    acks.add("memory", memories.add_memory(agent, "crash round " + std::to_string(round)));
    if (round % 5 == 4) {
      if (auto sha = checkpoint_commit(memories, agent, round)) acks.add("commit", *sha);
    }
    // A symbol of this round's own, so that every index update changes the index and a
    // kill between the contexts' save and the index's needs the repair.
    const std::string file = args[kFirstFile + round % (argc - kFirstFile)];
    common::write_file_atomic(file, "def round_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(round) + "(value):\n    return value\n");
    if (!index_one(api, agent, file, acks)) return 1;
  }
}

// Says that the worker has come to its pause, and waits to be let on.
void pause(const std::string& paused, const std::string& resume) {
  std::ofstream{paused};
  while (!std::filesystem::exists(resume)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int call_operation(int count, char** args) {
  std::optional<common::WriteFault> pausing;
  if (count == 6) {
    pausing.emplace([file_name = std::string(args[3]), paused = std::string(args[4]),
                     resume = std::string(args[5]), first = true](const auto& path) mutable {
      if (first && path.filename() == file_name) {
        first = false;
        pause(paused, resume);
      }
      return false;
    });
  }
  vexil_coding::Orlint api(args[0]);
  api.call(args[1], common::loads(args[2]));
  return 0;
}

// The default embedding, which first says that it has begun and waits to be let on.
class PausingEmbeddingClient : public platform::EmbeddingClient {
 public:
  PausingEmbeddingClient(std::shared_ptr<platform::EmbeddingClient> client, std::string paused,
                         std::string resume)
      : client_(std::move(client)), paused_(std::move(paused)), resume_(std::move(resume)) {}

  platform::Vector embed(std::string_view text) override { return client_->embed(text); }
  std::vector<platform::Vector> embed_batch(const std::vector<std::string>& texts) override {
    pause(paused_, resume_);
    return client_->embed_batch(texts);
  }
  int dimension() const override { return client_->dimension(); }
  std::size_t cache_size() const override { return client_->cache_size(); }

 private:
  std::shared_ptr<platform::EmbeddingClient> client_;
  std::string paused_;
  std::string resume_;
};

int index_paused(char** args) {
  const std::string root = args[0];
  auto client = std::make_shared<PausingEmbeddingClient>(
      platform::get_embedding_client(std::filesystem::path(root) / ".embedding_cache"), args[4],
      args[5]);
  vexil_coding::CodingContextStore store(root);
  vexil_coding::Belvish silvane(root, client);
  vexil_coding::Quindle builder(store, silvane, client);
  builder.process_file_chunks(args[1], args[2], common::load_file(args[3]), "python");
  return 0;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void wait_for_file(const std::filesystem::path& path) {
  while (!file_exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int reported(const std::function<void()>& read) {
  try {
    read();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}

int first_read(char** args) {
  const std::string kind = args[0];
  const std::filesystem::path signals = args[3];
  const std::string first_file = kind == "memory" ? "memories.json" : "file_contexts.json";
  bool paused = false;
  common::WriteFault pause([&](const std::filesystem::path& target) {
    if (paused || target.filename() != first_file) return false;
    paused = true;
    common::write_file_atomic(signals / "waiting", "");
    wait_for_file(signals / "go");
    return false;
  });
  return reported([&] {
    if (kind == "memory") {
      vexil::LocalKessim(args[1], /*enable_vectors=*/false).list_memories(args[2]);
    } else {
      vexil_coding::CodingContextStore(args[1]).list_code_mems(args[2]);
    }
  });
}

int read_registry(char** args) {
  vexil_coding::CodingContextStore store(args[0]);
  wait_for_file(std::filesystem::path(args[1]) / "go");
  return reported([&] { store.get_cached_chunk("absent"); });
}

int read_agent(char** args) {
  vexil::LocalKessim store(args[0], /*enable_vectors=*/false);
  return reported([&] {
    for (int i = 0, count = std::atoi(args[2]); i < count; ++i) store.list_memories(args[1]);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  char** args = argv + 2;
  const int count = argc - 2;
  if (mode == "memories" && count == 5) return add_memories(args);
  if (mode == "index" && count >= 3) return index_files(count, args);
  if (mode == "snapshots" && count == 5) return take_snapshots(args);
  if (mode == "crash" && count >= 6) return crash_loop(count, args);
  if (mode == "call" && (count == 3 || count == 6)) return call_operation(count, args);
  if (mode == "index_paused" && count == 6) return index_paused(args);
  if (mode == "first-read" && count == 4) return first_read(args);
  if (mode == "read-registry" && count == 2) return read_registry(args);
  if (mode == "read-agent" && count == 3) return read_agent(args);
  std::cerr << "usage: see the top of store_worker.cpp\n";
  return 2;
}
