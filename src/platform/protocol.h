// The protocol package as the probe programs see it: a catalogue of the modules of the
// package "mcp", each with its full dotted name and the sorted names of its
// attributes. Nothing here speaks the protocol; the catalogue only answers the two
// questions a probe asks: which modules the package has, and what a module offers.
//
// Modules are loaded the way a module system loads them: loading "a.b.c" loads "a" and
// "a.b" first, and a missing module, or a name missing from its module, is a
// ModuleLoadError. A module can be made to fail when loaded, with a ModuleLoadError or
// with another error (common::Error), so that a test can drive every path of a probe.
//
// The installed package is the built-in catalogue, unless the environment variable
// VEXIL_PROTOCOL_CATALOGUE names a JSON file that describes another one:
//   {"<full dotted name>": {"package": true,             (optional, default false)
//                           "attributes": ["Name", ...],  (optional, default [])
//                           "fails": "load" | "error",    (optional)
//                           "message": "<error text>"},   (with "fails")
//    ...}
// Every module's parent must be listed as a package.
#ifndef VEXIL_PLATFORM_PROTOCOL_H_
#define VEXIL_PLATFORM_PROTOCOL_H_

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/json.h"

namespace platform {

// A module or a name that cannot be found or loaded.
class ModuleLoadError : public common::Error {
 public:
  using common::Error::Error;
};

// How loading a module goes.
enum class LoadOutcome {
  kLoads,
  kLoadError,   // throws ModuleLoadError with the module's failure message
  kOtherError,  // throws common::Error with the module's failure message
};

struct ProtocolModule {
  std::string name;  // full dotted name, e.g. "mcp.server.fastmcp"
  bool is_package = false;
  // The module's attribute names, special ("__name__") and imported ones included.
  std::vector<std::string> attributes;
  LoadOutcome outcome = LoadOutcome::kLoads;
  std::string failure_message;
};

class ProtocolCatalogue {
 public:
  // The stand-in "mcp" package: "mcp", "mcp.server", "mcp.server.fastmcp" (offering
  // FastMCP and Context), its modules, and "mcp.types" (offering the message types,
  // UserMessage and SystemMessage among them).
  static ProtocolCatalogue standard();

  // A catalogue in the file form above. common::TypeError or common::ValueError for a
  // description that does not follow it.
  static ProtocolCatalogue from_json(const common::Json& description);

  // The catalogue named by VEXIL_PROTOCOL_CATALOGUE, else standard(). Throws
  // common::IoError or common::JsonError when that file cannot be read.
  static ProtocolCatalogue installed();

  // Adds a module, or replaces the one of that name. common::ValueError when its parent
  // is not in the catalogue as a package.
  void add(ProtocolModule module);

  // The loaded module `name` and, before it, each package above it. ModuleLoadError
  // "No module named '<name>'" for a module that is not in the catalogue.
  const ProtocolModule& load(std::string_view name) const;

  // Loads `module_name` and checks it offers `attribute` (from module import name).
  // ModuleLoadError "cannot import name '<attribute>' from '<module_name>'" when not.
  void load_name(std::string_view module_name, std::string_view attribute) const;

  // The attribute names of the loaded module `name`, in ascending order.
  std::vector<std::string> attribute_names(std::string_view name) const;

  // Calls `visit` with the full dotted name of every module below the package `name`,
  // at every depth (the package itself excluded). Names of one level come in ascending
  // order; a subpackage is visited, then loaded, then walked into. A subpackage whose
  // load fails with ModuleLoadError is not walked into; any other error of that load,
  // and any error of `visit`, ends the walk and passes on. `name` itself must load and
  // be a package (ModuleLoadError otherwise).
  void walk_packages(std::string_view name,
                     const std::function<void(const std::string&)>& visit) const;

 private:
  const ProtocolModule& load_one(std::string_view name) const;
  void walk_below(const ProtocolModule& package,
                  const std::function<void(const std::string&)>& visit) const;

  std::map<std::string, ProtocolModule, std::less<>> modules_;
};

}  // namespace platform

#endif  // VEXIL_PLATFORM_PROTOCOL_H_
