// Store layout, configuration and the per-agent files.
#include "vexil_coding/tavrel.h"

#include <system_error>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/uuid.h"
#include "vexil_coding/tavrel_internal.h"

namespace vexil_coding {

namespace fs = std::filesystem;
using common::Json;
using namespace tavrel_internal;

namespace {

// The error_code overload does not throw, and any failure to check, such as a parent directory
// without search permission, reads as "not there".
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A data type names a file in the agent directory; anything but a plain stem could
// reach outside it.
void require_data_type(std::string_view data_type) {
  // Starting from the emptiness test makes "" fail although the loop never runs. "file_contexts"
  // passes, while "../x" fails on its first dot.
  bool plain = !data_type.empty();
  for (char c : data_type) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    plain = plain && allowed;
  }
  if (!plain) {
    throw common::ValueError("data_type must be a plain file stem, got '" + std::string(data_type) +
                             "'");
  }
}

// Never replaces a file another thread or process has just written.
void write_if_missing(const common::TempDirectory& temp, const fs::path& path,
                      std::string_view data) {
  // The existence test only spares the work when the file is already there. The exclusive create
  // settles a race, since another writer may make the file between the two calls.
  if (!path_exists(path)) common::create_file_exclusive(temp, path, data);
}

}  // namespace

std::string source_path_key(std::string_view path) { return common::normpath(path); }

namespace {

// Every file of a root holding NUL would land under the root its first part names.
std::string store_root(std::string_view root_path) {
  // This runs in the constructor's first member initialiser, so a bad root throws before any
  // directory or file is made.
  if (!common::can_name_a_file(root_path)) {
    throw common::ValueError("the store root must not hold a NUL character");
  }
  return common::path_absolute(root_path);
}

}  // namespace

StoreIdSources default_id_sources() {
  return StoreIdSources{[] { return common::uuid4(); }, random_flow_node_id};
}

CodingContextStore::CodingContextStore(std::string_view root_path, StoreIdSources ids,
                                       common::FileCache& cache)
    : root_path_(store_root(root_path)),
      agents_path_(root_path_ / "agents"),
      index_path_(root_path_ / "index"),
      chunks_path_(root_path_ / "chunks.json"),
      config_path_(root_path_ / "config.json"),
      temp_(root_path_,
            {"file_contexts.json", "coding_sessions.json", "settings.json", "chunks.json",
             "config.json", "global_index.json", "global_index.intent.json"}),
      global_index_path_(index_path_ / "global_index.json"),
      index_intent_path_(index_path_ / "global_index.intent.json"),
      ids_(std::move(ids)),
      cache_(cache) {
  // A caller may set only one of the two sources. Filling the gaps here means later code can call
  // either one without testing for an empty std::function.
  if (!ids_.record_id) ids_.record_id = default_id_sources().record_id;
  if (!ids_.flow_node_id) ids_.flow_node_id = random_flow_node_id;

  common::create_directories(root_path_);
  common::create_directories(agents_path_);
  common::create_directories(index_path_);
  write_if_missing(temp_, chunks_path_, "{}");

  Json defaults = Json::object();
  defaults["version"] = "1.0.0";
  defaults["created_at"] = common::now_iso();
  defaults["stale_days_threshold"] = STALE_DAYS_THRESHOLD;
  defaults["module"] = "vexil_coding";
  // Created exclusively: a store opened at the same moment by another process keeps
  // the configuration that one wrote, and both hold the same.
  if (!path_exists(config_path_) &&
      common::create_file_exclusive(temp_, config_path_, common::dumps_indented(defaults))) {
    config_ = std::move(defaults);
  } else {
    // Reached when the file was already there and also when the exclusive create lost a race. The
    // content on disk then wins over the defaults built above, and a damaged file makes the
    // constructor throw.
    config_ = read_json_file(config_path_);
  }

  // The symbol index is read when first used.
  if (path_exists(index_intent_path_)) {
    // Taking the root's lock repairs an update that a crash interrupted. A store that
    // cannot be written (read-only, or its lock cannot be made) is read as it is on
    // disk: the repair is left for the next writer.
    try {
      // The constructor of the lock does the repair, and the lock is released at the end of this
      // block. Only IoError is swallowed; other exceptions leave the store's constructor.
      WriteLock lock(*this, "", true);
    } catch (const common::IoError&) {
    }
  }
}

