#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "common/file_lock.h"

namespace common {
namespace {

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path, int error) {
  throw IoError(what + " (" + std::strerror(error) + ")", path);
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now, reporting the error a deferred write may surface at close.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Dropping the last reference to a file whose name is gone frees its blocks, and on a
// file system mounted with online discard that waits for the device to trim them: for
// a large file about as long as writing it took. Such a file is let go on a thread of
// its own, off the caller's path; a small one costs less than starting the thread.
constexpr off_t kBackgroundReleaseBytes = off_t{1} << 20;

// Closes `fd`: on a thread of its own when it is the last hold on a large file whose
// name is gone.
void release_file(int fd) {
  struct stat info;
  if (::fstat(fd, &info) == 0 && info.st_nlink == 0 && info.st_size >= kBackgroundReleaseBytes) {
    try {
      std::thread([fd] { ::close(fd); }).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: let go here.
    }
  }
  ::close(fd);
}

std::mutex fault_mutex;
std::shared_ptr<std::function<bool(const fs::path&)>> active_fault;

bool fault_says_fail(const fs::path& path) {
  std::shared_ptr<std::function<bool(const fs::path&)>> fault;
  {
    std::lock_guard<std::mutex> lock(fault_mutex);
    fault = active_fault;
  }
  return fault && (*fault)(path);
}

// 64 random bits in hex: names that no other process, nor a later one that gets the
// same pid, can pick too.
std::string random_hex() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<std::uint64_t> fallback{0};
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (fallback.fetch_add(1) << 48) ^ static_cast<std::uint64_t>(::gettid());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, bits >>= 4) hex[i] = kDigits[bits & 0xf];
  return hex;
}

std::string unique_part() { return std::to_string(::getpid()) + "-" + random_hex(); }

fs::path directory_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

void fsync_directory(const fs::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw_errno("cannot open directory to sync", directory, errno);
  if (::fsync(fd.get()) != 0) throw_errno("cannot sync directory", directory, errno);
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_random_part(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// `name` without `count` numeric fields and then ".tmp" at its end, or nothing.
std::optional<std::string_view> strip_temp_suffix(std::string_view name, int count) {
  for (int field = 0; field < count; ++field) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !all_digits(name.substr(dot + 1))) return std::nullopt;
    name = name.substr(0, dot);
  }
  constexpr std::string_view kMarker = ".tmp";
  if (name.size() <= kMarker.size() || !name.ends_with(kMarker)) return std::nullopt;
  return name.substr(0, name.size() - kMarker.size());
}

// The name of the file a temporary file was written for: "<name>.tmp.<pid>.<random>",
// and the older "<name>.tmp.<pid>.<thread>.<counter>"; nothing for any other name.
std::optional<std::string_view> temp_file_target(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view last = name.substr(dot + 1);
  const std::string_view rest = name.substr(0, dot);
  std::optional<std::string_view> target;
  if (all_digits(last)) target = strip_temp_suffix(rest, 2);
  if (!target && is_random_part(last)) target = strip_temp_suffix(rest, 1);
  return target;
}

std::vector<std::string_view> split_slashes(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// POSIX leaves a path that begins with exactly two slashes implementation-defined, so
// Python keeps "//" there; three or more collapse to one.
std::string_view leading_root(std::string_view path) {
  if (path.substr(0, 2) == "//" && path.substr(0, 3) != "///") return "//";
  if (!path.empty() && path[0] == '/') return "/";
  return "";
}

std::string join_segments(std::string_view root, const std::vector<std::string_view>& segments) {
  std::string out(root);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(segments[i]);
  }
  return out.empty() ? "." : out;
}

// os.path.join(os.getcwd(), path) for a relative path.
std::string join_to_working_directory(std::string_view path) {
  std::error_code error;
  std::string joined = fs::current_path(error).string();
  if (error) throw IoError("cannot read the working directory (" + error.message() + ")", ".");
  if (!path.empty()) {
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    joined.append(path);
  }
  return joined;
}

}  // namespace

namespace {

// The bytes of an open file from its start.
std::string read_descriptor(int fd, const fs::path& path) {
  struct stat info;
  if (::fstat(fd, &info) != 0) throw_errno("cannot stat", path, errno);
  if (S_ISDIR(info.st_mode)) throw_errno("cannot read", path, EISDIR);
  std::string data;
  if (info.st_size > 0) data.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot read", path, errno);
    }
    if (got == 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return data;
}

}  // namespace

