// Queries over the stored chunks: symbol references, a file's imports, a module's
// importers. They read the stored records only, never the source files.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "common/errors.h"
#include "common/regex.h"
#include "common/text.h"
#include "common/word_index.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_internal.h"

namespace vexil_coding {

namespace fs = std::filesystem;
using common::Json;
using namespace tavrel_internal;

namespace {

constexpr std::size_t kReferenceContextLength = 200;

// The first `kReferenceContextLength` code points of a chunk's content, "..." marking a cut.
std::string reference_context(const std::string& content) {
  if (common::code_point_length(content) <= kReferenceContextLength) return content;
  return common::slice(content, 0, static_cast<long>(kReferenceContextLength)) + "...";
}

std::vector<std::string> lowered_keywords(const Json& chunk) {
  std::vector<std::string> keywords;
  for (const Json& keyword : list_or_empty(chunk, "keywords")) {
    if (!keyword.is_string()) throw common::TypeError("each of \"keywords\" must be a text");
    keywords.push_back(common::lower(keyword.get<std::string>()));
  }
  return keywords;
}

}  // namespace

Json CodingContextStore::find_symbol_references(std::string_view agent_id,
                                                std::string_view symbol) {
  require_agent_id(agent_id);
  const std::string lowered = common::lower(symbol);
  std::set<std::string> indexed_paths;
  {
    std::lock_guard guard(lock_);
    refresh_index_locked();
    global_index_.for_each([&](const std::string& key, const std::vector<std::string>& paths) {
      const std::string lowered_key = common::lower(key);
      if (common::contains(lowered_key, lowered) || common::contains(lowered, lowered_key)) {
        indexed_paths.insert(paths.begin(), paths.end());
      }
    });
  }

  const auto records = agent_records(agent_id, kFileContexts);
  const Json& contexts = records->value();
  Json references = Json::array();
  std::set<std::string> files;
  for (const Json& context : contexts) {
    const std::string stored_path = text_or(context, "file_path", "");
    const bool indexed = indexed_paths.contains(source_path_key(stored_path));
    for (const Json& chunk : list_or_empty(context, "chunks")) {
      const std::string name = common::lower(text_or(chunk, "name", ""));
      const std::vector<std::string> keywords = lowered_keywords(chunk);
      const std::string content = text_or(chunk, "content", "");
      const bool keyword_match =
          std::find(keywords.begin(), keywords.end(), lowered) != keywords.end();
      const bool matches = common::contains(name, lowered) || keyword_match ||
                           (indexed && common::contains(common::lower(content), lowered));
      if (!matches) continue;

      Json reference = Json::object();
      reference["file_path"] = stored_path;
      reference["chunk_name"] = get_or(chunk, "name", "unknown");
      reference["chunk_type"] = get_or(chunk, "type", "unknown");
      reference["start_line"] = get_or(chunk, "start_line", 0);
      reference["end_line"] = get_or(chunk, "end_line", 0);
      reference["context"] = reference_context(content);
      reference["match_reason"] = lowered == name ? "definition"
                                  : keyword_match ? "keyword"
                                                  : "usage";
      references.push_back(std::move(reference));
      files.insert(stored_path);
    }
  }

  Json report = Json::object();
  report["symbol"] = symbol;
  report["total_references"] = references.size();
  report["files_matched"] = files.size();
  report["references"] = std::move(references);
  return report;
}

namespace {

// The modules one stored file imports, as file_imports_in lists them.
Json record_imports(const Json& context) {
  static const common::Regex kImport(
      R"((?:line:\d+\s+)?(?:from\s+([\w.]+)\s+import|import\s+([\w.]+)))",
      common::Regex::kMultiline);
  Json imports = Json::array();
  std::set<std::string> modules;
  for (const Json& chunk : list_or_empty(context, "chunks")) {
    const std::string content = text_or(chunk, "content", "");
    for (const common::Match& match : kImport.finditer(content)) {
      const bool from_form = match.matched(1);
      std::string module = match.group(from_form ? 1 : 2);
      if (!modules.insert(module).second) continue;
      Json entry = Json::object();
      entry["raw"] = common::strip(match.group(0));
      entry["module"] = std::move(module);
      entry["type"] = from_form ? "from_import" : "direct_import";
      entry["line"] = get_or(chunk, "start_line", 0);
      imports.push_back(std::move(entry));
    }
  }
  return imports;
}

// What the import queries read of an agent's file contexts, derived once per version
// of their parse and cached beside it: where each path is first stored, the lower-cased
// content of every chunk that holds "import " (the only chunks that can name an
// importer), and the words of those chunks, which answer most importer searches
// without reading the chunks. It holds positions, not pointers: the parse may be
// changed in place once nobody holds it, and a version tells a changed parse apart.
struct ImportScan {
  struct ImportChunk {
    std::size_t record;
    std::size_t chunk;  // in the record's "chunks"
    std::string lowered;
  };

  std::uint64_t version = 0;                                  // of the parse it was made from
  std::vector<ImportChunk> import_chunks;                     // in record order, then chunk order
  std::unordered_map<std::string, std::size_t> first_record;  // by source path key
  std::optional<common::WordIndex> words;                     // of import_chunks, by position

  // The imports of record i of `contexts` (of this scan's version), made at the first
  // request.
  const Json& imports_of(const Json& contexts, std::size_t i) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = imports.find(i);
    if (found == imports.end()) found = imports.emplace(i, record_imports(contexts[i])).first;
    return found->second;
  }

