/*
 * Keeps one table of embedding vectors per agent, stored as vectors.json in the agent's own
 * directory under the root. Reads go through _load_vectors, take no lock here and see an
 * unreadable file as an empty table. Additions and deletions go through modify, which holds the
 * agent's lock across load, change and save. Failed saves are logged and thrown on, except in
 * add_vector, which turns them into an empty result.
 */
#include "vexil_coding/belvish.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "common/agent_id.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"

namespace vexil_coding {

namespace {

const common::Logger& logger() { return common::Logger::get("corvane_mcp.vexil_coding.belvish"); }

}  // namespace

// temp_ is built from root_path_, so root_path_ must be declared first in the class: members
// initialise in declaration order. The absolute path keeps the store in place if the working
// directory changes.
Belvish::Belvish(std::string_view root_path,
                 std::shared_ptr<platform::EmbeddingClient> embedding_client)
    : root_path_(common::path_absolute(root_path)),
      temp_(root_path_, {"vectors.json"}),
      embedding_client_(std::move(embedding_client)) {
  if (!embedding_client_) {
    embedding_client_ = platform::get_embedding_client(root_path_ / ".embedding_cache");
  }
}

std::filesystem::path Belvish::_get_agent_path(std::string_view agent_id) const {
  // An empty id would name the "agents" directory itself, shared by every agent.
  if (agent_id.empty()) throw common::ValueError("agent_id must not be empty");
  return root_path_ / "agents" / common::safe_agent_id(agent_id);
}

std::filesystem::path Belvish::_get_vectors_path(std::string_view agent_id) const {
  return _get_agent_path(agent_id) / "vectors.json";
}

std::shared_ptr<const platform::VectorTable> Belvish::_load_vectors(
    std::string_view agent_id) const {
  // Worked out before the try, so an empty agent id throws instead of reading as an empty table.
  std::filesystem::path path = _get_vectors_path(agent_id);
  try {
    // A null result falls through to the empty table below, so callers need no null check.
    if (auto table = files_.load(path)) return table;
  } catch (const std::exception& error) {
    logger().error(std::string("[Belvish] Failed to load vectors: ") + error.what());
  }
  return std::make_shared<const platform::VectorTable>();
}

// The caller holds the returned lock until its scope ends. The mutex is recursive because modify
// already holds it when _save_vectors locks again.
common::StoreWriteLock<std::recursive_mutex> Belvish::lock_agent_files(std::string_view agent_id) {
  try {
    return {common::agent_lock_file(root_path_, agent_id), {_get_agent_path(agent_id)}, mutex_};
  } catch (const std::exception& error) {
    // The lock guards a save, so its failure is reported as that save's.
    logger().error(std::string("[Belvish] Failed to save vectors: ") + error.what());
    throw;
  }
}

void Belvish::_save_vectors(std::string_view agent_id,
                            std::shared_ptr<const platform::VectorTable> vectors) {
  std::filesystem::path path = _get_vectors_path(agent_id);
  auto lock = lock_agent_files(agent_id);
  try {
    common::create_directories(path.parent_path());
    // A returned path means the old file could not be read and was set aside; the save itself has
    // gone through.
    if (auto aside = files_.save(temp_, path, std::move(vectors))) {
      logger().warning("[Belvish] Kept unreadable vectors file as " + aside->string());
    }
  } catch (const std::exception& error) {
    logger().error(std::string("[Belvish] Failed to save vectors: ") + error.what());
    throw;
  }
}

// Loading under the same lock as the save keeps two writers from overwriting each other's
// additions. `change` must return true whenever it altered the table, as false skips the save.
template <typename Change>
bool Belvish::modify(std::string_view agent_id, Change change) {
  auto lock = lock_agent_files(agent_id);
  std::shared_ptr<platform::VectorTable> table;
  try {
    table = files_.edit(_get_vectors_path(agent_id));
  } catch (const std::exception& error) {
    logger().error(std::string("[Belvish] Failed to load vectors: ") + error.what());
    // Starts afresh from an unreadable file; _save_vectors then reports where the old one was
    // kept.
    table = std::make_shared<platform::VectorTable>();
  }
  if (!change(*table)) return false;
  _save_vectors(agent_id, std::move(table));
  return true;
}

std::optional<platform::Vector> Belvish::add_vector(std::string_view agent_id,
                                                    std::string_view hash_id,
                                                    std::string_view text) {
  try {
    // Embedding comes before any lock is taken, so a slow call does not hold up other writers.
    platform::Vector vector = embedding_client_->embed(text);
    add_vector_raw(agent_id, hash_id, vector);
    return vector;
  } catch (const std::exception& error) {
    logger().error("[Belvish] Failed to add vector for " + std::string(hash_id) + ": " +
                   error.what());
    return std::nullopt;
  }
}

void Belvish::add_vector_raw(std::string_view agent_id, std::string_view hash_id,
                             const platform::Vector& vector) {
  modify(agent_id, [&](platform::VectorTable& table) {
    table.set(hash_id, vector);
    return true;
  });
}

void Belvish::add_vector_raw(std::string_view agent_id, std::string_view hash_id,
                             const common::Json& vector) {
  platform::create_vector(vector);  // refuses a bad value before anything is read
  modify(agent_id, [&](platform::VectorTable& table) {
    table.set_list(hash_id, vector);
    return true;
  });
}

void Belvish::add_vectors_raw(
    std::string_view agent_id,
    const std::vector<std::pair<std::string, platform::Vector>>& vectors) {
  if (vectors.empty()) return;
  // One lock and one save serve the whole batch, and a pair that throws leaves the file unwritten.
  modify(agent_id, [&](platform::VectorTable& table) {
    for (const auto& [hash_id, vector] : vectors) table.set(hash_id, vector);
    return true;
  });
}

std::optional<platform::Vector> Belvish::get_vector(std::string_view agent_id,
                                                    std::string_view hash_id) const {
  auto table = _load_vectors(agent_id);
  std::optional<std::size_t> position = table->find(hash_id);
  if (!position) return std::nullopt;
  std::span<const double> values = table->vector(*position);
  // Copied out, because the span points into the table, which may go when `table` does.
  return platform::Vector(values.begin(), values.end());
}

platform::VectorTable Belvish::get_vectors_batch(std::string_view agent_id,
                                                 const std::vector<std::string>& hash_ids) const {
  auto table = _load_vectors(agent_id);
  platform::VectorTable batch;
  for (const std::string& hash_id : hash_ids) {
    std::optional<std::size_t> position = table->find(hash_id);
    // Unknown ids are left out and repeated ones stored once, so the batch can be smaller than the
    // request.
    if (position && !batch.contains(hash_id)) batch.set(hash_id, table->vector(*position));
  }
  return batch;
}

bool Belvish::delete_vector(std::string_view agent_id, std::string_view hash_id) {
  return delete_vectors(agent_id, {std::string(hash_id)}) > 0;
}

int Belvish::delete_vectors(std::string_view agent_id, const std::vector<std::string>& hash_ids) {
  // Looked up first, without the lock: a change that removes nothing would leave the
  // cache for nothing and make a lock file where there may be no agent. A file another
  // writer creates meanwhile holds nothing deleted before it existed.
  {
    auto table = _load_vectors(agent_id);
    if (std::none_of(hash_ids.begin(), hash_ids.end(),
                     [&](const std::string& id) { return table->contains(id); })) {
      return 0;
    }
  }
  // Counted under the lock, not from the lookup above: if another writer removed the ids
  // meanwhile, it stays 0 and nothing is saved.
  std::size_t removed = 0;
  modify(agent_id, [&](platform::VectorTable& table) {
    removed = table.erase_all(hash_ids);
    return removed > 0;
  });
  return static_cast<int>(removed);
}

void Belvish::clear_vectors(std::string_view agent_id) {
  std::filesystem::path path = _get_vectors_path(agent_id);
  auto lock = lock_agent_files(agent_id);
  files_.remove(path);
}

common::Json Belvish::get_stats(std::string_view agent_id) const {
  auto table = _load_vectors(agent_id);
  common::Json stats = common::Json::object();
  stats["agent_id"] = std::string(agent_id);
  stats["vector_count"] = table->size();
  // The first vector stands for all; an empty table has none to ask, hence the 0.
  stats["dimension"] = table->empty() ? 0 : table->vector(0).size();
  return stats;
}

}  // namespace vexil_coding
