// Search and code analysis operations of the coding API: codebase search with call
// chains and purpose groups, dependency graphs, the import-cycle check and usage
// analysis. All but the search work on the agent's stored file contexts alone.
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/arguments.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/file_cache.h"
#include "common/files.h"
#include "common/regex.h"
#include "common/stored_json.h"
#include "common/text.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_internal.h"

namespace vexil_coding {

using common::Json;
using namespace orlint_internal;

namespace {

constexpr std::size_t kMaxGraphFiles = 10;

// ---- Reading stored records: every field has a default ----

const Json* field(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto found = map.find(key);
  return found == map.end() ? nullptr : &*found;
}

Json value_or(const Json& map, std::string_view key, const Json& fallback) {
  const Json* value = field(map, key);
  return value == nullptr ? fallback : *value;
}

// The text under `key`, `fallback` when absent; common::TypeError for another kind.
std::string text_or(const Json& map, std::string_view key, std::string_view fallback) {
  const Json* value = field(map, key);
  if (value == nullptr) return std::string(fallback);
  if (!value->is_string()) {
    throw common::TypeError("\"" + std::string(key) + "\" must be a text, not " +
                            std::string(common::kind_name(*value)));
  }
  return value->get<std::string>();
}

// The list under `key`; absent or null is an empty list, another kind common::TypeError.
const Json& list_or_empty(const Json& map, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json* value = field(map, key);
  if (value == nullptr || value->is_null()) return kEmpty;
  if (!value->is_array()) {
    throw common::TypeError("\"" + std::string(key) + "\" must be a list, not " +
                            std::string(common::kind_name(*value)));
  }
  return *value;
}

// The texts of a list argument; common::TypeError naming the item otherwise.
std::vector<std::string> texts_of(const Json& list, std::string_view name) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    common::require_text(list[i], std::string(name) + "[" + std::to_string(i) + "]");
    texts.push_back(list[i].get<std::string>());
  }
  return texts;
}

// ---- Names ----

std::string stored_path(const Json& context) { return text_or(context, "file_path", ""); }

// The part after the last ".": a method "Store.save" has the short name "save".
std::string short_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// The base name without its extension, as os.path.splitext cuts it ("a.tar.gz" gives
// "a.tar", ".env" stays whole).
std::string module_name_of(std::string_view path) {
  const std::string_view base = common::base_name(path);
  return std::string(base.substr(0, base.size() - common::extension(base).size()));
}

// A call target names the module: "utils", "utils.load", "utils.sub.fn"; not "utilsx".
bool calls_into(std::string_view target, std::string_view module) {
  return target == module || (target.size() > module.size() && target.starts_with(module) &&
                              target[module.size()] == '.');
}

bool is_function(const Json& chunk) {
  const Json* type = field(chunk, "type");
  return type != nullptr && (*type == "function" || *type == "method");
}

// The first context whose normalised stored path is `path_key`, or nullptr.
template <typename Contexts>
auto find_context(Contexts& contexts, const std::string& path_key) -> decltype(&contexts[0]) {
  for (auto& context : contexts) {
    if (common::normpath(stored_path(context)) == path_key) return &context;
  }
  return nullptr;
}

// ---- Search views ----

Json call_chain(const Json& hits) {
  Json lines = Json::array();
  for (const Json& hit : hits) {
    const Json chunk = value_or(hit, "chunk", Json::object());
    const std::string path = common::display_text(value_or(hit, "file_path", ""));
    lines.push_back(std::string(common::base_name(path)) + ":" +
                    common::display_text(value_or(chunk, "name", "unknown")) + " [line " +
                    common::display_text(value_or(chunk, "start_line", 0)) + "]");
    for (const Json& call : list_or_empty(chunk, "calls")) {
      lines.push_back("  \u2192 " + common::display_text(value_or(call, "target", nullptr)) +
                      " [line " + common::display_text(value_or(call, "line", nullptr)) + "]");
    }
  }
  return lines;
}

struct Purpose {
  const char* group;
  std::vector<const char*> keywords;
};