bool can_name_a_file(std::string_view path) { return path.find('\0') == std::string_view::npos; }

std::string read_file(const fs::path& path) {
  if (!can_name_a_file(path.native())) throw_errno("cannot open", path, ENOENT);
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_errno("cannot open", path, errno);
  return read_descriptor(fd.get(), path);
}

HeldFile::HeldFile(const fs::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0 && errno != ENOENT) throw_errno("cannot open", path, errno);
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) release_file(fd_);
}

std::string HeldFile::read() const {
  if (fd_ < 0) throw IoError("no file was held", path_);
  return read_descriptor(fd_, path_);
}

namespace {

// Writes the pieces in order, as few system calls as the limit of one writev allows.
void write_pieces(int fd, std::span<const std::string_view> pieces, const fs::path& path) {
  constexpr std::size_t kBatch = 1024;  // IOV_MAX on Linux
  std::vector<iovec> batch;
  batch.reserve(kBatch);
  std::size_t next = 0;
  while (next < pieces.size()) {
    batch.clear();
    for (; next < pieces.size() && batch.size() < kBatch; ++next) {
      if (pieces[next].empty()) continue;
      batch.push_back({const_cast<char*>(pieces[next].data()), pieces[next].size()});
    }
    std::size_t first = 0;
    while (first < batch.size()) {
      const ssize_t written =
          ::writev(fd, batch.data() + first, static_cast<int>(batch.size() - first));
      if (written < 0) {
        if (errno == EINTR) continue;
        throw_errno("cannot write", path, errno);
      }
      // Past what was written: whole pieces, then the part of one.
      auto left = static_cast<std::size_t>(written);
      while (first < batch.size() && left >= batch[first].iov_len) left -= batch[first++].iov_len;
      if (first < batch.size()) {
        batch[first].iov_base = static_cast<char*>(batch[first].iov_base) + left;
        batch[first].iov_len -= left;
      }
    }
  }
}

// A temporary file just written, held by its writer until it is renamed or linked
// into place.
struct Temporary {
  fs::path path;
  std::unique_ptr<FileDescriptor> hold;  // carries the writer's flock
};

// A TempDirectory's file between its creation and its writer's flock: the only moment
// at which a live writer's file is not held.
constexpr std::string_view kUnheldSuffix = ".new";

// Writes the pieces into a new temporary file and returns it; on failure nothing is
// left behind. In a TempDirectory (`temp`) the file is made as "<name>.new", flocked,
// and only then given its name, so that the clean-up (remove_if_unheld) can tell a
// dead writer's file from a live one's at once.
Temporary write_temporary(const TempDirectory* temp, const fs::path& path,
                          std::span<const std::string_view> pieces, Durability durability) {
  Temporary made;
  made.path = temp ? temp->path() / unique_part()
                   : directory_of(path) / (path.filename().string() + ".tmp." +
                                           std::to_string(::getpid()) + "." + random_hex());
  fs::path created_as = made.path;
  if (temp) created_as += kUnheldSuffix;
  auto create = [&] {
    return ::open(created_as.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  };
  int created = create();
  if (created < 0 && errno == ENOENT && temp) {
    common::create_directories(temp->path());
    created = create();
  }
  FileDescriptor fd(created);
  if (fd.get() < 0) throw_errno("cannot create temporary file for", path, errno);
  try {
    if (temp) {
      while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw_errno("cannot lock temporary file for", path, errno);
      }
      made.hold = std::make_unique<FileDescriptor>(::dup(fd.get()));
      if (made.hold->get() < 0) throw_errno("cannot hold temporary file for", path, errno);
      if (::rename(created_as.c_str(), made.path.c_str()) != 0) {
        throw_errno("cannot name temporary file for", path, errno);
      }
      created_as = made.path;
    }
    // A rewrite keeps the permissions the file had.
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      ::fchmod(fd.get(), existing.st_mode & 07777);
    }
    write_pieces(fd.get(), pieces, path);
    if (fault_says_fail(path)) throw IoError("write failed (injected fault)", path);
    if (durability == Durability::kSynced && ::fsync(fd.get()) != 0) {
      throw_errno("cannot sync", path, errno);
    }
    if (fd.close() != 0) throw_errno("cannot close", path, errno);
  } catch (...) {
    ::unlink(created_as.c_str());
    throw;
  }
  return made;
}

}  // namespace

