// The chunk registry and the global symbol index.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/numbers.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_internal.h"

namespace vexil_coding {

namespace fs = std::filesystem;
using common::Json;
using namespace tavrel_internal;

// ---- GlobalSymbolIndex ----

// A copy starts without a checkpoint: the changes recorded point into the original.
GlobalSymbolIndex::GlobalSymbolIndex(const GlobalSymbolIndex& other) : entries_(other.entries_) {
  rebuild_lookup();
}

GlobalSymbolIndex& GlobalSymbolIndex::operator=(const GlobalSymbolIndex& other) {
  if (this != &other) {
    entries_ = other.entries_;
    rebuild_lookup();
    keep_changes();
  }
  return *this;
}

void GlobalSymbolIndex::rebuild_lookup() {
  by_symbol_.clear();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) by_symbol_[it->symbol] = it;
}

GlobalSymbolIndex GlobalSymbolIndex::from_json(const Json& index) {
  require_map(index, "the global symbol index");
  GlobalSymbolIndex result;
  for (const auto& [symbol, paths] : index.items()) {
    require_list(paths, "the paths of symbol '" + symbol + "'");
    Entry entry{symbol, {}};
    for (const Json& path : paths) {
      if (!path.is_string()) {
        throw common::TypeError("the paths of symbol '" + symbol + "' must be texts");
      }
      entry.paths.push_back(path.get<std::string>());
    }
    result.entries_.push_back(std::move(entry));
  }
  result.rebuild_lookup();
  return result;
}

Json GlobalSymbolIndex::to_json() const {
  // Symbols are unique, so members are appended directly: the map's own insert looks
  // for the key first, which makes a large index quadratic to convert.
  Json index = Json::object();
  auto& members = *index.get_ptr<Json::object_t*>();
  members.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    members.Json::object_t::Container::emplace_back(entry.symbol, entry.paths);
  }
  return index;
}

void GlobalSymbolIndex::record(Change change) {
  if (recording_) changes_.push_back(std::move(change));
}

void GlobalSymbolIndex::remove_path(const std::string& path_key) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto found = std::find(it->paths.begin(), it->paths.end(), path_key);
    if (found == it->paths.end()) {
      ++it;
      continue;
    }
    record({Change::kPathRemoved,
            it,
            {},
            static_cast<std::size_t>(found - it->paths.begin()),
            path_key});
    it->paths.erase(found);
    it->printed.clear();
    if (!it->paths.empty()) {
      ++it;
      continue;
    }
    by_symbol_.erase(it->symbol);
    const auto next = std::next(it);
    if (recording_) {
      record({Change::kEntryRemoved, it, next});
      removed_.splice(removed_.end(), entries_, it);  // kept for roll_back
    } else {
      entries_.erase(it);
    }
    it = next;
  }
}

void GlobalSymbolIndex::add_path(const std::string& path_key,
                                 const std::vector<std::string>& symbols) {
  for (const std::string& symbol : symbols) {
    auto found = by_symbol_.find(symbol);
    if (found == by_symbol_.end()) {
      entries_.push_back(Entry{symbol, {path_key}, {}});
      by_symbol_.emplace(symbol, std::prev(entries_.end()));
      record({Change::kEntryAdded, std::prev(entries_.end())});
      continue;
    }
    Entry& entry = *found->second;
    if (std::find(entry.paths.begin(), entry.paths.end(), path_key) != entry.paths.end()) continue;
    entry.paths.push_back(path_key);
    entry.printed.clear();
    record({Change::kPathAdded, found->second});
  }
}

void GlobalSymbolIndex::for_each(
    const std::function<void(const std::string&, const std::vector<std::string>&)>& visit) const {
  for (const Entry& entry : entries_) visit(entry.symbol, entry.paths);
}

std::vector<std::string_view> GlobalSymbolIndex::pieces() {
  if (entries_.empty()) return {"{}"};
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * entries_.size() + 1);
  pieces.push_back("{\n  ");
  for (Entry& entry : entries_) {
    if (entry.printed.empty()) {
      entry.printed = common::dumps_indented_member(entry.symbol, entry.paths);
      entry.printed.shrink_to_fit();  // kept until the entry changes
    }
    if (pieces.size() > 1) pieces.push_back(",\n  ");
    pieces.push_back(entry.printed);
  }
  pieces.push_back("\n}");
  return pieces;
}

