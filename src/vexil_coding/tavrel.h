// The coding context store: everything the code-memory half remembers about indexed
// source files, kept as JSON files under one root directory.
//
// Layout under the root (default "./.vexil_coding", made absolute at construction):
//
//   config.json                  store configuration, written once when missing:
//                                {"version": "1.0.0", "created_at": <timestamp>,
//                                 "stale_days_threshold": 30, "module": "vexil_coding"}
//   chunks.json                  ChunkRegistry: {hash_id: chunk map without "vector"}
//   index/global_index.json      GlobalSymbolIndex: {symbol: [source path key...]},
//                                created by the first save of the index
//   agents/<safe agent id>/      created by the first per-agent read or write:
//     file_contexts.json         [FileContext...]
//     coding_sessions.json       [CodingSession...], at most the 100 newest
//     settings.json              {"created_at": <timestamp>}, never rewritten
//   .tmp/                        temporary files of writes under way (common/files.h)
//
// Every file is UTF-8 JSON in Python's json.dumps(value, indent=2) form with ASCII
// escapes and no newline at the end (common::dumps_indented); a fresh "chunks.json" is
// exactly "{}". Every write replaces the whole file atomically (common::write_file_atomic),
// so a failed write leaves the previous file whole. Timestamps are local wall-clock
// time, "YYYY-MM-DDTHH:MM:SS" with ".ffffff" when the microseconds are not zero.
//
// Paths. A source path key is the path as given, normalised lexically (os.path.normpath:
// "src/./a.py", "src//a.py" and "src/b/../a.py" are all "src/a.py"; "" is "."), never
// made absolute or case-folded. Records are matched by the key of their "file_path".
//
// Agents. Every operation that takes an agent id names the agent's directory by its safe
// id (safe_agent_id) and refuses an empty agent id with common::ValueError. Identifiers
// that differ only in replaced characters ("a.b", "a/b", "a_b") share one directory.
//
// Freshness of a stored file, compared with the disk:
//   "missing"  nothing at the path, or something that is neither a regular file nor a
//              directory (a FIFO or a device is never opened); always for a path
//              holding NUL, which names nothing on disk and is never opened
//   "fresh"    the file's text (UTF-8 with undecodable bytes replaced, CRLF and lone CR
//              read as LF) has the SHA-256 digest stored as "content_hash"
//   "stale"    it has another digest, or the record has no "content_hash"
//   "unknown"  the path could not be checked (a directory, no permission, a read error)
//
// Damaged files. A "chunks.json" or "global_index.json" that is not valid JSON reads as
// empty. The next write of it, under the root's lock, first renames it to
// "<name>.corrupt-<YYYYmmdd_HHMMSS>" and logs a warning on the "vexil_coding.tavrel"
// logger, so nothing is overwritten unseen; reads leave it where it is, so readers of
// several processes never race to move it. Any other
// read fault (unreadable file, bytes that are not UTF-8, a top-level value of the wrong
// kind, an agent file that is not JSON) is thrown to the caller and nothing is written.
//
// Caching: the parsed forms of "chunks.json" and of the per-agent files are kept in a
// common::FileCache (the process-wide one unless another is given) and parsed again
// only when the file changes on disk, whoever changes it; the store's own writes update
// the cached form and keep the printed text of every record they did not change, so a
// rewrite mostly copies bytes. The registry is checked whole when read but kept as its
// entries' text (common::StoredMap), each entry parsed when asked for. Every read still
// makes the agent's default files.
//
// Thread- and process-safety: one store object may be shared by threads, and several
// store objects and processes may work on one root. Every read-modify-write holds
// file locks (common/file_lock.h) that all of them take: the agent's,
// "<root>/.locks/agents/<safe id>.lock", for the agent's files, and the root's,
// "<root>/.locks/root.lock", for "chunks.json", the symbol index and its intent record;
// always the agent's first, and both before the store's re-entrant lock, which guards
// the in-memory symbol index. Readers take no file lock: every file is replaced whole
// by a rename. Under the locks, every cached form (see Caching) is the file's current
// one, as the cache compares the file's identity on every use; the in-memory symbol
// index is checked the same way against "global_index.json" before each change and
// each lookup (find_symbol_references included), and read again when another writer
// has replaced it.
//
// Consistency of the symbol index: an operation that changes both an agent's file
// contexts and the symbol index saves the file contexts first and the index second; if
// either save fails, the index in memory is restored, the file contexts are put back as
// they were, and the error is thrown. The index therefore never names a file whose
// context was not written, nor loses the symbols of one that is still stored.
//
// Against a crash between the two saves, the operation first writes an intent record,
// "index/global_index.intent.json", and removes it after the index is saved:
//   {"agent_id": <id>,
//    "contexts_file": {"device": <n>, "inode": <n>} or null (no file),
//    "changes": [{"path": <source path key>, "symbols": [<symbol>...]}...]}
// "contexts_file" is the identity of the agent's "file_contexts.json" before the save,
// which replaces the file by a rename and so gives it another identity; "changes" is
// the operation's whole change to the index, applied in order, each dropping the path's
// entries and then filing it under the symbols (none: the path is only dropped). The
// first writer under the root's lock that finds a record, and a store that finds one
// on opening, repairs before anything else: when the contexts file has the recorded
// identity, the save never landed and the index, never saved either, is left as it
// is; otherwise the changes are applied (again, if the index was saved: applying them
// twice leaves what applying them once does) and the index saved. Either way the
// record is then removed, and the index is exactly what the interrupted operation
// would have left had it never started, or had it completed. So that no later write
// of those contexts can hide whether the save landed, a writer of an agent's files
// that finds a record also takes the root's lock and repairs first (only a holder of
// the agent's lock can have written a record that names the agent). The repair reads
// no agent's file contexts, so a damaged one never stops it. A record that cannot be
// read as this form is kept aside as "<name>.corrupt-<YYYYmmdd_HHMMSS>" and a warning
// logged, as a damaged index is.
//
// The symbol index has no agent field, so the operations that drop a path's entries
// (delete_code_mem, store_file_context, delete_context, invalidate_with_vectors,
// invalidate_stale, invalidate_all) drop them only when no other agent holds a context
// of that path (paths_of_other_agents): they read the other agents' file contexts
// before writing, and a damaged one fails the call with nothing changed.
// store_file_chunks replaces the path's entries whatever the other agents hold.
//
// Errors: common::ValueError for a bad argument value, common::TypeError for a stored
// or given record of the wrong shape, common::IoError for file-system failures,
// common::JsonError for a damaged per-agent or configuration file.
#ifndef VEXIL_VEXIL_CODING_TAVREL_H_
#define VEXIL_VEXIL_CODING_TAVREL_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/agent_id.h"
#include "common/file_cache.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/stored_json.h"
#include "common/stored_map.h"
#include "vexil_coding/ostrel.h"

