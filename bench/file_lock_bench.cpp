// The cost of one advisory file lock, as each store's read-modify-write pays it: taking
// and releasing an uncontended lock (open, flock, close), the same with the lock-off
// seam, and a nested take by the thread that holds it (no system call).
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "common/file_lock.h"

namespace {

void BM_FileLock_TakeAndRelease(benchmark::State& state) {
  bench_support::ScratchDir dir("file_lock_bench");
  const auto lock_file = dir.path() / ".locks" / "agents" / "agent.lock";
  for (auto _ : state) common::FileLock lock(lock_file, {dir.path()});
}
BENCHMARK(BM_FileLock_TakeAndRelease);

void BM_FileLock_TakeAndReleaseLocksOff(benchmark::State& state) {
  bench_support::ScratchDir dir("file_lock_bench");
  common::FileLocksOff off;
  const auto lock_file = dir.path() / ".locks" / "agents" / "agent.lock";
  for (auto _ : state) common::FileLock lock(lock_file, {dir.path()});
}
BENCHMARK(BM_FileLock_TakeAndReleaseLocksOff);

void BM_FileLock_Nested(benchmark::State& state) {
  bench_support::ScratchDir dir("file_lock_bench");
  const auto lock_file = dir.path() / ".locks" / "agents" / "agent.lock";
  common::FileLock outer(lock_file, {dir.path()});
  for (auto _ : state) common::FileLock inner(lock_file, {dir.path()});
}
BENCHMARK(BM_FileLock_Nested);

}  // namespace

BENCHMARK_MAIN();