Json grouped_by_purpose(const Json& hits) {
  static const std::array<Purpose, 4> kPurposes = {{
      {"storage_operations",
       {"storage", "store", "save", "db", "database", "insert", "update", "delete", "thessin"}},
      {"search_operations", {"search", "find", "query", "lookup", "retrieval", "retriever"}},
      {"encoding_operations", {"encoding", "encode", "embed", "vector", "token", "hash"}},
      {"llm_interactions", {"llm", "chat", "model", "prompt", "completion", "generate"}},
  }};
  Json groups = Json::object();
  for (const Purpose& purpose : kPurposes) groups[purpose.group] = Json::array();
  groups["other"] = Json::array();
  for (const Json& hit : hits) {
    const Json chunk = value_or(hit, "chunk", Json::object());
    const std::string text =
        common::lower(text_or(chunk, "content", "") + " " + text_or(chunk, "summary", ""));
    const char* group = "other";
    for (const Purpose& purpose : kPurposes) {
      const bool matches =
          std::any_of(purpose.keywords.begin(), purpose.keywords.end(),
                      [&](const char* keyword) { return common::contains(text, keyword); });
      if (matches) {
        group = purpose.group;
        break;
      }
    }
    groups[group].push_back(hit);
  }
  return groups;
}

// ---- Dependency graph of one file ----

// A function or method with no call sites of its own: its "self.<attr>.<method>(" calls.
Json derived_self_calls(const Json& chunk) {
  static const common::Regex kSelfCall(R"(self\.(\w+)\.(\w+)\s*\()");
  Json sites = Json::array();
  const Json line = value_or(chunk, "start_line", 0);
  const std::string content = text_or(chunk, "content", "");
  for (const common::Match& match : kSelfCall.finditer(content)) {
    sites.push_back({{"target", match.group(1) + "." + match.group(2)}, {"line", line}});
  }
  return sites;
}

// The chunk's "calls" list; nullptr when absent or null, common::TypeError for another
// kind.
const Json* stored_calls(const Json& chunk) {
  if (!chunk.is_object()) return nullptr;
  auto calls = chunk.find("calls");
  if (calls == chunk.end() || calls->is_null()) return nullptr;
  list_or_empty(chunk, "calls");
  return &*calls;
}

// The call sites of one stored file context, by the first dotted part of each target
// (the module a call into a module names), in document order. Made once per stamp of
// the record and shared by the indexes of every version of the parse that holds it
// unchanged; it holds positions within the record, not pointers.
struct RecordCallSites {
  struct Site {
    std::size_t chunk;  // in the record's "chunks"
    std::size_t site;   // in the chunk's "calls"
    std::string target;
  };

  std::uint64_t stamp = 0;  // of the record it was made from
  std::string path;         // the context's stored path
  std::string path_key;     // the same normalised
  std::size_t chunk_count = 0;
  std::size_t site_count = 0;
  std::unordered_map<std::string, std::vector<Site>> by_module;

  // The sites that may call into a module whose first part is `first`, nullptr when none.
  const std::vector<Site>* calling(const std::string& first) const {
    auto found = by_module.find(first);
    return found == by_module.end() ? nullptr : &found->second;
  }

  static std::string first_part(std::string_view target) {
    return std::string(target.substr(0, target.find('.')));
  }
};

// Every call site of an agent's stored chunks, record by record: what the dependency
// graph and the usage analysis look up for each file asked about. Keyed by the version
// of the parse of the file contexts it was made from and cached beside it; a new
// version takes the records whose stamps it already holds from the index before it, so
// a write costs the records it changed.
struct CallSiteIndex {
  std::uint64_t version = 0;                                    // of the parse it was made from
  std::vector<std::shared_ptr<const RecordCallSites>> records;  // per record, in order
  std::vector<std::size_t> first_ordinal;  // per record, of its first chunk in document order
  std::size_t site_count = 0;
};

std::shared_ptr<const RecordCallSites> record_call_sites(const Json& record, std::uint64_t stamp) {
  auto sites = std::make_shared<RecordCallSites>();
  sites->stamp = stamp;
  sites->path = stored_path(record);
  sites->path_key = common::normpath(sites->path);
  const Json& chunks = list_or_empty(record, "chunks");
  sites->chunk_count = chunks.size();
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const Json* calls = stored_calls(chunks[c]);
    if (calls == nullptr) continue;
    for (std::size_t s = 0; s < calls->size(); ++s) {
      std::string target = text_or((*calls)[s], "target", "");
      sites->by_module[RecordCallSites::first_part(target)].push_back({c, s, std::move(target)});
    }
    sites->site_count += calls->size();
  }
  return sites;
}

