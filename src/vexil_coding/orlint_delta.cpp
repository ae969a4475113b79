// Delta update of the coding API: re-indexes a changed file by chunk hash.
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/files.h"
#include "vexil_coding/orlint.h"
#include "vexil_coding/orlint_internal.h"
#include "vexil_coding/sornet.h"

namespace vexil_coding {

using common::Json;
using namespace orlint_internal;

namespace {

// Distinct hash ids in order of first appearance.
class HashIdSet {
 public:
  void insert(std::string_view hash_id) {
    if (!hash_id.empty() && members_.emplace(hash_id).second) ordered_.emplace_back(hash_id);
  }
  bool contains(std::string_view hash_id) const { return members_.find(hash_id) != members_.end(); }
  const std::vector<std::string>& ordered() const { return ordered_; }
  std::size_t size() const { return ordered_.size(); }
  bool empty() const { return ordered_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> members_;
  std::vector<std::string> ordered_;
};

bool has_path(const Json& context, const std::string& path_key) {
  if (!context.is_object()) return false;
  auto file_path = context.find("file_path");
  return file_path != context.end() && file_path->is_string() &&
         common::normpath(file_path->get_ref<const std::string&>()) == path_key;
}

// The file's stored context: the first one of its path; nullptr when there is none.
const Json* stored_context(const Json& contexts, const std::string& path_key) {
  for (const Json& context : contexts) {
    if (has_path(context, path_key)) return &context;
  }
  return nullptr;
}

}  // namespace

Json Orlint::delta_update(std::string_view agent_id, std::string_view file_path) {
  const std::string path_key = common::normpath(file_path);
  if (!path_exists(path_key)) return error_map("File not found: " + path_key);

  // The vectors the file no longer uses are decided on, and deleted, with no other
  // writer of the agent's contexts and vectors in between. Each look at the contexts
  // lets go before the ingestion, which then changes the cached contexts in place.
  CodingContextStore::AgentLock lock(store_, agent_id);
  HashIdSet old_ids;
  {
    const auto contexts = store_._agent_data_view(agent_id, "file_contexts");
    if (const Json* stored = stored_context(*contexts, path_key)) {
      for (const Json& chunk : chunks_of(*stored)) old_ids.insert(hash_id_of(chunk));
    }
  }

  std::string language;
  Json new_chunks;
  try {
    language = sornet::detect_language(path_key);
    new_chunks = chunk_file_locally(path_key, language);
  } catch (const std::exception& error) {
    return error_map("Chunking failed: " + std::string(error.what()));
  }

  HashIdSet new_ids;
  for (const Json& chunk : new_chunks) new_ids.insert(hash_id_of(chunk));
  HashIdSet lost_ids;
  for (const std::string& hash_id : old_ids.ordered()) {
    if (!new_ids.contains(hash_id)) lost_ids.insert(hash_id);
  }
  const std::size_t unchanged = old_ids.size() - lost_ids.size();

  // Only the ids the file loses are looked up among the other files' chunks, of which a
  // store holds tens of thousands; a vector another file still uses stays.
  std::vector<std::string> vectors_to_delete;
  if (!lost_ids.empty()) {
    const auto contexts = store_._agent_data_view(agent_id, "file_contexts");
    const Json* stored = stored_context(*contexts, path_key);
    HashIdSet used_elsewhere;
    for (const Json& context : *contexts) {
      if (&context == stored) continue;
      for (const Json& chunk : chunks_of(context)) {
        const std::string_view hash_id = hash_id_of(chunk);
        if (lost_ids.contains(hash_id)) used_elsewhere.insert(hash_id);
      }
    }
    for (const std::string& hash_id : lost_ids.ordered()) {
      if (!used_elsewhere.contains(hash_id)) vectors_to_delete.push_back(hash_id);
    }
  }

  // Ingest before deleting: a failed ingestion then leaves the stored context with
  // every vector it points at.
  builder_.process_file_chunks(agent_id, path_key, new_chunks, language);
  if (!vectors_to_delete.empty()) silvane_.delete_vectors(agent_id, vectors_to_delete);

  return {{"status", "delta_applied"},
          {"file_path", path_key},
          {"chunks_added", new_ids.size() - unchanged},
          {"chunks_removed", lost_ids.size()},
          {"chunks_unchanged", unchanged},
          {"total_chunks", new_chunks.size()}};
}

namespace orlint_internal {

void add_delta_operations(OperationTable& table) {
  table.add({"delta_update",
             {required("agent_id", Kind::kText), required("file_path", Kind::kText)},
             [](Orlint& api, const Arguments& args) -> Json {
               return api.delta_update(args.text("agent_id"), args.text("file_path"));
             }});
}

}  // namespace orlint_internal

}  // namespace vexil_coding
