// The folder view: construction, the lazily made DAG, listings, reads, writes and
// deletes. Snapshot operations and statistics are in pellory_snapshots.cpp.
#include "vexil_coding/pellory.h"

#include <limits>
#include <map>

#include "common/clock.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "common/text.h"

namespace vexil_coding {

using common::Json;

// The order counts: ".h" stands under both "cpp" and "c", so a search that stops at the first
// match gives "cpp" for it. Extensions are lower case and keep their leading dot.
const std::vector<LanguageExtensions> LANGUAGE_EXTENSIONS = {
    {"python", {".py", ".pyw", ".pyi"}},
    {"javascript", {".js", ".jsx", ".mjs", ".cjs"}},
    {"typescript", {".ts", ".tsx"}},
    {"java", {".java"}},
    {"cpp", {".cpp", ".cc", ".cxx", ".hpp", ".h"}},
    {"c", {".c", ".h"}},
    {"csharp", {".cs"}},
    {"go", {".go"}},
    {"rust", {".rs"}},
    {"ruby", {".rb"}},
    {"php", {".php"}},
    {"swift", {".swift"}},
    {"kotlin", {".kt", ".kts"}},
    {"html", {".html", ".htm"}},
    {"css", {".css", ".less", ".scss", ".sass"}},
    {"sql", {".sql"}},
    {"shell", {".sh", ".bash", ".zsh", ".ps1", ".bat", ".cmd"}},
    {"yaml", {".yml", ".yaml"}},
    {"json", {".json", ".jsonc"}},
    {"toml", {".toml"}},
    {"markdown", {".md", ".mdx"}},
    {"xml", {".xml", ".xsd", ".xsl"}},
};

namespace {

// The two lists this view reads from the store: list_files, read_context and delete_file use the
// first, list_sessions and read_session the second.
constexpr std::string_view kFileContexts = "file_contexts";
constexpr std::string_view kCodingSessions = "coding_sessions";

// Listings keep the newest this many sessions and commits.
constexpr int kListedSessions = 20;
constexpr int kListedSnapshots = 20;

// The length of the keys cut from stored values for node names and paths.
constexpr long kIdKeyLength = 8;
// Session paths hold just this cut key. read_session compares by prefix, so the cut key still
// finds the full session_id.
constexpr long kSessionKeyLength = 12;
// read_snapshot turns this short key back into a full sha through vexil::resolve_short_sha.
constexpr long kCommitKeyLength = 8;
// The cut message appears in the listed name but not in the path, so its text has no effect on how
// a listed path is read back.
constexpr long kMessageKeyLength = 40;

// Slashes inside the path stay, so "/files//a.py/" becomes "files//a.py", which split_virtual_path
// then cuts into three components, the middle one empty.
std::string strip_slashes(std::string_view path) { return common::strip(path, "/"); }

// The components of a virtual path; empty components stay, and an empty path (after
// the slashes are stripped) has none.
std::vector<std::string> split_virtual_path(std::string_view path) {
  const std::string stripped = strip_slashes(path);
  // Returning no components here lets list_dir recognise the root by parts.empty(), whether it was
  // given "", "/" or "//".
  if (stripped.empty()) return {};
  return common::split(stripped, "/");
}

// Needs at least one component, so callers test the size of `parts` first. Just the folder name is
// lower-cased: "Files/python" works like "files/python", while later components keep their case.
std::string folder_of(const std::vector<std::string>& parts) { return common::lower(parts[0]); }

// Returns the reference it was given, so a check can wrap a use. The result lives no longer than
// `record` does.
const Json& require_record(const Json& record, std::string_view what) {
  if (!record.is_object())
    throw common::TypeError("each stored " + std::string(what) + " must be a map");
  return record;
}

// record[key], or `fallback` when the record has no such key.
Json value_or(const Json& record, std::string_view key, const Json& fallback) {
  // A key that is present with null gives null, not the fallback. The result is a copy, so it
  // stays valid when `fallback` was a temporary.
  const auto found = record.find(key);
  return found == record.end() ? fallback : *found;
}

// The first `length` code points of `text` (all of it when shorter).
std::string cut(std::string_view text, long length) { return common::slice(text, 0, length); }

// A stored text cut for a node key: `fallback` when absent, common::TypeError when not text.
std::string key_from(const Json& record, std::string_view key, std::string_view fallback,
                     long length) {
  // A present null throws like any other value that is not a text; the fallback covers just the
  // missing key. With length 8, "1a2b3c4d5e6f" gives "1a2b3c4d".
  const auto found = record.find(key);
  if (found == record.end()) return std::string(fallback);
  if (!found->is_string()) throw common::TypeError("\"" + std::string(key) + "\" must be a text");
  return cut(found->get_ref<const std::string&>(), length);
}

// The id prefix of a virtual file name, the text before its first "_": nothing when the
// name holds no "_" or begins with one.
std::optional<std::string> id_prefix(const std::string& name) {
  // Splitting at the first "_" keeps underscores in the file name harmless: "3f2a9c1b_my_test.py"
  // gives "3f2a9c1b". A leading "_" is refused because the empty prefix it would give matches the
  // start of every text.
  const std::size_t underscore = name.find('_');
  if (underscore == std::string::npos || underscore == 0) return std::nullopt;
  return name.substr(0, underscore);
}

// A missing key compares as the empty text, and a value that is not a text gives false instead of
// an exception, so a lookup passes over such a record and goes on.
bool starts_with_text(const Json& record, std::string_view key, std::string_view prefix) {
  const Json value = value_or(record, key, "");
  return value.is_string() && value.get_ref<const std::string&>().starts_with(prefix);
}

// A stored count for the node record: 0 when absent, nothing when not a finite number
// that fits.
std::optional<std::int64_t> node_number(const Json& context, std::string_view key) {
  const auto found = context.find(key);
  // Absent and unusable must stay apart: file_node shows a context without the count as 0 but
  // drops one whose count cannot be converted.
  if (found == context.end()) return 0;
  return common::int_value(*found);
}

// An optional text of the node record: nothing when absent; `usable` false when
// present but not text.
struct OptionalText {
  // Keeps three cases apart for file_node: a text, an absent value (no text, still usable) and a
  // value of another kind (no text, not usable).
  std::optional<std::string> text;
  bool usable = true;
};
OptionalText node_text(const Json& context, std::string_view key) {
  const auto found = context.find(key);
  // The empty braces leave `usable` at its default of true, so an absent value does not cost the
  // context its place in the listing.
  if (found == context.end()) return {};
  if (found->is_string()) return {found->get<std::string>(), true};
  return {std::nullopt, false};
}

// Builds the nodes that do not come from a file context: folders, sessions, snapshots and
// statistics files.
Json make_node(std::string name, bool is_dir, std::string_view path,
               std::string_view content_type = "file",
               const std::optional<std::string>& date = std::nullopt) {
  CodingFileNode node;
  node.name = std::move(name);
  node.path = strip_slashes(path);
  node.type = is_dir ? "directory" : "file";
  // A missing date and an empty one are treated alike: both give the current time.
  node.last_modified = date && !date->empty() ? *date : common::now_iso();
  node.content_type = content_type;
  return node.to_dict();
}

// The file node of one context under `base_path`, or nothing when its stored values
// cannot make one.
std::optional<CodingFileNode> file_node(const Json& context, const std::string& base_path) {
  const OptionalText id = node_text(context, "id");
  const OptionalText file_name = node_text(context, "file_name");
  const std::optional<std::int64_t> size = node_number(context, "size_bytes");
  const std::optional<std::int64_t> line_count = node_number(context, "line_count");
  const std::optional<std::int64_t> token_estimate = node_number(context, "token_estimate");
  // One bad value drops this entry alone and the listing goes on. Absent values pass: they become
  // "unknown" or 0 below.
  if (!id.usable || !file_name.usable || !size || !line_count || !token_estimate) {
    return std::nullopt;
  }
  // The date is the last access when there is one, else the creation time.
  Json date = value_or(context, "last_accessed_at", nullptr);
  // The test is for truthiness, not presence, so an empty or null "last_accessed_at" also falls
  // back to "created_at".
  if (!common::truthy(date)) date = value_or(context, "created_at", nullptr);
  if (!date.is_null() && !date.is_string()) return std::nullopt;

  CodingFileNode node;
  node.name = file_name.text.value_or("unknown");
  // A context without an id is listed under "unknown", a key that neither read_context nor
  // delete_file can match back to it.
  const std::string id_key = id.text ? cut(*id.text, kIdKeyLength) : "unknown";
  // This path is what id_prefix takes apart again. Id "3f2a9c1b-77e0" and name "main.py" under
  // "files/python" give "files/python/3f2a9c1b_main.py", from which reads and deletes recover
  // "3f2a9c1b".
  node.path = strip_slashes(base_path + "/" + id_key + "_" + node.name);
  node.type = "file";
  node.size = *size;
  node.last_modified = date.is_string() && !date.get_ref<const std::string&>().empty()
                           ? date.get<std::string>()
                           : common::now_iso();
  // Uses the same key that list_files groups by, so it has a value even when the context has no
  // language or one that is not a text.
  node.content_type = language_key(context);
  node.id = id.text;
  // `usable` is ignored here on purpose of leniency: a language that is not a text leaves this
  // field unset but keeps the node.
  node.language = node_text(context, "language").text;
  node.line_count = *line_count;
  node.token_estimate = *token_estimate;
  return node;
}

// Keeps the order of `contexts` and leaves out those file_node rejects, so the result can be
// shorter than the count shown beside the language folder. The pointers must stay valid for the
// whole call.
Json contexts_to_nodes(const std::vector<const Json*>& contexts, const std::string& base_path) {
  Json nodes = Json::array();
  for (const Json* context : contexts) {
    if (std::optional<CodingFileNode> node = file_node(*context, base_path)) {
      nodes.push_back(node->to_dict());
    }
  }
  return nodes;
}

Json file_content(Json content, Json metadata, Json type) {
  Json file = Json::object();
  file["content"] = std::move(content);
  file["metadata"] = std::move(metadata);
  file["type"] = std::move(type);
  return file;
}

// The value becomes indented JSON text, so "content" is a text here and not a nested map.
Json json_file(const Json& value, Json metadata = Json::object()) {
  return file_content(common::dumps_indented(value), std::move(metadata), "json");
}

// The metadata of a read in the "files" folder, each key as stored or its default.
Json context_metadata(const Json& context) {
  // Built once, on the first call, and shared by later ones; the defaults are copied out by
  // value_or and must not be changed in place.
  static const std::vector<std::pair<std::string_view, Json>> kKeys = {
      {"file_path", ""},           {"language", ""},     {"line_count", 0},
      {"size_bytes", 0},           {"content_hash", ""}, {"token_estimate", 0},
      {"access_count", 0},         {"created_at", ""},   {"last_accessed_at", ""},
      {"keywords", Json::array()},
  };
  Json metadata = Json::object();
  for (const auto& [key, fallback] : kKeys)
    metadata[std::string(key)] = value_or(context, key, fallback);
  return metadata;
}

// A text value of a write's metadata, or `fallback` when absent.
std::string metadata_text(const Json& metadata, std::string_view key, std::string fallback) {
  // Absent gives the fallback, but a present null throws, so a caller with nothing to say must
  // leave the key out.
  const auto found = metadata.find(key);
  if (found == metadata.end()) return fallback;
  if (!found->is_string()) {
    throw common::TypeError("metadata \"" + std::string(key) + "\" must be a text");
  }
  return found->get<std::string>();
}

}  // namespace

// Decides the folder a context is listed in: "other" without a language, the text itself when it
// is one, and otherwise, null included, the form common::display_text gives. Throws
// common::TypeError when the context is not a map.
std::string language_key(const Json& context) {
  require_record(context, "file context");
  const auto found = context.find("language");
  if (found == context.end()) return "other";
  if (found->is_string()) return found->get<std::string>();
  return common::display_text(*found);
}

// Name, path and type are the whole map; the other fields stay on the struct. The path is stripped
// here too, so a node whose path was set elsewhere still lists without outer slashes.
Json CodingFileNode::to_dict() const {
  Json node = Json::object();
  node["name"] = name;
  node["path"] = strip_slashes(path);
  node["type"] = type;
  return node;
}

// Holds the store by reference, so the store must outlive this object. The DAG is not opened until
// something first needs it.
Pellory::Pellory(CodingContextStore& store) : store_(store) {}

// The lock covers the creation of the DAG and ends on return; work done through the returned
// reference runs outside it.
vexil::MemoryDAG& Pellory::dag() {
  std::lock_guard guard(mutex_);
  return dag_locked();
}

// The caller must hold mutex_, which guards the test and the creation as one step. Methods that
// already hold it call this instead of dag(), which would take it again.
vexil::MemoryDAG& Pellory::dag_locked() {
  if (!dag_) dag_ = std::make_unique<vexil::MemoryDAG>((store_.root_path() / ".vexil").string());
  return *dag_;
}

// ---- Listings ----

Json Pellory::list_dir(std::string_view agent_id, std::string_view path) {
  const std::vector<std::string> parts = split_virtual_path(path);
  // The root listing is fixed and reads nothing from the store, so it is the same for every agent.
  if (parts.empty()) {
    Json root = Json::array();
    for (const char* folder : {"files", "sessions", "snapshots", "stats"}) {
      root.push_back(make_node(folder, true, folder));
    }
    return root;
  }
  const std::string folder = folder_of(parts);
  if (folder == "files") return list_files(agent_id, parts);
  if (folder == "sessions") return list_sessions(agent_id, parts);
  if (folder == "snapshots") return list_snapshots(agent_id, parts);
  if (folder == "stats") {
    Json nodes = Json::array();
    // The two statistics files are listed by name alone; their contents are computed when
    // read_stats is asked for them.
    if (parts.size() == 1) {
      nodes.push_back(make_node("overview.json", false, "stats/overview.json", "json"));
      nodes.push_back(make_node("token_savings.json", false, "stats/token_savings.json", "json"));
    }
    return nodes;
  }
  // An unknown folder lists as empty, not as an error.
  return Json::array();
}

Json Pellory::list_files(std::string_view agent_id, const std::vector<std::string>& parts) {
  // The view is kept in a variable for the whole call because `contexts`, and later the pointers
  // in `selected`, refer into what it holds.
  const auto contexts_view = store_._agent_data_view(agent_id, kFileContexts);
  const Json& contexts = *contexts_view;
  // Deeper paths name no folder; they must not fail on a context that is not a map.
  if (parts.size() > 2) return Json::array();
  std::vector<std::string> keys;
  keys.reserve(contexts.size());
  // keys[i] belongs to contexts[i]; the selection below relies on this. A context that is not a
  // map throws here, whichever language was asked for.
  for (const Json& context : contexts) keys.push_back(language_key(context));

  if (parts.size() == 1) {
    std::map<std::string, std::size_t> counts;  // ordered by byte, which is code point order
    for (const std::string& key : keys) ++counts[key];
    Json nodes = Json::array();
    for (const auto& [key, count] : counts) {
      // The count is part of the name but not of the path: three Python contexts give the name
      // "python (3)" and the path "files/python", which lists them.
      nodes.push_back(make_node(key + " (" + std::to_string(count) + ")", true, "files/" + key));
    }
    if (nodes.empty()) nodes.push_back(make_node("(empty)", true, "files"));
    return nodes;
  }
  std::vector<const Json*> selected;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    // The match is exact, case included: "files/Python" does not select contexts filed under
    // "python".
    if (keys[i] == parts[1]) selected.push_back(&contexts[i]);
  }
  return contexts_to_nodes(selected, "files/" + parts[1]);
}