// The index of `contexts`, from the cache when made from this version of the parse;
// nullptr when a record cannot be read, for the caller to take the plain path that
// reports it.
std::shared_ptr<const CallSiteIndex> call_site_index(
    const std::filesystem::path& file, const std::shared_ptr<const common::StoredJson>& contexts) {
  common::FileCache& cache = common::FileCache::process();
  const auto previous = cache.find_derived<CallSiteIndex>(file);
  if (previous && previous->version == contexts->version()) return previous;
  std::unordered_map<std::uint64_t, std::shared_ptr<const RecordCallSites>> known;
  if (previous) {
    for (const auto& record : previous->records) known.emplace(record->stamp, record);
  }
  auto index = std::make_shared<CallSiteIndex>();
  index->version = contexts->version();
  std::size_t ordinal = 0;
  try {
    const Json& records = contexts->value();
    for (std::size_t r = 0; r < records.size(); ++r) {
      auto found = known.find(contexts->stamp(r));
      index->records.push_back(
          found != known.end() ? found->second : record_call_sites(records[r], contexts->stamp(r)));
      index->first_ordinal.push_back(ordinal);
      ordinal += index->records.back()->chunk_count;
      index->site_count += index->records.back()->site_count;
    }
  } catch (const common::Error&) {
    return nullptr;
  }
  cache.put<CallSiteIndex>(file, index, 64 * ordinal + 128 * index->site_count);
  return index;
}

class FileDependencies {
 public:
  FileDependencies(CodingContextStore& store, std::string_view agent_id,
                   std::shared_ptr<const common::StoredJson> records)
      : store_(store),
        agent_id_(agent_id),
        records_(std::move(records)),
        contexts_(records_->value()),
        sites_(call_site_index(store._get_agent_path(agent_id) / "file_contexts.json", records_)) {}

  Json build(const std::string& requested_path, std::int64_t depth) {
    const std::string path_key = common::normpath(requested_path);
    const std::string file(common::base_name(path_key));
    const std::string module = module_name_of(path_key);

    Json imports = Json::array();
    for (const Json& entry : store_.file_imports(agent_id_, records_, path_key)) {
      if (const Json* name = field(entry, "module")) imports.push_back(*name);
    }
    const Json importers = store_.find_importers(agent_id_, module);
    Json imported_by = Json::array();
    for (const Json& importer : importers)
      imported_by.push_back(value_or(importer, "file_path", ""));

    const Json* own = find_context(contexts_, path_key);
    Json calls_to = own == nullptr ? Json::array() : calls_made(*own);
    Json called_by = calls_received(path_key, module);

    Json external_packages = Json::object();
    Json unused_functions = Json::array();
    if (own != nullptr) {
      for (const Json& package : list_or_empty(*own, "external_imports")) {
        const std::string name = common::display_text(package);
        if (!external_packages.contains(name)) {
          external_packages[name] = {{"version", "unknown"}, {"installed", true}};
        }
      }
      unused_functions = unused_in(*own);
    }

    Json result = Json::object();
    result["status"] = "ok";
    result["file"] = file;
    result["file_path"] = path_key;
    result["imports"] = imports;
    result["imported_by"] = std::move(imported_by);
    result["calls_to"] = std::move(calls_to);
    result["called_by"] = std::move(called_by);
    result["external_packages"] = std::move(external_packages);
    result["unused_functions"] = std::move(unused_functions);
    result["graph_summary"] = file + " depends on " + std::to_string(imports.size()) +
                              " modules and is used by " + std::to_string(importers.size()) +
                              " modules";
    if (depth > 1) {
      Json transitive = transitive_imports(imports);
      if (!transitive.empty()) result["transitive_imports"] = std::move(transitive);
    }
    return result;
  }

 private:
  // The chunk's call sites as the request sees them: those derived for it earlier in
  // the request, else its stored ones (nullptr when absent or null).
  const Json* calls_of(const Json& chunk) const {
    auto derived = derived_calls_.find(&chunk);
    return derived != derived_calls_.end() ? &derived->second.calls : stored_calls(chunk);
  }
  const Json& calls_or_empty(const Json& chunk) const {
    static const Json kNone = Json::array();
    const Json* calls = calls_of(chunk);
    return calls != nullptr ? *calls : kNone;
  }

