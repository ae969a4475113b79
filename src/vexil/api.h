// LocalAPI: the memory facade the console programs drive. It opens one context
// manager (vexil::Corrig) of its own over a data directory and offers, under short
// names, exactly the operations the walk-through and the search smoke program call:
// sessions, memories, keyword, hybrid and semantic search, the remembering heuristics,
// the folder view, statistics, version control, summaries and export.
//
// Everything the facade stores lives under its data directory, which it creates when
// missing (with the store's layout: "config.json", "agents/", "index/", ".vexil/"); a
// facade over a missing directory starts with an empty store, and one over an earlier
// directory reopens its data.
//
// Replies are the context manager's and the store's maps, unchanged, except where an
// operation below says otherwise. Errors of the store propagate (common::Error kinds).
// Not thread-safe beyond what Corrig and the store guarantee.
#ifndef VEXIL_VEXIL_API_H_
#define VEXIL_VEXIL_API_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "vexil/corrig.h"

namespace vexil {

class LocalAPI {
 public:
  // Opens (creating when missing) the store in `data_dir`. Vector search starts off.
  explicit LocalAPI(std::string_view data_dir = "./.vexil_data");

  LocalAPI(const LocalAPI&) = delete;
  LocalAPI& operator=(const LocalAPI&) = delete;

  // ---- Sessions ----

  // Corrig::session_start: {"status", "session_id", "agent_id", "context_loaded",
  // "message"}.
  common::Json session_start(std::string_view agent_id);

  // Corrig::session_end: {"status", "message", "checkpoint_created"}.
  common::Json session_end(std::string_view agent_id,
                           std::optional<std::string_view> conversation_summary = std::nullopt,
                           const common::Json& key_points = nullptr);

  // ---- Memories ----

  // Corrig::add_memory over a list of memory maps: {"status", "entry_ids", "count"}.
  common::Json add_memory(std::string_view agent_id, const common::Json& memories);

  // Corrig::search_memory, the keyword search: {"status", "results", "count", "query"};
  // each hit carries "lossless_restatement", "content" and "score".
  common::Json search_memory(std::string_view agent_id, std::string_view query,
                             std::int64_t top_k = 5);

  // Corrig::auto_remember: {"status", "extracted_facts" (a count), "facts", "stored"}.
  common::Json auto_remember(std::string_view agent_id, std::string_view message);

  // Corrig::get_context_answer: {"status", "context", "sources" [{"id", "content"}],
  // "source_count"}.
  common::Json get_context_answer(std::string_view agent_id, std::string_view question);

  // Corrig::memory_summary with its defaults: {"status", "summary", "topics",
  // "total_memories"}.
  common::Json memory_summary(std::string_view agent_id);

  // ---- Vector search ----

  // Turns vector search on or off for the hybrid and semantic searches that follow.
  // New memories are embedded either way (while the store's vectors are available).
  void enable_vectors(bool enabled);

  // {"status", "results", "count", "query", "search_type"}. With vector search on, the
  // store's hybrid search: "search_type" "hybrid" when its vectors answered (hits with
  // "hybrid_score", "semantic_score" and "keyword_score"), "keyword" when its keyword
  // search did (vectors unavailable, or the retrieval failed; hits with "score"). With
  // vector search off, the store's keyword search ("keyword").
  common::Json hybrid_search(std::string_view agent_id, std::string_view query,
                             std::int64_t top_k = 5);

  // As hybrid_search, over the store's semantic search ("search_type" "semantic", hits
  // with "semantic_score").
  common::Json semantic_search(std::string_view agent_id, std::string_view query,
                               std::int64_t top_k = 5);

  // The store's vector statistics {"agent_id", "vector_count", "dimension",
  // "cache_size"}, or {"error": "Vectors not enabled"}.
  common::Json get_vector_stats(std::string_view agent_id);

  // ---- Folder view, statistics and export ----

  // Corrig::list_dir: {"status", "path", "nodes", "count"}; each node has "name".
  common::Json list_dir(std::string_view agent_id, std::string_view path = "");

  // The store's AgentStats.
  common::Json get_agent_stats(std::string_view agent_id);

  // The store's export document {"version", "agent_id", "exported_at", "memories",
  // "documents", "checkpoints"}.
  common::Json export_memories(std::string_view agent_id);

  // ---- Version control ----

  // Commits every memory staged since the last commit on the agent's line; the commit
  // id, or "" when nothing was staged.
  std::string commit(std::string_view agent_id, std::string_view message);

  // The agent's commits, newest first, at most `limit`: [{"sha", "message", "author",
  // "timestamp", "stats", "parents"}, ...].
  common::Json history(std::string_view agent_id, int limit = 10);

 private:
  static common::Json search_reply(std::string_view query, common::Json hits,
                                   std::string_view search_type);

  using VectorSearch =
      std::function<common::Json(LocalKessim&, LocalKessim::SearchSource& answered_by)>;
  // With vector search off, the store's keyword search; otherwise `search`, named
  // `search_type` unless the store says its keyword search answered.
  common::Json vector_search(std::string_view agent_id, std::string_view query, std::int64_t top_k,
                             std::string_view search_type, const VectorSearch& search);

  Corrig corrig_;
  bool vector_search_ = false;
};

}  // namespace vexil

#endif  // VEXIL_VEXIL_API_H_