namespace vexil_coding {

// Days after which an unread file context counts as stale; the value written as
// "stale_days_threshold" into a new "config.json".
inline constexpr int STALE_DAYS_THRESHOLD = 30;

// The greatest age, in days, that cleanup_stale_contexts accepts (about 1,000 years).
inline constexpr std::int64_t kMaxStaleDays = 365'000;

// The name of an agent's directory (common/agent_id.h): every code point that is not a
// letter, a character with a numeric value, "_" or "-" becomes "_".
using common::safe_agent_id;

// The source path key of a path (see the top of this file).
std::string source_path_key(std::string_view path);

// The symbol index shared by all agents of a store: symbol -> source path keys of the
// files whose code skeleton carries it. Keys and paths keep the order in which they
// were added; no list is empty and, for what this class adds, none holds a path twice.
// Not thread-safe by itself; the store guards it.
class GlobalSymbolIndex {
 public:
  GlobalSymbolIndex() = default;
  GlobalSymbolIndex(const GlobalSymbolIndex& other);
  GlobalSymbolIndex& operator=(const GlobalSymbolIndex& other);
  GlobalSymbolIndex(GlobalSymbolIndex&&) = default;
  GlobalSymbolIndex& operator=(GlobalSymbolIndex&&) = default;

  // Reads the JSON form. Throws common::TypeError unless `index` is a map from texts to
  // lists of texts.
  static GlobalSymbolIndex from_json(const common::Json& index);
  // The JSON form: {symbol: [path...]} in index order.
  common::Json to_json() const;

