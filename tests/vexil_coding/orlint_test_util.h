// Helpers for the coding API's tests: an Orlint on a fresh root beside a copy of the
// small source tree tests/fixtures/orlint/tree (Python files, one that does not parse,
// one with CRLF line ends, one in Latin-1, and text files).
#ifndef VEXIL_TESTS_VEXIL_CODING_ORLINT_TEST_UTIL_H_
#define VEXIL_TESTS_VEXIL_CODING_ORLINT_TEST_UTIL_H_

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "support/test_support.h"
#include "vexil_coding/orlint.h"

namespace vexil_coding::orlint_test {

inline constexpr const char* kAgent = "agent-1";

// The files of the fixture tree, relative to its top, sorted.
inline const std::vector<std::string>& tree_files() {
  static const std::vector<std::string> files = {
      "README.md",     "app/__init__.py", "app/broken.py",  "app/crlf.py", "app/latin1.py",
      "app/models.py", "app/search.py",   "app/storage.py", "app/util.py", "notes.txt"};
  return files;
}

struct Workspace {
  test_support::TempDir dir;
  std::filesystem::path tree = dir / "tree";
  Orlint api{(dir / "store").string()};

  Workspace() {
    std::filesystem::copy(test_support::fixture_path("orlint/tree"), tree,
                          std::filesystem::copy_options::recursive);
  }

  // The absolute path of a file of the copied tree.
  std::string path(const std::string& relative) const { return (tree / relative).string(); }

  void write(const std::string& relative, const std::string& text) const {
    common::write_file_atomic(tree / relative, text);
  }

  // Every file of the tree indexed through the operation table, in tree order.
  void index_tree(const std::string& agent = kAgent) {
    for (const std::string& file : tree_files()) {
      api.call("index_file", {{"agent_id", agent}, {"file_path", path(file)}});
    }
  }

  common::Json contexts(const std::string& agent = kAgent) {
    return api.store()._load_agent_data(agent, "file_contexts");
  }

  // The stored context of a tree file (null when there is none).
  common::Json context(const std::string& relative, const std::string& agent = kAgent) {
    for (const common::Json& stored : contexts(agent)) {
      if (stored["file_path"] == path(relative)) return stored;
    }
    return nullptr;
  }

  // The hash ids of a tree file's stored chunks, in chunk order.
  std::vector<std::string> chunk_ids(const std::string& relative,
                                     const std::string& agent = kAgent) {
    std::vector<std::string> ids;
    const common::Json stored = context(relative, agent);
    for (const common::Json& chunk : stored["chunks"]) {
      ids.push_back(chunk["hash_id"].get<std::string>());
    }
    return ids;
  }

  bool has_vector(const std::string& hash_id, const std::string& agent = kAgent) {
    return api.silvane().get_vector(agent, hash_id).has_value();
  }

  std::filesystem::path agent_file(const std::string& name, const std::string& agent = kAgent) {
    return api.store()._get_agent_path(agent) / name;
  }
};

// Counts the rewrites of one file while it lives.
struct WriteCounter {
  explicit WriteCounter(std::filesystem::path watched)
      : fault([this, watched](const std::filesystem::path& path) {
          if (path == watched) ++writes;
          return false;
        }) {}
  int writes = 0;
  common::WriteFault fault;
};

}  // namespace vexil_coding::orlint_test

#endif  // VEXIL_TESTS_VEXIL_CODING_ORLINT_TEST_UTIL_H_