// The mutex is tied to the guard but not locked yet, because the file locks must come first. A
// thread that waited for a file lock while holding the mutex could deadlock with one that holds
// that lock and wants the mutex.
CodingContextStore::WriteLock::WriteLock(CodingContextStore& store, std::string_view agent_id,
                                         bool shared)
    : guard_(store.lock_, std::defer_lock) {
  if (!agent_id.empty()) {
    agent_.emplace(common::agent_lock_file(store.root_path_, agent_id),
                   std::vector<fs::path>{store._get_agent_path(agent_id)});
  }
  // A record left by a crash that names this agent can only be met here, with the
  // agent's lock held; its repair needs the root's.
  const bool first_root_lock = !common::holds_lock_for(store.index_path_);
  // Whether this thread already holds the root's lock had to be asked before this point, since
  // taking it here would change the answer.
  if (shared || path_exists(store.index_intent_path_)) {
    shared_.emplace(common::root_lock_file(store.root_path_),
                    std::vector<fs::path>{store.chunks_path_, store.index_path_});
  }
  guard_.lock();
  // A nested WriteLock must not repair: the intent record it would find may belong to the update
  // its own thread is still making. If the repair throws, the members already built are destroyed
  // and every lock taken here is released.
  if (shared_ && first_root_lock) store.repair_interrupted_index_update();
}

CodingContextStore::AgentLock::AgentLock(const CodingContextStore& store, std::string_view agent_id)
    : lock_(common::agent_lock_file(store.root_path_, agent_id),
            {store._get_agent_path(agent_id)}) {}

fs::path CodingContextStore::_get_agent_path(std::string_view agent_id) const {
  // The check comes before the path is built because a path joined with an empty name is the
  // "agents" directory itself, which delete_agent_data would then remove for every agent.
  require_agent_id(agent_id);
  return agents_path_ / safe_agent_id(agent_id);
}

void CodingContextStore::_ensure_agent(std::string_view agent_id) {
  const fs::path agent_path = _get_agent_path(agent_id);
  common::make_again_if_removed(agent_path, [&] {
    std::error_code error;
    // An existing directory is no error here, so repeated calls pass. The is_directory test after
    // it catches something else standing at the path.
    fs::create_directory(agent_path, error);
    if (error || !fs::is_directory(agent_path, error)) {
      throw common::IoError("cannot create the agent directory", agent_path);
    }
    write_if_missing(temp_, agent_path / "file_contexts.json", "[]");
    write_if_missing(temp_, agent_path / "coding_sessions.json", "[]");
    Json settings = Json::object();
    settings["created_at"] = common::now_iso();
    write_if_missing(temp_, agent_path / "settings.json", common::dumps_indented(settings));
  });
}

fs::path CodingContextStore::agent_file_path(std::string_view agent_id,
                                             std::string_view data_type) const {
  require_data_type(data_type);
  return _get_agent_path(agent_id) / (std::string(data_type) + ".json");
}

namespace {

common::StoredJson parse_list_file(const fs::path& path, std::string bytes) {
  common::StoredJson records = parse_stored_text(path, std::move(bytes));
  // Checking the shape while loading means that no list file of another kind enters the cache, so
  // users of the cached form can iterate it without testing again.
  if (!records.is_list()) {
    throw common::TypeError(path.string() + " must hold a JSON list, not " +
                            records.value().type_name());
  }
  return records;
}

}  // namespace

std::shared_ptr<const common::StoredJson> CodingContextStore::agent_records(
    std::string_view agent_id, std::string_view data_type) {
  static const auto kEmpty = std::make_shared<const common::StoredJson>(Json::array());
  // Built first so that a bad agent id or data type throws before _ensure_agent creates anything.
  const fs::path path = agent_file_path(agent_id, data_type);
  _ensure_agent(agent_id);
  std::lock_guard guard(lock_);
  auto records = cache_.load<common::StoredJson>(
      path, [&path](std::string&& bytes) { return parse_list_file(path, std::move(bytes)); },
      kCachedBytesPerFileByte);
  // The load gives null when there is no file, which can happen for a data type outside the
  // default files. All such callers share one constant empty list.
  return records ? records : kEmpty;
}

CodingContextStore::AgentFile CodingContextStore::read_agent_file(std::string_view agent_id,
                                                                  std::string_view data_type) {
  AgentFile file;
  file.path = agent_file_path(agent_id, data_type);
  // agent_records locks the same mutex again, which works because it is recursive. Holding it here
  // keeps the snapshot and the held file together against other threads of this store.
  std::lock_guard guard(lock_);
  file.snapshot = agent_records(agent_id, data_type);
  file.before = std::make_unique<common::HeldFile>(file.path);
  return file;
}

