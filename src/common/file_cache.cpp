/*
 * Keeps parsed values in a recency list (lru_) with a hash index (entries_) from path and type to
 * list node, both guarded by mutex_. A load first tries a lookup, which compares the stored
 * identity with a fresh stat, and on a miss reads, parses and inserts. Methods ending in _locked
 * expect the caller to hold mutex_, and they keep the list, the index and cost_held_ in step. File
 * access and parsing happen outside the mutex, so a slow disk or parser does not block other users
 * of the cache.
 */
#include "common/file_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/errors.h"
#include "common/files.h"

namespace common {
namespace {

// How long after its last change a file's time stamps may still fail to tell a
// same-size rewrite from the state read.
constexpr std::int64_t kSettleNs = 100'000'000;

std::atomic<std::size_t> process_budget{FileCache::kDefaultByteBudget};
// A count, not a flag, so that overlapping objects work: caching resumes only when the last one
// ends.
std::atomic<int> caches_turned_off{0};  // live CachesOff objects

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t system_wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means a parent in the path is not a directory, so no file can be there either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw IoError(std::string("cannot stat the file (") + std::strerror(errno) + ")", path);
  }
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
}

// The process-wide default is read once, here; a later change to it does not reach a cache already
// built, except the one process() returns.
FileCache::FileCache(std::optional<std::size_t> byte_budget,
                     std::function<std::int64_t()> wall_clock_ns)
    : byte_budget_(byte_budget.value_or(process_budget.load())),
      wall_clock_ns_(wall_clock_ns ? std::move(wall_clock_ns) : system_wall_clock_ns) {}

FileCache& FileCache::process() {
  static FileCache* cache = new FileCache();  // never destroyed: stores may outlive main's locals
  return *cache;
}

void FileCache::set_process_byte_budget(std::size_t byte_budget) {
  // Stored first, so that a shared cache first built by the next line already starts with the new
  // budget.
  process_budget.store(byte_budget);
  process().set_byte_budget(byte_budget);
}

std::size_t FileCache::process_byte_budget() { return process_budget.load(); }

bool FileCache::caching_enabled() { return caches_turned_off.load() == 0; }

CachesOff::CachesOff() { caches_turned_off.fetch_add(1); }
CachesOff::~CachesOff() { caches_turned_off.fetch_sub(1); }

void FileCache::set_byte_budget(std::size_t byte_budget) {
  std::lock_guard<std::mutex> lock(mutex_);
  byte_budget_ = byte_budget;
  evict_locked();
}

std::size_t FileCache::cost_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cost_held_;
}

void FileCache::forget(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = lru_.begin(); it != lru_.end();) {
    // Taken before the erase, which invalidates the current iterator.
    auto next = std::next(it);
    if (it->key.path == path.native()) erase_locked(it);
    it = next;
  }
}

std::shared_ptr<const void> FileCache::find_erased(const std::filesystem::path& path,
                                                   std::type_index type, bool take) {
  const std::optional<FileIdentity> identity = file_identity(path);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(Key{path.native(), type});
  if (found == entries_.end()) return nullptr;
  Lru::iterator entry = found->second;
  if (!caching_enabled()) {
    erase_locked(entry);
    return nullptr;
  }
  if (!identity || entry->identity != *identity || entry->read_again) {
    erase_locked(entry);
    return nullptr;
  }
  // Copied out before any erase, since erase_locked destroys the entry. After a take the cache
  // holds no reference, which lets exclusive() avoid a copy when no reader has one.
  std::shared_ptr<const void> value = entry->value;
  if (take) {
    erase_locked(entry);
  } else {
    lru_.splice(lru_.begin(), lru_, entry);
  }
  return value;
}

std::shared_ptr<const void> FileCache::find_derived_erased(const std::filesystem::path& path,
                                                           std::type_index type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(Key{path.native(), type});
  if (found == entries_.end()) return nullptr;
  if (!caching_enabled()) {
    erase_locked(found->second);
    return nullptr;
  }
  lru_.splice(lru_.begin(), lru_, found->second);
  return found->second->value;
}

// The mutex is not held from lookup to insert, so two threads may both parse the same file; the
// later insert replaces the earlier, and each caller keeps a valid value.
std::shared_ptr<const void> FileCache::load_erased(
    const std::filesystem::path& path, std::type_index type,
    const std::function<std::shared_ptr<const void>(std::string&&)>& parse,
    std::size_t cost_factor) {
  if (auto cached = find_erased(path, type, /*take=*/false)) return cached;
  const std::optional<FileIdentity> before = file_identity(path);
  if (!before) return nullptr;
  const std::int64_t read_at = wall_clock_ns_();
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const IoError&) {
    if (!file_identity(path)) return nullptr;  // removed since: missing, as if never there
    throw;
  }
  const std::size_t size = bytes.size();
  std::shared_ptr<const void> value = parse(std::move(bytes));
  // A file that changed while it was read is served this once and not kept.
  const std::optional<FileIdentity> after = file_identity(path);
  if (after && *after == *before && size == before->size) {
    // With a factor of 4, a 1,000-byte file costs 4,000. If it changed 40 ms before the read,
    // read_again is true and the next find drops it; at 200 ms it is kept.
    Entry entry{Key{path.native(), type}, *before, value, size * cost_factor,
                read_at - std::max(before->mtime_ns, before->ctime_ns) < kSettleNs};
    std::lock_guard<std::mutex> lock(mutex_);
    insert_locked(std::move(entry));
  }
  return value;
}

void FileCache::put_erased(const std::filesystem::path& path, std::type_index type,
                           std::shared_ptr<const void> value, std::size_t cost) {
  const std::optional<FileIdentity> identity = file_identity(path);
  std::lock_guard<std::mutex> lock(mutex_);
  Key key{path.native(), type};
  // Erased before the identity check, so a vanished file leaves no stale value behind.
  if (auto found = entries_.find(key); found != entries_.end()) erase_locked(found->second);
  if (!identity) return;
  insert_locked(Entry{std::move(key), *identity, std::move(value), cost, false});
}

void FileCache::insert_locked(Entry entry) {
  // The old value goes even if the new one is then refused for its cost.
  if (auto found = entries_.find(entry.key); found != entries_.end()) erase_locked(found->second);
  if (entry.cost > byte_budget_ || !caching_enabled()) return;
  cost_held_ += entry.cost;
  lru_.push_front(std::move(entry));
  entries_.emplace(lru_.front().key, lru_.begin());
  // The new entry survives this: it sits at the front and fits the budget alone. With a budget of
  // 100 and 90 held, adding 30 evicts from the tail until at most 100 remain.
  evict_locked();
}

void FileCache::erase_locked(Lru::iterator entry) {
  cost_held_ -= entry->cost;
  // The key lives in the list node, so the index entry must go before the node does.
  entries_.erase(entry->key);
  lru_.erase(entry);
}

void FileCache::evict_locked() {
  while (cost_held_ > byte_budget_ && !lru_.empty()) erase_locked(std::prev(lru_.end()));
}

}  // namespace common
