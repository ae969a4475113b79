// The operation table behind Orlint::call, and the helpers the operation files share.
//
// Each group of operations lives in its own file, orlint_<group>.cpp, which defines the
// group's Orlint members and one add_<group>_operations function that appends the
// group's rows to the table. operation_table() calls the add_ functions in the order
// listed at the bottom of this file, once per process. A row names the operation, its
// parameters in declaration order (the order positional arguments bind to), and a
// runner that reads the checked arguments and calls the member:
//
//   table.add({"delta_update",
//              {required("agent_id", Kind::kText), required("file_path", Kind::kText)},
//              [](Orlint& api, const Arguments& args) -> common::Json {
//                return api.delta_update(args.text("agent_id"), args.text("file_path"));
//              }});
//
// bind_arguments checks every argument before the runner runs, so a runner only reads.
#ifndef VEXIL_VEXIL_CODING_ORLINT_INTERNAL_H_
#define VEXIL_VEXIL_CODING_ORLINT_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "vexil_coding/orlint.h"

namespace vexil_coding::orlint_internal {

// What a parameter accepts (see the argument rules in orlint.h).
enum class Kind {
  kText,        // a JSON string
  kTextOrNull,  // a JSON string or null
  kInteger,     // any number, truncated toward zero to a 64-bit integer
  kNumber,      // any number, read as a double
  kList,        // a JSON list
  kListOrNull,  // a JSON list or null
  kTruth,       // any value, read by its truth
};

struct Parameter {
  std::string name;
  Kind kind;
  std::optional<common::Json> default_value;  // nothing: the argument is required
};

inline Parameter required(std::string name, Kind kind) { return {std::move(name), kind, {}}; }
inline Parameter optional(std::string name, Kind kind, common::Json default_value) {
  return {std::move(name), kind, std::move(default_value)};
}

// The checked arguments of one call, one per parameter, defaults filled in; integers
// already truncated. Reading a name the operation does not declare is a logic error.
class Arguments {
 public:
  explicit Arguments(common::Json values) : values_(std::move(values)) {}

  const common::Json& json(std::string_view name) const;  // as given (or the default)
  const std::string& text(std::string_view name) const;   // kText
  std::optional<std::string> optional_text(std::string_view name) const;  // kTextOrNull
  std::int64_t integer(std::string_view name) const;                      // kInteger
  double number(std::string_view name) const;                             // kNumber
  bool truth(std::string_view name) const;                                // kTruth

 private:
  common::Json values_;  // {parameter name: value}
};

struct Operation {
  std::string name;
  std::vector<Parameter> parameters;
  std::function<common::Json(Orlint&, const Arguments&)> run;
};

class OperationTable {
 public:
  // Appends a row; a name already in the table is a logic error (std::logic_error).
  void add(Operation operation);
  // The row of `name`, or nullptr.
  const Operation* find(std::string_view name) const;
  // The names, in the order the rows were added.
  std::vector<std::string> names() const;

 private:
  std::vector<Operation> operations_;
};

// The table of every operation, built on first use.
const OperationTable& operation_table();

// Binds positional arguments (a list) and arguments by name (a map) to the
// operation's parameters and checks their kinds. common::TypeError as orlint.h says.
Arguments bind_arguments(const Operation& operation, const common::Json& positional,
                         const common::Json& keywords);

// Checks one argument by the rules of its kind: common::TypeError (or
// common::ValueError for an integer out of range) naming `name`. Operations check the
// JSON arguments of their C++ callers with it too.
void check_argument(const common::Json& value, std::string_view name, Kind kind);

// {"status": "error", "message": <message>}: the reply for a failure that an operation
// detects itself.
common::Json error_map(std::string message);

// Whether something exists at the path, as os.path.exists says: a broken link, or a
// path that cannot be examined, does not exist. Relative paths start at the working
// directory.
bool path_exists(std::string_view path);

// The "chunks" list of a stored context, or an empty list when it has none.
const common::Json& chunks_of(const common::Json& context);

// A stored chunk's "hash_id" when it is a non-empty text, else "". Valid while the
// chunk is.
std::string_view hash_id_of(const common::Json& chunk);

// The chunk maps of a file read from disk and chunked locally, as indexing and delta
// updates chunk it: the file's text (UTF-8, bad bytes replaced, CRLF and CR read as
// LF; only a regular file is read), Sornet::get_chunker(language)->chunk_file(text,
// path), each chunk's to_dict() with a missing or empty "summary" set to
// "Code unit: <name>". Throws whatever reading or chunking throws.
common::Json chunk_file_locally(std::string_view file_path, std::string_view language);

// ---- Operation groups, added to the table in this order ----

void add_facade_operations(OperationTable& table);    // orlint.cpp: performance_profile
void add_indexing_operations(OperationTable& table);  // orlint_indexing.cpp
void add_delta_operations(OperationTable& table);     // orlint_delta.cpp
// search_codebase, get_mem, dependency_graph, circular_dependency_check, usage_analysis
void add_analysis_operations(OperationTable& table);  // orlint_analysis.cpp

// Module name -> the module names it imports, each module once, in insertion order.
using ModuleGraph = std::vector<std::pair<std::string, std::vector<std::string>>>;
// The import cycles of the graph, found by a depth-first walk (without recursion) from
// each module not yet visited, in graph order, neighbours in list order: an edge to a
// module on the current path adds the path from that module on, closed by it again.
std::vector<std::vector<std::string>> find_import_cycles(const ModuleGraph& graph);
// cache_stats, get_token_savings, usage_report, _estimate_file_tokens, invalidate_cache,
// summarize_context, list_directory, create_snapshot, compare_snapshots
void add_views_operations(OperationTable& table);  // orlint_views.cpp

}  // namespace vexil_coding::orlint_internal

#endif  // VEXIL_VEXIL_CODING_ORLINT_INTERNAL_H_
