#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/agent_id.h"
#include "common/errors.h"
#include "common/files.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// One per lock file in use in this process: who holds it, how deeply, and the open
// descriptor that carries the flock.
struct Holder {
  std::thread::id owner;
  int depth = 0;
  int waiting = 0;
  int fd = -1;
  std::condition_variable released;
};

std::mutex table_mutex;
std::unordered_map<std::string, std::unique_ptr<Holder>> holders;
std::atomic<int> locks_off{0};

// The guarded paths of each FileLock the thread holds, innermost last.
thread_local std::vector<const std::vector<fs::path>*> held_guards;

int open_and_lock(const fs::path& lock_file) {
  auto open_file = [&] { return ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); };
  int fd = open_file();
  // The directory is made by the first lock taken under it; trying first saves the
  // other locks its checks.
  if (fd < 0 && errno == ENOENT) {
    common::create_directories(lock_file.parent_path());
    fd = open_file();
  }
  if (fd < 0) {
    throw IoError(std::string("cannot open lock file (") + std::strerror(errno) + ")", lock_file);
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    throw IoError(std::string("cannot lock (") + std::strerror(error) + ")", lock_file);
  }
  return fd;
}

// Gives up one level of the thread's hold; the last one closes the descriptor, which
// drops the flock.
void release(const std::string& key) {
  std::lock_guard<std::mutex> lock(table_mutex);
  auto found = holders.find(key);
  Holder& holder = *found->second;
  if (--holder.depth > 0) return;
  if (holder.fd >= 0) ::close(holder.fd);
  holder.fd = -1;
  holder.owner = std::thread::id();
  if (holder.waiting == 0) {
    holders.erase(found);
  } else {
    holder.released.notify_one();
  }
}

}  // namespace

FileLock::FileLock(fs::path lock_file, std::vector<fs::path> guarded)
    : lock_file_(std::move(lock_file)), guarded_(std::move(guarded)) {
  const std::string key = lock_file_.lexically_normal().string();
  const std::thread::id self = std::this_thread::get_id();
  {
    std::unique_lock<std::mutex> lock(table_mutex);
    std::unique_ptr<Holder>& slot = holders[key];
    if (!slot) slot = std::make_unique<Holder>();
    Holder& holder = *slot;
    if (holder.depth > 0 && holder.owner == self) {
      ++holder.depth;
      held_guards.push_back(&guarded_);
      return;
    }
    ++holder.waiting;
    holder.released.wait(lock, [&] { return holder.depth == 0; });
    --holder.waiting;
    holder.owner = self;
    holder.depth = 1;
  }
  // The flock is taken outside the table's mutex: waiting for another process must not
  // hold up this process's other locks.
  int fd = -1;
  if (locks_off.load() == 0) {
    try {
      fd = open_and_lock(lock_file_);
    } catch (...) {
      release(key);
      throw;
    }
  }
  {
    std::lock_guard<std::mutex> lock(table_mutex);
    holders[key]->fd = fd;
  }
  held_guards.push_back(&guarded_);
}

FileLock::~FileLock() {
  held_guards.erase(std::find(held_guards.begin(), held_guards.end(), &guarded_));
  release(lock_file_.lexically_normal().string());
}

fs::path agent_lock_file(const fs::path& root, std::string_view agent_id) {
  return root / ".locks" / "agents" / (safe_agent_id(agent_id) + ".lock");
}

fs::path root_lock_file(const fs::path& root) { return root / ".locks" / "root.lock"; }

bool holds_lock_for(const fs::path& file) {
  const fs::path normal = file.lexically_normal();
  const fs::path directory = normal.parent_path();
  for (const std::vector<fs::path>* guarded : held_guards) {
    for (const fs::path& path : *guarded) {
      const fs::path guarded_normal = path.lexically_normal();
      if (guarded_normal == normal || guarded_normal == directory) return true;
    }
  }
  return false;
}

FileLocksOff::FileLocksOff() { ++locks_off; }
FileLocksOff::~FileLocksOff() { --locks_off; }

}  // namespace common