  // The file's call sites as CallEdges. A function or method without call sites gets
  // the sites derived from its content; when it holds an empty "calls" list they take
  // its place for the rest of the request, so later files and the unused test see them.
  Json calls_made(const Json& own) {
    Json edges = Json::array();
    const Json* chunks = own.is_object() && own.contains("chunks") ? &own["chunks"] : nullptr;
    if (chunks == nullptr || !chunks->is_array()) return edges;
    const std::size_t record = &own - contexts_.get_ref<const Json::array_t&>().data();
    std::size_t ordinal = sites_ ? sites_->first_ordinal[record] : 0;
    for (const Json& chunk : *chunks) {
      const Json* calls = calls_of(chunk);
      Json derived = Json::array();
      if ((calls == nullptr || calls->empty()) && is_function(chunk)) {
        derived = derived_self_calls(chunk);
        if (calls != nullptr) {
          calls = &(derived_calls_[&chunk] = {derived, ordinal, stored_path(own)}).calls;
        }
      }
      ++ordinal;
      const Json& sites = calls != nullptr ? *calls : derived;
      for (const Json& site : sites) {
        Json edge = Json::object();
        edge["target"] = value_or(site, "target", nullptr);
        edge["from"] = value_or(chunk, "name", "unknown");
        edge["line"] = value_or(site, "line", 0);
        edge["signature"] = value_or(site, "signature", "");
        edge["parameters_passed"] = value_or(site, "parameters_passed", "");
        edge["return_used_as"] = value_or(site, "return_used_as", "");
        edges.push_back(std::move(edge));
      }
    }
    return edges;
  }

