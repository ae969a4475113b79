// The memory record definitions: value forms of a memory, a checkpoint and an activity
// log entry, for callers that prefer typed records to maps. The local memory store
// keeps and hands out records as maps; to_dict() gives exactly the map it stores, keys
// in the store's order, so a record built here can be compared with a stored one.
#ifndef VEXIL_PLATFORM_MEMORY_MODELS_H_
#define VEXIL_PLATFORM_MEMORY_MODELS_H_

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace platform {

// One memory of an agent.
struct MemoryEntry {
  std::string id;
  std::string content;
  std::string lossless_restatement;
  std::string memory_type = "episodic";
  std::vector<std::string> keywords;
  std::vector<std::string> persons;
  std::vector<std::string> entities;
  std::string topic;
  double importance = 0.5;
  common::Json metadata = common::Json::object();
  std::string agent_id;
  std::string created_at;
  std::string updated_at;

  // {"id", "content", "lossless_restatement", "memory_type", "keywords", "persons",
  //  "entities", "topic", "importance" (always a float), "metadata", "agent_id",
  //  "created_at", "updated_at"}
  common::Json to_dict() const;
};

// A named checkpoint of an agent, with its memory counts per type.
struct Checkpoint {
  std::string id;
  std::string agent_id;
  std::string checkpoint_type = "snapshot";
  std::string name;
  std::string description;
  std::optional<std::string> commit_hash;  // null in the map when absent
  common::Json memory_counts = common::Json::object();
  common::Json metadata = common::Json::object();
  std::string created_at;

  // {"id", "agent_id", "checkpoint_type", "name", "description", "commit_hash",
  //  "memory_counts", "metadata", "created_at"}
  common::Json to_dict() const;
};

// One entry of an agent's activity log.
struct ActivityLog {
  std::string id;
  std::string agent_id;
  std::string log_type;
  std::string action;
  std::string resource_type;
  std::string resource_id;
  std::string actor_type;
  std::string actor_id;
  common::Json details = common::Json::object();
  std::string created_at;

  // {"id", "agent_id", "log_type", "action", "resource_type", "resource_id",
  //  "actor_type", "actor_id", "details", "created_at"}
  common::Json to_dict() const;
};

}  // namespace platform

#endif  // VEXIL_PLATFORM_MEMORY_MODELS_H_
