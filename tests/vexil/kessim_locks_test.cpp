// A lock that cannot be taken fails the write it guards, as a failed save would, and
// leaves the files as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "support/test_support.h"
#include "vexil/kessim.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

TEST(KessimLocks, AWriteWhoseLockCannotBeTakenFailsAndChangesNothing) {
  test_support::TempDir dir;
  common::FixedClock clock{common::DateTime(2026, 3, 4, 10, 0, 0)};
  LocalKessim store((dir / "store").string(), /*enable_vectors=*/false);
  store.add_memory("agent", "kept");
  const fs::path memories = store._get_agent_path("agent") / "memories.json";
  const std::string before = common::read_file(memories);

  // A file where the lock directories go: no lock file can be made under them.
  fs::remove_all(dir / "store" / ".locks");
  common::write_file_atomic(dir / "store" / ".locks", "in the way");
  EXPECT_THROW(store.add_memory("agent", "lost"), common::IoError);
  EXPECT_THROW(store.delete_memory("agent", "x"), common::IoError);
  EXPECT_EQ(common::read_file(memories), before);
  EXPECT_EQ(store.count_memories("agent"), 1);  // reads take no lock

  fs::remove(dir / "store" / ".locks");
  store.add_memory("agent", "staged");
  fs::remove_all(dir / "store" / ".vexil" / ".locks");
  common::write_file_atomic(dir / "store" / ".vexil" / ".locks", "in the way");
  EXPECT_THROW(store.commit_state("agent", "blocked"), common::IoError);
  EXPECT_TRUE(store.get_history("agent").empty());
  fs::remove(dir / "store" / ".vexil" / ".locks");
  EXPECT_TRUE(store.commit_state("agent", "now").has_value());  // the staged blobs were kept
}

}  // namespace
}  // namespace vexil
