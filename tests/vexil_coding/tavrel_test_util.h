// Helpers for the coding context store's tests.
#ifndef VEXIL_TESTS_VEXIL_CODING_TAVREL_TEST_UTIL_H_
#define VEXIL_TESTS_VEXIL_CODING_TAVREL_TEST_UTIL_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/files.h"
#include "common/json.h"
#include "support/test_support.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding::tavrel_test {

// Stored paths are relative to the working directory.
using test_support::ScopedWorkingDirectory;

// Flow-node ids n0001, n0002, ... and record ids 00000000-0000-4000-8000-00000000000N.
inline StoreIdSources counting_ids() {
  auto counters = std::make_shared<std::pair<int, int>>(0, 0);
  StoreIdSources ids;
  ids.flow_node_id = [counters] {
    char id[16];
    std::snprintf(id, sizeof id, "n%04d", ++counters->first);
    return std::string(id);
  };
  ids.record_id = [counters] {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++counters->second);
    return std::string(id);
  };
  return ids;
}

// A chunk map with the keys the store and the skeleton read.
inline common::Json chunk(const std::string& name, const std::string& content,
                          common::Json keywords = common::Json::array(), int start_line = 1,
                          const std::string& hash_id = "") {
  common::Json c = common::Json::object();
  c["hash_id"] = hash_id.empty() ? "h-" + name : hash_id;
  c["content"] = content;
  c["type"] = "function";
  c["name"] = name;
  c["start_line"] = start_line;
  c["end_line"] = start_line + 1;
  c["token_count"] = 5;
  c["keywords"] = std::move(keywords);
  return c;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  common::write_file_atomic(path, text);
}

// Runs `operation` in a child process that is killed (SIGKILL) when it comes to its
// `nth` write of a file named `file_name`: that write's data is then in a temporary
// file and the file itself untouched, as a crash at that moment leaves them. Says
// whether the child was killed there; when it never makes that write it runs to the end.
inline bool killed_at_write(const std::string& file_name, int nth,
                            const std::function<void()>& operation) {
  const pid_t child = ::fork();
  if (child == 0) {
    int seen = 0;
    common::WriteFault kill_there([&](const std::filesystem::path& path) {
      if (path.filename() == file_name && ++seen == nth) ::raise(SIGKILL);
      return false;
    });
    try {
      operation();
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Writes the sources of tests/fixtures/tavrel/queries/files.json under the working
// directory and stores their chunks for `agent_id`, in the fixture's order.
inline void store_query_fixture(CodingContextStore& store, const std::string& agent_id) {
  const common::Json files = common::loads(test_support::read_fixture("tavrel/queries/files.json"));
  for (const auto& [path, file] : files.items()) {
    write_text(path, file["text"].get<std::string>());
    store.store_file_chunks(agent_id, path, file["chunks"], "python");
  }
}

}  // namespace vexil_coding::tavrel_test

#endif  // VEXIL_TESTS_VEXIL_CODING_TAVREL_TEST_UTIL_H_