  // Call sites of the other stored files that call into `module`. Also keeps the
  // calling chunks' names and the called short names for the unused test.
  Json calls_received(const std::string& path_key, const std::string& module) {
    caller_names_.clear();
    called_short_names_.clear();
    Json callers = Json::array();
    if (!sites_) {
      for (const Json& context : contexts_) {
        const std::string path = stored_path(context);
        if (path == path_key) continue;
        for (const Json& chunk : list_or_empty(context, "chunks")) {
          for (const Json& site : calls_or_empty(chunk)) {
            receive(callers, chunk, site, path, text_or(site, "target", ""), module);
          }
        }
      }
      return callers;
    }
    // The indexed sites, with those derived earlier in the request for chunks whose
    // stored list is empty, in document order.
    struct Found {
      std::size_t ordinal;
      const Json* chunk;
      const Json* site;
      const std::string* path;
      std::string target;
    };
    std::vector<Found> found;
    const std::string first = RecordCallSites::first_part(module);
    for (std::size_t r = 0; r < sites_->records.size(); ++r) {
      const RecordCallSites& record = *sites_->records[r];
      const std::vector<RecordCallSites::Site>* calling = record.calling(first);
      if (calling == nullptr) continue;
      const Json& chunks = list_or_empty(contexts_[r], "chunks");
      for (const RecordCallSites::Site& site : *calling) {
        const Json& chunk = chunks[site.chunk];
        found.push_back({sites_->first_ordinal[r] + site.chunk, &chunk,
                         &(*stored_calls(chunk))[site.site], &record.path, site.target});
      }
    }
    for (const auto& [chunk, derived] : derived_calls_) {
      for (const Json& site : derived.calls) {
        std::string target = text_or(site, "target", "");
        if (!calls_into(target, module)) continue;
        found.push_back({derived.ordinal, chunk, &site, &derived.path, std::move(target)});
      }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.ordinal < b.ordinal; });
    for (const Found& site : found) {
      if (*site.path == path_key) continue;
      receive(callers, *site.chunk, *site.site, *site.path, site.target, module);
    }
    return callers;
  }

  void receive(Json& callers, const Json& chunk, const Json& site, const std::string& path,
               const std::string& target, const std::string& module) {
    if (!calls_into(target, module)) return;
    const Json caller = value_or(chunk, "name", "unknown");
    if (caller.is_string()) caller_names_.insert(caller.get<std::string>());
    called_short_names_.insert(short_name(target));
    callers.push_back({{"caller", caller},
                       {"caller_file", std::string(common::base_name(path))},
                       {"line", value_or(site, "line", 0)}});
  }

  // Functions and methods of the file that nothing seems to call: not from inside the
  // file (by name or as "self.<short name>"), not by a calling chunk of the same name
  // elsewhere, and not by a call into the module that names their short name.
  Json unused_in(const Json& own) const {
    std::unordered_set<std::string> targets_in_file;
    for (const Json& chunk : list_or_empty(own, "chunks")) {
      for (const Json& site : calls_or_empty(chunk)) {
        targets_in_file.insert(text_or(site, "target", ""));
      }
    }
    Json unused = Json::array();
    for (const Json& chunk : list_or_empty(own, "chunks")) {
      if (!is_function(chunk)) continue;
      const std::string name = text_or(chunk, "name", "");
      const std::string short_form = short_name(name);
      const bool called = targets_in_file.contains(name) ||
                          targets_in_file.contains("self." + short_form) ||
                          caller_names_.contains(name) || called_short_names_.contains(short_form);
      if (called) continue;
      unused.push_back({{"function", name},
                        {"line", value_or(chunk, "start_line", 0)},
                        {"reason", "no_external_callers"}});
    }
    return unused;
  }

  // One level: the imports of the first stored file named like each import's last part.
  Json transitive_imports(const Json& imports) {
    Json transitive = Json::array();
    for (const Json& module : imports) {
      if (!module.is_string()) continue;
      const std::string via = short_name(module.get<std::string>());
      const Json* found = first_context_of_module(via);
      if (found == nullptr) continue;
      for (const Json& entry : store_.file_imports(agent_id_, records_, stored_path(*found))) {
        if (const Json* name = field(entry, "module")) {
          transitive.push_back({{"via", via}, {"module", *name}});
        }
      }
    }
    return transitive;
  }

  // The first stored context of the module name, or nullptr. The contexts are read in
  // order only as far as a request needs, once for all the files it asks about.
  const Json* first_context_of_module(const std::string& module) {
    if (auto found = module_contexts_.find(module); found != module_contexts_.end()) {
      return found->second;
    }
    while (contexts_scanned_ < contexts_.size()) {
      const Json& context = contexts_[contexts_scanned_++];
      auto [entry, added] =
          module_contexts_.try_emplace(module_name_of(stored_path(context)), &context);
      if (added && entry->first == module) return &context;
    }
    return nullptr;
  }

  // The store's contexts, read only. The calls derived during the request are kept
  // beside them; the import and importer queries look at chunk contents only.
  CodingContextStore& store_;
  const std::string_view agent_id_;
  // Calls derived for a chunk during the request, with where the chunk stands.
  struct DerivedCalls {
    Json calls;
    std::size_t ordinal;  // in document order, when sites_ is set
    std::string path;     // the context's stored path
  };

  const std::shared_ptr<const common::StoredJson> records_;
  const Json& contexts_;  // records_' list
  const std::shared_ptr<const CallSiteIndex> sites_;
  std::unordered_map<const Json*, DerivedCalls> derived_calls_;   // by chunk
  std::unordered_map<std::string, const Json*> module_contexts_;  // the first of each module
  std::size_t contexts_scanned_ = 0;
  std::unordered_set<std::string> caller_names_;
  std::unordered_set<std::string> called_short_names_;
};

// ---- Usage analysis ----

// The part of a unit's lower-cased content that its parameters must appear in: from
// the marker of the line after the start line on; nothing for a one-line unit; all of
// it when the content carries no marker of the start line.
std::string body_of(const std::string& content, const Json& start_line) {
  if (!start_line.is_number_integer()) return content;
  const std::int64_t start = start_line.get<std::int64_t>();
  const common::Regex first("line:" + std::to_string(start) + "\\s");
  if (!first.contains_match(content)) return content;
  const common::Regex second("line:" + std::to_string(start + 1) + "\\s");
  const std::optional<common::Match> next = second.search(content);
  return next ? content.substr(next->start()) : std::string();
}

bool holds_word(const std::string& text, const std::string& word) {
  const common::Regex pattern("(?<!\\w)" + common::regex_escape(word) + "(?!\\w)");
  return pattern.contains_match(text);
}