Json Pellory::list_sessions(std::string_view agent_id, const std::vector<std::string>& parts) {
  const auto sessions_view = store_._agent_data_view(agent_id, kCodingSessions);
  const Json& sessions = *sessions_view;
  Json nodes = Json::array();
  if (parts.size() != 1) return nodes;
  // The size is tested before subtracting because an unsigned difference would wrap round. With 25
  // sessions the loop starts at 5 and lists 5 to 24; with 20 or fewer it starts at 0.
  const std::size_t first =
      sessions.size() > kListedSessions ? sessions.size() - kListedSessions : 0;
  for (std::size_t i = first; i < sessions.size(); ++i) {
    // Unlike a bad file context, a listed session that is not a map or has a "session_id" that is
    // not a text fails the whole listing.
    const Json& session = require_record(sessions[i], "coding session");
    const std::string key = key_from(session, "session_id", "unknown", kSessionKeyLength);
    const Json started_at = value_or(session, "started_at", nullptr);
    // The name starts with "session_" but the path does not, because read_session compares the
    // path's last component with the start of the stored session_id.
    nodes.push_back(make_node(
        "session_" + key + ".json", false, "sessions/" + key + ".json", "json",
        started_at.is_string() ? std::optional(started_at.get<std::string>()) : std::nullopt));
  }
  return nodes;
}

