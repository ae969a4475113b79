// Cache reports, invalidation, context summaries, directory listing and snapshot
// operations of the coding API.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_internal.h"

namespace vexil_coding {

using common::Json;
using namespace orlint_internal;

namespace {

// Both delete_unused_vectors and summarize_context read the agent's contexts under this key, so
// they see the same stored list.
constexpr const char* kFileContexts = "file_contexts";

// The source path key of a stored context's "file_path" ("" when it has none).
std::string path_key_of(const Json& context) {
  // A context of an unexpected shape yields "" instead of an exception, so one malformed entry
  // does not stop the search over all contexts in summarize_context.
  if (!context.is_object()) return "";
  auto file_path = context.find("file_path");
  if (file_path == context.end() || !file_path->is_string()) return "";
  return source_path_key(file_path->get_ref<const std::string&>());
}

// The hash ids of every chunk of `contexts`, in order, repeats included.
std::vector<std::string> chunk_hash_ids(const Json& contexts) {
  std::vector<std::string> ids;
  for (const Json& context : contexts) {
    for (const Json& chunk : chunks_of(context)) {
      // A chunk without a hash id adds nothing to the list, so the result can be shorter than the
      // number of chunks.
      const std::string_view id = hash_id_of(chunk);
      if (!id.empty()) ids.emplace_back(id);
    }
  }
  return ids;
}

// A missing key or a value that is not a list counts as 0. Callers that test the count first can
// therefore use at() on the same key without it throwing.
std::size_t list_size(const Json& reply, const char* key) {
  auto list = reply.find(key);
  return list != reply.end() && list->is_array() ? list->size() : 0;
}

// A field of a stored chunk map, or `fallback` when the key is absent (a stored null
// stays null).
Json chunk_field(const Json& chunk, const char* key, Json fallback) {
  // find() on a JSON value that is not a map just reports "not found", so without this check a
  // malformed chunk would pass as one full of fallbacks.
  if (!chunk.is_object()) throw common::TypeError("a stored chunk is not a map");
  auto value = chunk.find(key);
  return value == chunk.end() ? std::move(fallback) : *value;
}

// "<file> (<language>): <n> chunks — <count> <type>s, .... Key: <name>, ..."
std::string brief_summary(const std::string& file_name, const Json& language, const Json& chunks) {
  // The cap limits the names listed after "Key:" and nothing else; the type counts still run over
  // every chunk.
  constexpr std::size_t kKeyNames = 8;
  // The types are kept as Json because a stored type may be null or something other than text. For
  // x.py in python with a function a, a block and a function b, the pairs end as (function, 2),
  // (block, 1) and the text reads "x.py (python): 3 chunks — 2 functions, 1 blocks. Key: a, b".
  std::vector<std::pair<Json, int>> type_counts;  // in order of first appearance
  std::vector<std::string> key_names;
  for (const Json& chunk : chunks) {
    const Json type = chunk_field(chunk, "type", "block");
    auto count = std::find_if(type_counts.begin(), type_counts.end(),
                              [&](const auto& entry) { return entry.first == type; });
    if (count == type_counts.end()) {
      type_counts.emplace_back(type, 1);
    } else {
      ++count->second;
    }
    const Json name = chunk_field(chunk, "name", nullptr);
    // A name is listed only for classes and functions, and an empty or null name is passed over
    // without using up one of the eight places.
    if (key_names.size() < kKeyNames && common::truthy(name) &&
        (type == "class" || type == "function")) {
      key_names.push_back(common::display_text(name));
    }
  }
  std::vector<std::string> type_summary;
  for (const auto& [type, count] : type_counts) {
    type_summary.push_back(std::to_string(count) + " " + common::display_text(type) + "s");
  }
  return file_name + " (" + common::display_text(language) + "): " + std::to_string(chunks.size()) +
         " chunks \u2014 " + common::join(type_summary, ", ") +
         ". Key: " + common::join(key_names, ", ");
}

// Lengths 1 to 63 count as short. An empty text does not, so it alone never makes
// compare_snapshots load the history.
bool is_short_sha(std::string_view sha) { return !sha.empty() && sha.size() < 64; }

// Deletes the vectors of `hash_ids` that none of the agent's file contexts, as stored
// now, still uses. The caller holds the agent's lock.
void delete_unused_vectors(CodingContextStore& store, Belvish& vectors, std::string_view agent_id,
                           const Json& hash_ids) {
  // The store must already have dropped the contexts being removed, because the ids in use are
  // read from what it holds at this moment. If a removed file listed h1 and h2 and another file
  // still has a chunk with h2, only h1 is deleted. Called before the removal, this would find both
  // in use and delete nothing.
  std::unordered_set<std::string> in_use;
  for (std::string& id : chunk_hash_ids(store._load_agent_data(agent_id, kFileContexts))) {
    in_use.insert(std::move(id));
  }
  std::vector<std::string> unused;
  for (const Json& id : hash_ids) {
    if (id.is_string() && !in_use.contains(id.get<std::string>())) {
      unused.push_back(id.get<std::string>());
    }
  }
  // The vector store is not called at all when every id is still used elsewhere.
  if (!unused.empty()) vectors.delete_vectors(agent_id, unused);
}

}  // namespace

// ---- Reports ----

Json Orlint::cache_stats(std::string_view agent_id) {
  return store_.get_detailed_cache_stats(agent_id);
}

Json Orlint::get_token_savings(std::string_view agent_id) {
  return store_.get_token_savings_report(agent_id);
}

Json Orlint::usage_report(std::string_view agent_id) { return store_.get_usage_report(agent_id); }

// Integer division by four rounds down: 4095 bytes give 1023 and 3 bytes give 0. A result of 0 can
// thus mean a tiny file as well as a path that could not be looked up.
std::int64_t Orlint::_estimate_file_tokens(std::string_view file_path) {
  // The size as the file system gives it (a folder has one too); the content is not read.
  struct stat entry;
  // The view is copied into a string because stat needs a NUL-terminated path. A failure in either
  // test becomes 0 and not an error.
  if (!common::can_name_a_file(file_path) || ::stat(std::string(file_path).c_str(), &entry) != 0) {
    return 0;
  }
  return static_cast<std::int64_t>(entry.st_size) / 4;
}

// ---- Invalidation ----

Json Orlint::invalidate_cache(std::string_view agent_id,
                              const std::optional<std::string>& file_path, std::string_view scope) {
  // Which vectors go is decided with no other writer of the agent's contexts and vectors
  // in between: one that meanwhile stores a file using a chunk, or finds its vector
  // held and keeps it, would otherwise be left without it.
  if (scope == "file" && file_path && !file_path->empty()) {
    // The lock lives until the return, so it covers both the removal from the store and the
    // deletion in delete_unused_vectors, which expects its caller to hold it.
    CodingContextStore::AgentLock lock(store_, agent_id);
    const Json removal = store_.invalidate_with_vectors(agent_id, *file_path);
    const bool removed = removal.value("removed", false);
    // This counts the ids listed by the removal, before those that other files still use are held
    // back from deletion.
    const std::size_t cleaned = list_size(removal, "hash_ids");
    if (removed && cleaned > 0)
      delete_unused_vectors(store_, silvane_, agent_id, removal.at("hash_ids"));
    return {{"status", removed ? "invalidated" : "not_found"},
            {"scope", "file"},
            {"file_path", *file_path},
            {"vectors_cleaned", cleaned}};
  }
  if (scope == "stale") {
    CodingContextStore::AgentLock lock(store_, agent_id);
    // Here the store picks the files itself; a file_path passed along with this scope is not
    // looked at. Chunks shared with files that stay are protected by the same check as in the
    // "file" scope.
    const Json removal = store_.invalidate_stale(agent_id);
    const std::size_t cleaned = list_size(removal, "hash_ids");
    if (cleaned > 0) delete_unused_vectors(store_, silvane_, agent_id, removal.at("hash_ids"));
    return {{"status", "invalidated"},
            {"scope", "stale"},
            {"invalidated", removal.at("invalidated")},
            {"files", removal.at("files")},
            {"vectors_cleaned", cleaned}};
  }
  if (scope == "all") {
    // The contexts and the index first, then the vectors: a failure on the way leaves
    // at worst vectors that nothing points at, never a context without its vectors.
    CodingContextStore::AgentLock lock(store_, agent_id);
    const Json removal = store_.invalidate_all(agent_id);
    // Every text id the removal lists is deleted without the in-use check of the other scopes,
    // since this scope is meant to clear all of the agent's contexts.
    std::vector<std::string> hash_ids;
    for (const Json& id : removal.at("hash_ids")) {
      if (id.is_string()) hash_ids.push_back(id.get<std::string>());
    }
    if (!hash_ids.empty()) silvane_.delete_vectors(agent_id, hash_ids);
    return {{"status", "invalidated"},
            {"scope", "all"},
            {"invalidated", removal.at("invalidated")},
            {"vectors_cleaned", list_size(removal, "hash_ids")}};
  }
  // An unknown scope is answered with an error map, not an exception, and nothing has been changed
  // by then.
  return error_map("Invalid scope '" + std::string(scope) + "'. Use 'file', 'stale', or 'all'.");
}

// ---- Context summaries ----

Json Orlint::summarize_context(std::string_view agent_id, std::string_view file_path,
                               std::string_view verbosity) {
  // The path is turned into its key once, so the store lookup, the indexing and the comparison
  // with path_key_of below all use the same form.
  const std::string path = source_path_key(file_path);
  Json lookup = store_.retrieve_file_context(agent_id, path);
  // A miss and a stale hit are treated alike: the file is indexed once and looked up again. If it
  // no longer exists on disk, the first lookup stands, so a stale hit can still be answered from
  // the store.
  const bool outdated =
      lookup.value("status", "") == "cache_miss" || lookup.value("freshness", Json()) == "stale";
  if (outdated && path_exists(path)) {
    // The reply of index_file is not examined; the second lookup decides whether there is
    // something to show.
    index_file(agent_id, path);
    lookup = store_.retrieve_file_context(agent_id, path);
  }
  if (lookup.value("status", "") != "cache_hit") {
    return error_map("Could not retrieve context: " + path);
  }

  // The view must stay in scope to the end, because `contexts` and the iterator found in it refer
  // to the data it holds.
  const auto contexts_view = store_._agent_data_view(agent_id, kFileContexts);
  const Json& contexts = *contexts_view;
  auto context = std::find_if(contexts.begin(), contexts.end(),
                              [&](const Json& stored) { return path_key_of(stored) == path; });
  // The lookup above and this view are separate reads with no lock held across them, so a hit does
  // not guarantee that the context is still found here.
  if (context == contexts.end()) return error_map("Context not found in store: " + path);

  const std::string file_name(common::base_name(path));
  // A context with no "chunks" entry counts as having no chunks, whereas a stored null or any
  // other non-list is an error.
  const Json chunks = context->value("chunks", Json::array());
  if (!chunks.is_array())
    throw common::TypeError("the stored chunks of " + path + " are not a list");
  const Json language = context->value("language", Json("unknown"));

  if (verbosity == "brief") {
    return {{"status", "ok"},
            {"verbosity", "brief"},
            {"file", file_name},
            {"language", language},
            {"summary", brief_summary(file_name, language, chunks)}};
  }
  if (verbosity == "detailed") {
    Json details = Json::array();
    for (const Json& chunk : chunks) {
      // Missing entries become empty values here, so a chunk without a type shows "", while the
      // brief summary counts it as "block".
      details.push_back({{"name", chunk_field(chunk, "name", "")},
                         {"type", chunk_field(chunk, "type", "")},
                         {"content", chunk_field(chunk, "content", "")},
                         {"summary", chunk_field(chunk, "summary", "")},
                         {"keywords", chunk_field(chunk, "keywords", Json::array())}});
    }
    // The size is taken before the list is moved into the reply; read afterwards it would no
    // longer be the number of chunks.
    const std::size_t total = details.size();
    return {{"status", "ok"},       {"verbosity", "detailed"},      {"file", file_name},
            {"language", language}, {"chunks", std::move(details)}, {"total_chunks", total}};
  }
  // Any verbosity other than "brief" and "detailed" ends here without an error. The code flow and
  // freshness come from the lookup, not from the stored context.
  return {{"status", "ok"},
          {"verbosity", "normal"},
          {"file", file_name},
          {"language", language},
          {"code_flow", lookup.value("code_flow", Json::object())},
          {"freshness", lookup.value("freshness", Json("unknown"))}};
}

// ---- Directory listing and snapshots ----

Json Orlint::list_directory(std::string_view agent_id, std::string_view path) {
  Json items = thessin_.list_dir(agent_id, path);
  // Counted before `items` is moved into the reply. An empty path goes to list_dir unchanged and
  // is shown as "/" only in the reply.
  const std::size_t count = items.size();
  return {{"status", "ok"},
          {"path", path.empty() ? std::string("/") : std::string(path)},
          {"items", std::move(items)},
          {"count", count}};
}

Json Orlint::create_snapshot(std::string_view agent_id, std::string_view message) {
  const std::optional<std::string> sha = thessin_.commit_snapshot(agent_id, message);
  // No id and an empty id both mean that no snapshot was made.
  if (!sha || sha->empty()) {
    return error_map("Snapshot failed. Is .vexil initialized? (Requires vexil DAG backend)");
  }
  return {{"status", "ok"}, {"sha", *sha}, {"message", message}};
}

Json Orlint::compare_snapshots(std::string_view agent_id, std::string_view sha_a,
                               std::string_view sha_b) {
  std::string full_a(sha_a);
  std::string full_b(sha_b);
  // The history is loaded only if at least one id is short; two full ids go straight to the diff.
  // Once it is loaded, both ids pass through the resolver, including one that was already full.
  if (is_short_sha(sha_a) || is_short_sha(sha_b)) {
    // The largest int is passed as the limit so that a short id of an old snapshot can be resolved
    // too.
    const Json history = thessin_.get_history(agent_id, std::numeric_limits<int>::max());
    full_a = vexil::resolve_short_sha(sha_a, history);
    full_b = vexil::resolve_short_sha(sha_b, history);
  }
  std::optional<Json> diff = thessin_.get_diff(agent_id, full_a, full_b);
  if (!diff) {
    return error_map("Could not compare snapshots " + std::string(sha_a) + " vs " +
                     std::string(sha_b) + ". Check SHAs or .vexil availability.");
  }
  // The reply repeats the ids as the caller wrote them, not the resolved ones.
  return {{"status", "ok"}, {"sha_a", sha_a}, {"sha_b", sha_b}, {"diff", std::move(*diff)}};
}

namespace orlint_internal {

// The parameter names declared here must match the names each handler asks for in `args`, and the
// defaults apply to calls made through the table.
void add_views_operations(OperationTable& table) {
  const Parameter agent = required("agent_id", Kind::kText);
  using Report = Json (Orlint::*)(std::string_view);
  // Wraps the reports that take just an agent id, so they share one handler. The member pointer is
  // captured by value because the handler outlives this function inside the table.
  auto report = [](Report member) {
    return [member](Orlint& api, const Arguments& args) -> Json {
      return (api.*member)(args.text("agent_id"));
    };
  };

  table.add({"list_directory",
             {agent, optional("path", Kind::kText, "")},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.list_directory(args.text("agent_id"), args.text("path"));
             }});
  table.add({"get_token_savings", {agent}, report(&Orlint::get_token_savings)});
  table.add({"_estimate_file_tokens",
             {required("file_path", Kind::kText)},
             [](Orlint&, const Arguments& args) -> Json {
               return Orlint::_estimate_file_tokens(args.text("file_path"));
             }});
  table.add({"cache_stats", {agent}, report(&Orlint::cache_stats)});
  table.add({"invalidate_cache",
             {agent, optional("file_path", Kind::kTextOrNull, nullptr),
              optional("scope", Kind::kText, "file")},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.invalidate_cache(args.text("agent_id"), args.optional_text("file_path"),
                                           args.text("scope"));
             }});
  // Through the table the verbosity defaults to "brief", so the code flow is returned only when
  // another value, such as "normal", is given.
  table.add(
      {"summarize_context",
       {agent, required("file_path", Kind::kText), optional("verbosity", Kind::kText, "brief")},
       [](Orlint& api, const Arguments& args) -> Json {
         return api.summarize_context(args.text("agent_id"), args.text("file_path"),
                                      args.text("verbosity"));
       }});
  table.add({"create_snapshot",
             {agent, optional("message", Kind::kText, "Snapshot")},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.create_snapshot(args.text("agent_id"), args.text("message"));
             }});
  table.add({"compare_snapshots",
             {agent, required("sha_a", Kind::kText), required("sha_b", Kind::kText)},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.compare_snapshots(args.text("agent_id"), args.text("sha_a"),
                                            args.text("sha_b"));
             }});
  table.add({"usage_report", {agent}, report(&Orlint::usage_report)});
}

}  // namespace orlint_internal

}  // namespace vexil_coding
