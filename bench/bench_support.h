// Helpers shared by the benchmark programs. Header-only: each benchmark is one
// source file linked with the library it measures.
#ifndef VEXIL_BENCH_BENCH_SUPPORT_H_
#define VEXIL_BENCH_BENCH_SUPPORT_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bench_support {

// A fresh directory "<prefix>_XXXXXX" under the system's temporary directory, removed
// with its contents when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "vexil_bench") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace bench_support

#endif  // VEXIL_BENCH_BENCH_SUPPORT_H_
