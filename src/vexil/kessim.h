// Kessim: the local memory store. Keeps, per agent, memories, documents, checkpoints
// and an activity log as JSON files under one root, stages every new memory text in a
// MemoryDAG for versioning, and searches memories by keywords, by vectors or by both.
//
// Directory layout under the root (default "./.vexil_data"):
//   config.json                 {"version": "1.0.0", "created_at": <first start>,
//                                "default_agent": "default"}; written once, when missing
//   index/                      stays empty
//   agents/<safe id>/           made by the first read or write for the agent:
//     memories.json             [MemoryRecord, ...]        oldest first
//     documents.json            [DocumentRecord, ...]
//     checkpoints.json          [CheckpointRecord, ...]
//     logs.json                 [ActivityLogRecord, ...]   the newest 1000
//     settings.json             {"created_at": <when the agent was made>}
//     vectors.json              the memory vector store's file, when vectors are used
//   .vexil/                     the MemoryDAG's objects and references
//   .tmp/                       temporary files of writes under way (common/files.h)
//
// File form: common::dumps_indented (two-space indentation, ": " after keys, every
// non-ASCII character escaped, no newline at the end; "[]" for an empty list), members
// in insertion order. Every write replaces the whole file atomically, so a reader never
// sees half a file. A missing agent file is created with its initial content by an
// exclusive create, so a late default never overwrites a file just saved; an existing
// file is never replaced by a default, whatever it holds.
//
// Agents. The safe id names the agent's directory: every code point that is a Unicode
// letter, has a Unicode numeric type, or is "_" or "-" stays, every other becomes "_"
// ("a.b", "a/b" and "a b" share "a_b"). Records carry the identifier as given. An empty
// agent id is refused with common::ValueError (its safe id would name "agents" itself).
//
// Records (keys in this order; further keys, from update_memory or imports, follow):
//   MemoryRecord      "id", "content", "lossless_restatement", "memory_type", "keywords",
//                     "persons", "entities", "topic", "importance" (a float), "metadata",
//                     "agent_id", "created_at", "updated_at"
//   DocumentRecord    "id", "filename", "content", "folder", "content_type",
//                     "size_bytes" (UTF-8 bytes), "description", "tags", "metadata",
//                     "agent_id", "created_at", "updated_at"
//   CheckpointRecord  "id", "agent_id", "checkpoint_type", "name", "description",
//                     "commit_hash" (text or null), "memory_counts" {"episodic",
//                     "semantic", "procedural", "working"}, "metadata", "created_at"
//   ActivityLogRecord "id", "agent_id", "log_type", "action", "resource_type",
//                     "resource_id", "actor_type", "actor_id", "details", "created_at"
// Ids are version-4 UUID texts; times are local, in ISO form without zone.
//
// Records as read (files may be edited by hand or imported): a record whose "id" is
// missing or not text has the empty identifier for the get operations and is never
// equal to any identifier for update and delete; a "created_at" that is missing or not
// text sorts as the empty text (after every dated record); a filter field that is
// missing or not text matches no filter.
//
// Errors: wrong kinds of arguments are common::TypeError, raised before anything is
// read or written. A file that cannot be read or parsed makes every operation that
// loads it throw (common::IoError, common::JsonError, or common::TypeError when its top
// level is not a list) and is left as it is; only an explicit _save_agent_data of that
// data type replaces it. Lookups that find nothing return an empty value.
//
// Caching: the parsed agent files are kept in the process-wide common::FileCache and
// parsed again only when the file changes on disk, whoever changes it (every read still
// creates the agent's missing files); a write caches what it wrote and keeps the printed
// text of every record it did not change. The keyword search, and the hybrid search
// over all memories, keep the lower-cased fields of the memories they scored with the
// cached file; appending a memory adds its fields to them.
//
// Diagnostics: one line each on standard error, beginning "[Kessim] ".
//
// Thread- and process-safety: every load-change-save of an agent's files holds the
// agent's file lock ("<root>/.locks/agents/<safe id>.lock", common/file_lock.h), which
// other store objects and other processes over the same root take too, and then this
// store's re-entrant lock; so concurrent writers anywhere lose no record. Reads take no
// file lock: every file is replaced whole by a rename. The store's lock is also held
// across making an agent current in the DAG and the DAG call that follows, so a commit
// never lands on another agent's head; the DAG locks its own references (dravel_dag.h).
// The staging list is this store object's own: another process sees the commits,
// never what is staged here.
#ifndef VEXIL_VEXIL_KESSIM_H_
#define VEXIL_VEXIL_KESSIM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "vexil/dravel_dag.h"

