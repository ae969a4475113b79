// File contexts: storing, lookup, listing, deletion, invalidation and stale cleanup.
#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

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

namespace {

// The position of the first record stored under `path_key`, or nothing.
std::optional<std::size_t> find_record(const Json& records, const std::string& path_key) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A linear scan where the lowest position wins, so a lookup or store acts on the first record
    // if two share a key.
    if (record_path_key(records[i]) == path_key) return i;
  }
  return std::nullopt;
}

// The non-empty chunk hash ids of a record, in chunk order, repeats kept.
Json record_hash_ids(const Json& record) {
  Json hash_ids = Json::array();
  for (const Json& chunk : list_or_empty(record, "chunks")) {
    // A chunk without "hash_id" reads as null here and is dropped by the test below, as an empty
    // id is.
    const Json hash_id = get_or(chunk, "hash_id", nullptr);
    if (common::truthy(hash_id)) hash_ids.push_back(hash_id);
  }
  return hash_ids;
}

// The symbols of a built skeleton, or nothing when it has no "index" at all.
std::optional<std::vector<std::string>> skeleton_symbols(const Json& skeleton,
                                                         std::string_view file_path) {
  // Three outcomes: no "index" gives nothing, so the caller leaves the symbol index alone; a null
  // "index" means the build failed and throws with the skeleton's own "error" text; a map gives
  // its keys. An empty map still gives an empty list, which counts as a change for the path.
  const auto index = skeleton.find("index");
  if (index == skeleton.end()) return std::nullopt;
  if (index->is_null()) {
    const auto error = skeleton.find("error");
    const std::string reason =
        error != skeleton.end() && error->is_string() ? error->get<std::string>() : "unknown";
    throw common::ValueError("cannot build the code skeleton of '" + std::string(file_path) +
                             "': " + reason);
  }
  require_map(*index, "the skeleton's index");
  std::vector<std::string> symbols;
  for (const auto& [symbol, ids] : index->items()) symbols.push_back(symbol);
  return symbols;
}

// Python's slice bounds for records[offset:offset + limit].
std::pair<std::size_t, std::size_t> slice_bounds(std::int64_t offset, std::int64_t limit,
                                                 std::size_t size) {
  // Positions are 128-bit because offset + limit can overflow 64 bits. A negative position counts
  // from the end, then is clamped to 0..size. With 10 records, offset -3 and limit 2, start is 7
  // and stop is -1, which becomes 9, so records 7 and 8 are chosen.
  const auto clamp = [size](__int128 position) {
    if (position < 0) position += static_cast<__int128>(size);
    return static_cast<std::size_t>(std::clamp<__int128>(position, 0, static_cast<__int128>(size)));
  };
  const std::size_t start = clamp(offset);
  const std::size_t stop = clamp(static_cast<__int128>(offset) + limit);
  // The stop can land before the start: offset -3 with limit 3 gives stop 0 against start 7 of 10.
  // Raising it to the start makes the slice empty, as in Python, and keeps callers' loops in
  // bounds.
  return {start, std::max(start, stop)};
}

// Picks the threshold in order: a non-zero argument, then the config value, then the built-in
// default. An argument of 0 counts as not given, so a zero threshold can only come from the
// config. The range is checked by the caller.
Json number_of_days(const Json& config, std::optional<std::int64_t> days_threshold) {
  if (days_threshold && *days_threshold != 0) return *days_threshold;
  if (config.is_object() && config.contains("stale_days_threshold")) {
    const Json& configured = config["stale_days_threshold"];
    if (!configured.is_number() || configured.is_boolean()) {
      throw common::TypeError("\"stale_days_threshold\" in config.json must be a number");
    }
    return configured;
  }
  return STALE_DAYS_THRESHOLD;
}

}  // namespace

