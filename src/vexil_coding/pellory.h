// Pellory: one agent's coding memory shown as a virtual folder tree, and snapshots of
// its file contexts kept in a commit graph.
//
// Nothing of the tree lies on disk: every listing and read is computed at the moment
// of the call from the coding context store and, for snapshots, from a MemoryDAG kept
// in "<store root>/.vexil". Virtual paths are "/"-separated; leading and trailing "/"
// are ignored, the first component names a top folder (compared in lower case), the
// others are taken exactly as written, empty components included:
//
//   files                                  one folder per language: "python (2)"
//   files/<language>                       the contexts of that language
//   files/<language>/<id key>_<file name>  one file context; the id key is the first
//                                          8 characters of its "id" ("unknown" without)
//   sessions                               the agent's 20 newest coding sessions
//   sessions/<first 12 of session_id>.json one coding session
//   snapshots                              the agent's 20 newest snapshot commits
//   snapshots/<first 8 of sha>.json        one snapshot (a listing names it
//                                          "<sha key>_<first 40 of message>.json")
//   stats/overview.json                    get_stats()
//   stats/token_savings.json               the store's token savings report
//
// A file context's language key is its "language", "other" when it has none. Listing
// nodes are {"name", "path", "type": "directory" | "file"} maps. Virtual file content
// is a map {"content", "metadata", "type"} whose JSON texts are written as
// common::dumps_indented writes them (two-space indent, ASCII escapes, keys in order).
//
// Answers when nothing is found: a listing gives an empty list, a read and a write
// nothing, a delete false. Errors of the store pass through unchanged, except where an
// operation below says it catches them; every branch that uses the DAG catches every
// error of the DAG's own calls and answers as if nothing were found.
//
// Snapshots. The DAG is made on first use of the snapshots folder, of the statistics
// or of a snapshot operation (creating ".vexil" with its "objects", "refs" and "HEAD").
// When it cannot be made (".vexil" is a file, say), the error of making it reaches the
// caller of whichever of these operations needed it, and the next call tries again.
// Each snapshot commits, on the agent's own head, one blob per current file context
// (memory type "coding_context", importance 0.7, its content the SnapshotFileSummary
// text documented at commit_snapshot); the commit's tree keeps every entry of the
// agent's previous snapshot too. Snapshot objects are never changed or removed.
//
// Thread-safety: a Pellory may be shared by threads. The DAG has one current agent and
// one staging list for all agents, so one mutex guards the DAG's creation and every
// sequence from setting the agent to the DAG call that follows it (a snapshot's whole
// stage-and-commit); two agents snapshotting at once never mix their files. Store
// reads are locked by the store. Writes nothing to any log or stream.
#ifndef VEXIL_VEXIL_CODING_PELLORY_H_
#define VEXIL_VEXIL_CODING_PELLORY_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "vexil/dravel_dag.h"
#include "vexil_coding/tavrel.h"

namespace vexil_coding {

// The file-name extensions of each language, published for callers; the language
// folders do not use it (they take the language stored in each file context). ".h"
// stands under both "cpp" and "c".
struct LanguageExtensions {
  std::string_view language;
  std::vector<std::string_view> extensions;
};
extern const std::vector<LanguageExtensions> LANGUAGE_EXTENSIONS;

// One entry of the tree. Listings hand out only to_dict(); the other fields describe
// the entry for the record.
struct CodingFileNode {
  std::string name;
  std::string path;
  std::string type;  // "directory" or "file"
  std::int64_t size = 0;
  std::string last_modified;  // ISO-8601 local time
  std::string content_type = "file";
  std::optional<std::string> id;
  std::optional<std::string> language;
  std::int64_t line_count = 0;
  std::int64_t token_estimate = 0;

  // {"name", "path" (every leading and trailing "/" removed), "type"}
  common::Json to_dict() const;
};

// The language key of a file context (a map, else common::TypeError): its "language"
// text, "other" without one (a stored value of another kind as Python's str() writes it).
std::string language_key(const common::Json& context);

class Pellory {
 public:
  // Keeps `store`, which must outlive the Pellory; touches no file.
  explicit Pellory(CodingContextStore& store);

  Pellory(const Pellory&) = delete;
  Pellory& operator=(const Pellory&) = delete;

  CodingContextStore& store() const { return store_; }

  // The snapshot DAG in "<store root>/.vexil", made on the first call that can make
  // it and kept for the lifetime of the Pellory. Throws what MemoryDAG's constructor
  // throws when it cannot be made (its directories cannot be created or opened); the
  // next call tries again. Callers that use the DAG directly must not interleave with
  // this Pellory's snapshots.
  vexil::MemoryDAG& dag();

  // ---- Folder view ----

  // The node maps of one folder (see the top of this file): the root lists "files",
  // "sessions", "snapshots", "stats" without touching the store; "files" lists the
  // language folders sorted by code point ("(empty)" with path "files" when the agent
  // has no contexts); a language folder lists its contexts in stored order; "sessions"
  // the last 20 stored sessions in stored order; "snapshots" the agent's newest 20
  // commits, newest first, or an empty list when the DAG fails; "stats" its two files.
  // Any deeper path, and an unknown top folder, gives an empty list. A context whose
  // node cannot be made ("id" or "file_name" not text, "size_bytes", "line_count" or
  // "token_estimate" not a finite number, its date not text) is left out. Throws
  // common::TypeError for a stored context that is not a map and for a session id that
  // is not text; other store errors pass through.
  common::Json list_dir(std::string_view agent_id, std::string_view path = "");