Json unused_parameters(const Json& chunk) {
  Json unused = Json::array();
  const Json& parameters = list_or_empty(chunk, "parameters");
  if (parameters.empty()) return unused;
  const Json start_line = value_or(chunk, "start_line", nullptr);
  const std::string body = body_of(common::lower(text_or(chunk, "content", "")), start_line);
  for (const Json& parameter : parameters) {
    if (field(parameter, "name") == nullptr) {
      throw common::TypeError("a parameter entry has no \"name\"");
    }
    const std::string name = common::lower(text_or(parameter, "name", ""));
    if (name == "self" || name == "cls" || holds_word(body, name)) continue;
    unused.push_back(
        {{"function", value_or(chunk, "name", nullptr)}, {"param", name}, {"line", start_line}});
  }
  return unused;
}

}  // namespace

Json Orlint::search_codebase(std::string_view agent_id, std::string_view query, std::int64_t top_k,
                             const Json& file_paths, bool trace_calls,
                             const std::optional<std::string>& group_by) {
  check_argument(file_paths, "file_paths", Kind::kListOrNull);
  std::optional<std::vector<std::string>> filter;
  if (file_paths.is_array()) filter = texts_of(file_paths, "file_paths");

  const double start = common::monotonic_seconds();
  Json result = retriever_.search(agent_id, query, top_k, Lumbrake::kDefaultHybridAlpha, filter);
  _record_perf("search", (common::monotonic_seconds() - start) * 1000.0);

  const Json hits = value_or(result, "results", Json::array());
  if (trace_calls) result["call_chain"] = call_chain(hits);
  if (group_by == "semantic_purpose") result["grouped_results"] = grouped_by_purpose(hits);
  return result;
}

Json Orlint::get_mem(std::string_view agent_id, std::string_view query, std::int64_t top_k,
                     const Json& file_paths) {
  return search_codebase(agent_id, query, top_k, file_paths);
}

Json Orlint::dependency_graph(std::string_view agent_id, const Json& file_paths,
                              std::int64_t depth) {
  check_argument(file_paths, "file_paths", Kind::kList);
  if (file_paths.size() > kMaxGraphFiles) {
    return error_map("Too many file paths. Please limit to 10 files per call.");
  }
  const std::vector<std::string> requested = texts_of(file_paths, "file_paths");
  FileDependencies dependencies(store_, agent_id,
                                store_._agent_records_view(agent_id, "file_contexts"));
  Json results = Json::object();
  for (const std::string& path : requested) results[path] = dependencies.build(path, depth);
  return {{"status", "ok"}, {"results", std::move(results)}};
}

Json Orlint::circular_dependency_check(std::string_view agent_id) {
  const auto records = store_._agent_records_view(agent_id, "file_contexts");
  const Json& contexts = records->value();
  ModuleGraph graph;
  std::unordered_map<std::string, std::size_t> position;
  for (const Json& context : contexts) {
    const std::string path = stored_path(context);
    const std::string_view base = common::base_name(path);
    const std::string module(base.substr(0, std::min(base.rfind('.'), base.size())));
    std::vector<std::string> imported;
    for (const Json& entry : store_.file_imports(agent_id, records, path)) {
      const Json* name = field(entry, "module");
      if (name == nullptr || !name->is_string()) continue;
      const std::string& text = name->get_ref<const std::string&>();
      imported.push_back(text.substr(0, text.find('.')));
    }
    auto [at, added] = position.try_emplace(module, graph.size());
    if (added) {
      graph.emplace_back(module, std::move(imported));
    } else {
      graph[at->second].second = std::move(imported);
    }
  }

  const std::vector<std::vector<std::string>> cycles = find_import_cycles(graph);
  Json report = Json::object();
  report["has_circular_deps"] = !cycles.empty();
  report["cycles_found"] = cycles;
  report["graph_type"] = cycles.empty() ? "DAG" : "DCG";
  report["module_count"] = graph.size();
  return report;
}

