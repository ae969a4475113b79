// Documents and checkpoints.
#include <utility>

#include "common/clock.h"
#include "common/uuid.h"
#include "vexil/kessim.h"
#include "vexil/kessim_internal.h"

namespace vexil {

using common::Json;

// Builds document and checkpoint records and appends each to the matching list of its agent: load,
// push, save, under one hold of the locks. Argument checks come first, so a refused argument
// leaves the lists as they were. A checkpoint also counts the agent's memories and commits what is
// staged, and its record keeps the resulting hash. Both paths log the creation and return the new
// id.
std::string LocalKessim::add_document(std::string_view agent_id, std::string_view filename,
                                      std::string_view content, const DocumentOptions& options) {
  kessim_internal::check_optional_list(options.tags, "tags");
  kessim_internal::check_optional_map(options.metadata, "metadata");
  _get_agent_path(agent_id);  // refuses an empty id before anything is written

  const std::string id = common::uuid4();
  Json record = Json::object();
  record["id"] = id;
  record["filename"] = filename;
  record["content"] = content;
  record["folder"] = options.folder;
  record["content_type"] = options.content_type;
  // Counts bytes, not characters: a content of "é" in UTF-8 gives 2.
  record["size_bytes"] = content.size();
  record["description"] = options.description;
  record["tags"] = kessim_internal::list_or_empty(options.tags);
  record["metadata"] = kessim_internal::map_or_empty(options.metadata);
  record["agent_id"] = agent_id;
  record["created_at"] = common::now_iso();
  record["updated_at"] = common::now_iso();

  // Held from the load to the save: two adds that loaded the same list would otherwise each save
  // it with one new record, and the later save would drop the earlier one's.
  auto guard = lock_agent_files(agent_id);
  Json documents = _load_agent_data(agent_id, "documents");
  documents.push_back(std::move(record));
  _save_agent_data(agent_id, "documents", documents);
  _log_activity(agent_id, "mutation", "create", "document", id, "user", agent_id);
  return id;
}

std::string LocalKessim::create_checkpoint(std::string_view agent_id, std::string_view name,
                                           const CheckpointOptions& options) {
  kessim_internal::check_optional_map(options.metadata, "metadata");
  _get_agent_path(agent_id);

  const std::string id = common::uuid4();
  // The braces evaluate left to right, so both file locks are held before the store's mutex is
  // taken. All three last until the record is saved, which keeps the counts, the commit and the
  // record in step.
  CheckpointLock lock{
      common::FileLock(common::agent_lock_file(root_path_, agent_id), {_get_agent_path(agent_id)}),
      dag_.store().lock_references(), std::lock_guard<std::recursive_mutex>(lock_)};
  Json counts = Json::object();
  // A memory of a type outside these four appears in none of the counts.
  for (const char* type : {"episodic", "semantic", "procedural", "working"}) {
    counts[type] = count_memories(agent_id, type);
  }
  // The staging list is the whole store's: this checkpoint commits what any agent
  // staged since the last commit.
  dag_.set_agent(agent_id);
  // Stays null when nothing is staged; the checkpoint is recorded all the same.
  Json commit_hash = nullptr;
  if (!dag_.index().empty()) {
    try {
      commit_hash = dag_.commit("Checkpoint: " + std::string(name));
    } catch (const NothingToCommitError&) {
    }
  }

  Json record = Json::object();
  record["id"] = id;
  record["agent_id"] = agent_id;
  record["checkpoint_type"] = options.checkpoint_type;
  record["name"] = name;
  record["description"] = options.description;
  record["commit_hash"] = std::move(commit_hash);
  record["memory_counts"] = std::move(counts);
  record["metadata"] = kessim_internal::map_or_empty(options.metadata);
  record["created_at"] = common::now_iso();

  // Comes after the commit, so a commit that fails with another error leaves no checkpoint record
  // behind.
  Json checkpoints = _load_agent_data(agent_id, "checkpoints");
  checkpoints.push_back(std::move(record));
  _save_agent_data(agent_id, "checkpoints", checkpoints);
  _log_activity(agent_id, "mutation", "create", "checkpoint", id, "agent", agent_id);
  return id;
}

}  // namespace vexil
