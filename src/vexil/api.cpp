/*
 * Puts the operations of one owned Corrig, and of the store inside it, behind a single object.
 * Session, memory, folder and export calls pass their arguments on and return the reply as it
 * came, while commits, history and vector statistics go to the store directly. The hybrid and
 * semantic searches share one path: each hands vector_search a callback, which runs only while the
 * vector_search_ flag is on, and search_reply wraps the hits. That flag starts off, so
 * enable_vectors(true) has to come before a search that should use vectors.
 */
#include "vexil/api.h"

#include <functional>
#include <utility>

namespace vexil {

using common::Json;

LocalAPI::LocalAPI(std::string_view data_dir) : corrig_(data_dir) {}

Json LocalAPI::session_start(std::string_view agent_id) { return corrig_.session_start(agent_id); }

Json LocalAPI::session_end(std::string_view agent_id,
                           std::optional<std::string_view> conversation_summary,
                           const Json& key_points) {
  // Key points that are neither a list nor null are refused by Corrig with a TypeError before the
  // session is closed.
  return corrig_.session_end(agent_id, conversation_summary, key_points);
}

Json LocalAPI::add_memory(std::string_view agent_id, const Json& memories) {
  return corrig_.add_memory(agent_id, memories);
}

Json LocalAPI::search_memory(std::string_view agent_id, std::string_view query,
                             std::int64_t top_k) {
  return corrig_.search_memory(agent_id, query, top_k);
}

Json LocalAPI::auto_remember(std::string_view agent_id, std::string_view message) {
  return corrig_.auto_remember(agent_id, message);
}

Json LocalAPI::get_context_answer(std::string_view agent_id, std::string_view question) {
  return corrig_.get_context_answer(agent_id, question);
}

Json LocalAPI::memory_summary(std::string_view agent_id) {
  return corrig_.memory_summary(agent_id);
}

// Only sets the flag, which vector_search reads once at its start; the store is not told.
void LocalAPI::enable_vectors(bool enabled) { vector_search_ = enabled; }

Json LocalAPI::search_reply(std::string_view query, Json hits, std::string_view search_type) {
  // Counted before the move below, after which `hits` no longer holds a dependable size.
  const std::size_t count = hits.size();
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["results"] = std::move(hits);
  reply["count"] = count;
  reply["query"] = query;
  reply["search_type"] = search_type;
  return reply;
}

// The store falls back to its keyword search by itself (vectors unavailable, a failed
// retrieval), so the search type is the one the store says answered.
Json LocalAPI::vector_search(std::string_view agent_id, std::string_view query, std::int64_t top_k,
                             std::string_view search_type, const VectorSearch& search) {
  LocalKessim& store = corrig_.store();
  // Asks the store, not Corrig::search_memory, because bare hits are needed here for search_reply
  // to wrap; the query is therefore not noted in the agent's open session.
  if (!vector_search_)
    return search_reply(query, store.search_memory(agent_id, query, top_k), "keyword");
  // An output of the callback, which has to set it before returning; it is read only after the
  // search is done.
  LocalKessim::SearchSource answered_by;
  Json hits = search(store, answered_by);
  // Example: a hybrid search whose retrieval failed comes back as kKeyword and is reported as
  // "keyword"; with any other source the caller's "hybrid" stands.
  const bool by_keywords = answered_by == LocalKessim::SearchSource::kKeyword;
  return search_reply(query, std::move(hits), by_keywords ? "keyword" : search_type);
}

Json LocalAPI::hybrid_search(std::string_view agent_id, std::string_view query,
                             std::int64_t top_k) {
  // The lambda captures the parameters by reference, which holds because vector_search runs it
  // before returning and does not keep it.
  return vector_search(agent_id, query, top_k, "hybrid",
                       [&](LocalKessim& store, LocalKessim::SearchSource& answered_by) {
                         return store.hybrid_search_memory(agent_id, query, top_k, std::nullopt,
                                                           0.6, 0.4, answered_by);
                       });
}

Json LocalAPI::semantic_search(std::string_view agent_id, std::string_view query,
                               std::int64_t top_k) {
  return vector_search(agent_id, query, top_k, "semantic",
                       [&](LocalKessim& store, LocalKessim::SearchSource& answered_by) {
                         return store.semantic_search_memory(agent_id, query, top_k, std::nullopt,
                                                             answered_by);
                       });
}

Json LocalAPI::get_vector_stats(std::string_view agent_id) {
  return corrig_.store().get_vector_stats(agent_id);
}

Json LocalAPI::list_dir(std::string_view agent_id, std::string_view path) {
  return corrig_.list_dir(agent_id, path);
}

Json LocalAPI::get_agent_stats(std::string_view agent_id) {
  return corrig_.get_agent_stats(agent_id);
}

Json LocalAPI::export_memories(std::string_view agent_id) {
  return corrig_.export_memories(agent_id);
}

std::string LocalAPI::commit(std::string_view agent_id, std::string_view message) {
  // The store gives no id when nothing was staged; the empty string carries that to the caller, so
  // test for it before using the result as an id.
  return corrig_.store().commit_state(agent_id, message).value_or("");
}

Json LocalAPI::history(std::string_view agent_id, int limit) {
  return corrig_.store().get_history(agent_id, limit);
}

}  // namespace vexil
