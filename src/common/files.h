// File access for the stores. Every store write goes through write_file_atomic, so
// a reader never sees half a file and a failed write leaves the old file whole. The
// fault seam lets a test make writes fail and check that nothing was lost.
//
// Atomic write: the data goes to a temporary file, which is flushed, fsynced and
// renamed over the target; the target's directory is then fsynced. On any failure the
// temporary file is removed and IoError is thrown. A store's temporary files live in
// its root's TempDirectory ("<root>/.tmp/<pid>-<16 random hex digits>"): on the
// root's file system, so the rename stays atomic, and apart from every file and
// reference a user names, so no name a user chooses is ever taken for a temporary
// file, removed as a leftover or hidden from a listing. The random part keeps two
// processes, or a later process that gets the same pid, from ever picking one name. A
// file of no store (an export, a test's input) gets its temporary file beside it,
// "<name>.tmp.<pid>.<16 random hex digits>", and no clean-up.
//
// Leftovers: a crash between creating and renaming a temporary file leaves it behind.
// A writer makes its temporary file as "<name>.new", takes flock(LOCK_EX) on it, and
// only then gives it its name; it holds the flock until the file is renamed into
// place. So each successful write can tell a leftover from a live writer's file: it
// removes every file of the TempDirectory that nobody holds, except a "*.new" one
// younger than kTempFileCleanupAge (a writer may be between creating it and taking
// its flock). A live writer's file is therefore never removed, by any process.
// Temporary files that earlier versions made beside their targets,
// "<name>.tmp.<pid>.<16 hex digits>" and "<name>.tmp.<pid>.<thread>.<counter>", are
// removed only beside the store's own fixed file names (TempDirectory's fixed names,
// never a reference or another name a user chose): every one when the calling thread
// holds the file's FileLock (file_lock.h), else only those older than
// kTempFileCleanupAge. A "*.corrupt-*" file is never touched.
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
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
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

// An unheld "*.new" temporary file, or one of the older forms, older than this belongs
// to no running write.
inline constexpr std::chrono::minutes kTempFileCleanupAge{10};

// A store root's directory for the temporary files of its atomic writes, "<root>/.tmp",
// made by the first write that needs it. No operation lists or names anything in it
// but the writes, their clean-up and an agent's removal (remove_directory_whole).
class TempDirectory {
 public:
  // `fixed_names`: the store's own file names, which no user chooses ("memories.json",
  // "chunks.json", "HEAD", ...); beside those alone leftovers of the older forms are
  // removed.
  TempDirectory(const fs::path& root, std::initializer_list<std::string_view> fixed_names);

  const fs::path& path() const { return path_; }
  bool is_fixed_name(std::string_view name) const;

 private:
  fs::path path_;
  std::unordered_set<std::string> fixed_names_;
};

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

// Replaces a store's file with data, atomically, its temporary file made in `temp`.
// Throws IoError.
void write_file_atomic(const TempDirectory& temp, const fs::path& path, std::string_view data,
                       Durability durability = Durability::kSynced);
// The same for data given as pieces, written one after another: a large file made of
// kept parts needs no copy into one buffer.
void write_file_atomic(const TempDirectory& temp, const fs::path& path,
                       std::span<const std::string_view> pieces,
                       Durability durability = Durability::kSynced);
// The same for a file of no store, its temporary file made beside it.
void write_file_atomic(const fs::path& path, std::string_view data,
                       Durability durability = Durability::kSynced);

// Makes files written with Durability::kDeferred durable: each file, then each of
// their directories once. Throws IoError.
void sync_files(const std::vector<fs::path>& paths);

// Creates the file with data only when nothing exists under its name, and says
// whether it did: a file that another writer has just saved is never replaced. The
// data is written whole in `temp` first, so no reader sees half of it. Throws IoError.
bool create_file_exclusive(const TempDirectory& temp, const fs::path& path, std::string_view data);

// Creates the directory and its parents if missing (os.makedirs(exist_ok=True)). Throws
// IoError, also when the path exists as a file. Call it as common::create_directories:
// unqualified, argument lookup also finds std::filesystem's.
void create_directories(const fs::path& path);

// Removes a store's directory and everything in it, so that it is gone at once for
// everyone: it is first renamed into `temp` (atomic), then removed there. A process
// that writes into the directory's old path meanwhile makes it anew, as a first write
// would. Says whether it was there. Throws IoError; a removal cut short leaves the rest
// in `temp`, out of every listing.
bool remove_directory_whole(const TempDirectory& temp, const fs::path& path);

// Runs `make`, which makes `directory` and files in it, and runs it again when it fails,
// as it does when the directory is removed meanwhile (remove_directory_whole by another
// writer; it may be made anew by another reader before the failure is seen): a first
// read that races a removal makes the directory anew instead of failing. Rethrows a
// failure that persists, or when the directory's parent is gone.
void make_again_if_removed(const fs::path& directory, const std::function<void()>& make);

// The names of the entries of a directory in the order the file system lists them
// (os.listdir), every one. Throws IoError.
std::vector<std::string> list_directory(const fs::path& path);

// Whether a file name has the form of a temporary file made beside its target:
// "<name>.tmp.<pid>.<16 hex digits>" or "<name>.tmp.<pid>.<thread>.<counter>".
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
