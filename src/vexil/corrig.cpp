// The context manager's construction, sessions, checkpoints and process-wide instance.
#include "vexil/corrig.h"

#include <utility>

#include "common/arguments.h"
#include "common/clock.h"
#include "common/uuid.h"

namespace vexil {

using common::Json;

namespace {

constexpr std::size_t kMaxRecentQueries = 10;
// Must not exceed kMaxRecentQueries to have its full effect, since no more than that many are
// kept.
constexpr std::size_t kRecentQueriesShown = 5;
constexpr std::int64_t kContextListed = 10;
constexpr std::size_t kContextPulled = 5;

// The key points as stored in checkpoint metadata: the given list, or an empty one.
Json key_points_or_empty(const Json& key_points) {
  return key_points.is_array() ? key_points : Json::array();
}

}  // namespace

Json SessionContext::to_dict() const {
  // The test keeps the unsigned subtraction from wrapping: 3 queries give 0 and show all, 7 give 2
  // and show indexes 2 to 6.
  const std::size_t shown_from =
      recent_queries.size() > kRecentQueriesShown ? recent_queries.size() - kRecentQueriesShown : 0;
  Json shown = Json::array();
  for (std::size_t i = shown_from; i < recent_queries.size(); ++i)
    shown.push_back(recent_queries[i]);
  Json result = Json::object();
  result["agent_id"] = agent_id;
  result["session_id"] = session_id;
  result["started_at"] = started_at;
  result["last_activity"] = last_activity;
  result["working_memory_count"] = working_memory.size();
  result["recent_queries"] = std::move(shown);
  result["conversation_summary"] = conversation_summary;
  result["key_points"] = key_points;
  return result;
}

// fs_ is built over store_, so store_ must stay declared first in the class; members are
// constructed in that order and destroyed in reverse.
Corrig::Corrig(std::string_view root_path) : store_(root_path), fs_(store_) {}

std::optional<SessionContext> Corrig::session(std::string_view agent_id) const {
  // The copy is made under the lock, so the caller can use it freely afterwards. The mutex is not
  // recursive: never call this while holding sessions_lock_.
  std::lock_guard<std::mutex> guard(sessions_lock_);
  auto found = sessions_.find(std::string(agent_id));
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

Json Corrig::session_start(std::string_view agent_id, bool auto_pull_context) {
  SessionContext session;
  session.agent_id = agent_id;
  session.session_id = common::uuid4();
  session.started_at = common::now_iso();
  session.last_activity = session.started_at;
  // Copied out because `session` is moved into the map next, while the id is still needed for the
  // match, the log entry and the reply.
  const std::string session_id = session.session_id;
  {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    sessions_.insert_or_assign(std::string(agent_id), std::move(session));
  }

  store_._ensure_agent(agent_id);

  Json context = Json::array();
  if (auto_pull_context) {
    // Runs without sessions_lock_, so slow file reads do not block other agents' sessions.
    Json listed = store_.list_memories(agent_id, std::nullopt, kContextListed, 0);
    for (std::size_t i = 0; i < listed.size() && i < kContextPulled; ++i) {
      context.push_back(std::move(listed[i]));
    }
    std::lock_guard<std::mutex> guard(sessions_lock_);
    // A start on another thread may have replaced this session meanwhile; it pulls its own.
    auto found = sessions_.find(std::string(agent_id));
    // Also covers a session ended during the pull, where the entry is gone and nothing is stored.
    // Working memory gets a copy, as the reply still counts `context`.
    if (found != sessions_.end() && found->second.session_id == session_id) {
      found->second.working_memory = context;
    }
  }

  store_._log_activity(agent_id, "access", "session_start", "session", session_id, "system",
                       "system");

  Json reply = Json::object();
  reply["status"] = "OK";
  reply["session_id"] = session_id;
  reply["agent_id"] = agent_id;
  reply["context_loaded"] = context.size();
  reply["message"] = "Session started for agent " + std::string(agent_id);
  return reply;
}

Json Corrig::session_end(std::string_view agent_id,
                         std::optional<std::string_view> conversation_summary,
                         const Json& key_points) {
  // Checked first, so a refused argument leaves the session open and writes no checkpoint.
  common::require_list_or_null(key_points, "key_points");
  const std::optional<SessionContext> open = session(agent_id);
  const bool has_summary = conversation_summary && !conversation_summary->empty();
  const bool has_key_points = key_points.is_array() && !key_points.empty();

  bool checkpoint_created = false;
  // An empty summary with an empty list counts as nothing to save: the session still closes, and
  // the reply says checkpoint_created false.
  if (open && (has_summary || has_key_points)) {
    Json metadata = Json::object();
    metadata["key_points"] = key_points_or_empty(key_points);
    metadata["session_id"] = open->session_id;
    // Written before the session is erased, so if the store throws, the session stays open and can
    // be ended again.
    store_.create_checkpoint(
        agent_id, "Session_" + common::now().strftime("%Y%m%d_%H%M%S"),
        {.checkpoint_type = "session",
         .description = has_summary ? std::string(*conversation_summary) : std::string(),
         .metadata = std::move(metadata)});
    checkpoint_created = true;
  }
  {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    // Erasing an absent key does nothing, so ending without an open session still answers "OK".
    sessions_.erase(std::string(agent_id));
  }

  Json reply = Json::object();
  reply["status"] = "OK";
  reply["message"] = "Session ended for agent " + std::string(agent_id);
  reply["checkpoint_created"] = checkpoint_created;
  return reply;
}

Json Corrig::conversation_checkpoint(std::string_view agent_id,
                                     std::string_view conversation_summary,
                                     const Json& key_points) {
  common::require_list_or_null(key_points, "key_points");
  Json metadata = Json::object();
  metadata["key_points"] = key_points_or_empty(key_points);
  // Neither reads nor changes the sessions map, so an open session carries on as before.
  const std::string checkpoint_id =
      store_.create_checkpoint(agent_id, "Checkpoint_" + common::now().strftime("%H%M%S"),
                               {.checkpoint_type = "session",
                                .description = std::string(conversation_summary),
                                .metadata = std::move(metadata)});
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["checkpoint_id"] = checkpoint_id;
  return reply;
}

void Corrig::note_query(std::string_view agent_id, std::string_view query) {
  std::lock_guard<std::mutex> guard(sessions_lock_);
  auto found = sessions_.find(std::string(agent_id));
  // Without an open session the query is dropped; a search does not open one.
  if (found == sessions_.end()) return;
  std::vector<std::string>& queries = found->second.recent_queries;
  queries.emplace_back(query);
  if (queries.size() > kMaxRecentQueries) {
    // Trims after appending: with 11 entries, end() - 10 is the second one, so just the oldest
    // goes.
    queries.erase(queries.begin(), queries.end() - kMaxRecentQueries);
  }
  found->second.last_activity = common::now_iso();
}

// The lock is held through construction, so two threads making the first call share one instance
// instead of opening the store twice.
std::shared_ptr<Corrig> get_corrig(std::optional<std::string_view> root_path) {
  static std::mutex lock;
  static std::shared_ptr<Corrig> current;
  std::lock_guard<std::mutex> guard(lock);
  const bool new_root = root_path && !root_path->empty();
  if (!current || new_root) {
    // If the constructor throws, the assignment is not reached and the earlier instance stays
    // current.
    current = std::make_shared<Corrig>(new_root ? *root_path : "./.vexil_data");
  }
  return current;
}

}  // namespace vexil
