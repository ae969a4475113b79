/*
 * Each run goes through run_once, which empties the directory, fixes the clock and the identifiers
 * and hands the sequence a StepRecorder. The recorder reduces every operation to a name, a reply
 * text and one digest per stored file. expect_same_with_caches_off makes the uncached run first
 * and holds the cached one against it step by step. Both runs use the same path, so a path that
 * finds its way into a reply or a file cannot make them differ.
 */
#include "support/caches_off.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "common/file_cache.h"
#include "common/hash.h"
#include "common/uuid.h"
#include "support/test_support.h"

namespace test_support {

void StepRecorder::step(const std::string& name, const std::function<common::Json()>& operation) {
  Step step{name, "", {}};
  try {
    step.reply = common::dumps(operation());
  } catch (const std::exception& error) {
    step.reply = std::string("error: ") + error.what();
  }
  // An operation may leave the store directory unmade; tree_bytes would throw on a missing root,
  // so such a step keeps an empty file map.
  if (std::filesystem::exists(store_)) {
    for (const auto& [file, bytes] : tree_bytes(store_))
      step.files[file] = common::sha256_hex(bytes);
  }
  steps_.push_back(std::move(step));
  // A step that threw moves the clock too, so step i, counted from 0, starts i seconds after
  // 09:00:00 in both runs.
  clock_.advance(common::Duration::seconds(1));
}

namespace {

std::vector<StepRecorder::Step> run_once(const std::filesystem::path& dir,
                                         const std::function<void(StepRecorder&)>& sequence) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The directory must exist before it is entered, and it is left again on return, before the next
  // run removes it.
  ScopedWorkingDirectory working_directory(dir);
  common::FixedClock clock(common::DateTime(2026, 12, 31, 9, 0, 0));
  common::SequentialUuids ids;
  StepRecorder recorder(dir / "store", clock);
  sequence(recorder);
  return recorder.steps();
}

// The files whose digests differ between two steps, or that only one of them has.
std::string files_that_differ(const StepRecorder::Step& a, const StepRecorder::Step& b) {
  std::string names;
  for (const auto& [file, digest] : a.files) {
    auto found = b.files.find(file);
    if (found == b.files.end() || found->second != digest) names += " " + file;
  }
  // Only names absent from `a` are added here, so none is listed twice: {x:1, y:2} against {y:3,
  // z:4} gives " x y z".
  for (const auto& [file, digest] : b.files) {
    if (!a.files.contains(file)) names += " " + file;
  }
  return names;
}

}  // namespace

void expect_same_with_caches_off(const std::string& label, std::size_t byte_budget,
                                 const std::function<void(StepRecorder&)>& sequence) {
  TempDir dir;
  std::vector<StepRecorder::Step> uncached;
  {
    common::CachesOff off;
    uncached = run_once(dir / "run", sequence);
  }
  std::vector<StepRecorder::Step> cached;
  {
    ProcessCacheBudget budget(byte_budget);
    cached = run_once(dir / "run", sequence);
  }
  // A failed ASSERT returns from the function, so the loop may index `uncached` by the positions
  // of `cached`.
  ASSERT_EQ(cached.size(), uncached.size()) << label;
  for (std::size_t i = 0; i < cached.size(); ++i) {
    const StepRecorder::Step& want = uncached[i];
    const StepRecorder::Step& got = cached[i];
    ASSERT_EQ(got.name, want.name) << label << ", step " << i;
    ASSERT_EQ(got.reply, want.reply) << label << ", step " << i << " (" << want.name << ")";
    ASSERT_TRUE(got.files == want.files)
        << label << ", step " << i << " (" << want.name
        << "): the stored files differ:" << files_that_differ(got, want);
  }
}

std::vector<unsigned> caches_off_seeds(unsigned count) {
  unsigned first = 1;
  unsigned last = count;
  if (const char* range = std::getenv("VEXIL_CACHES_OFF_SEEDS")) {
    // "5-9" gives the seeds 5 to 9; "7" fills only one number and "9-5" runs backwards, so both
    // throw.
    if (std::sscanf(range, "%u-%u", &first, &last) != 2 || first > last) {
      throw std::invalid_argument("VEXIL_CACHES_OFF_SEEDS must be FIRST-LAST, not " +
                                  std::string(range));
    }
  }
  std::vector<unsigned> seeds;
  for (unsigned seed = first; seed <= last; ++seed) seeds.push_back(seed);
  return seeds;
}

}  // namespace test_support
