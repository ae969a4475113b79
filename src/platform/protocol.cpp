/*
 * Answers import-like questions from a table of module descriptions and loads no real code. A
 * catalogue is filled through add(), from the built-in list or from a JSON description, and add()
 * keeps two rules the lookups rest on: a parent package is present before its children, and
 * attribute names are sorted and unique. Lookups then go through load(), which checks the packages
 * above a module before the module itself. Loading leaves no mark in the catalogue, so a module
 * set to fail does so on each load.
 */
#include "platform/protocol.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

// Cuts at the last dot: "mcp.server.fastmcp" gives "mcp.server", and "mcp" gives an empty view,
// which callers take to mean a top-level module. The result points into the argument, so it must
// not outlive that text.
std::string_view parent_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

// The special names every loaded module has; packages also have "__path__".
std::vector<std::string> with_special_names(std::vector<std::string> names, bool is_package) {
  for (const char* special :
       {"__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"}) {
    names.emplace_back(special);
  }
  if (is_package) names.emplace_back("__path__");
  return names;
}

ProtocolModule module_of(std::string name, bool is_package, std::vector<std::string> names) {
  return {.name = std::move(name),
          .is_package = is_package,
          .attributes = with_special_names(std::move(names), is_package)};
}

// Reads a member that must be a text. Callers check that the key is present first; the module name
// serves only the error message.
std::string text_member(const common::Json& entry, const std::string& module, const char* key) {
  const common::Json& value = entry.at(key);
  if (!value.is_string()) {
    throw common::TypeError("protocol catalogue: \"" + std::string(key) + "\" of '" + module +
                            "' must be a text");
  }
  return value.get<std::string>();
}

}  // namespace

ProtocolCatalogue ProtocolCatalogue::standard() {
  // The message types live in mcp.types; the server modules import the ones they use,
  // so a probe finds them there as well.
  ProtocolCatalogue catalogue;
  // The order of these calls matters: add() refuses a module whose parent package is not there
  // yet, so each package comes before its modules.
  catalogue.add(module_of("mcp", true, {"ClientSession", "server", "types"}));
  catalogue.add(module_of("mcp.server", true, {"Server", "fastmcp"}));
  catalogue.add(module_of("mcp.server.fastmcp", true, {"Context", "FastMCP", "prompts", "server"}));
  catalogue.add(module_of("mcp.server.fastmcp.prompts", true, {"Message", "Prompt"}));
  catalogue.add(module_of("mcp.server.fastmcp.prompts.base", false,
                          {"Message", "Prompt", "PromptMessage", "SystemMessage", "UserMessage"}));
  catalogue.add(module_of("mcp.server.fastmcp.server", false,
                          {"Context", "FastMCP", "Prompt", "PromptMessage"}));
  catalogue.add(
      module_of("mcp.types", false,
                {"CallToolResult", "JSONRPCMessage", "PromptMessage", "Role", "SamplingMessage",
                 "SystemMessage", "TextContent", "Tool", "UserMessage"}));
  return catalogue;
}

ProtocolCatalogue ProtocolCatalogue::from_json(const common::Json& description) {
  if (!description.is_object()) {
    throw common::TypeError("protocol catalogue: the description must be a map");
  }
  std::vector<ProtocolModule> modules;
  for (const auto& [name, entry] : description.items()) {
    if (!entry.is_object()) {
      throw common::TypeError("protocol catalogue: the entry of '" + name + "' must be a map");
    }
    // Members left out of the entry keep the defaults of ProtocolModule: not a package, no
    // attributes, loads normally.
    ProtocolModule module{.name = name};
    if (entry.contains("package")) {
      if (!entry["package"].is_boolean()) {
        throw common::TypeError("protocol catalogue: \"package\" of '" + name +
                                "' must be a boolean");
      }
      module.is_package = entry["package"].get<bool>();
    }
    if (entry.contains("attributes")) {
      const common::Json& names = entry["attributes"];
      if (!names.is_array()) {
        throw common::TypeError("protocol catalogue: \"attributes\" of '" + name +
                                "' must be a list");
      }
      for (const common::Json& attribute : names) {
        if (!attribute.is_string()) {
          throw common::TypeError("protocol catalogue: \"attributes\" of '" + name +
                                  "' must hold texts");
        }
        module.attributes.push_back(attribute.get<std::string>());
      }
    }
    if (entry.contains("fails")) {
      std::string fails = text_member(entry, name, "fails");
      if (fails == "load") {
        module.outcome = LoadOutcome::kLoadError;
      } else if (fails == "error") {
        module.outcome = LoadOutcome::kOtherError;
      } else {
        throw common::ValueError("protocol catalogue: \"fails\" of '" + name +
                                 "' must be \"load\" or \"error\"");
      }
      // The message is read only together with "fails"; an entry without "fails" may carry a
      // "message" and it is ignored.
      module.failure_message =
          entry.contains("message") ? text_member(entry, name, "message") : std::string();
    }
    modules.push_back(std::move(module));
  }
  // Parents first, whatever order the file lists them in.
  std::sort(modules.begin(), modules.end(),
            [](const ProtocolModule& a, const ProtocolModule& b) { return a.name < b.name; });
  ProtocolCatalogue catalogue;
  // A parent's name is a proper prefix of its child's, so the sort puts "a" ahead of "a.b", and
  // add() finds each listed parent already in place. A parent that is not listed, or not a
  // package, makes add() throw here.
  for (ProtocolModule& module : modules) catalogue.add(std::move(module));
  return catalogue;
}