  // Removes the first occurrence of `path_key` from every symbol's list and drops the
  // symbols left with no path.
  void remove_path(const std::string& path_key);
  // Files `path_key` under each symbol, in order: a new symbol goes to the end of the
  // index, and the path is appended to a list that does not yet hold it.
  void add_path(const std::string& path_key, const std::vector<std::string>& symbols);

  // Calls `visit(symbol, paths)` for each entry, in index order.
  void for_each(
      const std::function<void(const std::string&, const std::vector<std::string>&)>& visit) const;

  // The file text of the JSON form (common::dumps_indented(to_json())) as pieces to
  // write one after another (common::write_file_atomic). Each entry's text is kept
  // until its paths change, so a save after a few changes prints only those entries.
  // Valid until the next change.
  std::vector<std::string_view> pieces();

  // Undo for a store that changes the index before it knows whether its files can be
  // saved: after checkpoint(), each change is remembered until roll_back() takes them
  // all back (the index, its order and its texts as they were at the checkpoint) or
  // keep_changes() forgets them. Costs only what the changes touch, never a copy of
  // the index. A new checkpoint forgets the changes of the one before.
  void checkpoint();
  void roll_back();
  void keep_changes();

 private:
  struct Entry {
    std::string symbol;
    std::vector<std::string> paths;
    std::string printed;  // the member's text in the file, "" until pieces() prints it
  };
  using EntryList = std::list<Entry>;
  // How to take back one change made since the checkpoint.
  struct Change {
    enum Kind { kPathRemoved, kEntryRemoved, kPathAdded, kEntryAdded };
    Kind kind;
    EntryList::iterator entry;
    EntryList::iterator next;  // kEntryRemoved: the entry it stood before
    std::size_t position = 0;  // kPathRemoved: where the path stood in the list
    std::string path;          // kPathRemoved
  };
  void rebuild_lookup();
  void record(Change change);

  EntryList entries_;
  std::unordered_map<std::string, EntryList::iterator> by_symbol_;
  bool recording_ = false;
  std::vector<Change> changes_;  // since the checkpoint, oldest first
  EntryList removed_;            // the entries dropped since the checkpoint, for roll_back()
};

// Where a store takes its random identifiers from; tests fix them to get exact bytes.
struct StoreIdSources {
  // The "id" of a new FileContext: a version-4 UUID text.
  std::function<std::string()> record_id;
  // The flow-node ids of the ContextTreeBuilder made for each stored file.
  FlowNodeIdSource flow_node_id;
};

// The default sources: common::uuid4 and random_flow_node_id.
StoreIdSources default_id_sources();

class CodingContextStore {
 public:
  // Makes `root_path` absolute against the working directory of this moment (empty and
  // "." segments and a trailing "/" dropped, ".." and links kept), creates the root with
  // "agents" and "index", writes "chunks.json" as "{}" and "config.json" when missing,
  // loads the configuration and the symbol index, and repairs an update of the index
  // that a crash interrupted (see the top). Throws common::IoError when a directory
  // cannot be made, common::JsonError for a damaged "config.json" (which is left as it
  // is), common::TypeError for a symbol index of the wrong shape and
  // common::ValueError, before anything is made, for a root holding a NUL. Parsed
  // files are kept in `cache`, which must outlive the store.
  explicit CodingContextStore(std::string_view root_path = "./.vexil_coding",
                              StoreIdSources ids = default_id_sources(),
                              common::FileCache& cache = common::FileCache::process());

