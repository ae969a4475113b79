/*
 * Turns paths such as "context/semantic/<entry name>" into calls on a LocalKessim and shapes the
 * records that come back into listing nodes, file maps and counts. Listing, reading and deleting
 * split the path, lower-case its first segment and look up that name in a constant table, whose
 * row decides how the kind of record is listed, named, rendered and removed. Writing picks its
 * store call by name instead. Listing puts the short id at the end of the names it generates, and
 * reading and deleting cut it out again to search the loaded records, so naming and cutting must
 * change together.
 */
#include "vexil/thessin.h"

#include <utility>
#include <vector>

#include "common/arguments.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "common/text.h"

namespace vexil {

using common::Json;

// The six flags follow the field order of FolderPermissions: user read, write, delete, then agent
// read, write, delete. KNOWLEDGE, for example, gives users all three rights and agents only
// reading. The flags are positional, so reordering the struct's fields would silently change every
// row.
const std::map<FolderType, FolderPermissions> FOLDER_PERMISSIONS = {
    {FolderType::EPISODIC, {true, false, false, true, true, false}},
    {FolderType::SEMANTIC, {true, true, false, true, true, false}},
    {FolderType::PROCEDURAL, {true, true, false, true, true, false}},
    {FolderType::WORKING, {true, false, false, true, true, false}},
    {FolderType::KNOWLEDGE, {true, true, true, true, false, false}},
    {FolderType::REFERENCES, {true, true, true, true, false, false}},
    {FolderType::SNAPSHOTS, {true, false, false, true, true, false}},
    {FolderType::SESSIONS, {true, false, false, true, true, false}},
    {FolderType::ACTIVITY, {true, false, false, true, true, false}},
    {FolderType::ERRORS, {true, false, false, true, true, false}},
};

// The views point at string literals, so callers may keep them for as long as the program runs.
std::string_view folder_type_value(FolderType folder) {
  switch (folder) {
    case FolderType::EPISODIC:
      return "context/episodic";
    case FolderType::SEMANTIC:
      return "context/semantic";
    case FolderType::PROCEDURAL:
      return "context/procedural";
    case FolderType::WORKING:
      return "context/working";
    case FolderType::KNOWLEDGE:
      return "documents/knowledge";
    case FolderType::REFERENCES:
      return "documents/references";
    case FolderType::SNAPSHOTS:
      return "checkpoints/snapshots";
    case FolderType::SESSIONS:
      return "checkpoints/sessions";
    case FolderType::ACTIVITY:
      return "logs/activity";
    case FolderType::ERRORS:
      return "logs/errors";
  }
  // Reached only by a value cast from an integer outside the enumerators, since every member
  // returns above.
  throw common::ValueError("not a FolderType: " + std::to_string(static_cast<int>(folder)));
}

std::string_view access_level_value(AccessLevel level) {
  switch (level) {
    case AccessLevel::READ:
      return "read";
    case AccessLevel::WRITE:
      return "write";
    case AccessLevel::APPEND:
      return "append";
    case AccessLevel::DELETE:
      return "delete";
    case AccessLevel::FULL:
      return "full";
    case AccessLevel::NONE:
      return "none";
  }
  throw common::ValueError("not an AccessLevel: " + std::to_string(static_cast<int>(level)));
}

Json FileNode::to_dict() const {
  Json node = Json::object();
  node["name"] = name;
  // Stripping happens here, when the map is made, so the path field itself may still hold outer
  // slashes.
  node["path"] = common::strip(path, "/");
  node["type"] = type;
  node["size"] = size;
  node["last_modified"] = last_modified;
  node["content_type"] = content_type;
  node["id"] = id ? Json(*id) : Json(nullptr);
  return node;
}

namespace {

// ---- Paths ----

// The segments of a virtual path; empty segments are kept, and a path that is only
// slashes has the one empty segment.
std::vector<std::string> split_path(std::string_view path) {
  // The result has at least one segment, which is why callers read segments[0] without checking
  // the size.
  return common::split(common::strip(path, "/"), "/");
}

// The record id an entry name carries: after its last "_", before its first ".".
std::string entry_id(std::string_view entry_name) {
  // The underscore is handled before the dot, so a dot in the earlier part of a name does no harm:
  // "a.b_c1.json" becomes "c1.json" and then "c1", where cutting at the dot first would leave "a".
  const std::size_t underscore = entry_name.rfind('_');
  if (underscore != std::string_view::npos) entry_name.remove_prefix(underscore + 1);
  // Without a dot, find gives npos and substr keeps the whole rest.
  return std::string(entry_name.substr(0, entry_name.find('.')));
}

// ---- Record fields ----

const Json* field(const Json& record, std::string_view key) {
  // The pointer leads into `record` and is valid only while that record lives unchanged. A key
  // stored with null gives a pointer to a null value, not nullptr, so callers that treat null as
  // missing must test for it themselves.
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

// The fallback "unknown" has seven characters, so short_id leaves it whole and the generated name
// ends in "_unknown" before its extension.
std::string id_text(const Json& record) {
  const Json* id = field(record, "id");
  return id ? common::display_text(*id) : "unknown";
}

std::string short_id(std::string_view id) { return common::slice(id, 0, 8); }

std::string name_stamp(const Json& record) {
  const Json* created = field(record, "created_at");
  // An ISO time down to the seconds takes 19 characters, so the cut drops a fraction or zone after
  // it; the time part "07:08:09" then becomes "07-08-09".
  std::string stamp = common::slice(created ? common::display_text(*created) : "", 0, 19);
  stamp = common::replace_all(stamp, ":", "-");
  return stamp.empty() ? "unknown" : stamp;
}

// Only a missing value counts as "{}", giving 2. A stored null is measured by its own text form,
// unlike in metadata_of, which turns null into an empty map.
std::int64_t display_length(const Json* value) {
  return static_cast<std::int64_t>(
      common::code_point_length(value ? common::display_text(*value) : "{}"));
}

// The stored map, or {} when the record has none.
Json metadata_of(const Json& record) {
  // A stored null counts as none, while any other value is returned as it is, even when it is not
  // a map.
  const Json* metadata = field(record, "metadata");
  return metadata && !metadata->is_null() ? *metadata : Json::object();
}

// ---- Entries of each kind ----

// What sets one record's entry apart; the rest is common to every kind.
struct Entry {
  std::string name;
  // Counted in characters of text for memories, checkpoints and logs but taken from "size_bytes"
  // for documents, so sizes of different kinds are not comparable.
  std::int64_t size = 0;
  std::string content_type;
};

std::optional<Entry> memory_entry(const Json& record, const std::string& stamp,
                                  const std::string& short_id) {
  const Json* text = field(record, "content");
  // An empty content falls back just as a missing one does: content "" with a restatement "abc"
  // gives size 3. With neither field present the size is 0.
  if (!text || !common::truthy(*text)) text = field(record, "lossless_restatement");
  const auto size = text ? common::code_point_length(common::display_text(*text)) : 0;
  return Entry{stamp + "_" + short_id + ".json", static_cast<std::int64_t>(size), "json"};
}

// Returns nothing as soon as one field has an unusable type, and records_to_nodes then leaves the
// whole record out instead of showing a partly filled entry.
std::optional<Entry> document_entry(const Json& record, const std::string& /*stamp*/,
                                    const std::string& short_id) {
  Entry entry;
  const Json* filename = field(record, "filename");
  if (!filename) {
    entry.name = "Doc_" + short_id + ".md";
  } else if (filename->is_string()) {
    entry.name = filename->get<std::string>();
  } else {
    // A filename stored as null ends here too; only an absent key gets the generated "Doc_" name.
    return {};
  }
  if (const Json* size = field(record, "size_bytes")) {
    std::optional<std::int64_t> whole = common::int_value(*size);
    if (!whole) return {};
    entry.size = *whole;
  }
  const Json* content_type = field(record, "content_type");
  if (content_type && !content_type->is_string()) return {};
  entry.content_type = content_type ? content_type->get<std::string>() : "markdown";
  return entry;
}

std::optional<Entry> checkpoint_entry(const Json& record, const std::string& stamp,
                                      const std::string& short_id) {
  return Entry{"Checkpoint_" + stamp + "_" + short_id + ".json",
               display_length(field(record, "metadata")), "json"};
}

std::optional<Entry> log_entry(const Json& record, const std::string& stamp,
                               const std::string& short_id) {
  return Entry{"Log_" + stamp + "_" + short_id + ".txt", display_length(field(record, "details")),
               "text"};
}

// ---- File contents of each kind ----

Json file_content(Json content, Json metadata, Json type) {
  Json file = Json::object();
  file["content"] = std::move(content);
  file["metadata"] = std::move(metadata);
  file["type"] = std::move(type);
  return file;
}

// The file's content is the whole record as text, with its metadata inside, so the metadata
// appears a second time as a separate value beside it.
Json memory_content(const Json& record) {
  common::DumpOptions options;
  options.indent = 2;
  options.sort_keys = true;
  return file_content(common::dumps(record, options), metadata_of(record), "json");
}

Json document_content(const Json& record) {
  const Json* content = field(record, "content");
  const Json* content_type = field(record, "content_type");
  return file_content(content ? *content : Json(""), metadata_of(record),
                      content_type ? *content_type : Json("markdown"));
}

Json checkpoint_content(const Json& record) {
  return file_content(common::dumps_indented(record), metadata_of(record), "json");
}

// Missing fields become empty text here, not "unknown" as in entry names: a record with none of
// the three fields gives " - ", a blank line, "Details:" and an empty map.
Json log_content(const Json& record) {
  auto text_of = [&](std::string_view key) {
    const Json* value = field(record, key);
    return value ? common::display_text(*value) : std::string();
  };
  const Json* details = field(record, "details");
  std::string text = text_of("created_at") + " - " + text_of("action") + "\n\nDetails:\n" +
                     common::dumps_indented(details ? *details : Json::object());
  return file_content(std::move(text), Json::object(), "text");
}

// ---- The four record folders ----

struct RecordFolder {
  std::string_view top;  // the top folder's name
  std::vector<std::string_view> subfolders;
  // Subfolders named by the plural of the type the store writes.
  std::vector<std::pair<std::string_view, std::string_view>> stored_types;
  // The key read_file and delete_file pass to _load_agent_data to fetch the records they search.
  std::string_view data_type;  // the store's file stem
  // Applies to listings alone. Reads and deletes search everything the load returns, so a record
  // too old to be listed can still be named.
  std::int64_t list_limit;
  // A plain function pointer, to which the table's lambdas convert only because they capture
  // nothing. The next two are member pointers and need a store object at the call, as in
  // (store_.*folder.count)(...).
  Json (*list)(LocalKessim&, std::string_view agent_id, std::string_view filter,
               std::int64_t limit);
  std::int64_t (LocalKessim::*count)(std::string_view agent_id,
                                     std::optional<std::string_view> filter);
  bool (LocalKessim::*remove)(std::string_view agent_id, std::string_view record_id);
  std::optional<Entry> (*entry)(const Json& record, const std::string& stamp,
                                const std::string& short_id);
  Json (*content)(const Json& record);
};

// Built once, on the first call, and never changed afterwards, so pointers to its rows stay valid
// for the rest of the program. Rows are filled by position in the field order of RecordFolder, and
// their order is the order of the root listing.
const std::vector<RecordFolder>& record_folders() {
  static const std::vector<RecordFolder> folders = {
      {"context",
       {"episodic", "semantic", "procedural", "working"},
       {},
       "memories",
       100,
       [](LocalKessim& s, std::string_view a, std::string_view f, std::int64_t n) {
         return s.list_memories(a, f, n);
       },
       &LocalKessim::count_memories,
       &LocalKessim::delete_memory,
       memory_entry,
       memory_content},
      {"documents",
       {"knowledge", "references"},
       {},
       "documents",
       100,
       [](LocalKessim& s, std::string_view a, std::string_view f, std::int64_t n) {
         return s.list_documents(a, f, n);
       },
       &LocalKessim::count_documents,
       &LocalKessim::delete_document,
       document_entry,
       document_content},
      {"checkpoints",
       {"snapshots", "sessions"},
       {{"snapshots", "snapshot"}, {"sessions", "session"}},
       "checkpoints",
       50,
       [](LocalKessim& s, std::string_view a, std::string_view f, std::int64_t n) {
         return s.list_checkpoints(a, f, n);
       },
       &LocalKessim::count_checkpoints,
       &LocalKessim::delete_checkpoint,
       checkpoint_entry,
       checkpoint_content},
      {"logs",
       {"activity", "errors"},
       {},
       "logs",
       100,
       [](LocalKessim& s, std::string_view a, std::string_view f, std::int64_t n) {
         return s.list_logs(a, f, n);
       },
       &LocalKessim::count_logs,
       &LocalKessim::delete_log,
       log_entry,
       log_content},
  };
  return folders;
}

// Compares exactly, so callers lower-case the name first. "agents" has no row and gives nullptr,
// which makes reads and deletes below it find nothing.
const RecordFolder* record_folder(std::string_view top) {
  for (const RecordFolder& folder : record_folders()) {
    if (folder.top == top) return &folder;
  }
  return nullptr;
}

// The stored type or folder that a subfolder lists.
std::string_view stored_filter(const RecordFolder& folder, std::string_view subfolder) {
  // "snapshots" becomes "snapshot" here, while a name not in the list, such as "snapshot" itself,
  // falls through unchanged.
  for (const auto& [name, stored] : folder.stored_types) {
    if (name == subfolder) return stored;
  }
  // This is the caller's own view, so the text behind the argument must outlive the use of the
  // result.
  return subfolder;
}

Json directory(std::string_view name, std::string_view path) {
  return LocalThessin::_create_node(name, true, path);
}

// `base` is the folder's path without a trailing slash. Records keep their order, and one that
// cannot be shown is skipped without affecting the others.
Json records_to_nodes(const RecordFolder& folder, const Json& records, const std::string& base) {
  Json nodes = Json::array();
  for (const Json& record : records) {
    if (!record.is_object()) continue;
    const Json* created = field(record, "created_at");
    if (created && !created->is_string() && !created->is_null()) continue;
    const std::string id = id_text(record);
    std::optional<Entry> entry = folder.entry(record, name_stamp(record), short_id(id));
    if (!entry) continue;
    std::optional<std::string_view> date;
    // The view refers to the text inside the record, which outlives the call below. Taking a copy
    // with get<std::string>() here would leave the view pointing at a destroyed temporary.
    if (created && created->is_string()) date = created->get_ref<const std::string&>();
    nodes.push_back(LocalThessin::_create_node(entry->name, false, base + "/" + entry->name,
                                               entry->size, date, entry->content_type, id));
  }
  return nodes;
}

// The record an entry id names among `records`: the first whose id is exactly the
// entry id, else the only one that `names` accepts. An empty entry id names nothing,
// so a name such as "x_.json" cannot reach an arbitrary record.
template <typename Names>
const Json* find_named(const Json& records, std::string_view wanted, Names names) {
  if (wanted.empty()) return nullptr;
  const Json* candidate = nullptr;
  int candidates = 0;
  for (const Json& record : records) {
    if (!record.is_object()) continue;
    const Json* id = field(record, "id");
    // Only text ids can be matched, so a record whose id is missing or of another type may be
    // listed but is never found by name.
    if (!id || !id->is_string()) continue;
    const std::string& text = id->get_ref<const std::string&>();
    // A whole id wins at once, even after other candidates. With the ids "abc" and "ab" and the
    // prefix test, "ab" finds the second record, while "a" fits both and finds none.
    if (text == wanted) return &record;
    if (names(text, wanted)) {
      candidate = &record;
      // The loop goes on after a second candidate because a later record may still match exactly.
      ++candidates;
    }
  }
  // The pointer leads into `records`, so the caller must keep that value alive while using the
  // result.
  return candidates == 1 ? candidate : nullptr;
}

}  // namespace

// ---- LocalThessin ----

Json LocalThessin::_create_node(std::string_view name, bool is_dir, std::string_view path,
                                std::int64_t size, std::optional<std::string_view> date,
                                std::string_view content_type, std::optional<std::string_view> id) {
  // last_modified is left out of the initializer and so takes its default, the current time; the
  // next step replaces it only when a non-empty date was given.
  FileNode node{.name = std::string(name),
                .path = std::string(path),
                .type = is_dir ? "directory" : "file",
                .size = size,
                .content_type = std::string(content_type)};
  if (date && !date->empty()) node.last_modified = *date;
  if (id) node.id = std::string(*id);
  return node.to_dict();
}

bool LocalThessin::check_permission(FolderType folder, std::string_view actor,
                                    std::string_view action) {
  auto found = FOLDER_PERMISSIONS.find(folder);
  // Covers enum values without a row, which get no rights instead of an exception.
  if (found == FOLDER_PERMISSIONS.end()) return false;
  const FolderPermissions& rights = found->second;
  if (actor == "user") {
    if (action == "read") return rights.user_read;
    if (action == "write") return rights.user_write;
    if (action == "delete") return rights.user_delete;
  } else if (actor == "agent") {
    if (action == "read") return rights.agent_read;
    if (action == "write") return rights.agent_write;
    if (action == "delete") return rights.agent_delete;
  }
  // Also reached by a known actor with an unknown action, so "user" with "append" is refused.
  return false;
}

Json LocalThessin::list_dir(std::string_view agent_id, std::string_view path) const {
  const std::vector<std::string> segments = split_path(path);
  Json nodes = Json::array();
  if (segments.size() == 1 && segments[0].empty()) {
    for (const RecordFolder& folder : record_folders()) {
      nodes.push_back(directory(folder.top, folder.top));
    }
    nodes.push_back(directory("agents", "agents"));
    return nodes;
  }
  const std::string top = common::lower(segments[0]);
  // Must come before the table lookup, which has no row for "agents" and would end in an empty
  // list.
  if (top == "agents") {
    if (segments.size() == 1) {
      for (const Json& name : store_.list_agents()) {
        const std::string text = name.get<std::string>();
        nodes.push_back(directory(text, "agents/" + text));
      }
    } else {
      const std::string base = "agents/" + segments[1];
      nodes.push_back(directory("context", base + "/context"));
      nodes.push_back(_create_node("stats", false, base + "/stats.json", 0, std::nullopt, "json"));
    }
    return nodes;
  }
  const RecordFolder* folder = record_folder(top);
  if (!folder) return nodes;
  if (segments.size() == 1) {
    for (std::string_view subfolder : folder->subfolders) {
      nodes.push_back(
          directory(subfolder, std::string(folder->top) + "/" + std::string(subfolder)));
    }
    return nodes;
  }
  const std::string& subfolder = segments[1];
  const Json records =
      folder->list(store_, agent_id, stored_filter(*folder, subfolder), folder->list_limit);
  // The paths use the table's spelling of the top folder but the caller's spelling of the
  // subfolder: "CONTEXT/working" lists entries under "context/working".
  return records_to_nodes(*folder, records, std::string(folder->top) + "/" + subfolder);
}

std::optional<Json> LocalThessin::read_file(std::string_view agent_id,
                                            std::string_view virtual_path) const {
  const std::vector<std::string> segments = split_path(virtual_path);
  if (segments.size() < 3) return std::nullopt;
  const RecordFolder* folder = record_folder(common::lower(segments[0]));
  if (!folder) return std::nullopt;
  // Loads every subfolder's records of this kind together, so the second path segment plays no
  // part in finding the entry.
  const Json records = store_._load_agent_data(agent_id, folder->data_type);
  // Any unambiguous prefix will do for reading: for the id "ab12cd34ef", both "ab12" and
  // "ab12cd34e" find it, whereas delete_file would accept neither.
  const Json* record = find_named(
      records, entry_id(segments[2]),
      [](std::string_view id, std::string_view wanted) { return id.starts_with(wanted); });
  if (!record) return std::nullopt;
  return folder->content(*record);
}

std::optional<std::string> LocalThessin::write_file(std::string_view agent_id,
                                                    std::string_view virtual_path,
                                                    std::string_view content,
                                                    const Json& metadata) const {
  // Runs before the path is looked at, so metadata of the wrong type throws even for a path that
  // would store nothing.
  common::require_map_or_null(metadata, "metadata");
  const Json stored_metadata = metadata.is_object() ? metadata : Json::object();
  const std::vector<std::string> segments = split_path(virtual_path);
  if (segments.size() < 2) return std::nullopt;
  const std::string top = common::lower(segments[0]);
  if (top == "context") {
    MemoryOptions options;
    options.memory_type = segments[1];
    options.metadata = stored_metadata;
    return store_.add_memory(agent_id, content, options);
  }
  if (top == "documents") {
    // Outer slashes are already gone, so "documents/knowledge/" has two segments and gets the
    // generated name, not an empty one.
    const std::string filename = segments.size() >= 3
                                     ? segments[2]
                                     : "doc_" + common::now().strftime("%Y%m%d_%H%M%S") + ".md";
    DocumentOptions options;
    options.folder = segments[1];
    options.metadata = stored_metadata;
    return store_.add_document(agent_id, filename, content, options);
  }
  // Checkpoints, logs and agents end here: they can be listed but not written through a path.
  return std::nullopt;
}

bool LocalThessin::delete_file(std::string_view agent_id, std::string_view virtual_path) const {
  const std::vector<std::string> segments = split_path(virtual_path);
  if (segments.size() < 3) return false;
  const RecordFolder* folder = record_folder(common::lower(segments[0]));
  if (!folder) return false;
  const Json records = store_._load_agent_data(agent_id, folder->data_type);
  // Only the short id a listing shows, not any prefix: a delete must name its record.
  const Json* record = find_named(
      records, entry_id(segments.back()),
      [](std::string_view id, std::string_view wanted) { return short_id(id) == wanted; });
  if (!record) return false;
  // The store is given the full stored id, not the shortened one from the name. at("id") and the
  // text conversion cannot fail, because find_named returns only records with a text id.
  return (store_.*folder->remove)(agent_id, record->at("id").get<std::string>());
}

Json LocalThessin::get_stats(std::string_view agent_id) const {
  Json stats = Json::object();
  stats["agent_id"] = agent_id;
  for (const RecordFolder& folder : record_folders()) {
    Json counts = Json::object();
    for (std::string_view subfolder : folder.subfolders) {
      // Uses the same filter translation as list_dir, so the count under "snapshots" is that of
      // the stored type "snapshot".
      counts[std::string(subfolder)] =
          (store_.*folder.count)(agent_id, stored_filter(folder, subfolder));
    }
    stats[std::string(folder.top)] = std::move(counts);
  }
  // Adds up the counts already gathered, with no further store call: 3, 2, 0 and 1 give 6. Records
  // filed under a name outside the listed subfolders are therefore not in the totals.
  auto total = [](const Json& counts) {
    std::int64_t sum = 0;
    for (const Json& count : counts) sum += count.get<std::int64_t>();
    return sum;
  };
  // The two keys must equal the `top` names in the table, under which the loop stored the counts.
  stats["total_memories"] = total(stats["context"]);
  stats["total_documents"] = total(stats["documents"]);
  return stats;
}

}  // namespace vexil