namespace {

bool older_than_cleanup_age(const fs::path& file) {
  struct stat info;
  if (::lstat(file.c_str(), &info) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  return std::chrono::system_clock::now() - modified > kTempFileCleanupAge;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the temporary files of the older forms that interrupted writes of `path` left
// beside it: all of them when this thread holds the file's lock (no other writer can
// be busy with one), else only those too old to belong to a write still running.
void remove_old_form_leftovers(const fs::path& path) {
  const std::string target = path.filename().string();
  const fs::path directory = directory_of(path);
  const bool locked = holds_lock_for(path);
  std::unique_ptr<DIR, CloseDir> dir(::opendir(directory.c_str()));
  if (!dir) return;
  std::vector<fs::path> leftovers;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(target) || name.find(".corrupt-") != std::string_view::npos) continue;
    const std::optional<std::string_view> written_for = temp_file_target(name);
    if (written_for && *written_for == target) leftovers.push_back(directory / name);
  }
  for (const fs::path& leftover : leftovers) {
    if (locked || older_than_cleanup_age(leftover)) ::unlink(leftover.c_str());
  }
}

// Removes a file of a TempDirectory when no writer holds it. A writer holds its file
// from before it has its name until it is renamed away; only a "<name>.new" file may
// belong to a live writer that has not taken its flock yet.
void remove_if_unheld(const fs::path& file) {
  if (file.native().ends_with(kUnheldSuffix) && !older_than_cleanup_age(file)) return;
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat held, named;
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
  // The name may have been renamed away since it was opened; never unlink another file.
  if (::lstat(file.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
      named.st_dev != held.st_dev) {
    return;
  }
  ::unlink(file.c_str());
}

// Removes the leftovers of interrupted writes from the TempDirectory, and those of the
// older forms beside `path` when it is one of the store's fixed names. Best effort: a
// leftover that cannot be removed stays for the next write.
void remove_leftovers(const TempDirectory& temp, const fs::path& path) {
  std::vector<fs::path> files;
  {
    std::unique_ptr<DIR, CloseDir> dir(::opendir(temp.path().c_str()));
    if (dir) {
      while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
          const std::string_view name = entry->d_name;
          if (name != "." && name != "..") files.push_back(temp.path() / name);
        }
      }
    }
  }
  for (const fs::path& file : files) remove_if_unheld(file);
  if (temp.is_fixed_name(path.filename().native())) remove_old_form_leftovers(path);
}

void rename_into_place(const Temporary& temp, const fs::path& path) {
  // Held across the rename, so that the file replaced is let go by release_file. O_PATH
  // touches nothing of the file: neither a FIFO's open nor a device's.
  const int replaced = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (::rename(temp.path.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.path.c_str());
    if (replaced >= 0) ::close(replaced);
    throw_errno("cannot replace", path, error);
  }
  if (replaced >= 0) release_file(replaced);
}

}  // namespace

TempDirectory::TempDirectory(const fs::path& root,
                             std::initializer_list<std::string_view> fixed_names)
    : path_(root / ".tmp") {
  for (std::string_view name : fixed_names) fixed_names_.emplace(name);
}

bool TempDirectory::is_fixed_name(std::string_view name) const {
  return fixed_names_.contains(std::string(name));
}

void write_file_atomic(const TempDirectory& temp, const fs::path& path, std::string_view data,
                       Durability durability) {
  write_file_atomic(temp, path, std::span<const std::string_view>(&data, 1), durability);
}

void write_file_atomic(const TempDirectory& temp, const fs::path& path,
                       std::span<const std::string_view> pieces, Durability durability) {
  rename_into_place(write_temporary(&temp, path, pieces, durability), path);
  remove_leftovers(temp, path);
  if (durability == Durability::kSynced) fsync_directory(directory_of(path));
}

void write_file_atomic(const fs::path& path, std::string_view data, Durability durability) {
  rename_into_place(
      write_temporary(nullptr, path, std::span<const std::string_view>(&data, 1), durability),
      path);
  if (durability == Durability::kSynced) fsync_directory(directory_of(path));
}