void GlobalSymbolIndex::checkpoint() {
  keep_changes();
  recording_ = true;
}

void GlobalSymbolIndex::keep_changes() {
  recording_ = false;
  changes_.clear();
  removed_.clear();
}

void GlobalSymbolIndex::roll_back() {
  // Newest first: each change is taken back on the index as it stood right after it.
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    const EntryList::iterator entry = change->entry;
    switch (change->kind) {
      case Change::kPathRemoved:
        entry->paths.insert(entry->paths.begin() + static_cast<std::ptrdiff_t>(change->position),
                            std::move(change->path));
        break;
      case Change::kEntryRemoved:
        entries_.splice(change->next, removed_, entry);
        by_symbol_.emplace(entry->symbol, entry);
        break;
      case Change::kPathAdded:
        entry->paths.pop_back();
        break;
      case Change::kEntryAdded:
        by_symbol_.erase(entry->symbol);
        entries_.erase(entry);
        continue;
    }
    entry->printed.clear();
  }
  keep_changes();
}

// ---- Shared files ----

namespace {

// The registry keeps the text it read, and the members' keys.
constexpr std::size_t kRegistryBytesPerFileByte = 2;

// A registry or index that is not JSON reads as empty. Under the root's lock, which every
// writer of the file holds from its read to its save, it is kept aside first: the save
// would otherwise destroy whatever it still holds. A reader without the lock leaves it
// in place, so two readers never race to move it, nor does one move a file that a
// writer has just put there.
void keep_damaged_file_aside(const fs::path& path) {
  if (!common::holds_lock_for(path)) return;
  const std::string stamp = common::now().strftime("%Y%m%d_%H%M%S");
  fs::path aside = path;
  aside += ".corrupt-" + stamp;
  std::error_code error;
  for (int n = 2; fs::exists(aside, error); ++n) {
    aside = path;
    aside += ".corrupt-" + stamp + "-" + std::to_string(n);
  }
  fs::rename(path, aside, error);
  if (error) throw common::IoError("cannot keep the damaged file aside: " + error.message(), path);
  common::Logger::get("corvane_mcp.vexil_coding.tavrel")
      .warning(path.string() + " is not valid JSON; kept as " + aside.string() +
               " and read as empty");
}

// The JSON map in a shared file: {} when the file is missing or damaged (`damaged`).
Json load_shared_map(const fs::path& path, std::string_view what, bool& damaged) {
  std::error_code error;
  if (!fs::exists(path, error)) return Json::object();
  try {
    Json value = parse_json_text(path, common::read_file(path));
    require_map(value, what);
    return value;
  } catch (const common::JsonError&) {
    damaged = true;
    keep_damaged_file_aside(path);
    return Json::object();
  }
}

}  // namespace

Json CodingContextStore::load_index_file(bool& damaged) {
  std::lock_guard guard(lock_);
  return load_shared_map(global_index_path_, "the global symbol index", damaged);
}

std::shared_ptr<const common::StoredMap> CodingContextStore::registry() {
  static const auto kEmpty = std::make_shared<const common::StoredMap>();
  std::lock_guard guard(lock_);
  std::shared_ptr<const common::StoredMap> registry;
  try {
    registry = cache_.load<common::StoredMap>(
        chunks_path_,
        [this](std::string&& bytes) {
          return parse_stored_map(chunks_path_, std::move(bytes), "the chunk registry");
        },
        kRegistryBytesPerFileByte);
  } catch (const common::JsonError&) {
    keep_damaged_file_aside(chunks_path_);
  }
  return registry ? registry : kEmpty;
}

void CodingContextStore::save_index_locked() {
  try {
    common::write_file_atomic(temp_, global_index_path_, global_index_.pieces());
  } catch (...) {
    // The index in memory no longer matches the file: the next use reads the file again.
    index_stamp_.reset();
    throw;
  }
  // Under the root's lock no other writer can replace the file before this stamp.
  index_stamp_ = common::file_identity(global_index_path_);
}