Json Pellory::list_snapshots(std::string_view agent_id, const std::vector<std::string>& parts) {
  // One DAG serves all agents, so the lock must span both set_agent and the log call; otherwise
  // another call could select a different agent in between.
  std::lock_guard guard(mutex_);
  // This stands before the try block, so a failure to open the DAG reaches the caller, while
  // failures from set_agent onward give an empty list.
  vexil::MemoryDAG& dag = dag_locked();
  if (parts.size() != 1) return Json::array();
  try {
    dag.set_agent(agent_id);
    const Json log = dag.log(kListedSnapshots);
    Json nodes = Json::array();
    for (const Json& entry : log) {
      require_record(entry, "log entry");
      const std::string sha = key_from(entry, "sha", "unknown", kCommitKeyLength);
      const std::string message = key_from(entry, "message", "snapshot", kMessageKeyLength);
      const Json timestamp = value_or(entry, "timestamp", nullptr);
      nodes.push_back(make_node(
          sha + "_" + message + ".json", false, "snapshots/" + sha + ".json", "json",
          timestamp.is_string() ? std::optional(timestamp.get<std::string>()) : std::nullopt));
    }
    return nodes;
  } catch (const std::exception&) {
    // Entries already collected are dropped too: one bad log entry empties the whole listing.
    return Json::array();
  }
}

