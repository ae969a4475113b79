// Corrig: the context manager, the host's door to agent memory. It owns one memory
// store (LocalKessim) and one folder view over it (LocalThessin), keeps each agent's
// open session in memory, turns chat messages into memories by fixed phrase rules, and
// answers questions, hints and summaries from what the store holds. It keeps no files
// of its own: everything it writes goes through the store.
//
// Replies are maps whose first key is "status" "OK" (should_remember has none; the
// statistics, export and import pass the callee's map on unchanged). The only failure
// answered in a reply is read_file's {"status": "ERROR", "error": "File not found"}.
// Errors of the store (common::IoError, common::JsonError, ...) propagate unchanged.
//
// Argument kinds. The typed operations below take texts, integers and booleans as C++
// values; the arguments that arrive as common::Json (memory lists, key points, export
// documents) and every argument of call() are checked on entry, before anything is
// done, and a refusal is common::TypeError with the message
//   Argument '<name>' has incorrect type (expected <kind>, got <kind>)
// where kinds are named as the host's scripting side names them: "str", "int", "float",
// "bool", "list", "dict", "NoneType". Negative counts (top_k, limit, offset) are
// refused with common::ValueError.
//
// Sessions live only in memory: at most one open session per agent id, lost when the
// Corrig goes. Thread-safe: the sessions map has its own lock; the store serialises
// its own file reads and writes, and a sequence of store calls is not atomic.
#ifndef VEXIL_VEXIL_CORRIG_H_
#define VEXIL_VEXIL_CORRIG_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "vexil/kessim.h"
#include "vexil/thessin.h"

namespace vexil {

// One open session of an agent.
struct SessionContext {
  std::string agent_id;
  std::string session_id;     // version-4 UUID text
  std::string started_at;     // local ISO time
  std::string last_activity;  // local ISO time of the start or of the last search
  common::Json working_memory = common::Json::array();  // the memories pulled at the start
  std::vector<std::string> recent_queries;              // oldest first, at most 10
  std::string conversation_summary;                     // never changed
  std::vector<std::string> key_points;                  // never changed

  // {"agent_id", "session_id", "started_at", "last_activity", "working_memory_count",
  //  "recent_queries" (the last 5), "conversation_summary", "key_points"}
  common::Json to_dict() const;
};

class Corrig {
 public:
  // Opens the memory store at `root_path` (vectors on; the store's directories and
  // "config.json" are created when missing) and the folder view over it.
  explicit Corrig(std::string_view root_path = "./.vexil_data");

  Corrig(const Corrig&) = delete;
  Corrig& operator=(const Corrig&) = delete;

  LocalKessim& store() { return store_; }
  LocalThessin& fs() { return fs_; }

  // A copy of the agent's open session, or nothing.
  std::optional<SessionContext> session(std::string_view agent_id) const;

  // ---- Sessions and checkpoints ----

  // Opens a new session (replacing an open one, which is dropped without a trace),
  // makes sure the agent's files exist, pulls the 5 newest memories into working memory
  // when `auto_pull_context`, and logs ("access", "session_start", "session",
  // <session id>, "system", "system"). {"status", "session_id", "agent_id",
  // "context_loaded", "message": "Session started for agent <id>"}. The session is
  // registered before the store is touched, so a store failure leaves it open.
  common::Json session_start(std::string_view agent_id, bool auto_pull_context = true);

  // Closes the agent's session. When one was open and a non-empty summary or a
  // non-empty key point list is given, first writes a "session" checkpoint named
  // "Session_<%Y%m%d_%H%M%S>" with the summary as description and metadata
  // {"key_points", "session_id"}. {"status", "message": "Session ended for agent <id>",
  // "checkpoint_created": whether that checkpoint was written}. `key_points` is a list
  // or null.
  common::Json session_end(std::string_view agent_id,
                           std::optional<std::string_view> conversation_summary = std::nullopt,
                           const common::Json& key_points = nullptr);

  // Writes a "session" checkpoint named "Checkpoint_<%H%M%S>" with the summary as
  // description and metadata {"key_points"}, open session or not.
  // {"status", "checkpoint_id"}. `key_points` is a list or null.
  common::Json conversation_checkpoint(std::string_view agent_id,
                                       std::string_view conversation_summary,
                                       const common::Json& key_points = nullptr);

  // ---- Memories ----

  // Stores each map of `memories` (a list), in order, one store call each: its
  // "lossless_restatement" ("" when missing) is both content and restatement;
  // "memory_type" ("semantic"), "keywords", "persons", "entities" ([]), "topic" (""),
  // "importance" (0.5) and "metadata" ({}) are passed on; a present key is passed as
  // it is, null included, and other keys are ignored. {"status", "entry_ids", "count"}.
  // A refused element or value stops the call with a TypeError; the memories before it
  // stay stored.
  common::Json add_memory(std::string_view agent_id, const common::Json& memories);

  // The store's keyword search; notes the query in the agent's open session (the last
  // 10 kept) and its time as last activity. `enable_reflection` has no effect.
  // {"status", "results", "count", "query"}.
  common::Json search_memory(std::string_view agent_id, std::string_view query,
                             std::int64_t top_k = 5, bool enable_reflection = false);

  // The texts of the 10 best keyword hits (empty texts left out) and a source per hit:
  // {"status", "context", "sources": [{"id", "content": its first 100 characters}],
  //  "source_count"}.
  common::Json get_context_answer(std::string_view agent_id, std::string_view question);