Json Orlint::usage_analysis(std::string_view agent_id, std::string_view file_path) {
  const std::string path_key = common::normpath(file_path);
  const auto records = store_._agent_records_view(agent_id, "file_contexts");
  const Json& contexts = records->value();
  const Json* own = find_context(contexts, path_key);
  if (own == nullptr || own->empty()) {
    return error_map("File not indexed: " + std::string(file_path));
  }

  Json defined = Json::array();
  std::unordered_set<std::string> defined_names;
  for (const Json& chunk : list_or_empty(*own, "chunks")) {
    if (!is_function(chunk)) continue;
    if (const Json* name = field(chunk, "name"); name == nullptr || !name->is_string()) {
      throw common::TypeError("a function chunk has no text \"name\"");
    }
    defined_names.insert(text_or(chunk, "name", ""));
    defined.push_back({{"name", value_or(chunk, "name", nullptr)},
                       {"line", value_or(chunk, "start_line", nullptr)}});
  }

  const std::string module = module_name_of(path_key);
  Json used_externally = Json::array();
  std::unordered_set<std::string> external;
  auto use = [&](const std::string& target) {
    if (!calls_into(target, module)) return;
    std::string called = short_name(target);
    if (external.insert(called).second) used_externally.push_back(std::move(called));
  };
  const auto sites =
      call_site_index(store_._get_agent_path(agent_id) / "file_contexts.json", records);
  if (sites) {
    const std::string first = RecordCallSites::first_part(module);
    for (const auto& record : sites->records) {
      if (record->path_key == path_key) continue;
      if (const auto* calling = record->calling(first)) {
        for (const RecordCallSites::Site& site : *calling) use(site.target);
      }
    }
  } else {
    for (const Json& context : contexts) {
      if (common::normpath(stored_path(context)) == path_key) continue;
      for (const Json& chunk : list_or_empty(context, "chunks")) {
        for (const Json& site : list_or_empty(chunk, "calls")) use(text_or(site, "target", ""));
      }
    }
  }

  // A method called by its full name ("Store.save") counts by its short name, as a
  // call through "self." does.
  std::unordered_set<std::string> internal;
  for (const Json& chunk : list_or_empty(*own, "chunks")) {
    for (const Json& site : list_or_empty(chunk, "calls")) {
      const std::string target = text_or(site, "target", "");
      if (target.starts_with("self.") || defined_names.contains(target)) {
        internal.insert(short_name(target));
      }
    }
  }

  Json unused = Json::array();
  Json parameters_unused = Json::array();
  for (const Json& function : defined) {
    const std::string short_form = short_name(function["name"].get<std::string>());
    if (!external.contains(short_form) && !internal.contains(short_form))
      unused.push_back(function);
  }
  for (const Json& chunk : list_or_empty(*own, "chunks")) {
    if (!is_function(chunk)) continue;
    for (Json& entry : unused_parameters(chunk)) parameters_unused.push_back(std::move(entry));
  }

  Json report = Json::object();
  report["functions_defined"] = std::move(defined);
  report["functions_used_externally"] = std::move(used_externally);
  report["functions_unused"] = std::move(unused);
  report["parameters_unused"] = std::move(parameters_unused);
  return report;
}

namespace orlint_internal {

void add_analysis_operations(OperationTable& table) {
  table.add({"dependency_graph",
             {required("agent_id", Kind::kText), required("file_paths", Kind::kList),
              optional("depth", Kind::kInteger, 1)},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.dependency_graph(args.text("agent_id"), args.json("file_paths"),
                                           args.integer("depth"));
             }});
  table.add({"usage_analysis",
             {required("agent_id", Kind::kText), required("file_path", Kind::kText)},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.usage_analysis(args.text("agent_id"), args.text("file_path"));
             }});
  table.add({"circular_dependency_check",
             {required("agent_id", Kind::kText)},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.circular_dependency_check(args.text("agent_id"));
             }});
  table.add(
      {"search_codebase",
       {required("agent_id", Kind::kText), required("query", Kind::kText),
        optional("top_k", Kind::kInteger, 5), optional("file_paths", Kind::kListOrNull, nullptr),
        optional("trace_calls", Kind::kTruth, false),
        optional("group_by", Kind::kTextOrNull, nullptr)},
       [](Orlint& api, const Arguments& args) -> Json {
         return api.search_codebase(args.text("agent_id"), args.text("query"),
                                    args.integer("top_k"), args.json("file_paths"),
                                    args.truth("trace_calls"), args.optional_text("group_by"));
       }});
  table.add(
      {"get_mem",
       {required("agent_id", Kind::kText), required("query", Kind::kText),
        optional("top_k", Kind::kInteger, 5), optional("file_paths", Kind::kListOrNull, nullptr)},
       [](Orlint& api, const Arguments& args) -> Json {
         return api.get_mem(args.text("agent_id"), args.text("query"), args.integer("top_k"),
                            args.json("file_paths"));
       }});
}

}  // namespace orlint_internal

}  // namespace vexil_coding
