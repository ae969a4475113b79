// Advisory locks that several processes and store objects over one data directory
// take around each read-modify-write of a shared file.
//
// A FileLock holds flock(LOCK_EX) on a lock file for as long as it lives. The kernel
// drops the lock of a process that dies, so a lock never needs removing by hand. Lock
// files are empty, created on first use (with their directory) and never deleted;
// nothing is written into them.
//
// Within a process, locks are re-entrant per thread: a second FileLock on the same lock
// file in the thread that holds it nests (a second flock descriptor on the same file
// would wait for the first forever); another thread waits until the holder's outermost
// lock ends. A lock file is known by its device and inode, so two spellings of its path
// (a symbolic link, "..") are one lock. The descriptor is opened when a thread takes the
// lock and closed when its outermost FileLock ends, so none stays open between calls.
//
// fork(): the child shares the parent's open descriptors, so every lock the parent
// holds at the fork is held by the child too, until the child execs (the descriptors
// are close-on-exec) or exits; the parent's closing of its own descriptor then does not
// let the lock go while the child lives. A child that does not exec must neither take
// nor release a FileLock: the table of holders it inherits names the parent's threads.
//
// Order: a thread that needs several locks takes them in one fixed order (an agent's
// lock before its root's), and takes each before any store mutex; two orders could
// deadlock, across processes as well as threads.
//
// Guarded files: each lock names the files or directories it guards. While the thread
// holds it, write_file_atomic on a guarded file removes every temporary file left
// beside it (no other writer can be writing it); see files.h.
#ifndef VEXIL_COMMON_FILE_LOCK_H_
#define VEXIL_COMMON_FILE_LOCK_H_

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

class FileLock {
 public:
  // Takes the lock on `lock_file`, waiting while another thread or process holds it.
  // `guarded`: the files, and directories whose files, the lock covers. Throws
  // IoError naming the lock file when it cannot be created or locked; nothing is held
  // then.
  FileLock(std::filesystem::path lock_file, std::vector<std::filesystem::path> guarded);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::filesystem::path lock_file_;
  std::vector<std::filesystem::path> guarded_;
  std::string key_;  // the lock file's identity in the table of holders
};

// A file lock and then a store object's own mutex, held together: the order every
// store takes them in, so that no thread waits for a file lock while holding a mutex
// that the lock's holder may need.
template <typename Mutex>
class StoreWriteLock {
 public:
  StoreWriteLock(std::filesystem::path lock_file, std::vector<std::filesystem::path> guarded,
                 Mutex& mutex)
      : file_(std::move(lock_file), std::move(guarded)), guard_(mutex) {}

 private:
  FileLock file_;
  std::lock_guard<Mutex> guard_;
};

// Where the stores keep their lock files: "<root>/.locks/", a directory that no
// operation deletes (deleting an agent removes the agent's own directory whole).
// The lock of one agent's files under a store root: "<root>/.locks/agents/<safe id>.lock"
// (identifiers that share a directory share its lock), or, for a safe id too long for
// that name to fit in a directory entry, "<sha256 of that name>.digest.lock".
std::filesystem::path agent_lock_file(const std::filesystem::path& root, std::string_view agent_id);
// The lock of the files a store root shares between agents: "<root>/.locks/root.lock".
std::filesystem::path root_lock_file(const std::filesystem::path& root);

// Whether the calling thread holds a lock that guards `file` (the file itself or its
// directory is among a held lock's guarded paths).
bool holds_lock_for(const std::filesystem::path& file);

// Test seam for benchmarks: while a FileLocksOff lives, FileLock takes no flock and
// opens no file (threads of this process still wait for each other). Never for use
// where another process may write.
class FileLocksOff {
 public:
  FileLocksOff();
  ~FileLocksOff();
  FileLocksOff(const FileLocksOff&) = delete;
  FileLocksOff& operator=(const FileLocksOff&) = delete;
};

}  // namespace common

#endif  // VEXIL_COMMON_FILE_LOCK_H_
