// Helpers for the folder view's tests: a store in a temporary root with an agent's
// file contexts and sessions laid down.
#ifndef VEXIL_TESTS_VEXIL_CODING_PELLORY_TEST_UTIL_H_
#define VEXIL_TESTS_VEXIL_CODING_PELLORY_TEST_UTIL_H_

#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/test_support.h"
#include "vexil_coding/pellory.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding::pellory_test {

inline constexpr const char* kAgent = "agent-1";

// A store and a folder view over a fresh root.
struct Workspace {
  test_support::TempDir dir;
  CodingContextStore store{(dir.path() / "store").string()};
  Pellory view{store};

  std::filesystem::path agent_dir(const std::string& agent = kAgent) const {
    return store._get_agent_path(agent);
  }
  void set_contexts(const common::Json& contexts, const std::string& agent = kAgent) {
    store._save_agent_data(agent, "file_contexts", contexts);
  }
  void set_sessions(const common::Json& sessions, const std::string& agent = kAgent) {
    store._save_agent_data(agent, "coding_sessions", sessions);
  }
  // The contexts of tests/fixtures/pellory/file_contexts.json.
  void load_fixture_contexts(const std::string& agent = kAgent) {
    set_contexts(common::load_file(test_support::fixture_path("pellory/file_contexts.json")),
                 agent);
  }
};

inline common::Json node(const std::string& name, const std::string& path,
                         const std::string& type) {
  common::Json n = common::Json::object();
  n["name"] = name;
  n["path"] = path;
  n["type"] = type;
  return n;
}

}  // namespace vexil_coding::pellory_test

#endif  // VEXIL_TESTS_VEXIL_CODING_PELLORY_TEST_UTIL_H_
