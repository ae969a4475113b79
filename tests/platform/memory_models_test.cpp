/*
 * Fills a few fields of each of the three record types and compares the JSON text dumped from
 * to_dict() with a literal. Because text is compared and not parsed JSON, key order and number
 * form count, and the fields left unset pin the defaults.
 */
#include "platform/memory_models.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace platform {
namespace {

// The maps must match the store's records byte for byte, key order and float form
// included.
TEST(MemoryModelsTest, MapsHaveTheStoredKeyOrder) {
  // The integer 1 must be written as 1.0, so the map has to hold importance as a floating-point
  // number.
  MemoryEntry memory{.id = "m", .content = "c", .lossless_restatement = "c", .importance = 1};
  EXPECT_EQ(common::dumps(memory.to_dict()),
            R"({"id": "m", "content": "c", "lossless_restatement": "c", "memory_type": )"
            R"("episodic", "keywords": [], "persons": [], "entities": [], "topic": "", )"
            R"("importance": 1.0, "metadata": {}, "agent_id": "", "created_at": "", )"
            R"("updated_at": ""})");
  // Left unset, commit_hash is written as null, not as an empty string.
  Checkpoint checkpoint{.id = "c", .name = "n"};
  EXPECT_EQ(common::dumps(checkpoint.to_dict()),
            R"({"id": "c", "agent_id": "", "checkpoint_type": "snapshot", "name": "n", )"
            R"("description": "", "commit_hash": null, "memory_counts": {}, "metadata": {}, )"
            R"("created_at": ""})");
  ActivityLog log{.id = "l", .action = "create"};
  EXPECT_EQ(common::dumps(log.to_dict()),
            R"({"id": "l", "agent_id": "", "log_type": "", "action": "create", )"
            R"("resource_type": "", "resource_id": "", "actor_type": "", "actor_id": "", )"
            R"("details": {}, "created_at": ""})");
}

}  // namespace
}  // namespace platform