void CodingContextStore::commit_agent_file(AgentFile& file, std::string_view agent_id,
                                           const std::vector<PathEntries>& index_changes) {
  // retrieve_file_context already holds lock_ when it commits, so this mutex has to allow
  // relocking by the same thread.
  std::lock_guard guard(lock_);
  const bool update = !index_changes.empty();
  if (update) {
    refresh_index_locked();
    // The intent goes to disk before either file changes, so an interruption between the two saves
    // leaves a trace of what was under way.
    write_index_intent(agent_id, file.path, index_changes);
    // The checkpoint must come before the changes are applied, as it is what roll_back() in the
    // handler returns to.
    global_index_.checkpoint();
    apply_index_changes(index_changes);
  }
  std::shared_ptr<common::StoredJson> records = std::move(file.edited);
  // These are views, not copies, so records has to stay alive while they are written. Declared
  // outside the try because the cache entry is sized from them afterwards.
  std::vector<std::string_view> text;
  bool contexts_written = false;
  try {
    text = records->pieces();
    common::write_file_atomic(temp_, file.path, text);
    // Set only once the atomic write has returned; the handler uses it to tell whether the
    // contexts file needs restoring.
    contexts_written = true;
    if (update) {
      save_index_locked();
      drop_index_intent();
    }
  } catch (...) {
    if (update) global_index_.roll_back();
    bool contexts_as_before = !contexts_written;
    if (contexts_written) {
      try {
        // With earlier content held, that content is written back; otherwise the file did not
        // exist in the held state and the new one is removed.
        if (file.before->held()) {
          common::write_file_atomic(temp_, file.path, file.before->read());
        } else {
          fs::remove(file.path);
        }
        contexts_as_before = true;
      } catch (const std::exception& error) {
        common::Logger::get("corvane_mcp.vexil_coding.tavrel")
            .error(file.path.string() +
                   " could not be put back after the symbol index failed to save: " + error.what());
      }
    }
    // Contexts that could not be put back keep the intent, for the repair.
    if (update && contexts_as_before) drop_index_intent();
    throw;
  }
  if (update) global_index_.keep_changes();
  // Reached only after the saves succeed, so a failed commit never puts its records in the cache.
  // The cost charged is the serialized length times a fixed factor.
  cache_.put<common::StoredJson>(file.path, std::move(records),
                                 common::StoredJson::size_of(text) * kCachedBytesPerFileByte);
}

Json CodingContextStore::store_file_chunks(std::string_view agent_id, std::string_view file_path,
                                           const Json& chunks, std::string_view language,
                                           std::string_view session_id) {
  require_agent_id(agent_id);
  require_list(chunks, "chunks");
  // Input checks and the token sum run before any lock is taken, so a bad chunk fails with nothing
  // changed. A chunk without "token_count" adds 0: counts of 120, none and 80 give 200.
  NumberSum total_tokens;
  for (const Json& chunk : chunks) {
    require_map(chunk, "each chunk");
    total_tokens.add(get_or(chunk, "token_count", 0), "\"token_count\"");
  }
  const std::string path_key = source_path_key(file_path);

  // The skeleton and content hash are also made before the write lock, which keeps the slower work
  // out of it and lets a failed build leave the stored record untouched.
  ContextTreeBuilder builder(ids_.flow_node_id);
  const Json skeleton = builder.build(chunks, file_path);
  const std::optional<std::vector<std::string>> symbols = skeleton_symbols(skeleton, file_path);
  const std::string content_hash = content_hash_of(path_key, cache_);
  const std::string now = common::now_iso();

  // Holds just the fields that every store overwrites. "id", "created_at" and "access_count" are
  // left out because they depend on whether a record already exists.
  Json context = Json::object();
  context["file_path"] = path_key;
  context["file_name"] = std::string(common::base_name(file_path));
  // Stored as JSON text inside the record; retrieve_file_context parses it back.
  context["compact_skeleton"] = common::dumps(skeleton);
  context["chunks"] = chunks;
  context["language"] = language;
  context["agent_id"] = agent_id;
  context["session_id"] = session_id;
  context["last_accessed_at"] = now;
  context["token_estimate"] = total_tokens.value();
  // This is the time of storing, not a timestamp read from the file.
  context["file_modified_at"] = now;
  context["content_hash"] = content_hash;

  WriteLock lock(*this, agent_id, true);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  // An existing record is updated in place, so its position, "id", "created_at" and any key not in
  // context survive. Its count goes up by one: 4 becomes 5, and a missing count becomes 1.
  if (const auto position = find_record(file.snapshot->value(), path_key)) {
    NumberSum access_count;
    access_count.add(get_or(file.snapshot->value()[*position], "access_count", 0),
                     "\"access_count\"");
    access_count.add(1, "\"access_count\"");
    Json& record = edit(file).item(*position);
    for (auto& [key, value] : context.items()) record[key] = std::move(value);
    record["access_count"] = access_count.value();
  } else {
    context["id"] = ids_.record_id();
    context["created_at"] = now;
    context["access_count"] = 1;
    edit(file).push_back(std::move(context));
  }
  std::vector<PathEntries> index_changes;
  // Without symbols the list stays empty and the commit does not touch the symbol index.
  if (symbols) index_changes.push_back({path_key, *symbols});
  commit_agent_file(file, agent_id, index_changes);

  Json result = Json::object();
  result["file_path"] = path_key;
  result["message"] = "File chunks stored. Count: " + std::to_string(chunks.size());
  return result;
}

