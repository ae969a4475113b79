// Belvish: the coding half's chunk vector store and the owner of its embedding client.
//
// Keeps the embedding vector of every chunk an agent has indexed, keyed by chunk hash
// id, in "<root>/agents/<safe id>/vectors.json" (the agent directory of the coding
// context store). The safe id keeps every letter, every character with a numeric
// value, "_" and "-", and replaces any other character by one "_", so "a.b/c" and
// "a_b_c" share one directory and one file. An empty agent id is refused (ValueError).
//
// "vectors.json" holds one JSON object from hash id to list of numbers, written on one
// line in the form documented in platform/vector_file.h, entries in table order (new
// ids appended, a replaced vector keeping its place). A top-level null reads as an
// empty table. Every change rewrites the file atomically. A file that cannot be read
// is logged, read as empty and kept aside as "vectors.json.corrupt-<stamp>" before the
// next write, never silently replaced.
//
// Each file is parsed once into contiguous arrays, kept in the process-wide
// common::FileCache and served from memory until the file changes on disk (another
// process's write is seen on the next load); a plain "read once per process" cache would
// serve stale vectors forever. A save keeps the printed text of every entry it did not
// change, and removing ids is one pass over the table.
//
// Thread- and process-safe: loads hand out immutable snapshots, so a search never
// races with an ingestion; every load-modify-save holds the agent's file lock
// ("<root>/.locks/agents/<safe id>.lock", the coding store's own; common/file_lock.h),
// which other store objects and processes over the root take too, and then this
// store's lock. A lock that cannot be taken is logged and thrown as the failed save it
// guards.
//
// Messages go at error level to the logger "corvane_mcp.vexil_coding.belvish", each
// beginning "[Belvish] ".
#ifndef VEXIL_VEXIL_CODING_BELVISH_H_
#define VEXIL_VEXIL_CODING_BELVISH_H_

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "platform/embedding.h"
#include "platform/vector_file.h"

namespace vexil_coding {

class Belvish {
 public:
  // `root_path` is made absolute against the working directory; nothing is created.
  // Without a client, the default one for "<root>/.embedding_cache" is used.
  explicit Belvish(std::string_view root_path = "./.vexil_coding",
                   std::shared_ptr<platform::EmbeddingClient> embedding_client = nullptr);

  const std::filesystem::path& root_path() const { return root_path_; }
  // The client the builder and the retriever share.
  const std::shared_ptr<platform::EmbeddingClient>& embedding_client() const {
    return embedding_client_;
  }

  // "<root>/agents/<safe id>" and its "vectors.json". Touch no file.
  std::filesystem::path _get_agent_path(std::string_view agent_id) const;
  std::filesystem::path _get_vectors_path(std::string_view agent_id) const;

  // The agent's vectors: a snapshot that later writes never change. Empty when the
  // agent has no file, or when it cannot be read ("[Belvish] Failed to load vectors:
  // <error>" is logged on every such load). Never null.
  std::shared_ptr<const platform::VectorTable> _load_vectors(std::string_view agent_id) const;

  // Writes the agent's whole table, creating its directory. On failure logs
  // "[Belvish] Failed to save vectors: <error>" and throws IoError; the file and the
  // cached table stay as they were.
  void _save_vectors(std::string_view agent_id,
                     std::shared_ptr<const platform::VectorTable> vectors);

  // Embeds `text` and stores the vector under `hash_id`; returns it. On any failure
  // logs "[Belvish] Failed to add vector for <hash_id>: <error>" and returns nothing.
  std::optional<platform::Vector> add_vector(std::string_view agent_id, std::string_view hash_id,
                                             std::string_view text);

  // Stores the vector under `hash_id`, replacing any earlier one in place. The JSON
  // form takes a list of numbers (TypeError otherwise) and keeps integers as integers.
  // Throws IoError when it cannot be saved.
  void add_vector_raw(std::string_view agent_id, std::string_view hash_id,
                      const platform::Vector& vector);
  void add_vector_raw(std::string_view agent_id, std::string_view hash_id,
                      const common::Json& vector);

  // Stores several vectors with one write of the file: the table and its bytes are
  // those that add_vector_raw on each pair in turn would leave, a repeated id keeping
  // its first place and its last vector. An empty list does nothing. Throws IoError
  // when the file cannot be saved; none of the vectors is then stored.
  void add_vectors_raw(std::string_view agent_id,
                       const std::vector<std::pair<std::string, platform::Vector>>& vectors);

  // A copy of the stored vector, or nothing.
  std::optional<platform::Vector> get_vector(std::string_view agent_id,
                                             std::string_view hash_id) const;

  // The stored vectors of the ids that have one, in the order of `hash_ids`, each once.
  platform::VectorTable get_vectors_batch(std::string_view agent_id,
                                          const std::vector<std::string>& hash_ids) const;

  // Remove ids; the file is rewritten only when something was removed. Throw IoError
  // when it cannot be saved.
  bool delete_vector(std::string_view agent_id, std::string_view hash_id);
  int delete_vectors(std::string_view agent_id, const std::vector<std::string>& hash_ids);

  // Deletes the agent's file (the directory stays). Throws IoError.
  void clear_vectors(std::string_view agent_id);

  // {"agent_id": <as given>, "vector_count": <entries>, "dimension": <length of the
  // first vector, 0 when there is none>}.
  common::Json get_stats(std::string_view agent_id) const;

 private:
  // Held across each load-modify-save of the agent's vector file.
  common::StoreWriteLock<std::recursive_mutex> lock_agent_files(std::string_view agent_id);
  // Applies `change` to a copy of the agent's table and saves it when it returns true.
  template <typename Change>
  bool modify(std::string_view agent_id, Change change);

  std::filesystem::path root_path_;
  common::TempDirectory temp_;
  std::shared_ptr<platform::EmbeddingClient> embedding_client_;
  mutable std::recursive_mutex mutex_;
  mutable platform::VectorFileCache files_{/*null_is_empty=*/true};
};

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_BELVISH_H_