  mutable std::mutex mutex;
  mutable std::unordered_map<std::size_t, Json> imports;
};

// The scan of `contexts`, from `cache` when made from this version of the parse (the
// version alone tells, so the file is not looked at); nullptr when a record cannot be
// read, for the callers to take the plain path that reports it.
std::shared_ptr<const ImportScan> import_scan(
    common::FileCache& cache, const fs::path& path,
    const std::shared_ptr<const common::StoredJson>& contexts) {
  if (auto cached = cache.find_derived<ImportScan>(path);
      cached && cached->version == contexts->version()) {
    return cached;
  }
  auto scan = std::make_shared<ImportScan>();
  scan->version = contexts->version();
  std::size_t bytes = 0;
  try {
    const Json& records = contexts->value();
    for (std::size_t i = 0; i < records.size(); ++i) {
      scan->first_record.try_emplace(record_path_key(records[i]), i);
      const Json& chunks = list_or_empty(records[i], "chunks");
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        std::string lowered = common::lower(text_or(chunks[c], "content", ""));
        if (!common::contains(lowered, "import ")) continue;
        bytes += lowered.size();
        scan->import_chunks.push_back({i, c, std::move(lowered)});
      }
    }
  } catch (const common::Error&) {
    return nullptr;
  }
  std::vector<std::string_view> texts;
  for (const ImportScan::ImportChunk& chunk : scan->import_chunks) texts.push_back(chunk.lowered);
  scan->words.emplace(common::WordIndex::Split::kAtNonWordBytes, texts);
  bytes += scan->words->byte_cost();
  cache.put<ImportScan>(path, scan, bytes + 64 * scan->first_record.size());
  return scan;
}

}  // namespace

Json CodingContextStore::get_file_imports(std::string_view agent_id, std::string_view file_path) {
  return file_imports(agent_id, agent_records(agent_id, kFileContexts), file_path);
}

Json CodingContextStore::file_imports(std::string_view agent_id,
                                      const std::shared_ptr<const common::StoredJson>& contexts,
                                      std::string_view file_path) {
  const auto scan = import_scan(cache_, agent_file_path(agent_id, kFileContexts), contexts);
  if (!scan) return file_imports_in(contexts->value(), file_path);
  const auto found = scan->first_record.find(source_path_key(file_path));
  if (found == scan->first_record.end()) return Json::array();
  return scan->imports_of(contexts->value(), found->second);
}

Json CodingContextStore::file_imports_in(const Json& contexts, std::string_view file_path) {
  const std::string path_key = source_path_key(file_path);
  for (const Json& context : contexts) {
    if (record_path_key(context) == path_key) return record_imports(context);
  }
  return Json::array();
}

namespace {

// The module and its last dotted part, lower-cased: what an importer's chunk must name.
std::pair<std::string, std::string> importer_terms(std::string_view module_name) {
  const std::size_t dot = module_name.rfind('.');
  return {common::lower(module_name),
          common::lower(dot == std::string_view::npos ? module_name : module_name.substr(dot + 1))};
}

Json importer_entry(const Json& context, const Json& chunk, const std::string& content) {
  Json entry = Json::object();
  entry["file_path"] = get_or(context, "file_path", "");
  entry["import_statement"] = common::strip(content);
  entry["line"] = get_or(chunk, "start_line", 0);
  return entry;
}

}  // namespace

Json CodingContextStore::find_importers(std::string_view agent_id, std::string_view module_name) {
  require_agent_id(agent_id);
  const auto contexts = agent_records(agent_id, kFileContexts);
  const auto scan = import_scan(cache_, agent_file_path(agent_id, kFileContexts), contexts);
  if (!scan) return importers_in(contexts->value(), module_name);
  const auto [module, base] = importer_terms(module_name);
  // A chunk that names the module names every piece of it, so when the last part is a
  // piece of the lower-cased whole (lower-casing can depend on the neighbours), the
  // part alone decides; a part of word bytes is then found through the words.
  const bool base_decides = common::contains(module, base);
  std::vector<std::size_t> candidates;  // positions in import_chunks, ascending
  if (base_decides && scan->words->can_look_up(base)) {
    candidates = scan->words->texts_holding(base);
  } else {
    for (std::size_t i = 0; i < scan->import_chunks.size(); ++i) {
      const ImportScan::ImportChunk& chunk = scan->import_chunks[i];
      if (!candidates.empty() && scan->import_chunks[candidates.back()].record == chunk.record) {
        continue;
      }
      const bool names_module = common::contains(chunk.lowered, base) ||
                                (!base_decides && common::contains(chunk.lowered, module));
      if (names_module) candidates.push_back(i);
    }
  }
  Json importers = Json::array();
  std::optional<std::size_t> last_record;
  for (const std::size_t i : candidates) {
    const ImportScan::ImportChunk& candidate = scan->import_chunks[i];
    if (candidate.record == last_record) continue;
    last_record = candidate.record;
    const Json& context = contexts->value()[candidate.record];
    const Json& chunk = list_or_empty(context, "chunks")[candidate.chunk];
    importers.push_back(importer_entry(context, chunk, text_or(chunk, "content", "")));
  }
  return importers;
}

Json CodingContextStore::importers_in(const Json& contexts, std::string_view module_name) {
  const auto [module, base] = importer_terms(module_name);
  Json importers = Json::array();
  for (const Json& context : contexts) {
    for (const Json& chunk : list_or_empty(context, "chunks")) {
      const std::string content = text_or(chunk, "content", "");
      const std::string lowered = common::lower(content);
      const bool names_module =
          common::contains(lowered, module) || common::contains(lowered, base);
      if (!names_module || !common::contains(lowered, "import ")) continue;
      importers.push_back(importer_entry(context, chunk, content));
      break;
    }
  }
  return importers;
}

}  // namespace vexil_coding