void CodingContextStore::refresh_index_locked() {
  const std::optional<common::FileIdentity> stamp = common::file_identity(global_index_path_);
  if (stamp && stamp == index_stamp_ && common::FileCache::caching_enabled()) return;
  // A damaged file left in place is read again, so that the next writer keeps it aside.
  bool damaged = false;
  global_index_ = GlobalSymbolIndex::from_json(load_index_file(damaged));
  // A file replaced within the clock's granularity may be replaced again with the same
  // stamp; such a read is not trusted at the next use.
  constexpr std::int64_t kSettledNs = 100'000'000;
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  index_stamp_ = stamp && !damaged && now_ns - stamp->mtime_ns >= kSettledNs ? stamp : std::nullopt;
}

// ---- Registry operations ----

namespace {

// What filing `chunk_data` adds to the registry: its truthy "hash_id" with a copy of the
// map without "vector"; nothing when it has no such id.
std::optional<std::pair<std::string, Json>> registry_entry(const Json& chunk_data,
                                                           std::string_view what) {
  require_map(chunk_data, what);
  const Json hash_id = get_or(chunk_data, "hash_id", nullptr);
  if (!common::truthy(hash_id)) return std::nullopt;
  if (!hash_id.is_string()) {
    throw common::TypeError(std::string("\"hash_id\" must be a text, not ") + hash_id.type_name());
  }
  Json clean = Json::object();
  for (const auto& [key, value] : chunk_data.items()) {
    if (key != "vector") clean[key] = value;
  }
  return std::pair(hash_id.get<std::string>(), std::move(clean));
}

}  // namespace

std::optional<Json> CodingContextStore::get_cached_chunk(std::string_view hash_id) {
  const auto filed = registry();
  const auto position = filed->position(hash_id);
  if (!position) return std::nullopt;
  return filed->value(*position);
}

std::vector<std::optional<Json>> CodingContextStore::get_cached_chunks(
    const std::vector<std::string>& hash_ids) {
  std::vector<std::optional<Json>> found(hash_ids.size());
  if (hash_ids.empty()) return found;
  const auto filed = registry();
  for (std::size_t i = 0; i < hash_ids.size(); ++i) {
    if (const auto position = filed->position(hash_ids[i])) found[i] = filed->value(*position);
  }
  return found;
}

void CodingContextStore::cache_chunk(const Json& chunk_data) {
  std::vector<std::pair<std::string, Json>> entries;
  if (auto entry = registry_entry(chunk_data, "chunk_data")) entries.push_back(std::move(*entry));
  file_registry_entries(std::move(entries));
}

void CodingContextStore::cache_chunks(const Json& chunks) {
  require_list(chunks, "chunks");
  std::vector<std::pair<std::string, Json>> entries;
  for (const Json& chunk_data : chunks) {
    if (auto entry = registry_entry(chunk_data, "every item of chunks")) {
      entries.push_back(std::move(*entry));
    }
  }
  file_registry_entries(std::move(entries));
}

void CodingContextStore::file_registry_entries(std::vector<std::pair<std::string, Json>> entries) {
  if (entries.empty()) return;
  WriteLock lock(*this, "", true);
  std::shared_ptr<const common::StoredMap> filed = registry();
  // The first map filed under an id wins, over the registry and within the batch.
  std::unordered_set<std::string_view> seen;
  std::vector<std::pair<std::string, Json>*> fresh;
  for (auto& entry : entries) {
    if (!filed->position(entry.first) && seen.insert(entry.first).second) fresh.push_back(&entry);
  }
  if (fresh.empty()) return;
  cache_.take<common::StoredMap>(chunks_path_);  // so that, alone, it is changed in place
  std::shared_ptr<common::StoredMap> registry = common::FileCache::exclusive(std::move(filed));
  for (auto* entry : fresh) registry->push_back(std::move(entry->first), std::move(entry->second));
  const std::vector<std::string_view> text = registry->pieces();
  common::write_file_atomic(temp_, chunks_path_, text);
  cache_.put<common::StoredMap>(chunks_path_, std::move(registry),
                                common::StoredJson::size_of(text) * kRegistryBytesPerFileByte);
}

// ---- Symbol index operations ----

Json CodingContextStore::_global_index() {
  std::lock_guard guard(lock_);
  refresh_index_locked();
  return global_index_.to_json();
}

void CodingContextStore::_set_global_index(const Json& index) {
  GlobalSymbolIndex replacement = GlobalSymbolIndex::from_json(index);
  std::lock_guard guard(lock_);
  refresh_index_locked();  // so that the file as it is now counts as read
  global_index_ = std::move(replacement);
}

