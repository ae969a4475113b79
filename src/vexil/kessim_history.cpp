// Version control of an agent's memories through the store's DAG. Each call makes the
// agent current and runs its DAG operation under the store's lock, so another call
// cannot switch the agent in between. A call that moves a reference takes the DAG's
// reference lock first: no call waits for another process's commit while holding the
// store's lock.
#include "vexil/kessim.h"

namespace vexil {

using common::Json;

std::optional<std::string> LocalKessim::commit_state(std::string_view agent_id,
                                                     std::string_view message) {
  _get_agent_path(agent_id);  // refuses an empty id
  common::FileLock references = dag_.store().lock_references();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  dag_.set_agent(agent_id);
  try {
    return dag_.commit(message);
  } catch (const NothingToCommitError&) {
    return std::nullopt;
  }
}

Json LocalKessim::get_history(std::string_view agent_id, int limit) {
  _get_agent_path(agent_id);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  dag_.set_agent(agent_id);
  return dag_.log(limit);
}

Json LocalKessim::rollback(std::string_view agent_id, std::string_view commit_sha) {
  _get_agent_path(agent_id);
  common::FileLock references = dag_.store().lock_references();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  dag_.set_agent(agent_id);
  return dag_.checkout(commit_sha);
}

}  // namespace vexil