Json CodingContextStore::retrieve_file_context(std::string_view agent_id,
                                               std::string_view file_path) {
  const std::string path_key = source_path_key(file_path);
  // The access count is a read-modify-write; a lookup that cannot take its lock, like
  // one that cannot save, answers without counting.
  std::optional<WriteLock> counting;
  try {
    counting.emplace(*this, agent_id, false);
  } catch (const common::IoError&) {
  }
  // Taken after the write lock, the same order as in the other writers, where commit_agent_file
  // takes lock_ while the write lock is held. Reversing it here could deadlock.
  std::lock_guard guard(lock_);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  const auto position = find_record(file.snapshot->value(), path_key);
  Json result = Json::object();
  // A miss is an ordinary answer, not an error, and nothing is written for it.
  if (!position) {
    result["status"] = "cache_miss";
    result["file_path"] = path_key;
    result["message"] = "File not found in coding context cache.";
    return result;
  }
  Json record = file.snapshot->value()[*position];
  // Freshness is only reported: a stale record is still returned as a hit and stays stored.
  const std::string freshness = freshness_of(path_key, record, cache_);

  // A lookup that cannot count itself still answers.
  if (counting) {
    try {
      // Counting works on a copy, so a stored "access_count" that cannot be summed leaves the
      // record as read for the answer below.
      Json counted = record;
      NumberSum access_count;
      access_count.add(get_or(counted, "access_count", 0), "\"access_count\"");
      access_count.add(1, "\"access_count\"");
      counted["access_count"] = access_count.value();
      counted["last_accessed_at"] = common::now_iso();
      edit(file).item(*position) = counted;
      record = std::move(counted);
      commit_agent_file(file, agent_id, {});
    } catch (const common::Error&) {
    }
  }

  const Json skeleton_text = get_or(record, "compact_skeleton", nullptr);
  Json code_flow = Json::object();
  // A record without the key gives an empty "code_flow", while a key holding anything but text,
  // null included, is an error.
  if (record.contains("compact_skeleton")) {
    if (!skeleton_text.is_string()) throw common::TypeError("\"compact_skeleton\" must be a text");
    code_flow = common::loads(skeleton_text.get<std::string>());
  }
  result["status"] = "cache_hit";
  result["freshness"] = freshness;
  result["file_path"] = path_key;
  result["code_flow"] = std::move(code_flow);
  result["storage_mode"] = get_or(record, "storage_mode", nullptr);
  result["message"] = "Code Mem retrieved. Status: " + freshness;
  return result;
}

Json CodingContextStore::list_code_mems(std::string_view agent_id, std::int64_t limit,
                                        std::int64_t offset) {
  const auto records = agent_records(agent_id, kFileContexts);
  const Json& contexts = records->value();
  const auto [start, stop] = slice_bounds(offset, limit, contexts.size());
  Json items = Json::array();
  for (std::size_t i = start; i < stop; ++i) {
    Json item = Json::object();
    item["file_path"] = get_or(contexts[i], "file_path", nullptr);
    item["language"] = get_or(contexts[i], "language", nullptr);
    items.push_back(std::move(item));
  }
  Json page = Json::object();
  // The count of all contexts, not of this page: with 5 records, offset 4 and limit 3, "total" is
  // 5 and "items" has one entry.
  page["total"] = contexts.size();
  page["items"] = std::move(items);
  return page;
}

std::vector<CodingContextStore::PathEntries> CodingContextStore::release_paths(
    std::string_view agent_id, const std::vector<std::string>& path_keys) {
  // The symbol index is shared between agents, so a path is released only when no other agent
  // holds it. Given a and b, with b held elsewhere, the result is a alone with an empty symbol
  // list. If all are held, the result is empty and the commit skips the index.
  const std::unordered_set<std::string> held_elsewhere = paths_of_other_agents(agent_id);
  std::vector<PathEntries> changes;
  for (const std::string& key : path_keys) {
    if (!held_elsewhere.contains(key)) changes.push_back({key, {}});
  }
  return changes;
}

bool CodingContextStore::delete_code_mem(std::string_view agent_id, std::string_view file_path) {
  const std::string path_key = source_path_key(file_path);
  WriteLock lock(*this, agent_id, true);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  std::vector<std::size_t> removed;
  const Json& contexts = file.snapshot->value();
  // Collects every record with this key, not just the first, so no duplicate outlives the
  // deletion.
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (record_path_key(contexts[i]) == path_key) removed.push_back(i);
  }
  // Returning before edit() means an unknown path causes no write.
  if (removed.empty()) return false;
  erase_positions(edit(file), removed);
  commit_agent_file(file, agent_id, release_paths(agent_id, {path_key}));
  return true;
}

