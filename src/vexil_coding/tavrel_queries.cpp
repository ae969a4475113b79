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

// The chunks of one stored file context that hold "import " (the only chunks that can
// name an importer), lower-cased. Made once per stamp of the record; it holds positions
// within the record, not pointers.
struct RecordImportChunks {
  struct Chunk {
    std::size_t chunk;  // in the record's "chunks"
    std::string lowered;
  };
  std::uint64_t stamp = 0;
  std::vector<Chunk> chunks;
};

std::shared_ptr<const RecordImportChunks> record_import_chunks(const Json& record,
                                                               std::uint64_t stamp) {
  auto made = std::make_shared<RecordImportChunks>();
  made->stamp = stamp;
  const Json& chunks = list_or_empty(record, "chunks");
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    std::string lowered = common::lower(text_or(chunks[c], "content", ""));
    if (common::contains(lowered, "import ")) made->chunks.push_back({c, std::move(lowered)});
  }
  return made;
}

// The import chunks of the records of one version of the parse, with the words of
// their contents, which answer most importer searches without reading the chunks.
// Shared by the scans of later versions for the records they keep.
struct ImportWords {
  struct Text {
    std::uint64_t stamp;  // of the record
    std::size_t chunk;    // in records' chunks
  };
  std::unordered_map<std::uint64_t, std::shared_ptr<const RecordImportChunks>> records;
  std::vector<Text> texts;  // numbered as in words
  std::optional<common::WordIndex> words;
  std::size_t bytes = 0;  // of the lowered chunks
  std::size_t cost = 0;   // for the cache's budget
};

// What the import queries read of an agent's file contexts, derived once per version
// of their parse and cached beside it: where each path is first stored, and each
// record's import chunks, found through the words of a version that held most of the
// records unchanged (changed and new records are read one by one until they make up
// too much, and then the words are made again). It holds positions and stamps, not
// pointers: the parse may be changed in place once nobody holds it, and a version
// tells a changed parse apart.
struct ImportScan {
  // A record's import chunk, by its position in this version.
  struct Candidate {
    std::size_t record;
    std::size_t chunk;  // in the record's "chunks"
    const std::string* lowered;
  };

  std::uint64_t version = 0;                                  // of the parse it was made from
  std::unordered_map<std::string, std::size_t> first_record;  // by source path key
  std::unordered_map<std::uint64_t, std::size_t> positions;   // of the records, by stamp
  std::shared_ptr<const ImportWords> words;
  // The records whose chunks `words` does not hold, in record order.
  std::vector<std::pair<std::size_t, std::shared_ptr<const RecordImportChunks>>> fresh;
  std::size_t fresh_bytes = 0;

  // The import chunks of this version whose lowered content `holds`, in record order,
  // then chunk order; `looked_up` (ascending numbers of words->texts), when given,
  // names those of `words` that may, and is checked no further.
  template <typename Holds>
  std::vector<Candidate> chunks_where(const std::optional<std::vector<std::size_t>>& looked_up,
                                      Holds holds) const {
    std::vector<Candidate> found;
    auto consider = [&](std::size_t number) {
      const ImportWords::Text& text = words->texts[number];
      auto at = positions.find(text.stamp);
      if (at == positions.end()) return;  // the record changed or went
      const auto& chunk = lowered_of(text);
      if (looked_up || holds(chunk.lowered))
        found.push_back({at->second, text.chunk, &chunk.lowered});
    };
    if (looked_up) {
      for (std::size_t number : *looked_up) consider(number);
    } else {
      for (std::size_t number = 0; number < words->texts.size(); ++number) consider(number);
    }
    for (const auto& [record, chunks] : fresh) {
      for (const RecordImportChunks::Chunk& chunk : chunks->chunks) {
        if (holds(chunk.lowered)) found.push_back({record, chunk.chunk, &chunk.lowered});
      }
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      return a.record != b.record ? a.record < b.record : a.chunk < b.chunk;
    });
    return found;
  }

  // The imports of record i of `contexts` (of this scan's version), made at the first
  // request for the record's stamp.
  const Json& imports_of(const common::StoredJson& contexts, std::size_t i) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = imports.find(contexts.stamp(i));
    if (found == imports.end()) {
      found = imports
                  .emplace(contexts.stamp(i),
                           std::make_shared<const Json>(record_imports(contexts.value()[i])))
                  .first;
    }
    return *found->second;
  }
  // Those made by `previous` for the records this version holds unchanged.
  void keep_imports_of(const ImportScan& previous) {
    std::lock_guard<std::mutex> lock(previous.mutex);
    for (const auto& [stamp, made] : previous.imports) {
      if (positions.contains(stamp)) imports.emplace(stamp, made);
    }
  }

  mutable std::mutex mutex;
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const Json>> imports;  // by stamp

 private:
  const RecordImportChunks::Chunk& lowered_of(const ImportWords::Text& text) const {
    const RecordImportChunks& record = *words->records.at(text.stamp);
    return *std::find_if(record.chunks.begin(), record.chunks.end(),
                         [&](const RecordImportChunks::Chunk& c) { return c.chunk == text.chunk; });
  }
};

