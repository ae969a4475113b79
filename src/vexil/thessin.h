// Thessin: one agent's records in the local memory store shown as a tree of virtual
// folders and files, with a fixed table of per-folder access rights.
//
// Nothing of the tree lies on disk and nothing is kept between calls: every listing,
// read, write, delete and count is a short sequence of calls of the LocalKessim it
// is given. Virtual paths are "/"-separated texts; every leading and trailing "/" is
// removed and the rest split at each "/", empty segments kept ("context//x" has the
// segments "context", "" and "x"). The first segment, lower-cased, names a top
// folder; the others are taken exactly as written.
//
//   context/{episodic,semantic,procedural,working}   memories, by "memory_type"
//   documents/{knowledge,references}                 documents, by "folder"
//   checkpoints/{snapshots,sessions}                 checkpoints, by "checkpoint_type"
//   logs/{activity,errors}                           activity log entries, by "log_type"
//   agents                                           one folder per agent directory
//   agents/<name>                                    "context" and "stats" (no records)
//
// A subfolder name is the filter on the stored field, taken as written, so a
// misspelt or differently cased one ("context/Episodic") lists nothing and an empty
// one ("context//") lists every record of the kind. The store writes checkpoints of
// the types "snapshot" and "session", so the folders "snapshots" and "sessions" hold
// the checkpoints of those types; any other checkpoint folder name is the type as
// written ("checkpoints/session" lists the session checkpoints too). The log folders
// "activity" and "errors" are types the store itself never writes ("mutation",
// "access"), so they list only entries of exactly those types.
//
// Entries of a subfolder (stamp: the record's "created_at" in text form, cut to its
// first 19 characters, every ":" made "-", "unknown" when that leaves nothing; short
// id: the first 8 characters of the record's "id" in text form, "unknown" without):
//   memory       <stamp>_<short id>.json
//   document     its "filename", or Doc_<short id>.md without one
//   checkpoint   Checkpoint_<stamp>_<short id>.json
//   log entry    Log_<stamp>_<short id>.txt
// Reads and deletes find the record again from the entry id: the text of the entry
// name after its last "_" (the whole name without one), cut before its first ".".
//
// Misses are answered by results (an empty list, nothing, false), never by errors.
// Errors of the store (an agent file that cannot be read or parsed, an empty agent
// id) pass through unchanged. Reading any subfolder of an agent the store does not
// know yet makes the store create that agent, as every store read does.
//
// Thread-safety: a LocalThessin holds no state but its store reference; concurrent
// calls are as safe as the store calls they make. A listing is not atomic with
// respect to writers between its store calls. Writes nothing to any stream.
#ifndef VEXIL_VEXIL_THESSIN_H_
#define VEXIL_VEXIL_THESSIN_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "vexil/kessim.h"

namespace vexil {

// The ten subfolders of the tree, in this order.
enum class FolderType {
  EPISODIC,    // "context/episodic"
  SEMANTIC,    // "context/semantic"
  PROCEDURAL,  // "context/procedural"
  WORKING,     // "context/working"
  KNOWLEDGE,   // "documents/knowledge"
  REFERENCES,  // "documents/references"
  SNAPSHOTS,   // "checkpoints/snapshots"
  SESSIONS,    // "checkpoints/sessions"
  ACTIVITY,    // "logs/activity"
  ERRORS,      // "logs/errors"
};

// The folder's full virtual path, as in the comments above. common::ValueError for a
// value that is not a member.
std::string_view folder_type_value(FolderType folder);

// Levels of access, defined for callers; nothing here uses them, and they are not
// actions of check_permission.
enum class AccessLevel { READ, WRITE, APPEND, DELETE, FULL, NONE };

// "read", "write", "append", "delete", "full", "none". common::ValueError for a value
// that is not a member.
std::string_view access_level_value(AccessLevel level);

// Who may do what in one folder.
struct FolderPermissions {
  bool user_read = true;
  bool user_write = false;
  bool user_delete = false;
  bool agent_read = true;
  bool agent_write = true;
  bool agent_delete = false;

  bool operator==(const FolderPermissions&) const = default;
};

// The fixed rights of every folder: users may write semantic and procedural memories
// and write and delete documents; agents may write every folder but the two document
// folders; nobody else deletes anything. The listing, read, write and delete
// operations below do not consult it: it states rights for callers that ask.
extern const std::map<FolderType, FolderPermissions> FOLDER_PERMISSIONS;

// One entry of a listing.
struct FileNode {
  std::string name;
  std::string path;
  std::string type;  // "directory" or "file"
  std::int64_t size = 0;
  std::string last_modified = common::now_iso();  // taken afresh for every node
  std::string content_type = "file";
  std::optional<std::string> id;

  // {"name", "path" (every leading and trailing "/" removed), "type", "size",
  //  "last_modified", "content_type", "id" (null without one)}: the node map.
  common::Json to_dict() const;
};

class LocalThessin {
 public:
  // Keeps `store`, which must outlive the LocalThessin; touches nothing.
  explicit LocalThessin(LocalKessim& store) : store_(store) {}

  LocalThessin(const LocalThessin&) = delete;
  LocalThessin& operator=(const LocalThessin&) = delete;

  LocalKessim& store() const { return store_; }