Json CodingContextStore::invalidate_with_vectors(std::string_view agent_id,
                                                 std::string_view file_path) {
  const std::string path_key = source_path_key(file_path);
  WriteLock lock(*this, agent_id, true);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  Json result = Json::object();
  const auto position = find_record(file.snapshot->value(), path_key);
  if (!position) {
    result["removed"] = false;
    result["hash_ids"] = Json::array();
    return result;
  }
  // The ids must be read before the record is erased, as they are handed back to the caller.
  Json hash_ids = record_hash_ids(file.snapshot->value()[*position]);
  edit(file).erase(*position);
  commit_agent_file(file, agent_id, release_paths(agent_id, {path_key}));
  result["removed"] = true;
  result["hash_ids"] = std::move(hash_ids);
  result["file_path"] = path_key;
  return result;
}

Json CodingContextStore::invalidate_stale(std::string_view agent_id) {
  WriteLock lock(*this, agent_id, true);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  const Json& contexts = file.snapshot->value();
  Json hash_ids = Json::array();
  Json files = Json::array();
  std::set<std::string> stale_keys;
  for (const Json& record : contexts) {
    const std::string stored = text_or(record, "file_path", "");
    // A record without a path cannot be compared with a file, so it is never treated as stale.
    if (stored.empty()) continue;
    const std::string path_key = source_path_key(stored);
    const std::string freshness = freshness_of(path_key, record, cache_);
    if (freshness != "stale" && freshness != "missing") continue;
    for (Json& hash_id : record_hash_ids(record)) hash_ids.push_back(std::move(hash_id));
    files.push_back(stored);
    stale_keys.insert(path_key);
  }
  Json result = Json::object();
  result["invalidated"] = files.size();
  if (!stale_keys.empty()) {
    std::vector<std::size_t> removed;
    // A second pass by key also removes records that share a stale path. The positions come from
    // the snapshot, which matches the edited copy until the first erase.
    for (std::size_t i = 0; i < contexts.size(); ++i) {
      if (stale_keys.contains(record_path_key(contexts[i]))) removed.push_back(i);
    }
    erase_positions(edit(file), removed);
    std::vector<std::string> keys(stale_keys.begin(), stale_keys.end());
    commit_agent_file(file, agent_id, release_paths(agent_id, keys));
  }
  result["hash_ids"] = std::move(hash_ids);
  result["files"] = std::move(files);
  return result;
}

Json CodingContextStore::invalidate_all(std::string_view agent_id) {
  WriteLock lock(*this, agent_id, true);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  const Json& contexts = file.snapshot->value();
  Json hash_ids = Json::array();
  std::vector<std::string> keys;
  std::vector<std::size_t> removed;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    for (Json& hash_id : record_hash_ids(contexts[i])) hash_ids.push_back(std::move(hash_id));
    // A record without a text path is still removed and its hash ids returned, but it has no key
    // to release from the index.
    if (get_or(contexts[i], "file_path", nullptr).is_string()) {
      keys.push_back(record_path_key(contexts[i]));
    }
    removed.push_back(i);
  }
  Json result = Json::object();
  result["invalidated"] = contexts.size();
  if (!removed.empty()) {
    std::vector<PathEntries> changes = release_paths(agent_id, keys);
    erase_positions(edit(file), removed);
    commit_agent_file(file, agent_id, changes);
  }
  result["hash_ids"] = std::move(hash_ids);
  return result;
}

Json CodingContextStore::cleanup_stale_contexts(std::string_view agent_id,
                                                std::optional<std::int64_t> days_threshold) {
  require_agent_id(agent_id);
  const Json days = number_of_days(config_, days_threshold);
  const double day_count = days.get<double>();
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(day_count >= 0 && day_count <= static_cast<double>(kMaxStaleDays))) {
    throw common::ValueError("days_threshold must be between 0 and " +
                             std::to_string(kMaxStaleDays) + " days, got " + common::dumps(days));
  }
  const std::string cutoff = (common::now() - common::Duration::days(day_count)).isoformat();

  WriteLock lock(*this, agent_id, false);
  AgentFile file = read_agent_file(agent_id, kFileContexts);
  const Json& contexts = file.snapshot->value();
  std::vector<std::size_t> removed;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    // Times are compared as text, which orders correctly only while both use the same ISO format
    // and offset. A record without "last_accessed_at" reads as empty, sorts before any cutoff and
    // is removed; one exactly at the cutoff stays. Counted lookups and stores renew the time.
    if (text_or(contexts[i], "last_accessed_at", "") < cutoff) removed.push_back(i);
  }
  const std::size_t remaining = contexts.size() - removed.size();
  if (!removed.empty()) {
    erase_positions(edit(file), removed);
    // Unlike the delete and invalidate methods, this passes no index changes, so the symbol index
    // is neither refreshed nor saved.
    commit_agent_file(file, agent_id, {});
  }

  Json result = Json::object();
  result["status"] = "ok";
  result["removed_count"] = removed.size();
  result["remaining_count"] = remaining;
  // Reports the threshold actually used, which may be the configured or default one.
  result["threshold_days"] = days;
  return result;
}

}  // namespace vexil_coding