  // The content of one virtual file, {"content", "metadata", "type"}, or nothing:
  //   files/.../<prefix>_<name>  the first context whose "id" begins with the prefix
  //       (the text before the first "_" of the last component; the components
  //       between are not consulted): content = its "content" (""), type = its
  //       "language" ("text"), metadata = {"file_path", "language", "line_count",
  //       "size_bytes", "content_hash", "token_estimate", "access_count", "created_at",
  //       "last_accessed_at", "keywords"} as stored ("", "", 0, 0, "", 0, 0, "", "",
  //       [] when absent).
  //   sessions/<prefix>.json     the first session whose "session_id" begins with the
  //       last component less every ".json": the record as JSON text, metadata {}.
  //   snapshots/<sha>[_...].json export_state() of the commit as JSON text, metadata
  //       {"commit_sha"}; a shorter prefix of a sha is resolved among the agent's own
  //       commits, and "commit_sha" then holds the full sha. An unknown or ambiguous
  //       sha reads as the DAG's {"error": "Commit not found"}. Nothing when the DAG
  //       fails.
  //   stats/<name>               get_stats() when the name contains "overview", else
  //       the store's get_token_savings_report() when it contains "token_savings".
  // The type of every read outside "files" is "json". Changes no stored data.
  std::optional<common::Json> read_file(std::string_view agent_id, std::string_view virtual_path);

  // Stores `content` as a new file context of the agent from the path
  // files/<language>/<file name>[/...] (further components ignored) through the
  // store's store_file_context, and returns the context's id; nothing, storing
  // nothing, for any other path. `metadata` (a map or null, else common::TypeError)
  // may give "file_path" (default "virtual/<language>/<file name>"), "keywords" (a
  // list, default []), "session_id" and "content_summary" (texts, default "");
  // common::TypeError for a value of another kind. common::ValueError when the stored
  // path holds a NUL character.
  std::optional<std::string> write_file(std::string_view agent_id, std::string_view virtual_path,
                                        std::string_view content,
                                        const common::Json& metadata = nullptr);

  // Removes one context of the agent through the store's delete_context: the first, in
  // stored order, whose id key (the first 8 characters of its "id", as the listing
  // shows it) is the text before the first "_" of the path's last component, for a
  // path files/.../<id key>_<name>. A shorter or longer prefix matches nothing. True
  // when a context was removed; false for any other path.
  bool delete_file(std::string_view agent_id, std::string_view virtual_path);

  // ---- Snapshots ----

  // Commit the current coding context state to .vexil.
  // Creates an immutable snapshot of all cached file contexts,
  // stored as blobs in the MemoryDAG.
  // Returns the commit's sha, or nothing if the snapshot fails (the agent has no file
  // contexts, a store read fails, a stored context is not a map, its "keywords" are not
  // a list of texts, a write fails). The commit's author is "agent:<agent_id>". Each
  // context's blob holds the one-line JSON text
  //   {"file_path", "file_name", "content_hash", "language", "line_count",
  //    "size_bytes", "token_estimate"}
  // ("" or 0 where the context lacks a key), tags = its "keywords" ([] without),
  // metadata {"file_path", "language"} ("" where absent). Blobs staged by a failed
  // attempt are dropped before the next snapshot stages anything.
  std::optional<std::string> commit_snapshot(std::string_view agent_id,
                                             std::string_view message = "Coding context snapshot");

  // Get commit history from .vexil.
  // The agent's snapshot commits, newest first, at most `limit` (none for 0 or less):
  // [{"sha", "message", "author", "timestamp", "stats", "parents"}...]; empty when
  // the DAG fails.
  common::Json get_history(std::string_view agent_id, int limit = 10);

  // Get a specific snapshot from .vexil.
  // export_state() of the commit named by its full sha, passed on unchanged (the DAG's
  // error map for an unknown sha or the empty text); nothing when the DAG fails (a
  // damaged object included).
  std::optional<common::Json> get_snapshot(std::string_view agent_id, std::string_view commit_sha);

  // Compare two snapshots.
  // The DAG's diff() of the two commits, passed on unchanged (a sha naming no commit
  // counts as an empty snapshot); nothing when the DAG fails.
  std::optional<common::Json> get_diff(std::string_view agent_id, std::string_view sha_a,
                                       std::string_view sha_b);

  // Get comprehensive file system statistics.
  // Counts and sizes by folder and language:
  //   {"agent_id", "files": {"total", "by_language": {<language key>: {"count",
  //    "total_bytes", "total_tokens"}...} (first-seen order)}, "sessions": {"total"},
  //    "snapshots": {"total" (at most 100), "vexil_available": true}, "total_size_bytes",
  //    "total_token_estimate"}.
  // Sums of "size_bytes" and "token_estimate" (0 where absent) stay integers unless a
  // stored value is a float. Store errors, a context that is not a map and a size or
  // estimate that is not a number throw; a failing DAG only makes the snapshot count 0.
  common::Json get_stats(std::string_view agent_id);

 private:
  // dag() with mutex_ held.
  vexil::MemoryDAG& dag_locked();

  common::Json list_files(std::string_view agent_id, const std::vector<std::string>& parts);
  common::Json list_sessions(std::string_view agent_id, const std::vector<std::string>& parts);
  common::Json list_snapshots(std::string_view agent_id, const std::vector<std::string>& parts);

  std::optional<common::Json> read_context(std::string_view agent_id, const std::string& name);
  std::optional<common::Json> read_session(std::string_view agent_id, const std::string& name);
  std::optional<common::Json> read_snapshot(std::string_view agent_id, const std::string& name);
  std::optional<common::Json> read_stats(std::string_view agent_id, const std::string& name);

  CodingContextStore& store_;
  std::mutex mutex_;  // guards dag_ and every set_agent ... DAG call sequence
  std::unique_ptr<vexil::MemoryDAG> dag_;
};

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_PELLORY_H_