// The words of the import chunks of `records`.
std::shared_ptr<const ImportWords> import_words(
    const std::vector<std::shared_ptr<const RecordImportChunks>>& records) {
  auto made = std::make_shared<ImportWords>();
  std::vector<std::string_view> texts;
  for (const auto& record : records) {
    made->records.emplace(record->stamp, record);
    for (const RecordImportChunks::Chunk& chunk : record->chunks) {
      made->texts.push_back({record->stamp, chunk.chunk});
      texts.push_back(chunk.lowered);
      made->bytes += chunk.lowered.size();
    }
  }
  made->words.emplace(common::WordIndex::Split::kAtNonWordBytes, texts);
  made->cost = made->bytes + made->words->byte_cost() + 48 * made->texts.size();
  return made;
}

// The scan of `contexts`, from `cache` when made from this version of the parse (the
// version alone tells, so the file is not looked at); nullptr when a record cannot be
// read, for the callers to take the plain path that reports it.
std::shared_ptr<const ImportScan> import_scan(
    common::FileCache& cache, const fs::path& path,
    const std::shared_ptr<const common::StoredJson>& contexts) {
  const auto previous = cache.find_derived<ImportScan>(path);
  if (previous && previous->version == contexts->version()) return previous;
  auto scan = std::make_shared<ImportScan>();
  scan->version = contexts->version();
  std::unordered_map<std::uint64_t, std::shared_ptr<const RecordImportChunks>> known_fresh;
  if (previous) {
    for (const auto& [record, chunks] : previous->fresh) known_fresh.emplace(chunks->stamp, chunks);
  }
  std::vector<std::shared_ptr<const RecordImportChunks>> all;
  try {
    const Json& records = contexts->value();
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::uint64_t stamp = contexts->stamp(i);
      scan->first_record.try_emplace(record_path_key(records[i]), i);
      scan->positions.emplace(stamp, i);
      std::shared_ptr<const RecordImportChunks> chunks;
      if (previous) {
        if (auto held = previous->words->records.find(stamp);
            held != previous->words->records.end()) {
          chunks = held->second;
        } else if (auto seen = known_fresh.find(stamp); seen != known_fresh.end()) {
          chunks = seen->second;
        }
      }
      const bool in_words = chunks && previous->words->records.contains(stamp);
      if (!chunks) chunks = record_import_chunks(records[i], stamp);
      if (!in_words) {
        for (const auto& chunk : chunks->chunks) scan->fresh_bytes += chunk.lowered.size();
        scan->fresh.emplace_back(i, chunks);
      }
      all.push_back(std::move(chunks));
    }
  } catch (const common::Error&) {
    return nullptr;
  }
  if (previous) scan->keep_imports_of(*previous);
  // The words are made again once the records read one by one hold an eighth of the
  // bytes the words do: a search then reads at most that much beside them.
  if (previous && scan->fresh_bytes * 8 <= previous->words->bytes) {
    scan->words = previous->words;
  } else {
    scan->words = import_words(all);
    scan->fresh.clear();
    scan->fresh_bytes = 0;
  }
  const std::size_t cost = scan->words->cost + scan->fresh_bytes +
                           64 * (scan->first_record.size() + scan->positions.size());
  cache.put<ImportScan>(path, scan, cost);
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
  return scan->imports_of(*contexts, found->second);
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
  std::optional<std::vector<std::size_t>> looked_up;
  if (base_decides && scan->words->words->can_look_up(base)) {
    looked_up = scan->words->words->texts_holding(base);
  }
  const std::vector<ImportScan::Candidate> candidates =
      scan->chunks_where(looked_up, [&](const std::string& lowered) {
        return common::contains(lowered, base) ||
               (!base_decides && common::contains(lowered, module));
      });
  Json importers = Json::array();
  std::optional<std::size_t> last_record;
  for (const ImportScan::Candidate& candidate : candidates) {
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