namespace vexil {

class LocalSilvane;
class Varrick;
namespace kessim_internal {
struct RecordKind;
struct AgentRecords;
}  // namespace kessim_internal

// The optional fields of a new memory. Null, empty lists and empty maps mean "not
// given" and are stored as new empty values.
struct MemoryOptions {
  std::string memory_type = "episodic";
  std::optional<std::string> lossless_restatement;  // empty: the content
  common::Json keywords;                            // list of texts, or null
  common::Json persons;                             // list of texts, or null
  common::Json entities;                            // list, or null
  std::optional<std::string> topic;
  double importance = 0.5;
  common::Json metadata;  // map, or null
};

// The optional fields of a new document.
struct DocumentOptions {
  std::string folder = "knowledge";
  std::string content_type = "markdown";
  std::string description;
  common::Json tags;      // list, or null
  common::Json metadata;  // map, or null
};

// The optional fields of a new checkpoint.
struct CheckpointOptions {
  std::string checkpoint_type = "snapshot";
  std::string description;
  common::Json metadata;  // map, or null
};

class LocalKessim {
 public:
  // The lower-case words the keyword search drops from queries.
  static const std::unordered_set<std::string_view> STOPWORDS;

  // At most this many activity entries are kept per agent; the oldest go first.
  static constexpr std::size_t kMaxLogEntries = 1000;

  // Opens the store at `root_path`, made absolute against the working directory ("."
  // segments and repeated "/" dropped, ".." kept; "" is the working directory). Creates
  // the root, "agents", "index" and, when missing, "config.json", then the MemoryDAG in
  // ".vexil". No agent directory is made. Throws common::IoError, or common::JsonError
  // for a damaged "config.json", which is never repaired.
  explicit LocalKessim(std::string_view root_path = "./.vexil_data", bool enable_vectors = true);

  LocalKessim(const LocalKessim&) = delete;
  LocalKessim& operator=(const LocalKessim&) = delete;

