// A cache of the parsed forms of store files, so that a store reads and parses a file
// only when it has changed on disk.
//
// Each value is kept for one path and one C++ type, keyed by the identity the file had
// when the value was made: device, inode, size, modification time and change time, in
// nanoseconds. Every lookup but find_derived compares that identity with the file on
// disk now, so a file replaced by anyone (another store object, another process, an
// atomic rename or an in-place rewrite) is read again; a caller that holds a
// cross-process lock on the file therefore always gets the file's current form, with
// nothing more to check.
// Time stamps have a granularity: a file rewritten in place at the same size within
// one tick keeps its identity. A value read from a file modified less than 100 ms
// before the read is therefore used once and read again at its next use. A value
// stored after the caller's own write (put) is trusted: the caller knows the bytes.
//
// Failures are never cached: a file that cannot be read or parsed fails again, in
// the caller's own way, on every call.
//
// The cache holds at most its byte budget of values, by the cost each is given, and
// evicts the least recently used beyond it; eviction only costs a re-read. One cache
// is shared by the whole process (process()), across stores, agents and roots; its
// budget is set with set_process_byte_budget. A store may be given a cache of its own.
//
// Values are immutable snapshots handed out as shared pointers; a reader keeps its
// snapshot while writers replace the cached one. Thread-safe.
//
// The stores keep a few in-memory caches of their own beside these (a symbol index, a
// search corpus, which vector files are known readable); each asks caching_enabled()
// first, so that CachesOff turns every cache of stored files in the process off.
#ifndef VEXIL_COMMON_FILE_CACHE_H_
#define VEXIL_COMMON_FILE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace common {

// What tells one state of a file from another.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed); nothing when no file is there.
// Throws IoError for any other failure.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

class FileCache {
 public:
  // The budget of the process-wide cache when none was set: 2 GiB of cost, room for
  // the parsed files of a coding store of about a thousand source files.
  static constexpr std::size_t kDefaultByteBudget = std::size_t{2} << 30;

  // A cache of `byte_budget` bytes of cost; nothing: the process-wide budget.
  // `wall_clock_ns` tells the time of a read, in nanoseconds since the epoch as file
  // time stamps count, to judge whether the file had settled; tests give their own so
  // that the judgement does not depend on the machine's speed.
  explicit FileCache(std::optional<std::size_t> byte_budget = std::nullopt,
                     std::function<std::int64_t()> wall_clock_ns = nullptr);
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The cache the stores share unless given their own.
  static FileCache& process();
  // Sets the budget of the process-wide cache (evicting what no longer fits) and the
  // default budget of caches made later.
  static void set_process_byte_budget(std::size_t byte_budget);
  static std::size_t process_byte_budget();

  // The value of type T for the file at `path`: the cached one while the file keeps
  // its identity, else parse(bytes of the file), cached at a cost of `cost_factor` ×
  // the file's size. Nothing (nullptr) when no file is at the path. Whatever reading
  // or parse throws goes to the caller and nothing is cached.
  template <typename T>
  std::shared_ptr<const T> load(const std::filesystem::path& path,
                                const std::function<T(std::string&&)>& parse,
                                std::size_t cost_factor = 4) {
    auto made = load_erased(
        path, typeid(T),
        [&parse](std::string&& bytes) -> std::shared_ptr<const void> {
          return std::make_shared<const T>(parse(std::move(bytes)));
        },
        cost_factor);
    return std::static_pointer_cast<const T>(made);
  }

  // The cached value of type T for the file, when the file still has the identity it
  // had when the value was made; nothing otherwise. Reads no file.
  template <typename T>
  std::shared_ptr<const T> find(const std::filesystem::path& path) {
    return std::static_pointer_cast<const T>(find_erased(path, typeid(T), /*take=*/false));
  }

  // The cached value of type T for the path, whatever became of the file since, with no
  // look at the disk: for a value derived from a parse of the file, which the caller
  // keeps and tells the value's source by.
  template <typename T>
  std::shared_ptr<const T> find_derived(const std::filesystem::path& path) {
    return std::static_pointer_cast<const T>(find_derived_erased(path, typeid(T)));
  }

  // The same as find, removed from the cache: the caller is about to change it and put it
  // back. Use exclusive() to get a form that may be changed.
  template <typename T>
  std::shared_ptr<const T> take(const std::filesystem::path& path) {
    return std::static_pointer_cast<const T>(find_erased(path, typeid(T), /*take=*/true));
  }

  // Caches `value` as the form of the file as it is on disk now, which the caller has
  // just written with these contents, at a cost of `cost` bytes. Forgets the path's
  // value of type T when the file is gone.
  template <typename T>
  void put(const std::filesystem::path& path, std::shared_ptr<const T> value, std::size_t cost) {
    put_erased(path, typeid(T), std::move(value), cost);
  }

  // Drops every value of the path.
  void forget(const std::filesystem::path& path);

  // A value the caller may change: the one given when nobody else holds it, else a copy.
  template <typename T>
  static std::shared_ptr<T> exclusive(std::shared_ptr<const T> value) {
    if (value.use_count() == 1) return std::const_pointer_cast<T>(std::move(value));
    return std::make_shared<T>(*value);
  }

  void set_byte_budget(std::size_t byte_budget);
  // The sum of the costs of the values held.
  std::size_t cost_held() const;

  // False while a CachesOff lives.
  static bool caching_enabled();

 private:
  struct Key {
    std::string path;
    std::type_index type;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::string>{}(key.path) ^ (key.type.hash_code() * 31);
    }
  };
  struct Entry {
    Key key;
    FileIdentity identity;
    std::shared_ptr<const void> value;
    std::size_t cost = 0;
    bool read_again = false;  // filled from a file too recently modified to trust
  };
  using Lru = std::list<Entry>;

  std::shared_ptr<const void> load_erased(
      const std::filesystem::path& path, std::type_index type,
      const std::function<std::shared_ptr<const void>(std::string&&)>& parse,
      std::size_t cost_factor);
  std::shared_ptr<const void> find_erased(const std::filesystem::path& path, std::type_index type,
                                          bool take);
  std::shared_ptr<const void> find_derived_erased(const std::filesystem::path& path,
                                                  std::type_index type);
  void put_erased(const std::filesystem::path& path, std::type_index type,
                  std::shared_ptr<const void> value, std::size_t cost);
  void insert_locked(Entry entry);
  void erase_locked(Lru::iterator entry);
  void evict_locked();

  mutable std::mutex mutex_;
  std::size_t byte_budget_;
  std::function<std::int64_t()> wall_clock_ns_;
  std::size_t cost_held_ = 0;
  Lru lru_;  // most recently used first
  std::unordered_map<Key, Lru::iterator, KeyHash> entries_;
};

// ---- Seam for tests ----

// While a CachesOff lives, no cache of stored files keeps anything, in any FileCache or
// store of the process: every read parses the file again, and find, find_derived and
// take find nothing. For tests that compare replies and stored bytes with the caches
// on against the same operations with them off.
class CachesOff {
 public:
  CachesOff();
  ~CachesOff();
  CachesOff(const CachesOff&) = delete;
  CachesOff& operator=(const CachesOff&) = delete;
};

}  // namespace common

#endif  // VEXIL_COMMON_FILE_CACHE_H_
