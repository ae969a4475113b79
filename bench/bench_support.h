// Helpers shared by the benchmark programs. Header-only: each benchmark is one
// source file linked with the library it measures.
#ifndef VEXIL_BENCH_BENCH_SUPPORT_H_
#define VEXIL_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/text.h"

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

// What a shell command writes to its standard output ("" when it cannot be run).
inline std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Python's standard library, where `python3` says it is: its directory and its ".py"
// files outside site-packages (and, unless `with_tests`, outside test, tests and
// idlelib), sorted by path. Both empty when python3 or the library is missing.
struct PythonStdlib {
  std::filesystem::path root;
  std::vector<std::filesystem::path> files;
};

inline PythonStdlib python_stdlib(bool with_tests = false) {
  namespace fs = std::filesystem;
  PythonStdlib stdlib;
  const std::string root = common::strip(run_command(
      "python3 -c \"import sysconfig; print(sysconfig.get_paths()['stdlib'])\" 2>/dev/null"));
  if (root.empty() || !fs::exists(fs::path(root) / "os.py")) return stdlib;
  stdlib.root = root;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() &&
        (name == "site-packages" ||
         (!with_tests && (name == "test" || name == "tests" || name == "idlelib")))) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && it->path().extension() == ".py") {
      stdlib.files.push_back(it->path());
    }
  }
  std::sort(stdlib.files.begin(), stdlib.files.end());
  return stdlib;
}

// On a virtual machine that hands free memory back to its host, memory freed a moment
// ago is taken again several times faster than memory left free for a few seconds, and
// a write takes its page cache from the same memory: the writes of the store's four files
// timed right after a cold child had freed its 1.7 GB came out at a third of the same
// writes timed after a pause. A cold child and each round of its floor therefore start
// after this pause, from the same state.
inline constexpr std::chrono::seconds kMemorySettles{5};

// write_floor_seconds below, timed in this process.
inline double write_floor_seconds_here(const std::vector<std::filesystem::path>& files,
                                       std::chrono::seconds pause) {
  std::vector<double> rounds;
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(pause);
    double seconds = 0;
    for (const std::filesystem::path& file : files) {
      // A file removed by then (a record of intent kept only across two saves) counts as
      // the small file it was.
      std::error_code missing;
      const std::string bytes =
          std::filesystem::exists(file, missing) ? common::read_file(file) : std::string("{}");
      std::filesystem::path copy = file;
      copy += ".floor";
      // The stores' writes replace a file that is there, whose old pages the rename
      // frees: the floor's write replaces one too.
      common::write_file_atomic(copy, bytes);
      const double start = common::monotonic_seconds();
      common::write_file_atomic(copy, bytes);
      seconds += common::monotonic_seconds() - start;
      std::filesystem::remove(copy);
    }
    rounds.push_back(seconds);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[1];
}

