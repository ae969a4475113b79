// Whole-agent operations: listing, statistics, deletion, export and import.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/uuid.h"
#include "vexil/kessim.h"
#include "vexil/kessim_internal.h"

namespace vexil {

namespace fs = std::filesystem;
using common::Json;

// Takes no lock. An entry removed between the listing and its own directory test is left out, as
// are plain files.
Json LocalKessim::list_agents() const {
  Json agents = Json::array();
  if (!fs::is_directory(agents_path_)) return agents;
  for (const std::string& name : common::list_directory(agents_path_)) {
    if (fs::is_directory(agents_path_ / name)) agents.push_back(name);
  }
  return agents;
}

Json LocalKessim::get_agent_stats(std::string_view agent_id) {
  Json memories = Json::object();
  memories["total"] = count_memories(agent_id);
  // A memory of some other type counts in "total" alone, so the four figures can add up to less.
  // Each count is a separate read with no lock held across them, so a concurrent write can also
  // make them differ.
  for (const char* type : {"episodic", "semantic", "procedural", "working"}) {
    memories[type] = count_memories(agent_id, type);
  }
  Json stats = Json::object();
  stats["agent_id"] = agent_id;
  stats["memories"] = std::move(memories);
  stats["documents"] = count_documents(agent_id);
  stats["checkpoints"] = count_checkpoints(agent_id);
  stats["logs"] = count_logs(agent_id);
  stats["dag_history"] = get_history(agent_id, 100).size();
  return stats;
}

bool LocalKessim::delete_agent(std::string_view agent_id) {
  // Worked out before locking, so an empty id throws first. The lock file lies under ".locks",
  // outside the directory being removed.
  const fs::path agent_path = _get_agent_path(agent_id);
  auto guard = lock_agent_files(agent_id);
  return common::remove_directory_whole(temp_, agent_path);
}

Json LocalKessim::export_memories(std::string_view agent_id) {
  Json exported = Json::object();
  exported["version"] = "1.0.0";
  exported["agent_id"] = agent_id;
  exported["exported_at"] = common::now_iso();
  exported["memories"] = _load_agent_data(agent_id, "memories");
  exported["documents"] = _load_agent_data(agent_id, "documents");
  exported["checkpoints"] = _load_agent_data(agent_id, "checkpoints");
  return exported;
}

namespace {

// The memories of an export document, each checked as the searches will read it.
const Json& checked_import(const Json& export_data) {
  // Static because the function returns a reference. Otherwise the result points into
  // `export_data`, which must outlive it.
  static const Json kNone = Json::array();
  if (!export_data.is_object()) throw common::TypeError("import: export data must be a map");
  auto found = export_data.find("memories");
  if (found == export_data.end()) return kNone;
  if (!found->is_array()) throw common::TypeError("import: \"memories\" must be a list");
  for (std::size_t i = 0; i < found->size(); ++i) {
    // The fields are thrown away; only the TypeError matters, rethrown with the zero-based index,
    // so "memory 2" is the third element. The depth check below receives that label itself and
    // stays outside the try.
    try {
      kessim_internal::search_fields((*found)[i]);
    } catch (const common::TypeError& error) {
      throw common::TypeError("import: memory " + std::to_string(i) + ": " + error.what());
    }
    kessim_internal::check_record_depth((*found)[i], "import: memory " + std::to_string(i), 0);
  }
  return *found;
}

}  // namespace

Json LocalKessim::import_memories(std::string_view agent_id, const Json& export_data,
                                  std::string_view merge_mode) {
  const Json& incoming = checked_import(export_data);
  // Called only for its check of the id.
  _get_agent_path(agent_id);

  // Held from load to save, so a memory added meanwhile by another writer is not overwritten.
  auto guard = lock_agent_files(agent_id);
  // "replace" replaces the memories only: documents and checkpoints are not in what an
  // import brings back, so they stay.
  Json memories = merge_mode == "replace" ? Json::array() : _load_agent_data(agent_id, "memories");
  // Iterates by value, since the caller's document must stay unchanged. Fresh ids mean that
  // importing three memories twice in append mode adds six records.
  for (Json memory : incoming) {
    memory["id"] = common::uuid4();
    memory["imported_at"] = common::now_iso();
    memories.push_back(std::move(memory));
  }
  // Saved even when nothing came in, so "replace" with an empty list empties the agent's memories.
  _save_agent_data(agent_id, "memories", memories);
  return {{"status", "success"}, {"imported", incoming.size()}};
}

}  // namespace vexil
