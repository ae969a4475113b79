// File access for the stores. Every store write goes through write_file_atomic, so
// a reader never sees half a file and a failed write leaves the old file whole. The
// fault seam lets a test make writes fail and check that nothing was lost.
//
// Atomic write: the data goes to a temporary file in the same directory, named
// "<name>.tmp.<pid>.<16 random hex digits>" (see is_temp_file_name), which is flushed,
// fsynced and renamed over the target; the directory is then fsynced. On any failure
// the temporary file is removed and IoError is thrown. The random part keeps two
// processes, or a later process that gets the same pid, from ever picking one name.
//
// Leftovers: a crash between creating and renaming a temporary file leaves it behind.
// Each successful write of a file removes that file's leftovers beside it: every one
// when the calling thread holds the file's FileLock (file_lock.h), else only those
// older than kTempFileCleanupAge, which no running write can still own. Temporary
// files of the older form "<name>.tmp.<pid>.<thread>.<counter>" are recognised too;
// a "*.corrupt-*" file is never touched.
//
// The file replaced: freeing its blocks can take as long as writing it did (a file
// system mounted with online discard waits for the device to trim them). A large one
// is therefore held open across the rename and let go on a thread of its own, off the
// caller's path; its space comes back a moment after the write returns.
//
// Every error names the path it concerns.
#ifndef VEXIL_COMMON_FILES_H_
#define VEXIL_COMMON_FILES_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

namespace fs = std::filesystem;

// Whether a caller's path can name anything on disk. One holding NUL cannot: every
// system call would see only its part before the NUL, another file. Existence tests
// answer "nothing there" for such a path, and read_file refuses to open it.
bool can_name_a_file(std::string_view path);

// The whole file as bytes. Throws IoError, also (as for a missing file) when the path
// cannot name a file.
std::string read_file(const fs::path& path);

// A temporary file older than this belongs to no running write.
inline constexpr std::chrono::minutes kTempFileCleanupAge{10};

// A file held open from the moment it is made, so that its bytes as they were then stay
// readable after its name is given to another file (as write_file_atomic does): a
// failed sequence of writes can put the old bytes back without keeping them in memory.
// A held file that has been replaced meanwhile is let go as write_file_atomic lets go
// of the files it replaces.
class HeldFile {
 public:
  // Holds nothing when no file is at the path. Throws IoError when one cannot be opened.
  explicit HeldFile(const fs::path& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return fd_ >= 0; }
  // The whole file as it was. Throws IoError.
  std::string read() const;

 private:
  fs::path path_;
  int fd_ = -1;
};

// How far write_file_atomic goes before it returns. kSynced: the new content is on
// disk. kDeferred: the replacement is visible to readers at once (still never half a
// file to them) but reaches the disk only when sync_files is called for it; a crash
// before then may leave the old content, or an empty file, under the name. For
// batches that are made durable together before anything names them.
enum class Durability { kSynced, kDeferred };

// Replaces the file with data, atomically. Throws IoError.
void write_file_atomic(const fs::path& path, std::string_view data,
                       Durability durability = Durability::kSynced);
// The same for data given as pieces, written one after another: a large file made of
// kept parts needs no copy into one buffer.
void write_file_atomic(const fs::path& path, std::span<const std::string_view> pieces,
                       Durability durability = Durability::kSynced);

// Makes files written with Durability::kDeferred durable: each file, then each of
// their directories once. Throws IoError.
void sync_files(const std::vector<fs::path>& paths);

// Creates the file with data only when nothing exists under its name, and says
// whether it did: a file that another writer has just saved is never replaced. The
// data is written whole beside the target first, so no reader sees half of it.
// Throws IoError.
bool create_file_exclusive(const fs::path& path, std::string_view data);

// Creates the directory and its parents if missing (os.makedirs(exist_ok=True)). Throws
// IoError, also when the path exists as a file. Call it as common::create_directories:
// unqualified, argument lookup also finds std::filesystem's.
void create_directories(const fs::path& path);

// The names of the entries of a directory in the order the file system lists them
// (os.listdir), leaving out the temporary files of atomic writes. Throws IoError.
std::vector<std::string> list_directory(const fs::path& path);

// Whether a file name is one of write_file_atomic's temporary files, of either form.
bool is_temp_file_name(std::string_view name);

// ---- Path forms ----

// os.path.normpath: "." and empty segments dropped, ".." resolved lexically; "" -> ".".
std::string normpath(std::string_view path);
// os.path.abspath: joined to the working directory, then normpath.
std::string abspath(std::string_view path);
// pathlib.Path(path).absolute(): joined to the working directory, not normalised
// beyond pathlib's own form.
std::string path_absolute(std::string_view path);
// str(pathlib.PurePosixPath(path)): repeated "/" and "." segments dropped, ".." kept,
// a trailing "/" dropped; "" -> ".".
std::string pathlib_form(std::string_view path);
// os.path.basename: the part after the last "/".
std::string_view base_name(std::string_view path);
// os.path.splitext(path)[1]: from the last "." of the base name, "" when the name has
// no "." after its leading dots (".bashrc" has no extension).
std::string_view extension(std::string_view path);

// ---- Fault seam for tests ----

// While a WriteFault lives, write_file_atomic calls `fail` with the target path once
// the data is in the temporary file, before it is synced and renamed; when it returns
// true the write fails with IoError, the temporary file is removed and the target is
// left untouched. `fail` may be called from several threads at once.
class WriteFault {
 public:
  explicit WriteFault(std::function<bool(const fs::path&)> fail);
  ~WriteFault();
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;
};

}  // namespace common

#endif  // VEXIL_COMMON_FILES_H_