// ---- Reads ----

std::optional<Json> Pellory::read_file(std::string_view agent_id, std::string_view virtual_path) {
  const std::vector<std::string> parts = split_virtual_path(virtual_path);
  if (parts.size() < 2) return std::nullopt;
  const std::string folder = folder_of(parts);
  const std::string& name = parts.back();
  // Files need a language component as well, so "files/3f2a9c1b_main.py" finds nothing. The
  // language itself is not compared; the id prefix alone picks the context.
  if (folder == "files") return parts.size() >= 3 ? read_context(agent_id, name) : std::nullopt;
  if (folder == "sessions") return read_session(agent_id, name);
  if (folder == "snapshots") return read_snapshot(agent_id, name);
  if (folder == "stats") return read_stats(agent_id, name);
  return std::nullopt;
}

std::optional<Json> Pellory::read_context(std::string_view agent_id, const std::string& name) {
  const std::optional<std::string> prefix = id_prefix(name);
  if (!prefix) return std::nullopt;
  const auto contexts_view = store_._agent_data_view(agent_id, kFileContexts);
  const Json& contexts = *contexts_view;
  for (const Json& context : contexts) {
    require_record(context, "file context");
    // The first context in stored order whose id starts with the prefix wins. Any length of prefix
    // will do here, whereas delete_file wants the whole listed key.
    if (!starts_with_text(context, "id", *prefix)) continue;
    return file_content(value_or(context, "content", ""), context_metadata(context),
                        value_or(context, "language", "text"));
  }
  return std::nullopt;
}