common::StoredJson& CodingContextStore::edit(AgentFile& file) {
  if (!file.edited) {
    // The cache and the snapshot both own the list. Dropping the cache's share and moving the
    // snapshot leaves one owner, so no copy is needed; a reader's view is a further owner and
    // forces a copy, leaving that view unchanged. Later calls return the same edited list.
    cache_.take<common::StoredJson>(file.path);  // so that, alone, it is changed in place
    file.edited = common::FileCache::exclusive(std::move(file.snapshot));
  }
  return *file.edited;
}

void CodingContextStore::save_records(const fs::path& path,
                                      std::shared_ptr<common::StoredJson> records) {
  // The pieces are views into the records' own text, so the records must stay alive and unchanged
  // until the write is done.
  const std::vector<std::string_view> text = records->pieces();
  // Writing comes before caching: a failed write throws here, and the cache never receives a form
  // that is not on disk.
  common::write_file_atomic(temp_, path, text);
  cache_.put<common::StoredJson>(path, std::move(records),
                                 common::StoredJson::size_of(text) * kCachedBytesPerFileByte);
}

Json CodingContextStore::_load_agent_data(std::string_view agent_id, std::string_view data_type) {
  return agent_records(agent_id, data_type)->value();
}

std::shared_ptr<const Json> CodingContextStore::_agent_data_view(std::string_view agent_id,
                                                                 std::string_view data_type) {
  auto records = agent_records(agent_id, data_type);
  const Json* list = &records->value();
  // The returned pointer addresses the inner list but shares ownership of the whole StoredJson, so
  // the list lives as long as the view. The address is taken beforehand because the move empties
  // `records`.
  return std::shared_ptr<const Json>(std::move(records), list);
}

std::shared_ptr<const common::StoredJson> CodingContextStore::_agent_records_view(
    std::string_view agent_id, std::string_view data_type) {
  return agent_records(agent_id, data_type);
}

void CodingContextStore::_save_agent_data(std::string_view agent_id, std::string_view data_type,
                                          const Json& data) {
  const fs::path path = agent_file_path(agent_id, data_type);
  // Both arguments are checked before the lock is taken and before the agent's directory is made.
  require_list(data, "data");
  WriteLock lock(*this, agent_id, false);
  _ensure_agent(agent_id);
  save_records(path, std::make_shared<common::StoredJson>(data));
}

std::vector<std::string> CodingContextStore::list_agents() const {
  std::vector<std::string> agents;
  if (!fs::is_directory(agents_path_)) return agents;
  for (const std::string& name : common::list_directory(agents_path_)) {
    std::error_code error;
    // With an error_code, an entry that vanishes after the listing is skipped instead of throwing.
    if (fs::is_directory(agents_path_ / name, error)) agents.push_back(name);
  }
  return agents;
}

std::unordered_set<std::string> CodingContextStore::paths_of_other_agents(
    std::string_view agent_id) {
  // The loop compares directory names, so the id must be converted too: agent "a.b" lives in "a_b"
  // and would otherwise count as another agent.
  const std::string own = safe_agent_id(agent_id);
  std::unordered_set<std::string> paths;
  std::lock_guard guard(lock_);
  for (const std::string& agent : list_agents()) {
    // The file is tested before the view is asked for, because loading a view calls _ensure_agent,
    // which would write default files into that directory.
    if (agent == own || !path_exists(agent_file_path(agent, kFileContexts))) continue;
    const std::shared_ptr<const Json> contexts = _agent_data_view(agent, kFileContexts);
    for (const Json& context : *contexts) {
      if (context.is_object() && get_or(context, "file_path", nullptr).is_string()) {
        paths.insert(record_path_key(context));
      }
    }
  }
  return paths;
}

bool CodingContextStore::delete_agent_data(std::string_view agent_id) {
  const fs::path agent_path = _get_agent_path(agent_id);
  // Even with `shared` false, a left intent record brings in the root's lock and the repair. That
  // must precede the removal, since the repair judges by the contexts file's identity whether the
  // interrupted save landed.
  WriteLock lock(*this, agent_id, false);
  return common::remove_directory_whole(temp_, agent_path);
}

}  // namespace vexil_coding
