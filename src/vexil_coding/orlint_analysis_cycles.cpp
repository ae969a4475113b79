// The import-cycle walk of the circular dependency check. It keeps its own stack of
// frames instead of recursing, so a chain of many thousand imports cannot exhaust the
// thread's stack; it visits neighbours and reports cycles in the order a recursive
// walk would.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexil_coding/orlint_internal.h"

namespace vexil_coding::orlint_internal {

std::vector<std::vector<std::string>> find_import_cycles(const ModuleGraph& graph) {
  static const std::vector<std::string> kNoImports;
  std::unordered_map<std::string_view, const std::vector<std::string>*> imports_of;
  for (const auto& [module, imports] : graph) imports_of[module] = &imports;

  struct Frame {
    const std::vector<std::string>* neighbours;
    std::size_t next = 0;
  };
  std::vector<std::vector<std::string>> cycles;
  std::unordered_set<std::string_view> visited;
  std::unordered_map<std::string_view, std::size_t> path_position;  // modules on the path
  std::vector<std::string_view> path;
  std::vector<Frame> frames;

  auto enter = [&](std::string_view module) {
    visited.insert(module);
    path_position[module] = path.size();
    path.push_back(module);
    auto found = imports_of.find(module);
    frames.push_back({found == imports_of.end() ? &kNoImports : found->second});
  };

  for (const auto& [root, unused] : graph) {
    if (visited.contains(root)) continue;
    enter(root);
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next == top.neighbours->size()) {
        path_position.erase(path.back());
        path.pop_back();
        frames.pop_back();
        continue;
      }
      const std::string& neighbour = (*top.neighbours)[top.next++];
      if (!visited.contains(neighbour)) {
        enter(neighbour);
        continue;
      }
      auto on_path = path_position.find(neighbour);
      if (on_path == path_position.end()) continue;
      std::vector<std::string> cycle(path.begin() + static_cast<std::ptrdiff_t>(on_path->second),
                                     path.end());
      cycle.emplace_back(neighbour);
      cycles.push_back(std::move(cycle));
    }
  }
  return cycles;
}

}  // namespace vexil_coding::orlint_internal