std::optional<Json> Pellory::read_session(std::string_view agent_id, const std::string& name) {
  // Turns the listed file name back into the key: "abc123def456.json" becomes "abc123def456",
  // which is then matched against the start of each session_id.
  const std::string prefix = common::replace_all(name, ".json", "");
  const auto sessions_view = store_._agent_data_view(agent_id, kCodingSessions);
  const Json& sessions = *sessions_view;
  for (const Json& session : sessions) {
    require_record(session, "coding session");
    if (starts_with_text(session, "session_id", prefix)) return json_file(session);
  }
  return std::nullopt;
}

std::optional<Json> Pellory::read_snapshot(std::string_view agent_id, const std::string& name) {
  std::string sha = common::replace_all(name, ".json", "");
  // Accepts the listed name as well as the listed path: "1a2b3c4d_first try.json" and
  // "1a2b3c4d.json" both give "1a2b3c4d". Without a "_", find returns npos and the whole text
  // stays.
  sha = sha.substr(0, sha.find('_'));

  // Held until the export is done, so that the agent selected below stays selected for the log and
  // the export alike.
  std::lock_guard guard(mutex_);
  vexil::MemoryDAG& dag = dag_locked();
  try {
    dag.set_agent(agent_id);
    // The listing shows only a prefix of each sha.
    sha = vexil::resolve_short_sha(sha, dag.log(std::numeric_limits<int>::max()));
    Json metadata = Json::object();
    // `sha` was replaced by the resolved value above, so the metadata names the commit that was
    // exported and not the short form the caller gave.
    metadata["commit_sha"] = sha;
    return json_file(dag.export_state(sha), std::move(metadata));
  } catch (const std::exception&) {
    // A failure to select the agent, resolve the sha or export the state reads as a file that does
    // not exist.
    return std::nullopt;
  }
}