  const std::filesystem::path& root_path() const { return root_path_; }
  const std::filesystem::path& agents_path() const { return agents_path_; }
  const std::filesystem::path& index_path() const { return index_path_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  // Whether the store uses the vector store and the retriever. Turned off for good when
  // the vector store cannot be obtained.
  bool enable_vectors() const { return enable_vectors_; }
  // "config.json" as read or written at construction, whatever kind of value it holds.
  const common::Json& config() const { return config_; }
  // The store's one DAG. Its staging list is shared by all agents of the store.
  MemoryDAG& dag() { return dag_; }

  // ---- Agent files ----

  // agents_path() / safe id. Touches no file. common::ValueError for an empty id.
  std::filesystem::path _get_agent_path(std::string_view agent_id) const;

  // Creates the agent's directory and, each only when missing, its four lists as "[]"
  // and "settings.json" as {"created_at": now}.
  void _ensure_agent(std::string_view agent_id);

  // The list in "<data_type>.json" of the agent, read afresh (the agent is created
  // first; a data type without a file reads as []). `data_type` is a plain file name
  // stem: common::ValueError when it is empty or holds "/" or NUL.
  common::Json _load_agent_data(std::string_view agent_id, std::string_view data_type);

  // Replaces "<data_type>.json" with `data` (common::TypeError when it is not a list).
  void _save_agent_data(std::string_view agent_id, std::string_view data_type,
                        const common::Json& data);

  // ---- Activity log ----

  // Appends {"id", "agent_id", "log_type", "action", "resource_type", "resource_id",
  // "actor_type", "actor_id", "details", "created_at"} to the agent's log and keeps its
  // newest kMaxLogEntries. `details` is a map or null (common::TypeError otherwise); an
  // empty or null one is stored as {}.
  void _log_activity(std::string_view agent_id, std::string_view log_type, std::string_view action,
                     std::string_view resource_type, std::string_view resource_id,
                     std::string_view actor_type, std::string_view actor_id,
                     const common::Json& details = nullptr);

  // ---- Memories ----

  // Appends a new MemoryRecord and returns its id. Stages the memory's text (the
  // restatement, else the content) in the DAG with its type, importance, keywords,
  // persons and metadata {"entry_id": id, ...metadata} (a given "entry_id" wins); with
  // vectors on, embeds that text when it is not empty (a failure prints "[Kessim] Failed
  // to generate vector for <id>: <error>" and the memory stays stored); then logs
  // ("mutation", "create", "memory", actor "agent"). common::TypeError, before anything
  // is written, when keywords or persons is not a list of texts, entities not a list or
  // metadata not a map; common::ValueError, also before anything is written, for an
  // empty agent id or one holding a NUL (which the DAG could not stage). A failure
  // after the record is saved leaves it saved.
  std::string add_memory(std::string_view agent_id, std::string_view content,
                         const MemoryOptions& options = {});

  // Sets every key of `updates` but "id" on the first memory whose "id" equals
  // `memory_id`, existing keys in place and new ones at the end, then "updated_at" to
  // now; saves and logs ("mutation", "update"). False, writing nothing, when no memory
  // has that id. common::TypeError when `updates` is not a map. The memory's vector and
  // its blob in the DAG keep the old text.
  bool update_memory(std::string_view agent_id, std::string_view memory_id,
                     const common::Json& updates);

  // ---- Record queries ----
  // Get: the first record, in stored order, whose "id" begins with the given text (an
  // exact match has no precedence), or nothing.
  // List: the records whose filter field equals the filter exactly (an absent or empty
  // filter keeps all), sorted by "created_at" as text, largest first (stable), then the
  // window [offset, offset + limit). A negative limit or offset counts as 0.
  // Delete: removes the first record whose "id" equals the given text exactly; memories
  // and documents log it ("mutation", "delete"; actor "agent" and "user"). False when
  // there is none. Vectors and DAG objects of a deleted memory stay.
  // Count: the number of records passing the filter.

  std::optional<common::Json> get_memory_by_id(std::string_view agent_id,
                                               std::string_view memory_id);
  common::Json list_memories(std::string_view agent_id,
                             std::optional<std::string_view> memory_type = std::nullopt,
                             std::int64_t limit = 50, std::int64_t offset = 0);
  bool delete_memory(std::string_view agent_id, std::string_view memory_id);
  std::int64_t count_memories(std::string_view agent_id,
                              std::optional<std::string_view> memory_type = std::nullopt);

  std::optional<common::Json> get_document_by_id(std::string_view agent_id,
                                                 std::string_view doc_id);
  common::Json list_documents(std::string_view agent_id,
                              std::optional<std::string_view> folder = std::nullopt,
                              std::int64_t limit = 50);
  bool delete_document(std::string_view agent_id, std::string_view doc_id);
  std::int64_t count_documents(std::string_view agent_id,
                               std::optional<std::string_view> folder = std::nullopt);

  std::optional<common::Json> get_checkpoint_by_id(std::string_view agent_id,
                                                   std::string_view cp_id);
  common::Json list_checkpoints(std::string_view agent_id,
                                std::optional<std::string_view> checkpoint_type = std::nullopt,
                                std::int64_t limit = 20);
  bool delete_checkpoint(std::string_view agent_id, std::string_view cp_id);
  std::int64_t count_checkpoints(std::string_view agent_id,
                                 std::optional<std::string_view> checkpoint_type = std::nullopt);

  std::optional<common::Json> get_log_by_id(std::string_view agent_id, std::string_view log_id);
  common::Json list_logs(std::string_view agent_id,
                         std::optional<std::string_view> log_type = std::nullopt,
                         std::int64_t limit = 100);
  bool delete_log(std::string_view agent_id, std::string_view log_id);
  std::int64_t count_logs(std::string_view agent_id,
                          std::optional<std::string_view> log_type = std::nullopt);

  // ---- Search ----

  // Keyword search over the agent's memories (of `memory_type` only, when given and not
  // empty): copies of the MemoryRecords with "score" (rounded to 3 places),
  // "matched_words" and "total_query_words", best first (stable), at most `top_k`
  // (none for top_k <= 0). A hit needs a score above 0.3 and at least one query word in
  // the memory's text. common::TypeError when a memory's text, topic, keywords or
  // persons are not texts, or its importance is not a number.
  common::Json search_memory(std::string_view agent_id, std::string_view query,
                             std::int64_t top_k = 5,
                             std::optional<std::string_view> memory_type = std::nullopt);

  // The retriever's hits over the agent's memories (filtered by type); [] when there
  // are none. With vectors off or no retriever, the keyword search's result; when the
  // retrieval fails, "[Kessim] Hybrid search failed, falling back to keyword: <error>"
  // and the keyword search's result. The weights are accepted and not used: the shared
  // retriever's weights are fixed when it is made.
  common::Json hybrid_search_memory(std::string_view agent_id, std::string_view query,
                                    std::int64_t top_k = 5,
                                    std::optional<std::string_view> memory_type = std::nullopt,
                                    double semantic_weight = 0.6, double keyword_weight = 0.4);

  // The vector store's semantic hits over the agent's memories (filtered by type); []
  // when there are none. With vectors off, "[Kessim] Vectors not enabled, using keyword
  // search" and the keyword search's result; when the search fails, "[Kessim] Semantic
  // search failed: <error>" and the keyword search's result.
  common::Json semantic_search_memory(std::string_view agent_id, std::string_view query,
                                      std::int64_t top_k = 5,
                                      std::optional<std::string_view> memory_type = std::nullopt);

  // Which search answered a hybrid or semantic search: for callers that name it, such
  // as the memory facade. kVectors also when there were no memories to search.
  enum class SearchSource { kVectors, kKeyword };
  // The two searches above, saying in `answered_by` which search produced the hits.
  common::Json hybrid_search_memory(std::string_view agent_id, std::string_view query,
                                    std::int64_t top_k, std::optional<std::string_view> memory_type,
                                    double semantic_weight, double keyword_weight,
                                    SearchSource& answered_by);
  common::Json semantic_search_memory(std::string_view agent_id, std::string_view query,
                                      std::int64_t top_k,
                                      std::optional<std::string_view> memory_type,
                                      SearchSource& answered_by);

  // Embeds every memory of the agent that has no vector; returns how many were added (0
  // with vectors off).
  std::int64_t ensure_memory_vectors(std::string_view agent_id);

  // The vector store's statistics of the agent, or {"error": "Vectors not enabled"}.
  common::Json get_vector_stats(std::string_view agent_id);

  // ---- Documents and checkpoints ----

  // Appends a new DocumentRecord, logs it ("mutation", "create", "document", actor
  // "user") and returns its id. common::TypeError when tags is not a list or metadata
  // not a map.
  std::string add_document(std::string_view agent_id, std::string_view filename,
                           std::string_view content, const DocumentOptions& options = {});

  // Appends a new CheckpointRecord with the agent's memory counts per type and logs it
  // ("mutation", "create", "checkpoint", actor "agent"); returns its id. When anything
  // is staged in the DAG (by any agent), commits it on this agent's line with the
  // message "Checkpoint: <name>" and records the commit as "commit_hash" (null
  // otherwise). common::TypeError when metadata is not a map.
  std::string create_checkpoint(std::string_view agent_id, std::string_view name,
                                const CheckpointOptions& options = {});

  // ---- Agents, statistics, export and import ----

  // The names of the directories in "agents" (safe ids), in directory order; [] when
  // "agents" is missing.
  common::Json list_agents() const;

  // {"agent_id", "memories": {"total", "episodic", "semantic", "procedural", "working"},
  //  "documents", "checkpoints", "logs", "dag_history" (commits on the agent's line,
  //  at most 100)}. Creates an unknown agent.
  common::Json get_agent_stats(std::string_view agent_id);

  // Removes the agent's directory with everything in it, vectors included; false when
  // it does not exist. The agent's DAG references and objects stay.
  bool delete_agent(std::string_view agent_id);

  // {"version": "1.0.0", "agent_id", "exported_at", "memories", "documents",
  //  "checkpoints"}: the stored lists, unchanged. The activity log is not exported.
  common::Json export_memories(std::string_view agent_id);

  // Appends a copy of every map in export_data["memories"] (none when the key is
  // missing) to the agent's memories, each with a new "id" (in place when present, else
  // last) and "imported_at" = now; returns {"status": "success", "imported": n}. With
  // merge_mode "replace" exactly, the imported memories replace the agent's memories;
  // its documents, checkpoints and log stay. Any other mode appends. The memories file
  // is written once. The whole document is checked before anything is written:
  // common::TypeError, naming the fault, when export_data is not a map, "memories" not
  // a list, an element not a map, an element's "content", "lossless_restatement" or
  // "topic" not a text, its "keywords" or "persons" not a list of texts, or its
  // "importance" not a number (null counts as absent), so no imported memory can make
  // a later search fail. The caller's document is not changed. Imported memories are
  // not staged, embedded or logged.
  common::Json import_memories(std::string_view agent_id, const common::Json& export_data,
                               std::string_view merge_mode = "append");

  // ---- Version control ----

  // Commits everything staged in the DAG on the agent's line; the commit's identity, or
  // nothing when nothing was staged.
  std::optional<std::string> commit_state(std::string_view agent_id, std::string_view message);

  // The agent's commits, newest first, at most `limit`: [{"sha", "message", "author",
  // "timestamp", "stats", "parents"}, ...].
  common::Json get_history(std::string_view agent_id, int limit = 10);

  // Moves the agent's head to `commit_sha`: {"checked_out", "message", "entries",
  // "timestamp"}, or {"error": "Commit not found"}. The agent's files stay as they are.
  common::Json rollback(std::string_view agent_id, std::string_view commit_sha);

  // ---- Collaborators ----

  // The process-wide vector store, obtained on first use with this store's root, or,
  // when that one was made for another root, a vector store of this store's own root;
  // null with vectors off. When it cannot be obtained, prints "[Kessim] Vector store not
  // available: <error>" and turns vectors off for good.
  std::shared_ptr<LocalSilvane> silvane();

  // The process-wide retriever (weights 0.6 and 0.4, reflection off), obtained on first
  // use, or, when that one searches another vector store, a retriever of this store's
  // own; null with vectors off. When it cannot be obtained, prints "[Kessim] Hybrid
  // retriever not available: <error>" and tries again on the next use.
  std::shared_ptr<Varrick> varrick();

 private:
  using RecordKind = kessim_internal::RecordKind;

  common::Json open_root();
  // Held across each read-modify-write of the agent's files.
  common::StoreWriteLock<std::recursive_mutex> lock_agent_files(std::string_view agent_id);
  // Held across a checkpoint, which also commits: the agent's lock, the DAG's reference
  // lock, then lock_ (file locks before any mutex, common/file_lock.h).
  struct CheckpointLock {
    common::FileLock agent;
    common::FileLock references;
    std::lock_guard<std::recursive_mutex> guard;
  };
  std::filesystem::path agent_file(std::string_view agent_id, std::string_view data_type) const;

  std::optional<common::Json> get_record(const RecordKind& kind, std::string_view agent_id,
                                         std::string_view record_id);
  common::Json list_records(const RecordKind& kind, std::string_view agent_id,
                            std::optional<std::string_view> filter, std::int64_t limit,
                            std::int64_t offset);
  bool delete_record(const RecordKind& kind, std::string_view agent_id, std::string_view record_id);
  std::int64_t count_records(const RecordKind& kind, std::string_view agent_id,
                             std::optional<std::string_view> filter);
  // The agent's list as cached.
  std::shared_ptr<const kessim_internal::AgentRecords> records(std::string_view agent_id,
                                                               std::string_view data_type);
  // Appends `record` to the agent's list, keeping at most `keep` records (the newest),
  // and saves it.
  void append_record(std::string_view agent_id, std::string_view data_type, common::Json record,
                     std::size_t keep = SIZE_MAX);
  // The memories of the type (all without one) of the agent's cached list, shared
  // rather than copied.
  static std::shared_ptr<const common::Json> memories_of_type(
      std::shared_ptr<const kessim_internal::AgentRecords> memories,
      std::optional<std::string_view> memory_type);
  void embed_memory(std::string_view agent_id, const std::string& memory_id,
                    const std::string& text);

  std::filesystem::path root_path_;
  std::filesystem::path agents_path_;
  std::filesystem::path index_path_;
  std::filesystem::path config_path_;
  common::TempDirectory temp_;
  std::atomic<bool> enable_vectors_;
  std::recursive_mutex lock_;
  common::Json config_ = common::Json::object();
  MemoryDAG dag_;
  std::shared_ptr<LocalSilvane> silvane_;
  std::shared_ptr<Varrick> varrick_;
};

}  // namespace vexil

#endif  // VEXIL_VEXIL_KESSIM_H_