  // One page of the agent's memories, newest first, over all of them, after the
  // filters: a topic containing `filter_topic`, or a persons list whose text form
  // (['a', 'b']) contains `filter_person`, both ignoring case; an empty filter keeps
  // all. {"status", "memories": [offset, offset + limit), "total": memories kept,
  // "offset", "limit"}.
  common::Json list_memories(std::string_view agent_id, std::int64_t limit = 50,
                             std::int64_t offset = 0,
                             std::optional<std::string_view> filter_topic = std::nullopt,
                             std::optional<std::string_view> filter_person = std::nullopt);

  // The 100 newest memories (those whose whole record, as text, contains `focus_topic`
  // ignoring case, when given) grouped by topic in order of first appearance ("general"
  // for a memory without the key). One line "**<topic>**: <n> memories" per group; with
  // `summary_length` "medium" or "detailed", each followed by "  - <first 100
  // characters>..." for its first 3 texts. {"status", "summary": lines joined by "\n",
  // "topics", "total_memories"}.
  common::Json memory_summary(std::string_view agent_id,
                              std::optional<std::string_view> focus_topic = std::nullopt,
                              std::string_view summary_length = "medium");

  // ---- Remembering heuristics ----
  // Phrases match as plain substrings of the lower-cased text.

  // Facts by rule: identity ("my name is", "i'm ", "i am "), preferences ("i prefer",
  // "i like", "i love", "i hate", "i don't like"), work ("working on", "my project",
  // "building", "developing"), dates ("birthday", "deadline", "meeting",
  // "appointment"); when none fired and the message is longer than 50 characters, one
  // "conversation" fact. The facts are stored with one add_memory call.
  // {"status", "extracted_facts", "facts", "stored"}.
  common::Json auto_remember(std::string_view agent_id, std::string_view user_message);

  // {"should_remember", "recommendations": [{"type", "reason"}], "confidence":
  //  min(n * 0.3 + 0.1, 1.0)} over the groups identity, preference, explicit request
  // and work. Reads nothing.
  static common::Json should_remember(std::string_view message);

  // {"status", "reminders", "check_memory": true, "user_message_length"}: a question
  // and a correction reminder. `intended_response_topic` is not used.
  static common::Json pre_response_check(std::string_view user_message,
                                         std::string_view intended_response_topic);

  // {"status", "warnings", "has_issues"}: a warning when `about_to_say` holds "?", and,
  // with a non-empty agent id, one when the keyword search (3 hits at most) finds any.
  common::Json am_i_missing_something(std::string_view about_to_say,
                                      std::optional<std::string_view> agent_id = std::nullopt);

  // ---- Hints, knowledge overview and pass-throughs ----

  // The store's AgentStats, unchanged.
  common::Json get_agent_stats(std::string_view agent_id);

  // {"status", "suggestions", "stats"}: hints for an agent with no memories, with fewer
  // semantic than episodic memories, and with no checkpoints.
  common::Json get_memory_hints(std::string_view agent_id);

  // Over the 50 newest memories: {"status", "total_memories", "known_persons",
  // "topics" (each once, in order of first appearance), "recent_context" (the first 100
  // characters of the 5 newest texts)}.
  common::Json what_do_i_know(std::string_view agent_id);

  // {"status", "path", "nodes": the folder listing, "count"}.
  common::Json list_dir(std::string_view agent_id, std::string_view path = "");

  // {"status", "path", "content", "metadata", "type"}, or {"status": "ERROR",
  // "error": "File not found"} when the path names no record.
  common::Json read_file(std::string_view agent_id, std::string_view path);

  // The folder view's FolderStats, unchanged.
  common::Json get_folder_stats(std::string_view agent_id);

  // The store's export document, unchanged.
  common::Json export_memories(std::string_view agent_id);

  // The store's import result ({"status": "success", "imported"}), unchanged.
  // `export_data` must be a map.
  common::Json import_memories(std::string_view agent_id, const common::Json& export_data,
                               std::string_view merge_mode = "append");

  // ---- Operations by name ----

  // Runs the operation `name` with the arguments of the map `arguments`, named as the
  // parameters above (an absent argument takes its default). Texts must be JSON
  // strings; an optional text may also be null; integers may be any number, cut toward
  // zero; booleans take the truth value of any JSON value. common::KeyError for an
  // unknown operation; common::TypeError for a map that is not one, an unknown or
  // missing argument, or an argument of the wrong kind, before anything is done.
  common::Json call(std::string_view name, const common::Json& arguments);

  // The names call() accepts, in the order of this header.
  static std::vector<std::string> operation_names();

 private:
  void note_query(std::string_view agent_id, std::string_view query);

  LocalKessim store_;
  LocalThessin fs_;
  mutable std::mutex sessions_lock_;
  std::unordered_map<std::string, SessionContext> sessions_;
};

// The process-wide Corrig. Built on the first call (root "./.vexil_data" without one);
// a call with a non-empty root builds a new one on that root and makes it the current
// one, also when the root is the current one's; a call without a root or with an empty
// one returns the current one. A caller holding an earlier instance keeps it alive.
// Thread-safe.
std::shared_ptr<Corrig> get_corrig(std::optional<std::string_view> root_path = std::nullopt);

}  // namespace vexil

#endif  // VEXIL_VEXIL_CORRIG_H_
