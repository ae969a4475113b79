/*
 * Copies each of the three record types into a JSON object, one key per field. Nothing is checked
 * or dropped on the way: an empty text or list still gets its key, so every map of a record type
 * has the same set of keys.
 */
#include "platform/memory_models.h"

namespace platform {

common::Json MemoryEntry::to_dict() const {
  common::Json map = common::Json::object();
  map["id"] = id;
  map["content"] = content;
  map["lossless_restatement"] = lossless_restatement;
  map["memory_type"] = memory_type;
  map["keywords"] = keywords;
  map["persons"] = persons;
  map["entities"] = entities;
  map["topic"] = topic;
  map["importance"] = importance;
  map["metadata"] = metadata;
  map["agent_id"] = agent_id;
  map["created_at"] = created_at;
  map["updated_at"] = updated_at;
  return map;
}

common::Json Checkpoint::to_dict() const {
  common::Json map = common::Json::object();
  map["id"] = id;
  map["agent_id"] = agent_id;
  map["checkpoint_type"] = checkpoint_type;
  map["name"] = name;
  map["description"] = description;
  // Both branches are built as Json because the conditional operator needs one common type.
  // Without a commit the key stays in the map with the value null.
  map["commit_hash"] = commit_hash ? common::Json(*commit_hash) : common::Json(nullptr);
  map["memory_counts"] = memory_counts;
  map["metadata"] = metadata;
  map["created_at"] = created_at;
  return map;
}

common::Json ActivityLog::to_dict() const {
  common::Json map = common::Json::object();
  map["id"] = id;
  map["agent_id"] = agent_id;
  map["log_type"] = log_type;
  map["action"] = action;
  map["resource_type"] = resource_type;
  map["resource_id"] = resource_id;
  map["actor_type"] = actor_type;
  map["actor_id"] = actor_id;
  map["details"] = details;
  map["created_at"] = created_at;
  return map;
}

}  // namespace platform
