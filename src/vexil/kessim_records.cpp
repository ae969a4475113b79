// Memory records and the record queries of every kind.
#include <algorithm>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/uuid.h"
#include "vexil/kessim.h"
#include "vexil/kessim_internal.h"

namespace vexil {

using common::Json;
using kessim_internal::text_or_empty;

using kessim_internal::RecordKind;

namespace {

// Writes memory records and answers get, list, count and delete for four kinds of record through
// one shared set of functions. A RecordKind constant tells these which agent list to use, which
// field a filter compares and how a delete is logged; the public methods at the end only bind a
// constant. Reads go through the cached list from records(), while updates and deletes load the
// list, alter it and save it under lock_agent_files. Reading by id accepts a prefix, but updating
// and deleting need the whole id.
constexpr RecordKind kMemories{"memories", "memory_type", "memory", "agent"};
constexpr RecordKind kDocuments{"documents", "folder", "document", "user"};
constexpr RecordKind kCheckpoints{"checkpoints", "checkpoint_type", "checkpoint", ""};
constexpr RecordKind kLogs{"logs", "log_type", "log", ""};

// Null, which stands for a list not given, yields no texts. The items must be strings, or get
// throws; add_memory checks that before it calls this.
std::vector<std::string> texts_of(const Json& list) {
  std::vector<std::string> texts;
  if (list.is_array()) {
    for (const Json& item : list) texts.push_back(item.get<std::string>());
  }
  return texts;
}

// A missing or empty filter lets every record through, even one that is not a map. Otherwise the
// field must hold exactly the filter's text, case included; a record without the field, or with
// another kind of value there, is left out instead of raising an error.
bool passes_filter(const Json& record, std::string_view field,
                   std::optional<std::string_view> filter) {
  if (!filter || filter->empty()) return true;
  if (!record.is_object()) return false;
  auto found = record.find(field);
  return found != record.end() && found->is_string() &&
         found->get_ref<const std::string&>() == *filter;
}

// Compares the whole id, so a shortened id that get_record would accept cannot change or remove a
// record.
bool has_exact_id(const Json& record, std::string_view id) {
  if (!record.is_object()) return false;
  auto found = record.find("id");
  return found != record.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

// Negative values must become 0 before the cast: -1 cast to std::size_t would be the largest size
// there is, and the min would then give the full size.
std::size_t clamp_to_size(std::int64_t value, std::size_t size) {
  if (value <= 0) return 0;
  return std::min(static_cast<std::size_t>(value), size);
}

}  // namespace

// ---- Memories ----

std::string LocalKessim::add_memory(std::string_view agent_id, std::string_view content,
                                    const MemoryOptions& options) {
  kessim_internal::check_optional_text_list(options.keywords, "keywords");
  kessim_internal::check_optional_text_list(options.persons, "persons");
  kessim_internal::check_optional_list(options.entities, "entities");
  kessim_internal::check_optional_map(options.metadata, "metadata");
  _get_agent_path(agent_id);  // refuses an empty id before anything is written
  // Checked ahead of the append below, so that an id refused here leaves no stored memory without
  // its staged counterpart.
  MemoryDAG::check_agent_id(agent_id);

  const std::string id = common::uuid4();
  // An empty restatement counts as not given. With content "He left at 5" and restatement "Tom
  // left at 5", the record keeps both, but the second is what gets staged and embedded.
  const std::string text = options.lossless_restatement && !options.lossless_restatement->empty()
                               ? *options.lossless_restatement
                               : std::string(content);
  Json record = Json::object();
  record["id"] = id;
  record["content"] = content;
  record["lossless_restatement"] = text;
  record["memory_type"] = options.memory_type;
  record["keywords"] = kessim_internal::list_or_empty(options.keywords);
  record["persons"] = kessim_internal::list_or_empty(options.persons);
  record["entities"] = kessim_internal::list_or_empty(options.entities);
  record["topic"] = options.topic.value_or("");
  record["importance"] = options.importance;
  record["metadata"] = kessim_internal::map_or_empty(options.metadata);
  record["agent_id"] = agent_id;
  record["created_at"] = common::now_iso();
  record["updated_at"] = common::now_iso();

  Json staged_metadata = {{"entry_id", id}};
  if (options.metadata.is_object()) {
    for (const auto& [key, value] : options.metadata.items()) staged_metadata[key] = value;
  }
  {
    // One hold covers the append and the staging. The DAG has a single current agent shared by all
    // calls, so set_agent has to come right before add, with no other call in between.
    auto guard = lock_agent_files(agent_id);
    append_record(agent_id, "memories", std::move(record));
    dag_.set_agent(agent_id);
    dag_.add(text, options.memory_type, options.importance, {}, texts_of(options.keywords),
             texts_of(options.persons), std::move(staged_metadata));
  }
  // Embedding may be slow; it runs outside the lock, so other calls are not held up.
  if (enable_vectors_ && silvane() && !text.empty()) embed_memory(agent_id, id, text);
  // Reached even when embedding failed, because embed_memory catches and prints the error: the
  // memory is already stored by then.
  _log_activity(agent_id, "mutation", "create", "memory", id, "agent", agent_id);
  return id;
}

bool LocalKessim::update_memory(std::string_view agent_id, std::string_view memory_id,
                                const Json& updates) {
  if (!updates.is_object()) throw common::TypeError("updates must be a map");
  // Level 0, because the entries of this map become fields of the record itself.
  kessim_internal::check_record_depth(updates, "updates", 0);
  {
    auto guard = lock_agent_files(agent_id);
    Json memories = _load_agent_data(agent_id, "memories");
    auto found = std::find_if(memories.begin(), memories.end(),
                              [&](const Json& record) { return has_exact_id(record, memory_id); });
    // An unknown id ends here, with nothing saved or logged.
    if (found == memories.end()) return false;
    // Fields not named in the updates keep their values, new keys are added, and a null is stored
    // as null, not taken as a removal. The id is skipped, so it cannot change. An "updated_at"
    // among the updates does not last, since the current time is written over it after the loop.
    for (const auto& [key, value] : updates.items()) {
      if (key != "id") (*found)[key] = value;
    }
    (*found)["updated_at"] = common::now_iso();
    _save_agent_data(agent_id, "memories", memories);
    _log_activity(agent_id, "mutation", "update", "memory", memory_id, "agent", agent_id);
  }
  return true;
}

// ---- The query family ----

std::optional<Json> LocalKessim::get_record(const RecordKind& kind, std::string_view agent_id,
                                            std::string_view record_id) {
  // This pointer keeps the list alive during the loop, even if the cache lets go of it meanwhile.
  const auto cached = records(agent_id, kind.data_type);
  for (const Json& record : cached->list.value()) {
    // With ids "3f2a" and "3f9c", the prefix "3f9" finds the second, while "3f" finds whichever is
    // stored first. A record without a text id reads as "" and matches no prefix that has
    // characters.
    if (text_or_empty(record, "id").starts_with(record_id)) return record;
  }
  return std::nullopt;
}

// Filters, sorts and cuts pointers into the cached list and copies just the records of the final
// window, so a short page of a long list stays cheap. The pointers are valid only as long as the
// cached list is held.
Json LocalKessim::list_records(const RecordKind& kind, std::string_view agent_id,
                               std::optional<std::string_view> filter, std::int64_t limit,
                               std::int64_t offset) {
  const auto cached = records(agent_id, kind.data_type);
  std::vector<const Json*> kept;
  for (const Json& record : cached->list.value()) {
    if (passes_filter(record, kind.filter_field, filter)) kept.push_back(&record);
  }
  // Newest first, comparing the times as text. Records with equal times keep their stored order,
  // and those without a text time come last, as "" is below any other text.
  std::stable_sort(kept.begin(), kept.end(), [](const Json* a, const Json* b) {
    return text_or_empty(*a, "created_at") > text_or_empty(*b, "created_at");
  });
  const std::size_t begin = clamp_to_size(offset, kept.size());
  // The limit is cut to what remains after the offset, so the sum cannot overflow or pass the end.
  // With 10 records, offset 8 and limit 5 give 8 to 10; offset 20 gives 10 to 10, an empty page.
  const std::size_t end = begin + clamp_to_size(limit, kept.size() - begin);
  Json window = Json::array();
  for (std::size_t i = begin; i < end; ++i) window.push_back(*kept[i]);
  return window;
}

// Removes the first record with exactly this id. When there is none it returns false without
// saving or logging.
bool LocalKessim::delete_record(const RecordKind& kind, std::string_view agent_id,
                                std::string_view record_id) {
  auto guard = lock_agent_files(agent_id);
  Json records = _load_agent_data(agent_id, kind.data_type);
  auto found = std::find_if(records.begin(), records.end(),
                            [&](const Json& record) { return has_exact_id(record, record_id); });
  if (found == records.end()) return false;
  records.erase(found);
  _save_agent_data(agent_id, kind.data_type, records);
  // Logged after the save, so an entry is not written for a delete whose save threw.
  if (!kind.delete_actor.empty()) {
    _log_activity(agent_id, "mutation", "delete", kind.resource_type, record_id, kind.delete_actor,
                  agent_id);
  }
  return true;
}

std::shared_ptr<const Json> LocalKessim::memories_of_type(
    std::shared_ptr<const kessim_internal::AgentRecords> cached,
    std::optional<std::string_view> memory_type) {
  const Json& memories = cached->list.value();
  if (!memory_type || memory_type->empty()) {
    // Shares ownership of the whole cached object but points at the list inside it, so nothing is
    // copied and the list lives as long as the result. Hybrid search compares this address with
    // the cached list's to tell whether the terms kept with it apply.
    return std::shared_ptr<const Json>(std::move(cached), &memories);
  }
  // A filtered result is a new array of copies at its own address, so hybrid search passes no
  // ready-made terms for it.
  auto kept = std::make_shared<Json>(Json::array());
  for (const Json& memory : memories) {
    if (passes_filter(memory, "memory_type", memory_type)) kept->push_back(memory);
  }
  return kept;
}

// Uses the same test as list_records, so for an unchanged list the count equals the length of a
// listing with the same filter and no cut.
std::int64_t LocalKessim::count_records(const RecordKind& kind, std::string_view agent_id,
                                        std::optional<std::string_view> filter) {
  const auto cached = records(agent_id, kind.data_type);
  const Json& records = cached->list.value();
  return std::count_if(records.begin(), records.end(), [&](const Json& record) {
    return passes_filter(record, kind.filter_field, filter);
  });
}

std::optional<Json> LocalKessim::get_memory_by_id(std::string_view agent_id,
                                                  std::string_view memory_id) {
  return get_record(kMemories, agent_id, memory_id);
}
Json LocalKessim::list_memories(std::string_view agent_id,
                                std::optional<std::string_view> memory_type, std::int64_t limit,
                                std::int64_t offset) {
  return list_records(kMemories, agent_id, memory_type, limit, offset);
}
bool LocalKessim::delete_memory(std::string_view agent_id, std::string_view memory_id) {
  return delete_record(kMemories, agent_id, memory_id);
}
// create_checkpoint calls this once for each memory type it records, while holding its locks.
std::int64_t LocalKessim::count_memories(std::string_view agent_id,
                                         std::optional<std::string_view> memory_type) {
  return count_records(kMemories, agent_id, memory_type);
}

std::optional<Json> LocalKessim::get_document_by_id(std::string_view agent_id,
                                                    std::string_view doc_id) {
  return get_record(kDocuments, agent_id, doc_id);
}
// The offset is fixed at 0, so this gives the newest documents up to the limit; a limit of 0 or
// less gives an empty list.
Json LocalKessim::list_documents(std::string_view agent_id, std::optional<std::string_view> folder,
                                 std::int64_t limit) {
  return list_records(kDocuments, agent_id, folder, limit, 0);
}
bool LocalKessim::delete_document(std::string_view agent_id, std::string_view doc_id) {
  return delete_record(kDocuments, agent_id, doc_id);
}
std::int64_t LocalKessim::count_documents(std::string_view agent_id,
                                          std::optional<std::string_view> folder) {
  return count_records(kDocuments, agent_id, folder);
}

std::optional<Json> LocalKessim::get_checkpoint_by_id(std::string_view agent_id,
                                                      std::string_view cp_id) {
  return get_record(kCheckpoints, agent_id, cp_id);
}
Json LocalKessim::list_checkpoints(std::string_view agent_id,
                                   std::optional<std::string_view> checkpoint_type,
                                   std::int64_t limit) {
  return list_records(kCheckpoints, agent_id, checkpoint_type, limit, 0);
}
// The kind has an empty delete_actor, so unlike a memory or document delete this leaves no
// activity entry.
bool LocalKessim::delete_checkpoint(std::string_view agent_id, std::string_view cp_id) {
  return delete_record(kCheckpoints, agent_id, cp_id);
}
std::int64_t LocalKessim::count_checkpoints(std::string_view agent_id,
                                            std::optional<std::string_view> checkpoint_type) {
  return count_records(kCheckpoints, agent_id, checkpoint_type);
}

std::optional<Json> LocalKessim::get_log_by_id(std::string_view agent_id, std::string_view log_id) {
  return get_record(kLogs, agent_id, log_id);
}
Json LocalKessim::list_logs(std::string_view agent_id, std::optional<std::string_view> log_type,
                            std::int64_t limit) {
  return list_records(kLogs, agent_id, log_type, limit, 0);
}
// Leaves no activity entry either, as kLogs names no actor.
bool LocalKessim::delete_log(std::string_view agent_id, std::string_view log_id) {
  return delete_record(kLogs, agent_id, log_id);
}
std::int64_t LocalKessim::count_logs(std::string_view agent_id,
                                     std::optional<std::string_view> log_type) {
  return count_records(kLogs, agent_id, log_type);
}

}  // namespace vexil
