// A differential check of the caches: an operation sequence is run once with the
// process's caches on (at a given byte budget) and once with every cache off
// (common::CachesOff), each time in the same fresh directory with the clock and the
// identifiers fixed alike, and every reply and every byte the store holds after each
// step must be the same.
#ifndef VEXIL_TESTS_SUPPORT_CACHES_OFF_H_
#define VEXIL_TESTS_SUPPORT_CACHES_OFF_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace test_support {

// Records the steps of one run: each step's reply (or the error it threw) and the
// digests of the files under the store's directory after it.
class StepRecorder {
 public:
  struct Step {
    std::string name;
    std::string reply;
    std::map<std::string, std::string> files;  // relative path -> SHA-256 of the bytes
  };

  StepRecorder(std::filesystem::path store, common::FixedClock& clock)
      : store_(std::move(store)), clock_(clock) {}

  // Runs `operation` as the step `name`; an exception becomes the reply
  // "error: <what>". The fixed clock moves on a second after each step.
  void step(const std::string& name, const std::function<common::Json()>& operation);

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::filesystem::path store_;
  common::FixedClock& clock_;
  std::vector<Step> steps_;
};

// Runs `sequence` twice in a fresh working directory, which holds the store under
// "store" and whatever else the sequence makes: first with every cache off, then with
// the process's cache at `byte_budget`. Reports the first step whose reply or stored
// bytes differ, naming `label`.
void expect_same_with_caches_off(const std::string& label, std::size_t byte_budget,
                                 const std::function<void(StepRecorder&)>& sequence);

// The seeds of the random sequences: 1 to `count`, or the range "FIRST-LAST" that the
// environment variable VEXIL_CACHES_OFF_SEEDS names, for a longer run by hand.
std::vector<unsigned> caches_off_seeds(unsigned count);

}  // namespace test_support

#endif  // VEXIL_TESTS_SUPPORT_CACHES_OFF_H_