bool create_file_exclusive(const TempDirectory& temp, const fs::path& path, std::string_view data) {
  const Temporary made = write_temporary(&temp, path, std::span<const std::string_view>(&data, 1),
                                         Durability::kSynced);
  // link() fails when the name exists, so a file another writer has just saved is
  // never replaced.
  const int linked = ::link(made.path.c_str(), path.c_str());
  const int error = errno;
  ::unlink(made.path.c_str());
  if (linked != 0) {
    if (error == EEXIST) return false;
    throw_errno("cannot create", path, error);
  }
  remove_leftovers(temp, path);
  fsync_directory(directory_of(path));
  return true;
}

bool remove_directory_whole(const TempDirectory& temp, const fs::path& path) {
  const fs::path removed = temp.path() / (unique_part() + ".removed");
  auto move_aside = [&] { return ::rename(path.c_str(), removed.c_str()); };
  int moved = move_aside();
  if (moved != 0 && errno == ENOENT && fs::exists(fs::symlink_status(path))) {
    common::create_directories(temp.path());
    moved = move_aside();
  }
  if (moved != 0) {
    if (errno == ENOENT) return false;
    throw_errno("cannot remove", path, errno);
  }
  std::error_code error;
  fs::remove_all(removed, error);
  if (error) throw IoError("cannot remove (" + error.message() + ")", path);
  fsync_directory(directory_of(path));
  return true;
}

void make_again_if_removed(const fs::path& directory, const std::function<void()>& make) {
  // Each removal that cuts in is another writer's whole operation; a few in a row are
  // already unlikely.
  constexpr int kAttempts = 8;
  // The directory may be there again by the time the failure is seen (made anew by
  // another reader), so any failure is tried again; one that persists is thrown.
  const fs::path parent = directory.parent_path();
  for (int attempt = 1;; ++attempt) {
    try {
      make();
      return;
    } catch (const IoError&) {
      std::error_code error;
      if (attempt == kAttempts || !fs::is_directory(parent, error)) throw;
    }
  }
}

void sync_files(const std::vector<fs::path>& paths) {
  std::vector<fs::path> directories;
  for (const fs::path& path : paths) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno("cannot open to sync", path, errno);
    if (::fsync(fd.get()) != 0) throw_errno("cannot sync", path, errno);
    fs::path directory = directory_of(path);
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
      directories.push_back(std::move(directory));
    }
  }
  for (const fs::path& directory : directories) fsync_directory(directory);
}

void create_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw IoError("cannot create directory (" + error.message() + ")", path);
  if (!fs::is_directory(path, error)) throw_errno("cannot create directory", path, EEXIST);
}

std::vector<std::string> list_directory(const fs::path& path) {
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
  if (!dir) throw_errno("cannot list directory", path, errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw_errno("cannot list directory", path, errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

bool is_temp_file_name(std::string_view name) { return temp_file_target(name).has_value(); }

std::string normpath(std::string_view path) {
  if (path.empty()) return ".";
  const std::string_view root = leading_root(path);
  std::vector<std::string_view> kept;
  for (std::string_view segment : split_slashes(path)) {
    if (segment.empty() || segment == ".") continue;
    if (segment != ".." || (root.empty() && kept.empty()) ||
        (!kept.empty() && kept.back() == "..")) {
      kept.push_back(segment);
    } else if (!kept.empty()) {
      kept.pop_back();
    }
  }
  return join_segments(root, kept);
}

std::string abspath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return normpath(path);
  return normpath(join_to_working_directory(path));
}

std::string path_absolute(std::string_view path) {
  if (!path.empty() && path[0] == '/') return pathlib_form(path);
  return pathlib_form(join_to_working_directory(path));
}

std::string pathlib_form(std::string_view path) {
  const std::string_view root = leading_root(path);
  std::vector<std::string_view> kept;
  for (std::string_view segment : split_slashes(path)) {
    if (!segment.empty() && segment != ".") kept.push_back(segment);
  }
  return join_segments(root, kept);
}

WriteFault::WriteFault(std::function<bool(const fs::path&)> fail) {
  std::lock_guard<std::mutex> lock(fault_mutex);
  active_fault = std::make_shared<std::function<bool(const fs::path&)>>(std::move(fail));
}

WriteFault::~WriteFault() {
  std::lock_guard<std::mutex> lock(fault_mutex);
  active_fault.reset();
}

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extension(std::string_view path) {
  std::string_view name = base_name(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  auto first_non_dot = name.find_first_not_of('.');
  if (first_non_dot >= dot) return {};
  return name.substr(dot);
}

}  // namespace common