ProtocolCatalogue ProtocolCatalogue::installed() {
  const char* path = std::getenv("VEXIL_PROTOCOL_CATALOGUE");
  // A variable set to an empty text counts as unset.
  if (path == nullptr || *path == '\0') return standard();
  return from_json(common::load_file(path));
}

void ProtocolCatalogue::add(ProtocolModule module) {
  if (module.name.empty()) throw common::ValueError("protocol catalogue: empty module name");
  std::string_view parent = parent_of(module.name);
  if (!parent.empty()) {
    // The map's transparent comparator (std::less<>) lets a string_view be looked up without
    // building a string.
    auto found = modules_.find(parent);
    if (found == modules_.end() || !found->second.is_package) {
      throw common::ValueError("protocol catalogue: '" + module.name + "' needs the package '" +
                               std::string(parent) + "'");
    }
  }
  // load_name() finds attributes by binary search, which needs ascending order. Duplicates are
  // dropped after the sort because std::unique removes only neighbouring ones: {"B", "A", "B"}
  // becomes {"A", "B"}.
  std::sort(module.attributes.begin(), module.attributes.end());
  module.attributes.erase(std::unique(module.attributes.begin(), module.attributes.end()),
                          module.attributes.end());
  // The key is a copy, so the stored module keeps its own name, which walk_below() reads for its
  // prefix and for the visits.
  std::string name = module.name;
  modules_.insert_or_assign(std::move(name), std::move(module));
}

// Looks up a single module and plays out its outcome without looking at the packages above it;
// load() adds that part.
const ProtocolModule& ProtocolCatalogue::load_one(std::string_view name) const {
  auto found = modules_.find(name);
  if (found == modules_.end()) {
    throw ModuleLoadError("No module named '" + std::string(name) + "'");
  }
  const ProtocolModule& module = found->second;
  switch (module.outcome) {
    case LoadOutcome::kLoads:
      return module;
    case LoadOutcome::kLoadError:
      throw ModuleLoadError(module.failure_message);
    case LoadOutcome::kOtherError:
      // Thrown as the base class, so handlers for ModuleLoadError, such as the one in
      // walk_below(), let it pass.
      throw common::Error(module.failure_message);
  }
  // Each enumerator returns or throws above, so only a value outside the enum gets here.
  return module;
}

const ProtocolModule& ProtocolCatalogue::load(std::string_view name) const {
  std::string_view parent = parent_of(name);
  // Recursion reaches the outermost package first: "a.b.c" checks "a", then "a.b", then "a.b.c".
  // When several of them fail, the error of the outermost one is reported.
  if (!parent.empty()) load(parent);
  return load_one(name);
}

void ProtocolCatalogue::load_name(std::string_view module_name, std::string_view attribute) const {
  const ProtocolModule& module = load(module_name);
  // Only listed attributes count. A submodule in the catalogue is not found here unless its
  // package also lists its short name.
  if (!std::binary_search(module.attributes.begin(), module.attributes.end(), attribute)) {
    throw ModuleLoadError("cannot import name '" + std::string(attribute) + "' from '" +
                          std::string(module_name) + "'");
  }
}

std::vector<std::string> ProtocolCatalogue::attribute_names(std::string_view name) const {
  return load(name).attributes;
}

void ProtocolCatalogue::walk_packages(std::string_view name,
                                      const std::function<void(const std::string&)>& visit) const {
  const ProtocolModule& package = load(name);
  if (!package.is_package) {
    throw ModuleLoadError("'" + std::string(name) + "' is not a package");
  }
  walk_below(package, visit);
}

// Visits the direct children of a package that is already loaded and calls itself for each
// subpackage that loads.
void ProtocolCatalogue::walk_below(const ProtocolModule& package,
                                   const std::function<void(const std::string&)>& visit) const {
  const std::string prefix = package.name + ".";
  // Keys sharing a prefix stand together in the ordered map, so the walk starts at the first key
  // not below "mcp." and stops at the first one without that prefix. The trailing dot keeps out
  // the package itself and names such as "mcpx".
  for (auto it = modules_.lower_bound(prefix);
       it != modules_.end() && it->first.starts_with(prefix); ++it) {
    // With the prefix "mcp.", the search starts at offset 4: "mcp.types" has no further dot and is
    // a direct child, while "mcp.server.fastmcp" has one and is left to the call for "mcp.server".
    if (it->first.find('.', prefix.size()) != std::string::npos) continue;  // deeper
    const ProtocolModule* child = &it->second;
    visit(child->name);
    if (!child->is_package) continue;
    try {
      load(child->name);
    } catch (const ModuleLoadError&) {
      continue;  // a package that cannot be loaded has no modules to list
    }
    // This call stands outside the try, so a ModuleLoadError thrown by visit further down ends the
    // walk instead of passing for a failed load.
    walk_below(*child, visit);
  }
}

}  // namespace platform
