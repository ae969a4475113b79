// Indexing operations of the coding API: index, re-index, remove and list, with their
// older alias names.
#include <exception>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "common/numbers.h"
#include "common/text.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_internal.h"
#include "vexil_coding/sornet.h"

namespace vexil_coding {

using common::Json;
using namespace orlint_internal;

namespace orlint_internal {

// Errors from reading or chunking pass straight through; _ingest_file and delta_update catch them
// and turn them into error maps.
Json chunk_file_locally(std::string_view file_path, std::string_view language) {
  const std::filesystem::path path(file_path);
  std::error_code error;
  // The error_code overload reports failure without throwing. When it fails, the type check below
  // is skipped and the read meets the path itself. Links are followed, so a link to a FIFO is
  // judged as a FIFO.
  const auto status = std::filesystem::status(path, error);
  // A FIFO would block the host and a device may never end: only plain files and
  // folders (whose read fails with the system's own error) are opened.
  if (!error && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status)) {
    throw common::IoError("not a regular file", path);
  }
  const std::string text = common::read_text_file(path);
  const std::vector<CodeChunk> code_chunks =
      Sornet::get_chunker(language)->chunk_file(text, file_path);
  Json chunks = Json::array();
  for (const CodeChunk& code_chunk : code_chunks) {
    Json chunk = code_chunk.to_dict();
    auto summary = chunk.find("summary");
    // A summary that is present but falsy, such as null, is replaced just like a missing one. A
    // chunk without a name gets "Code unit: unnamed".
    if (summary == chunk.end() || !common::truthy(*summary)) {
      auto name = chunk.find("name");
      // The right side of the assignment is evaluated first, so the name iterator is read before
      // chunk["summary"] can insert a key and invalidate it.
      chunk["summary"] = "Code unit: " + (name == chunk.end() ? std::string("unnamed")
                                                              : common::display_text(*name));
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace orlint_internal

// Shared by index_file and reindex_file, which therefore behave alike. Null chunks mean that the
// file is read and chunked here; a given list is passed to the builder without this method looking
// at the disk. An empty list is not null, so it reaches the builder as zero chunks.
Json Orlint::_ingest_file(std::string_view agent_id, std::string_view file_path,
                          const Json& chunks) {
  // C++ callers arrive here without bind_arguments, so the kind is checked again. A wrong kind
  // throws, unlike a missing file, which is answered with an error map.
  check_argument(chunks, "chunks", Kind::kListOrNull);
  const std::string language = sornet::detect_language(file_path);
  Json local_chunks;
  if (chunks.is_null()) {
    if (!path_exists(file_path)) {
      return error_map("File not found for auto-chunking: " + std::string(file_path));
    }
    // Only chunking failures become an error map; an exception from the builder below reaches the
    // caller.
    try {
      local_chunks = chunk_file_locally(file_path, language);
    } catch (const std::exception& error) {
      return error_map("Auto-chunking failed: " + std::string(error.what()));
    }
  }
  // The clock starts after chunking, so the "indexing" figure covers the builder's work alone.
  // Seconds are recorded as milliseconds: 0.25 becomes 250. Nothing is recorded when the builder
  // throws.
  const double start = common::monotonic_seconds();
  // Both branches of the conditional are lvalues, so it binds a reference and does not copy the
  // chunk list.
  Json result = builder_.process_file_chunks(agent_id, file_path,
                                             chunks.is_null() ? local_chunks : chunks, language);
  _record_perf("indexing", (common::monotonic_seconds() - start) * 1000.0);
  return result;
}

Json Orlint::index_file(std::string_view agent_id, std::string_view file_path, const Json& chunks) {
  return _ingest_file(agent_id, file_path, chunks);
}

Json Orlint::reindex_file(std::string_view agent_id, std::string_view file_path,
                          const Json& chunks) {
  return _ingest_file(agent_id, file_path, chunks);
}

bool Orlint::remove_index(std::string_view agent_id, std::string_view file_path) {
  return store_.delete_code_mem(agent_id, file_path);
}

// Limit and offset are handed on unchanged; the defaults of 50 and 0 come from the table row and
// apply only to calls made through it.
Json Orlint::list_indexed_files(std::string_view agent_id, std::int64_t limit,
                                std::int64_t offset) {
  return store_.list_code_mems(agent_id, limit, offset);
}

// The alias calls the newer member instead of repeating its body, so a change to index_file also
// reaches create_mem.
Json Orlint::create_mem(std::string_view agent_id, std::string_view file_path, const Json& chunks) {
  return index_file(agent_id, file_path, chunks);
}

Json Orlint::update_mem(std::string_view agent_id, std::string_view file_path, const Json& chunks) {
  return reindex_file(agent_id, file_path, chunks);
}

bool Orlint::delete_mem(std::string_view agent_id, std::string_view file_path) {
  return remove_index(agent_id, file_path);
}

Json Orlint::list_mems(std::string_view agent_id, std::int64_t limit, std::int64_t offset) {
  return list_indexed_files(agent_id, limit, offset);
}

namespace orlint_internal {

void add_indexing_operations(OperationTable& table) {
  // The order within these lists is the order in which positional arguments bind, and the names
  // must match those the runners below read. Leaving out chunks yields null, which makes
  // _ingest_file read the file from disk.
  const std::vector<Parameter> file_and_chunks = {required("agent_id", Kind::kText),
                                                  required("file_path", Kind::kText),
                                                  optional("chunks", Kind::kListOrNull, nullptr)};
  const std::vector<Parameter> file_only = {required("agent_id", Kind::kText),
                                            required("file_path", Kind::kText)};
  // Positional values "a" and 10 bind to agent_id and limit, and offset stays 0.
  const std::vector<Parameter> page = {required("agent_id", Kind::kText),
                                       optional("limit", Kind::kInteger, 50),
                                       optional("offset", Kind::kInteger, 0)};

  using Ingest = Json (Orlint::*)(std::string_view, std::string_view, const Json&);
  // Builds a runner for any member of this signature. The member pointer is captured by value, so
  // the runner stays usable after this function has returned.
  auto ingest = [](Ingest member) {
    return [member](Orlint& api, const Arguments& args) -> Json {
      return (api.*member)(args.text("agent_id"), args.text("file_path"), args.json("chunks"));
    };
  };
  using Remove = bool (Orlint::*)(std::string_view, std::string_view);
  // The declared Json return type turns the member's bool into a JSON boolean.
  auto remove = [](Remove member) {
    return [member](Orlint& api, const Arguments& args) -> Json {
      return (api.*member)(args.text("agent_id"), args.text("file_path"));
    };
  };
  using List = Json (Orlint::*)(std::string_view, std::int64_t, std::int64_t);
  auto list = [](List member) {
    return [member](Orlint& api, const Arguments& args) -> Json {
      return (api.*member)(args.text("agent_id"), args.integer("limit"), args.integer("offset"));
    };
  };

  // Each name must be unique across the whole table, since add throws on a repeat. The order of
  // the rows is the order that names() reports.
  table.add({"index_file", file_and_chunks, ingest(&Orlint::index_file)});
  table.add({"reindex_file", file_and_chunks, ingest(&Orlint::reindex_file)});
  table.add({"remove_index", file_only, remove(&Orlint::remove_index)});
  table.add({"list_indexed_files", page, list(&Orlint::list_indexed_files)});
  // The alias rows share the parameter lists of the newer names, so both forms bind and check
  // arguments identically.
  table.add({"create_mem", file_and_chunks, ingest(&Orlint::create_mem)});
  table.add({"update_mem", file_and_chunks, ingest(&Orlint::update_mem)});
  table.add({"delete_mem", file_only, remove(&Orlint::delete_mem)});
  table.add({"list_mems", page, list(&Orlint::list_mems)});
}

}  // namespace orlint_internal

}  // namespace vexil_coding