  CodingContextStore(const CodingContextStore&) = delete;
  CodingContextStore& operator=(const CodingContextStore&) = delete;

  // ---- Layout ----

  const std::filesystem::path& root_path() const { return root_path_; }
  const std::filesystem::path& agents_path() const { return agents_path_; }
  const std::filesystem::path& index_path() const { return index_path_; }
  const std::filesystem::path& chunks_path() const { return chunks_path_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& global_index_path() const { return global_index_path_; }
  const std::filesystem::path& index_intent_path() const { return index_intent_path_; }
  // The configuration as read from, or first written to, "config.json".
  const common::Json& config() const { return config_; }

  // Held across a read-modify-write of the store's files, by the store's own operations
  // and by callers that combine several of them: the agent's file lock when `agent_id`
  // is not empty, then the root's when `shared` (for the registry and the symbol
  // index) or when an intent record is left, then the store's lock. The first lock of
  // the root's a thread takes repairs a left intent record (see the top). Re-entrant
  // within a thread. Throws common::IoError (then nothing is held) when a lock cannot be
  // taken or the repair cannot save the index.
  class WriteLock {
   public:
    WriteLock(CodingContextStore& store, std::string_view agent_id, bool shared);

   private:
    std::optional<common::FileLock> agent_;
    std::optional<common::FileLock> shared_;
    std::unique_lock<std::recursive_mutex> guard_;  // released first
  };

  // The agent's file lock alone, held by a caller across a sequence of calls that reads
  // the agent's files (its contexts, its vectors) and then changes them on what it
  // read: no other writer of them comes in between, and each call inside takes the
  // rest of its locks in order. Throws common::IoError when the lock cannot be taken.
  class AgentLock {
   public:
    AgentLock(const CodingContextStore& store, std::string_view agent_id);

   private:
    common::FileLock lock_;
  };

  // ---- Per-agent files ----

  // agents_path() / safe_agent_id(agent_id). Touches no file.
  std::filesystem::path _get_agent_path(std::string_view agent_id) const;
  // Creates the agent directory and whichever of its three default files is missing
  // ("[]", "[]", {"created_at": now}). Existing files are left as they are.
  void _ensure_agent(std::string_view agent_id);
  // The list held in "<data_type>.json" of the agent (an empty list when that file is
  // missing), after _ensure_agent. `data_type` is a plain file stem ("file_contexts",
  // "coding_sessions"): letters, digits, "_" and "-" only, else common::ValueError.
  // Throws common::JsonError for a file that is empty or not JSON, common::ValueError for
  // bytes that are not UTF-8, common::TypeError for a value that is not a list.
  common::Json _load_agent_data(std::string_view agent_id, std::string_view data_type);
  // The same list shared rather than copied: a snapshot that later writes never change,
  // for callers that only read it.
  std::shared_ptr<const common::Json> _agent_data_view(std::string_view agent_id,
                                                       std::string_view data_type);
  // The same list as the store keeps it, with a stamp for each record
  // (common::StoredJson::stamp), by which a reader of successive views tells the records
  // that changed from those it has seen.
  std::shared_ptr<const common::StoredJson> _agent_records_view(std::string_view agent_id,
                                                                std::string_view data_type);
  // Replaces the agent's "<data_type>.json" with `data` (a JSON list, else
  // common::TypeError), after _ensure_agent.
  void _save_agent_data(std::string_view agent_id, std::string_view data_type,
                        const common::Json& data);

  // The names (safe ids) of the directories under "agents", in directory order; empty
  // when "agents" is missing.
  std::vector<std::string> list_agents() const;
  // The source path keys of the file contexts held by every agent but `agent_id`. Only
  // agent directories with a "file_contexts.json" are read, so a directory that holds
  // nothing else gains no files; a context that is not a map or has no text
  // "file_path" names no path. Throws what _load_agent_data throws for a damaged file.
  std::unordered_set<std::string> paths_of_other_agents(std::string_view agent_id);
  // Removes the agent's directory with everything in it (other modules' files included).
  // True when it existed. The registry and the symbol index are left as they are.
  bool delete_agent_data(std::string_view agent_id);

  // ---- Chunk registry ----

  // The registry entry filed under `hash_id`, read from "chunks.json" now; nothing when
  // there is none.
  std::optional<common::Json> get_cached_chunk(std::string_view hash_id);
  // Files a copy of `chunk_data` (a map, else common::TypeError) without its "vector"
  // under its "hash_id". Does nothing when "hash_id" is missing or not truthy, or when the
  // id is already filed: the first chunk filed under an id wins and entries never change.
  void cache_chunk(const common::Json& chunk_data);

  // Batch forms for callers that handle many chunks at once (one source file's): the
  // one-by-one calls above read, and cache_chunk rewrites, the whole file every time.
  //
  // The entries filed under `hash_ids`, one slot per id in the same order (nothing where
  // there is none), from a single read of "chunks.json"; the same as get_cached_chunk
  // on each id in turn with no write in between. No id: no read.
  std::vector<std::optional<common::Json>> get_cached_chunks(
      const std::vector<std::string>& hash_ids);
  // Files `chunks` (a list of maps) as cache_chunk on each in list order would, with one
  // read and at most one rewrite of "chunks.json" (none when no id is new), so the file
  // ends with the same bytes: ids already filed, and the later of two maps with one id,
  // are left out. Every item is checked before anything is read: common::TypeError for a
  // list that is not, an item that is not a map or a truthy "hash_id" that is not a text,
  // and then nothing is filed. A failed write files none of them.
  void cache_chunks(const common::Json& chunks);

  // ---- Global symbol index ----

  // A copy of the symbol index in its JSON form, read again first when another writer
  // has replaced "global_index.json".
  common::Json _global_index();
  // Replaces the in-memory symbol index (a map from texts to lists of texts, else
  // common::TypeError); it reaches the file at the next save. A caller that reads,
  // changes and saves the index holds WriteLock(store, agent, true) across it, or
  // another writer's entries may be lost.
  void _set_global_index(const common::Json& index);
  // Writes the in-memory symbol index to "index/global_index.json".
  void _save_global_index();

  // ---- File contexts ----

  // Stores one source file's chunk maps (`chunks`: a list of maps, else
  // common::TypeError) for the agent and returns the IngestResult
  //   {"file_path": <source path key>, "message": "File chunks stored. Count: <n>"}.
  // Builds the file's CodeSkeleton with a new ContextTreeBuilder (build(chunks,
  // file_path) with the path as given), hashes the file's current text on disk ("" when
  // it is not a readable regular file), and creates or updates the agent's FileContext:
  //   {"file_path", "file_name" (text after the last "/" of the path as given),
  //    "compact_skeleton" (the skeleton as one-line JSON text), "chunks" (as given),
  //    "language" (as given), "agent_id" (as given), "session_id", "last_accessed_at",
  //    "token_estimate" (sum of the chunks' "token_count"), "file_modified_at" (the time
  //    of the call), "content_hash", "id", "created_at", "access_count": 1}.
  // An update keeps the record's place, "id", "created_at" and other keys, overwrites the
  // eleven keys from "file_path" to "content_hash" and adds 1 to "access_count". The
  // file's entries in the symbol index are replaced by the keys of the skeleton's index.
  // Throws common::ValueError when the builder fails (nothing is changed), and
  // common::TypeError for a "token_count" that is not a number.
  common::Json store_file_chunks(std::string_view agent_id, std::string_view file_path,
                                 const common::Json& chunks, std::string_view language = "auto",
                                 std::string_view session_id = "");

  // Looks the file up among the agent's contexts. A hit counts the access (access_count
  // + 1, last_accessed_at now, saved; a failure to save is ignored) and returns
  //   {"status": "cache_hit", "freshness", "file_path", "code_flow" (the parsed
  //    skeleton, {} without one), "storage_mode" (null unless stored),
  //    "message": "Code Mem retrieved. Status: <freshness>"};
  // a miss writes nothing and returns {"status": "cache_miss", "file_path",
  //   "message": "File not found in coding context cache."}.
  // Throws common::JsonError for a stored skeleton that is not JSON text.
  common::Json retrieve_file_context(std::string_view agent_id, std::string_view file_path);

  // {"total": number of the agent's contexts, "items": [{"file_path", "language"}...]}
  // for the contexts at positions offset .. offset+limit-1, with Python's slice rules
  // (negative positions count from the end). Writes nothing.
  common::Json list_code_mems(std::string_view agent_id, std::int64_t limit = 50,
                              std::int64_t offset = 0);

  // Removes every context of the file and the file's symbol index entries. True when
  // one was removed; false, writing nothing, otherwise. Chunks and vectors stay.
  bool delete_code_mem(std::string_view agent_id, std::string_view file_path);

  // ---- Virtual file contexts (written and removed through the folder view) ----

  // Keeps `content` as the agent's file context for `file_path` and returns
  //   {"context_id": <its "id">, "file_path": <source path key>}.
  // The record: {"file_path", "file_name" (text after the last "/" of the path as
  // given), "content", "language", "agent_id", "session_id", "keywords",
  // "content_summary", "line_count" (lines of the content), "size_bytes" (its UTF-8
  // bytes), "token_estimate" (its code points x TOKENS_PER_CHAR_RATIO, truncated),
  // "content_hash" (SHA-256 of the content), "last_accessed_at", "file_modified_at",
  // "chunks": [], "id", "created_at", "access_count": 1}. The first context already
  // stored for the path is replaced in its place, keeping its "id" and "created_at".
  // The path's symbol index entries are dropped: the text has no skeleton.
  // common::TypeError unless `keywords` is a list.
  common::Json store_file_context(std::string_view agent_id, std::string_view file_path,
                                  std::string_view content, std::string_view language,
                                  std::string_view session_id = "",
                                  const common::Json& keywords = common::Json::array(),
                                  std::string_view content_summary = "");

  // Removes every context of the agent whose "id" is exactly `context_id`, with its
  // path's symbol index entries: {"deleted_count": n}. Writes nothing when n is 0.
  common::Json delete_context(std::string_view agent_id, std::string_view context_id);

  // ---- Invalidation ----

  // Drops the first context of the file and its symbol index entries:
  //   {"removed": true, "hash_ids": [...the chunks' non-empty "hash_id"...], "file_path"}
  // or {"removed": false, "hash_ids": []} when the file is not stored.
  common::Json invalidate_with_vectors(std::string_view agent_id, std::string_view file_path);

  // Drops every context whose file is "stale" or "missing" (with every other context of
  // the same path) and their symbol index entries:
  //   {"invalidated": n, "hash_ids": [...], "files": [stored "file_path"...]}.
  // A context with an empty path, or whose freshness is "unknown", stays.
  common::Json invalidate_stale(std::string_view agent_id);

  // Drops every context of the agent and the symbol index entries of their paths:
  //   {"invalidated": n, "hash_ids": [...every chunk's non-empty "hash_id", repeats
  //    kept...]}. Writes nothing when the agent holds no context.
  common::Json invalidate_all(std::string_view agent_id);

  // Drops the contexts whose "last_accessed_at" is older than `days_threshold` days
  // (nullopt or 0: the configured "stale_days_threshold", else 30); a context without
  // it goes too. Returns {"status": "ok", "removed_count", "remaining_count",
  // "threshold_days"}. The symbol index is left as it is. Throws common::ValueError for a
  // negative number of days or one above kMaxStaleDays.
  common::Json cleanup_stale_contexts(std::string_view agent_id,
                                      std::optional<std::int64_t> days_threshold = std::nullopt);

  // ---- Stored-code queries (read the stored chunks, never the source files) ----

  // Where `symbol` is defined, tagged or used in the agent's stored chunks:
  //   {"symbol", "total_references", "files_matched", "references": [{"file_path",
  //    "chunk_name", "chunk_type", "start_line", "end_line", "context" (content cut to
  //    200 code points + "..."), "match_reason": "definition" | "keyword" | "usage"}...]}.
  // Case-insensitive. A chunk matches by its name (substring), by one whole keyword, or,
  // only in files that a symbol index key related to `symbol` (either contains the
  // other) lists, by its content (substring).
  common::Json find_symbol_references(std::string_view agent_id, std::string_view symbol);

  // The modules the agent's stored file imports, one entry per module in order of first
  // appearance: [{"raw", "module", "type": "from_import" | "direct_import", "line" (the
  // chunk's start line)}...]; empty when the file is not stored.
  common::Json get_file_imports(std::string_view agent_id, std::string_view file_path);
  // The same over `contexts`, the agent's file contexts as _agent_records_view gave
  // them: for a request that asks about many files of the one reading it holds, which
  // need not be read again for each.
  common::Json file_imports(std::string_view agent_id,
                            const std::shared_ptr<const common::StoredJson>& contexts,
                            std::string_view file_path);
  // The same over file contexts already loaded (a list as _load_agent_data returns), for
  // callers that ask about many files and would otherwise re-read the store each time.
  static common::Json file_imports_in(const common::Json& contexts, std::string_view file_path);

  // The agent's stored files with a chunk whose lower-cased content holds "import " and
  // the lower-cased module name or its last dotted part; the first such chunk of each
  // file gives [{"file_path", "import_statement" (its whole content, trimmed), "line"}...].
  common::Json find_importers(std::string_view agent_id, std::string_view module_name);
  // The same over file contexts already loaded.
  static common::Json importers_in(const common::Json& contexts, std::string_view module_name);

  // ---- Coding sessions and reports ----

  // Records one activity of session `session_id` in the agent's "coding_sessions.json",
  // creating the session first when it is new:
  //   "store"    path added to "files_stored" once; "tokens_stored" += tokens
  //   "retrieve" path added to "files_retrieved" once; "tokens_retrieved" += tokens;
  //              "cache_hits" += 1
  //   "miss"     "cache_misses" += 1
  //   other      nothing (the session is still created and the file written)
  // `tokens` is a JSON number (a float is truncated toward zero; a boolean counts 0 or
  // 1); common::TypeError for another kind, common::ValueError for NaN, an infinity or a
  // value outside int64. Only the 100 newest sessions are kept. Throws common::KeyError
  // when the session record lacks a counter that the action changes.
  void record_session_activity(std::string_view agent_id, std::string_view session_id,
                               std::string_view action, std::string_view file_path,
                               const common::Json& tokens = 0);

  // {"total_tokens_stored", "total_tokens_retrieved_from_cache",
  //  "estimated_token_savings", "total_cache_hits", "total_cache_misses", "hit_rate",
  //  "current_cache_token_value", "files_in_cache", "sessions_tracked"}.
  // "hit_rate" is round(100 * hits / (hits + misses), 2), or the integer 0 with neither.
  common::Json get_token_savings_report(std::string_view agent_id);

  // {"overview": {"total_files", "total_chunks", "total_tokens_cached",
  //   "cache_hit_rate", "sessions_tracked"},
  //  "freshness": {"fresh", "stale", "missing", "unknown"},
  //  "per_file": [{"file", "file_path", "chunks", "tokens", "language", "freshness",
  //   "last_accessed", "access_count"}...] (most tokens first, stable),
  //  "recommendations": [text...]}.
  // Hashes every stored file; writes nothing.
  common::Json get_detailed_cache_stats(std::string_view agent_id);

  // {"sessions": {"total", "total_tokens_stored", "total_tokens_retrieved",
  //   "total_cache_hits", "total_cache_misses"},
  //  "most_accessed_files": [{"file", "file_path", "access_count", "tokens",
  //   "language"}...] (ten at most, most accessed first, stable),
  //  "indexing_activity": {"total_files_indexed", "total_chunks", "avg_chunks_per_file",
  //   "language_distribution"},
  //  "total_tokens_cached"}. Writes nothing.
  common::Json get_usage_report(std::string_view agent_id);

 private:
  struct AgentFile;  // a per-agent file's cached list, with the file as it was held open

  std::filesystem::path agent_file_path(std::string_view agent_id,
                                        std::string_view data_type) const;
  // The agent's list as cached, after _ensure_agent; an empty list without a file.
  std::shared_ptr<const common::StoredJson> agent_records(std::string_view agent_id,
                                                          std::string_view data_type);
  // The same, for a read-modify-write: read it through `snapshot`, then change it
  // through edit().
  AgentFile read_agent_file(std::string_view agent_id, std::string_view data_type);
  // The file's list to change: the cached one itself when no reader holds it, else a copy.
  common::StoredJson& edit(AgentFile& file);
  common::Json load_index_file(bool& damaged);
  std::shared_ptr<const common::StoredMap> registry();
  // Files the (hash id, entry) pairs with one read-modify-write of the registry.
  void file_registry_entries(std::vector<std::pair<std::string, common::Json>> entries);
  void save_index_locked();
  // Writes `records` to `path` and caches them as its form.
  void save_records(const std::filesystem::path& path, std::shared_ptr<common::StoredJson> records);
  // Reads the symbol index again when "global_index.json" is not the file it was last
  // read from or written to.
  void refresh_index_locked();
  // One path's change to the symbol index: its entries dropped, then the path filed
  // under `symbols`.
  struct PathEntries {
    std::string path;
    std::vector<std::string> symbols;
  };
  // Finishes or forgets the update a left intent record names; see the top. Holds the
  // root's lock.
  void repair_interrupted_index_update();
  // Saves the agent file's edited list and then the symbol index with `index_changes`
  // applied in order; on any failure restores both and rethrows. With no change the
  // index is left alone; otherwise an intent record is written first (see the top).
  void commit_agent_file(AgentFile& file, std::string_view agent_id,
                         const std::vector<PathEntries>& index_changes);
  // Writes the intent record of an update of the agent's `contexts_file`.
  void write_index_intent(std::string_view agent_id, const std::filesystem::path& contexts_file,
                          const std::vector<PathEntries>& changes);
  // Applies the changes to the in-memory symbol index, in order.
  void apply_index_changes(const std::vector<PathEntries>& changes);
  // Removes the intent record; a failure is logged (the next writer repairs).
  void drop_index_intent();
  // The changes that drop each of `path_keys` no other agent holds. Reads the other
  // agents' files now, so call it before anything is written.
  std::vector<PathEntries> release_paths(std::string_view agent_id,
                                         const std::vector<std::string>& path_keys);

  std::filesystem::path root_path_;
  std::filesystem::path agents_path_;
  std::filesystem::path index_path_;
  std::filesystem::path chunks_path_;
  std::filesystem::path config_path_;
  common::TempDirectory temp_;
  mutable std::recursive_mutex lock_;
  std::filesystem::path global_index_path_;
  std::filesystem::path index_intent_path_;
  common::Json config_;
  GlobalSymbolIndex global_index_;
  // The file global_index_ was read from or last written to; nothing forces a read.
  std::optional<common::FileIdentity> index_stamp_;
  StoreIdSources ids_;
  common::FileCache& cache_;
};

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_TAVREL_H_