std::optional<Json> Pellory::read_stats(std::string_view agent_id, const std::string& name) {
  // A name need only contain the word, so "overview" works without its extension. A name that
  // contains both words gives the overview.
  if (common::contains(name, "overview")) return json_file(get_stats(agent_id));
  if (common::contains(name, "token_savings")) {
    return json_file(store_.get_token_savings_report(agent_id));
  }
  return std::nullopt;
}

// ---- Writes and deletes ----

std::optional<std::string> Pellory::write_file(std::string_view agent_id,
                                               std::string_view virtual_path,
                                               std::string_view content, const Json& metadata) {
  // Checked before the path, so unusable metadata throws even when the path could not be written
  // anyway.
  if (!metadata.is_null() && !metadata.is_object()) {
    throw common::TypeError("metadata must be a map or null");
  }
  const std::vector<std::string> parts = split_virtual_path(virtual_path);
  if (parts.size() < 3 || folder_of(parts) != "files") return std::nullopt;
  const std::string& language = parts[1];
  const std::string& file_name = parts[2];

  const Json details = metadata.is_null() ? Json::object() : metadata;
  // Without a "file_path" in the metadata, "files/python/main.py" is stored under
  // "virtual/python/main.py".
  const std::string file_path =
      metadata_text(details, "file_path", "virtual/" + language + "/" + file_name);
  if (file_path.find('\0') != std::string::npos) {
    throw common::ValueError("the stored path of a virtual file must not hold a NUL character");
  }
  Json keywords = value_or(details, "keywords", Json::array());
  if (!keywords.is_array()) throw common::TypeError("metadata \"keywords\" must be a list");

  const Json result = store_.store_file_context(agent_id, file_path, content, language,
                                                metadata_text(details, "session_id", ""), keywords,
                                                metadata_text(details, "content_summary", ""));
  const Json context_id = value_or(result, "context_id", nullptr);
  // A missing or null "context_id" is reported as no write, the same result as for a path outside
  // "files".
  if (context_id.is_null()) return std::nullopt;
  if (!context_id.is_string()) throw common::TypeError("\"context_id\" must be a text or null");
  return context_id.get<std::string>();
}

bool Pellory::delete_file(std::string_view agent_id, std::string_view virtual_path) {
  const std::vector<std::string> parts = split_virtual_path(virtual_path);
  if (parts.size() < 3 || folder_of(parts) != "files") return false;
  const std::optional<std::string> prefix = id_prefix(parts.back());
  if (!prefix) return false;
  const auto contexts_view = store_._agent_data_view(agent_id, kFileContexts);
  const Json& contexts = *contexts_view;
  for (const Json& context : contexts) {
    require_record(context, "file context");
    const Json id = value_or(context, "id", nullptr);
    // Only the whole key a listing shows names a context: a shorter prefix could
    // pick any context that happens to share it.
    if (!id.is_string() || cut(id.get_ref<const std::string&>(), kIdKeyLength) != *prefix) {
      continue;
    }
    // `id` is a copy, not a reference into the view, and the function returns straight after the
    // delete, so the loop never goes on over a list the store was just asked to change.
    const Json result = store_.delete_context(agent_id, id.get<std::string>());
    const Json deleted = value_or(result, "deleted_count", 0);
    // Reading the count as a double accepts an integer or a float; a count that is absent or not a
    // number gives false.
    return deleted.is_number() && deleted.get<double>() > 0;
  }
  return false;
}

}  // namespace vexil_coding
