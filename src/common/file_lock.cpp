#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "common/hash.h"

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

int open_lock_file(const fs::path& lock_file) {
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
  return fd;
}

// The lock file's key in the table: its device and inode, however the path is spelt.
std::string key_of(int fd, const fs::path& lock_file) {
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw IoError(std::string("cannot stat lock file (") + std::strerror(error) + ")", lock_file);
  }
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

void lock_descriptor(int fd, const fs::path& lock_file) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    throw IoError(std::string("cannot lock (") + std::strerror(errno) + ")", lock_file);
  }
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
  // Opened first, so that the table knows the file by its identity; opening waits for
  // nobody. With the locks off nothing is opened and the spelling is the key.
  int fd = -1;
  if (locks_off.load() == 0) {
    fd = open_lock_file(lock_file_);
    key_ = key_of(fd, lock_file_);
  } else {
    key_ = lock_file_.lexically_normal().string();
  }
  const std::thread::id self = std::this_thread::get_id();
  {
    std::unique_lock<std::mutex> lock(table_mutex);
    std::unique_ptr<Holder>& slot = holders[key_];
    if (!slot) slot = std::make_unique<Holder>();
    Holder& holder = *slot;
    if (holder.depth > 0 && holder.owner == self) {
      ++holder.depth;
      held_guards.push_back(&guarded_);
      lock.unlock();
      if (fd >= 0) ::close(fd);
      return;
    }
    ++holder.waiting;
    holder.released.wait(lock, [&] { return holder.depth == 0; });
    --holder.waiting;
    holder.owner = self;
    holder.depth = 1;
    holder.fd = fd;
  }
  // The flock is taken outside the table's mutex: waiting for another process must not
  // hold up this process's other locks.
  if (fd >= 0) {
    try {
      lock_descriptor(fd, lock_file_);
    } catch (...) {
      release(key_);
      throw;
    }
  }
  held_guards.push_back(&guarded_);
}

FileLock::~FileLock() {
  held_guards.erase(std::find(held_guards.begin(), held_guards.end(), &guarded_));
  release(key_);
}

fs::path agent_lock_file(const fs::path& root, std::string_view agent_id) {
  // A directory entry holds at most 255 bytes, as long as the longest safe id: a name
  // that would not fit is a digest instead. Safe ids hold no ".", so the digest form
  // never meets another id's name.
  constexpr std::size_t kMaxFileName = 255;
  std::string name = safe_agent_id(agent_id) + ".lock";
  if (name.size() > kMaxFileName) name = sha256_hex(name) + ".digest.lock";
  return root / ".locks" / "agents" / name;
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
