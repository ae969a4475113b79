// A host of the vexil libraries: indexes the Python files of a directory tree into the
// code memory, searches them, draws the dependency graph of the first few and takes a
// snapshot; then stores two memories in the agent memory and runs a hybrid search.
//
//   host SOURCE_DIR [QUERY [STORE_DIR]]
//
// The stores live under STORE_DIR (default "./.vexil_host"); a second run finds the
// first run's data there.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/json.h"
#include "vexil/kessim.h"
#include "vexil_coding/orlint.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: host SOURCE_DIR [QUERY [STORE_DIR]]\n";
    return 2;
  }
  const std::string query = argc > 2 ? argv[2] : "parse";
  const std::filesystem::path store = argc > 3 ? argv[3] : ".vexil_host";
  const std::string agent = "host-agent";

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (entry.is_regular_file() && entry.path().extension() == ".py") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());

  vexil_coding::Orlint code((store / "code").string());
  for (const std::string& file : files) code.index_file(agent, file);
  std::cout << "indexed " << files.size() << " files\n";

  const common::Json found = code.search_codebase(agent, query, 3);
  for (const common::Json& hit : found["results"]) {
    std::cout << "search: " << hit["chunk"].value("name", "?") << " in "
              << hit["file_path"].get<std::string>() << "\n";
  }

  const std::size_t graphed = std::min<std::size_t>(files.size(), 10);
  const common::Json graph = code.dependency_graph(
      agent, common::Json(std::vector<std::string>(files.begin(), files.begin() + graphed)));
  for (const auto& [path, dependencies] : graph["results"].items()) {
    std::cout << "graph: " << dependencies["graph_summary"].get<std::string>() << "\n";
  }

  const common::Json snapshot = code.create_snapshot(agent, "after indexing");
  std::cout << "snapshot: " << snapshot.value("sha", snapshot.value("message", "")) << "\n";

  vexil::LocalKessim memory((store / "memory").string());
  if (memory.count_memories(agent) == 0) {
    memory.add_memory(agent, "The code search finds functions by their names and purpose",
                      {.memory_type = "semantic", .topic = "code search"});
    memory.add_memory(agent, "Snapshots keep every indexed file context as one commit",
                      {.memory_type = "semantic", .topic = "snapshots"});
  }
  for (const common::Json& hit : memory.hybrid_search_memory(agent, "how do snapshots work", 1)) {
    std::cout << "memory: " << hit["content"].get<std::string>() << "\n";
  }
  return 0;
}