void CodingContextStore::_save_global_index() {
  WriteLock lock(*this, "", true);
  bool damaged = false;
  load_index_file(damaged);  // keeps a damaged file aside before it is replaced
  save_index_locked();
}

}  // namespace vexil_coding

// ---- Repair of an interrupted index update ----

namespace vexil_coding {

namespace {

// What the intent record keeps of a contexts file: its device and inode, which a
// rename over it changes; null when no file is there.
Json identity_record(const fs::path& file) {
  const std::optional<common::FileIdentity> identity = common::file_identity(file);
  if (!identity) return nullptr;
  Json record = Json::object();
  record["device"] = identity->device;
  record["inode"] = identity->inode;
  return record;
}

std::vector<std::string> texts_of(const Json& list, std::string_view what) {
  require_list(list, what);
  std::vector<std::string> texts;
  for (const Json& text : list) {
    if (!text.is_string()) throw common::TypeError(std::string(what) + " must be texts");
    texts.push_back(text.get<std::string>());
  }
  return texts;
}

}  // namespace

void CodingContextStore::write_index_intent(std::string_view agent_id,
                                            const fs::path& contexts_file,
                                            const std::vector<PathEntries>& changes) {
  Json record = Json::object();
  record["agent_id"] = agent_id;
  record["contexts_file"] = identity_record(contexts_file);
  Json listed = Json::array();
  for (const PathEntries& change : changes) {
    Json entry = Json::object();
    entry["path"] = change.path;
    entry["symbols"] = change.symbols;
    listed.push_back(std::move(entry));
  }
  record["changes"] = std::move(listed);
  common::write_file_atomic(temp_, index_intent_path_, common::dumps_indented(record));
}

void CodingContextStore::apply_index_changes(const std::vector<PathEntries>& changes) {
  for (const PathEntries& change : changes) {
    global_index_.remove_path(change.path);
    global_index_.add_path(change.path, change.symbols);
  }
}

void CodingContextStore::drop_index_intent() {
  std::error_code error;
  fs::remove(index_intent_path_, error);
  if (error) {
    common::Logger::get("corvane_mcp.vexil_coding.tavrel")
        .error(index_intent_path_.string() + " could not be removed: " + error.message());
  }
}

void CodingContextStore::repair_interrupted_index_update() {
  std::lock_guard guard(lock_);
  // Another store over the root may have repaired it while this one waited for the lock.
  std::error_code error;
  if (!fs::exists(index_intent_path_, error)) return;
  refresh_index_locked();

  std::string agent_id;
  Json recorded_identity;
  std::vector<PathEntries> changes;
  try {
    const Json intent = read_json_file(index_intent_path_);
    require_map(intent, "the index intent record");
    const Json agent = get_or(intent, "agent_id", nullptr);
    if (!agent.is_string() || agent.get_ref<const std::string&>().empty()) {
      throw common::TypeError("the index intent record must name its agent");
    }
    agent_id = agent.get<std::string>();
    if (!intent.contains("contexts_file") || !intent.contains("changes")) {
      throw common::TypeError("the index intent record must name the contexts file and changes");
    }
    recorded_identity = intent["contexts_file"];
    for (const Json& change : list_or_empty(intent, "changes")) {
      require_map(change, "a change of the index intent record");
      const Json path = get_or(change, "path", nullptr);
      if (!path.is_string()) throw common::TypeError("a change must name its path");
      changes.push_back({path.get<std::string>(),
                         texts_of(list_or_empty(change, "symbols"), "a change's symbols")});
    }
  } catch (const common::IoError&) {
    throw;
  } catch (const common::Error&) {
    keep_damaged_file_aside(index_intent_path_);
    return;
  }

  // Another contexts file than the recorded one: the save landed. Else the operation
  // got no further, and the index, saved only after it, is as it was.
  if (identity_record(agent_file_path(agent_id, kFileContexts)) != recorded_identity) {
    const Json before = global_index_.to_json();
    global_index_.checkpoint();
    apply_index_changes(changes);
    try {
      if (global_index_.to_json() != before) save_index_locked();
    } catch (...) {
      global_index_.roll_back();
      throw;
    }
    global_index_.keep_changes();
  }
  drop_index_intent();
}

}  // namespace vexil_coding