  // The node map of one entry: "type" "directory" when `is_dir`, else "file";
  // "last_modified" = `date` when it is a non-empty text, else the current local time
  // in ISO form; "path" without leading and trailing "/".
  static common::Json _create_node(std::string_view name, bool is_dir, std::string_view path,
                                   std::int64_t size = 0,
                                   std::optional<std::string_view> date = std::nullopt,
                                   std::string_view content_type = "file",
                                   std::optional<std::string_view> id = std::nullopt);

  // The right of `actor` ("user" or "agent") to do `action` ("read", "write" or
  // "delete") in `folder`, from FOLDER_PERMISSIONS. False for a folder outside the
  // table and for any other actor or action (compared exactly, case-sensitive).
  static bool check_permission(FolderType folder, std::string_view actor, std::string_view action);

  // ---- Listing ----

  // The node maps of one folder:
  //   "" (or only "/")       the directories context, documents, checkpoints, logs, agents
  //   <top folder>           its subfolders, in the order of FolderType
  //   context/<type>[/...]   the agent's 100 newest memories of that "memory_type"
  //   documents/<folder>     the 100 newest documents of that "folder"
  //   checkpoints/<type>     the 50 newest checkpoints of that type (see above)
  //   logs/<type>            the 100 newest log entries of that "log_type"
  //   agents                 one directory per name the store's list_agents() gives
  //   agents/<name>[/...]    directory agents/<name>/context and file "stats" at
  //                          agents/<name>/stats.json (content type "json"); the store
  //                          is not asked and `agent_id` plays no part
  //   anything else          []
  // Segments past the second are ignored. Records come newest first, as the store
  // sorts them. Directory nodes have size 0, content type "file", no id and the
  // current time. A record entry's "last_modified" is its "created_at" (the current
  // time when that is missing, null or empty), "id" its id text, and
  //   memory      size = characters of the text form of "content", or of
  //               "lossless_restatement" when "content" is missing, null or empty;
  //               content type "json"
  //   document    size = the stored "size_bytes" as an integer (0 without);
  //               content type the stored "content_type" ("markdown" without)
  //   checkpoint  size = characters of Python's str() of the stored "metadata"
  //               ({} without: size 2); content type "json"
  //   log entry   size = characters of str() of the stored "details"; type "text"
  // A record that cannot make an entry (not a map, a "created_at" neither text nor
  // null, a document "filename" or "content_type" present but not text, a
  // "size_bytes" that is not a finite number) is left out silently.
  common::Json list_dir(std::string_view agent_id, std::string_view path = "") const;

  // ---- Files ----

  // The record named by <top folder>/<any subfolder>/<entry name>[/...] (the entry id
  // from the third segment) as {"content", "metadata", "type"}, or nothing:
  //   context      content = the MemoryRecord as JSON text, two-space indent, keys
  //                sorted at every level, non-ASCII escaped; type "json"
  //   documents    content = its "content" ("" without); type its "content_type"
  //                ("markdown" without)
  //   checkpoints  content = the CheckpointRecord as JSON text, keys in stored order;
  //                type "json"
  //   logs         content = "<created_at> - <action>\n\nDetails:\n<details as JSON
  //                text>" (texts in str() form, "" and {} when missing), type "text"
  // "metadata" is the record's "metadata" ({} when missing or null; always {} for
  // logs). The entry id names a record when it is that record's whole id, or else a
  // prefix of exactly one record's id; an empty or ambiguous entry id names none.
  // Paths under "agents", paths of fewer than three segments and unknown top folders
  // read as nothing. Changes nothing (but may create an unknown agent).
  std::optional<common::Json> read_file(std::string_view agent_id,
                                        std::string_view virtual_path) const;

  // Stores `content` and returns the new record's id:
  //   context/<type>[/...]              a memory of memory type <type> (as written,
  //                                     unchecked), every other field the store's default
  //   documents/<folder>[/<filename>[/...]]  a document in folder <folder>; the filename
  //                                     is the third segment, or
  //                                     doc_<local %Y%m%d_%H%M%S>.md without one
  // `metadata` (a map or null; common::TypeError otherwise, before anything is written)
  // becomes the record's "metadata". Nothing, writing nothing, for a path of fewer
  // than two segments or under any other top folder.
  std::optional<std::string> write_file(std::string_view agent_id, std::string_view virtual_path,
                                        std::string_view content,
                                        const common::Json& metadata = nullptr) const;

  // Removes the record named by <top folder>/<subfolder>/.../<entry name> (the entry
  // id from the LAST segment; the subfolder is not consulted). The entry id names a
  // record when it is that record's whole id, or else the short id (as the listing
  // shows it) of exactly one record. True when a record was removed; false for an
  // empty or ambiguous entry id, a path of fewer than three segments, and any top
  // folder but context, documents, checkpoints and logs.
  bool delete_file(std::string_view agent_id, std::string_view virtual_path) const;

  // ---- Statistics ----

  // The agent's record counts per folder:
  //   {"agent_id",
  //    "context": {"episodic", "semantic", "procedural", "working"},
  //    "documents": {"knowledge", "references"},
  //    "checkpoints": {"snapshots", "sessions"},   (types "snapshot" and "session")
  //    "logs": {"activity", "errors"},
  //    "total_memories", "total_documents"}
  // Each count is what the matching folder would list without its limit.
  common::Json get_stats(std::string_view agent_id) const;

 private:
  LocalKessim& store_;
};

}  // namespace vexil

#endif  // VEXIL_VEXIL_THESSIN_H_
