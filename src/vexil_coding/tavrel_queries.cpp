// Queries over the stored chunks: symbol references, a file's imports, a module's
// importers. They read the stored records only, never the source files.
#include <algorithm>
#include <set>

#include "common/errors.h"
#include "common/regex.h"
#include "common/text.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_internal.h"

namespace vexil_coding {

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

Json CodingContextStore::get_file_imports(std::string_view agent_id, std::string_view file_path) {
  return file_imports_in(agent_records(agent_id, kFileContexts)->value(), file_path);
}

Json CodingContextStore::file_imports_in(const Json& contexts, std::string_view file_path) {
  static const common::Regex kImport(
      R"((?:line:\d+\s+)?(?:from\s+([\w.]+)\s+import|import\s+([\w.]+)))",
      common::Regex::kMultiline);
  const std::string path_key = source_path_key(file_path);
  Json imports = Json::array();
  for (const Json& context : contexts) {
    if (record_path_key(context) != path_key) continue;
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
    break;
  }
  return imports;
}

Json CodingContextStore::find_importers(std::string_view agent_id, std::string_view module_name) {
  require_agent_id(agent_id);
  return importers_in(agent_records(agent_id, kFileContexts)->value(), module_name);
}

Json CodingContextStore::importers_in(const Json& contexts, std::string_view module_name) {
  const std::string module = common::lower(module_name);
  const std::size_t dot = module_name.rfind('.');
  const std::string base =
      common::lower(dot == std::string_view::npos ? module_name : module_name.substr(dot + 1));
  Json importers = Json::array();
  for (const Json& context : contexts) {
    for (const Json& chunk : list_or_empty(context, "chunks")) {
      const std::string content = text_or(chunk, "content", "");
      const std::string lowered = common::lower(content);
      const bool names_module =
          common::contains(lowered, module) || common::contains(lowered, base);
      if (!names_module || !common::contains(lowered, "import ")) continue;
      Json entry = Json::object();
      entry["file_path"] = get_or(context, "file_path", "");
      entry["import_statement"] = common::strip(content);
      entry["line"] = get_or(chunk, "start_line", 0);
      importers.push_back(std::move(entry));
      break;
    }
  }
  return importers;
}

}  // namespace vexil_coding
