// The store's layout, configuration, agent files and activity log.
#include "vexil/kessim.h"

#include <system_error>
#include <utility>

#include "common/agent_id.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/file_cache.h"
#include "common/files.h"
#include "common/text.h"
#include "common/uuid.h"
#include "vexil/kessim_internal.h"

namespace vexil {

namespace fs = std::filesystem;
using common::Json;

namespace kessim_internal {

// Null stands for an absent argument and passes, as does an empty list.
void check_optional_list(const Json& value, std::string_view what) {
  if (!value.is_null() && !value.is_array()) {
    throw common::TypeError(std::string(what) + " must be a list or absent");
  }
}

void check_optional_text_list(const Json& value, std::string_view what) {
  check_optional_list(value, what);
  // An absent list has no items to check.
  if (value.is_null()) return;
  for (const Json& item : value) {
    if (!item.is_string()) throw common::TypeError(std::string(what) + " must be a list of texts");
  }
}

void check_optional_map(const Json& value, std::string_view what) {
  if (!value.is_null() && !value.is_object()) {
    throw common::TypeError(std::string(what) + " must be a map or absent");
  }
  // The map will sit one level down inside a record, hence level 1: it may nest kMaxRecordDepth -
  // 1 levels, which leaves room for the record around it.
  check_record_depth(value, what, 1);
}

// `level` is how many levels of the record lie above `value`; they are taken off the limit before
// the value is measured.
void check_record_depth(const Json& value, std::string_view what, int level) {
  const int deepest = kMaxRecordDepth - level;
  if (common::nests_deeper_than(value, deepest)) {
    throw common::ValueError(std::string(what) + " nests deeper than " + std::to_string(deepest) +
                             " levels");
  }
}

// Null, or a value of another kind, becomes [], so a record built from the result never holds null
// in a list field.
Json list_or_empty(const Json& value) {
  return value.is_array() && !value.empty() ? value : Json::array();
}

Json map_or_empty(const Json& value) {
  return value.is_object() && !value.empty() ? value : Json::object();
}

// A missing key, another kind and an empty text all give the same empty view. The view points into
// `record` and is valid only while that text stays unchanged.
std::string_view text_or_empty(const Json& record, std::string_view key) {
  if (!record.is_object()) return {};
  auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

}  // namespace kessim_internal

namespace {

// The files _ensure_agent() creates, each starting as an empty list. agent_file() accepts other
// types too, but no file is made for them in advance.
constexpr std::string_view kListDataTypes[] = {"memories", "documents", "checkpoints", "logs"};

// Creates one directory whose parent must exist.
void create_agent_directory(const fs::path& path) {
  std::error_code error;
  fs::create_directory(path, error);
  // An existing directory is no error. The second test covers a path that is no directory although
  // no error was reported.
  if (error || !fs::is_directory(path)) {
    throw common::IoError(
        "cannot create directory (" + (error ? error.message() : "not a directory") + ")", path);
  }
}

// Parsed forms and printed texts take about this many bytes per byte of the file.
constexpr std::size_t kCachedBytesPerFileByte = 4;

kessim_internal::AgentRecords parse_list_file(const fs::path& path, std::string bytes) {
  // The bytes move into a shared string before parsing, so the parser and the StoredJson work on
  // the same text.
  const auto text = std::make_shared<const std::string>(std::move(bytes));
  std::vector<std::string_view> printed;
  Json data = common::load_file_text(path, *text, printed);
  // Callers treat the data as a list, so a map or a single value at the top stops here.
  if (!data.is_array()) {
    throw common::TypeError("expected a list at the top of " + path.string());
  }
  return kessim_internal::AgentRecords(common::StoredJson(std::move(data), text, printed));
}

void save_records(const common::TempDirectory& temp, const fs::path& path,
                  std::shared_ptr<kessim_internal::AgentRecords> records) {
  // The pieces are views, so the records must stay alive until the write is done.
  const std::vector<std::string_view> text = records->list.pieces();
  common::write_file_atomic(temp, path, text);
  // The cache is filled only after the write has succeeded, so a failed write cannot leave records
  // there that the disk lacks. The size is an estimate: 1000 bytes of text count as 4000.
  common::FileCache::process().put<kessim_internal::AgentRecords>(
      path, std::move(records), common::StoredJson::size_of(text) * kCachedBytesPerFileByte);
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list. The
// paths and temp_ must be declared before config_, since open_root() uses them, and config_ before
// dag_.
LocalKessim::LocalKessim(std::string_view root_path, bool enable_vectors)
    : root_path_(common::path_absolute(root_path)),
      agents_path_(root_path_ / "agents"),
      index_path_(root_path_ / "index"),
      config_path_(root_path_ / "config.json"),
      temp_(root_path_, {"memories.json", "documents.json", "checkpoints.json", "logs.json",
                         "settings.json", "config.json"}),
      enable_vectors_(enable_vectors),
      config_(open_root()),
      dag_((root_path_ / ".vexil").string()) {}

// Creates the root's directories and reads, or first writes, "config.json". Runs
// before the DAG is built, so a damaged configuration stops construction early.
Json LocalKessim::open_root() {
  common::create_directories(root_path_);
  common::create_directories(agents_path_);
  common::create_directories(index_path_);
  Json defaults = {
      {"version", "1.0.0"}, {"created_at", common::now_iso()}, {"default_agent", "default"}};
  // Another process may create the file between the two tests. The exclusive creation then yields
  // false, and the winner's file is read below instead of being overwritten.
  if (!fs::exists(config_path_) &&
      common::create_file_exclusive(temp_, config_path_, common::dumps_indented(defaults))) {
    return defaults;
  }
  return common::load_file(config_path_);
}

// The emptiness check comes first, so an empty identifier never reaches the name conversion.
fs::path LocalKessim::_get_agent_path(std::string_view agent_id) const {
  if (agent_id.empty()) throw common::ValueError("agent_id must not be empty");
  return agents_path_ / common::safe_agent_id(agent_id);
}

fs::path LocalKessim::agent_file(std::string_view agent_id, std::string_view data_type) const {
  // A slash would place the file in another directory, and a NUL would cut the path short in
  // system calls. For example, "logs" gives logs.json, while "a/b" throws.
  if (data_type.empty() || data_type.find('/') != std::string_view::npos ||
      data_type.find('\0') != std::string_view::npos) {
    throw common::ValueError("invalid data type: '" + std::string(data_type) + "'");
  }
  return _get_agent_path(agent_id) / (std::string(data_type) + ".json");
}

// Writers hold this from reading a list to saving it, so that two appends cannot both start from
// the same list and lose a record. The caller must keep the returned object in a variable, as the
// lock ends with it.
common::StoreWriteLock<std::recursive_mutex> LocalKessim::lock_agent_files(
    std::string_view agent_id) {
  return {common::agent_lock_file(root_path_, agent_id), {_get_agent_path(agent_id)}, lock_};
}

void LocalKessim::_ensure_agent(std::string_view agent_id) {
  const fs::path agent_path = _get_agent_path(agent_id);
  // records() already holds lock_ when it calls this method, so the mutex has to be recursive.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Each step leaves existing files alone, so the body can run again without resetting an agent's
  // data.
  common::make_again_if_removed(agent_path, [&] {
    create_agent_directory(agent_path);
    const std::string created_at = common::now_iso();
    for (std::string_view data_type : kListDataTypes) {
      const fs::path path = agent_path / (std::string(data_type) + ".json");
      if (!fs::exists(path)) common::create_file_exclusive(temp_, path, "[]");
    }
    const fs::path settings = agent_path / "settings.json";
    // An existing settings file is not rewritten, so its "created_at" stays the time of the first
    // creation.
    if (!fs::exists(settings)) {
      common::create_file_exclusive(temp_, settings,
                                    common::dumps_indented(Json{{"created_at", created_at}}));
    }
  });
}

// Gives the shared records rather than a copy, so they are const. The path is built first, so an
// invalid identifier or data type throws before anything is created.
std::shared_ptr<const kessim_internal::AgentRecords> LocalKessim::records(
    std::string_view agent_id, std::string_view data_type) {
  static const auto kEmpty =
      std::make_shared<const kessim_internal::AgentRecords>(common::StoredJson(Json::array()));
  const fs::path path = agent_file(agent_id, data_type);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  _ensure_agent(agent_id);
  auto cached = common::FileCache::process().load<kessim_internal::AgentRecords>(
      path, [&path](std::string&& bytes) { return parse_list_file(path, std::move(bytes)); },
      kCachedBytesPerFileByte);
  // A null result from the cache becomes one empty list shared by all callers, so no caller has to
  // test for null.
  return cached ? cached : kEmpty;
}

// Returns a copy of the list; edits to it reach the file only through _save_agent_data().
Json LocalKessim::_load_agent_data(std::string_view agent_id, std::string_view data_type) {
  return records(agent_id, data_type)->list.value();
}

void LocalKessim::_save_agent_data(std::string_view agent_id, std::string_view data_type,
                                   const Json& data) {
  const fs::path path = agent_file(agent_id, data_type);
  // Checked before locking and before the agent's directory is made, so refused data writes
  // nothing. The list replaces the whole file; nothing is merged.
  if (!data.is_array()) throw common::TypeError("agent data must be a list");
  auto guard = lock_agent_files(agent_id);
  _ensure_agent(agent_id);
  save_records(temp_, path,
               std::make_shared<kessim_internal::AgentRecords>(common::StoredJson(data)));
}

void LocalKessim::append_record(std::string_view agent_id, std::string_view data_type, Json record,
                                std::size_t keep) {
  const fs::path path = agent_file(agent_id, data_type);
  auto guard = lock_agent_files(agent_id);
  std::shared_ptr<const kessim_internal::AgentRecords> current = records(agent_id, data_type);
  // The cache entry is removed before the list changes. If the save then throws, no changed list
  // is left in the cache and the next read starts from the file.
  common::FileCache::process().take<kessim_internal::AgentRecords>(path);
  // Other holders of the list, such as a reader or the shared empty list, must not see it change,
  // so the edit needs a list of its own.
  std::shared_ptr<kessim_internal::AgentRecords> changed =
      common::FileCache::exclusive(std::move(current));
  // The new record goes in first, then the oldest are dropped from the front. With keep = 3, [a,
  // b, c] plus d becomes [b, c, d]; keep = 0 would leave nothing, not even the new record.
  changed->push_back(std::move(record));
  while (changed->list.size() > keep) changed->erase(0);
  save_records(temp_, path, std::move(changed));
}

void LocalKessim::_log_activity(std::string_view agent_id, std::string_view log_type,
                                std::string_view action, std::string_view resource_type,
                                std::string_view resource_id, std::string_view actor_type,
                                std::string_view actor_id, const Json& details) {
  // Runs before the record is built, so refused details leave the log untouched.
  kessim_internal::check_optional_map(details, "details");
  Json record = {{"id", common::uuid4()},
                 {"agent_id", agent_id},
                 {"log_type", log_type},
                 {"action", action},
                 {"resource_type", resource_type},
                 {"resource_id", resource_id},
                 {"actor_type", actor_type},
                 {"actor_id", actor_id},
                 {"details", kessim_internal::map_or_empty(details)},
                 {"created_at", common::now_iso()}};
  // Once kMaxLogEntries is reached, each new entry pushes out the oldest one.
  append_record(agent_id, "logs", std::move(record), kMaxLogEntries);
}

}  // namespace vexil