// The write floor of an operation: the seconds one atomic write (temporary file, write,
// fsync, rename over the file, directory fsync) of each file's present bytes takes,
// summed, timed beside the files themselves. Each file counts as often as it is listed.
// The disk is shared and its times vary, so the floor is the median of three rounds. A
// file that no longer exists counts as a small one.
// Timed in a child process, so that the copies of the files it reads do not count in
// the peak memory this process reports of the operations themselves; negative when the
// child could not report. Each round starts after `pause`.
inline double write_floor_seconds(const std::vector<std::filesystem::path>& files,
                                  std::chrono::seconds pause = std::chrono::seconds(0)) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    double seconds = -1;
    try {
      seconds = write_floor_seconds_here(files, pause);
    } catch (const std::exception&) {
    }
    const bool sent = write(channel[1], &seconds, sizeof seconds) == sizeof seconds;
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  double seconds = -1;
  if (child < 0 || read(channel[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return seconds;
}

// The files written while it lives, one entry per write, in order: what an
// operation's write floor is made of.
class WrittenFiles {
 public:
  WrittenFiles()
      : fault_([this](const std::filesystem::path& path) {
          std::lock_guard<std::mutex> lock(mutex_);
          paths_.push_back(path);
          return false;
        }) {}
  std::vector<std::filesystem::path> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
  common::WriteFault fault_;
};

// The peak resident set of this process so far, in megabytes (getrusage).
inline double peak_resident_megabytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The peak resident set of this process's memory since its last exec, in megabytes
// (VmHWM; getrusage's figure carries over from the process that spawned it); -1 when
// unknown.
inline double memory_high_water_megabytes() {
  const std::string status = common::read_file("/proc/self/status");
  const std::size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return -1;
  return std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

// The cost of the stores' cross-process file locks on one operation: `operation()` is
// timed `rounds` times with the locks on and as often with them off (the
// common::FileLocksOff seam), in alternating pairs whose order alternates as well, so
// that both see the same store as it grows. Reports the median wall time of each ("locks_on_ms",
// "locks_off_ms") and "lock_cost_pct", the difference of the medians over the median without locks.
template <typename Operation>
void compare_file_locks(benchmark::State& state, int rounds, Operation operation) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> on_ms, off_ms;
  auto timed = [&] {
    const Clock::time_point start = Clock::now();
    operation();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      // Which goes first alternates too: the later one meets a slightly larger store.
      if (i % 2 == 0) on_ms.push_back(timed());
      {
        common::FileLocksOff off;
        off_ms.push_back(timed());
      }
      if (i % 2 == 1) on_ms.push_back(timed());
    }
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  };
  const double on = median(on_ms), off = median(off_ms);
  state.counters["locks_on_ms"] = on;
  state.counters["locks_off_ms"] = off;
  state.counters["lock_cost_pct"] = 100.0 * (on - off) / off;
}

// ---- Cold starts ----
//
// The first operation of a new process: the benchmark program starts itself again
// ("/proc/self/exe --cold-child <fd> <operation> <arguments...>"), the child runs the
// named operation once and reports through the pipe <fd>, and exits without freeing
// anything. Start with main_with_cold_children below.

// Operations a child may run, by name, each given the arguments after its name.
// What an operation makes is left to the end of the process with leave(): freeing it
// is no part of a first operation.
using ColdOperations = std::map<std::string, std::function<void(const std::vector<std::string>&)>>;

// Returns `object`, made on the heap and never freed.
template <typename T, typename... Arguments>
T& leave(Arguments&&... arguments) {
  return *new T(std::forward<Arguments>(arguments)...);
}

struct ColdStart {
  double seconds = -1;            // wall time from the spawn to the child's report
  double operation_seconds = -1;  // the operation alone, timed in the child
  double peak_rss_MB = -1;        // the child's memory_high_water_megabytes at its report
};

// Runs `operation` with `arguments` in a new process; seconds stay negative when the
// child failed.
inline ColdStart run_cold(const std::string& operation, const std::vector<std::string>& arguments) {
  ColdStart result;
  int channel[2];
  if (pipe(channel) != 0) return result;
  std::vector<std::string> words = {"/proc/self/exe", "--cold-child", std::to_string(channel[1]),
                                    operation};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const double start = common::monotonic_seconds();
  pid_t child = 0;
  const bool spawned =
      posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0;
  close(channel[1]);
  double report[2];
  if (spawned && read(channel[0], report, sizeof report) == sizeof report) {
    result.seconds = common::monotonic_seconds() - start;
    result.operation_seconds = report[0];
    result.peak_rss_MB = report[1];
  }
  close(channel[0]);
  if (spawned) waitpid(child, nullptr, 0);
  return result;
}

// main() of a benchmark program whose rows run cold children: a child runs its operation,
// anything else runs the benchmarks.
inline int main_with_cold_children(int argc, char** argv, const ColdOperations& operations) {
  if (argc >= 4 && std::string(argv[1]) == "--cold-child") {
    const int channel = std::atoi(argv[2]);
    auto found = operations.find(argv[3]);
    if (found == operations.end()) _exit(2);
    const double start = common::monotonic_seconds();
    found->second(std::vector<std::string>(argv + 4, argv + argc));
    const double report[2] = {common::monotonic_seconds() - start, memory_high_water_megabytes()};
    _exit(write(channel, report, sizeof report) == sizeof report ? 0 : 1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support

#endif  // VEXIL_BENCH_BENCH_SUPPORT_H_
