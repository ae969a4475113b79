// Coding sessions and the reports over sessions and file contexts: token savings,
// detailed cache statistics, usage.
#include <algorithm>
#include <optional>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_internal.h"

namespace vexil_coding {

using common::Json;
using namespace tavrel_internal;

namespace {

// Applied after each recorded activity by erasing from the front, where the longest-held sessions
// are, since new ones are appended. With 100 stored, a new session id makes 101 and the first is
// dropped.
constexpr std::size_t kMaxSessions = 100;
// Upper limit on the list in the usage report; fewer files give a shorter list.
constexpr std::size_t kMostAccessedFiles = 10;

// A token figure as an integer, truncated toward zero as Python's int() does.
std::int64_t token_count(const Json& tokens) {
  // Whatever int_value accepts is used as it is. The checks below only choose the error: too large
  // an unsigned value, a float that has no int64 form such as NaN or infinity, or a value that is
  // no number.
  if (const std::optional<std::int64_t> count = common::int_value(tokens)) return *count;
  if (tokens.is_number_unsigned()) throw common::ValueError("tokens is out of range");
  if (tokens.is_number_float()) {
    throw common::ValueError("tokens must be a finite number within int64, got " +
                             common::dumps(tokens));
  }
  throw common::TypeError(std::string("tokens must be a number, not ") + tokens.type_name());
}

// Every list and counter that record_session_activity may touch has to be created here, because
// list_once and add_to_counter throw a KeyError on an absent key.
Json new_session(std::string_view agent_id, std::string_view session_id) {
  Json session = Json::object();
  session["session_id"] = session_id;
  session["agent_id"] = agent_id;
  session["files_stored"] = Json::array();
  session["files_retrieved"] = Json::array();
  session["tokens_stored"] = 0;
  session["tokens_retrieved"] = 0;
  session["cache_hits"] = 0;
  session["cache_misses"] = 0;
  session["started_at"] = common::now_iso();
  session["ended_at"] = "";
  return session;
}

// Appends `path_key` to the session's list under `key` unless it is there already.
void list_once(Json& session, std::string_view key, const std::string& path_key) {
  const auto found = session.find(key);
  if (found == session.end()) {
    throw common::KeyError("the session record has no \"" + std::string(key) + "\"");
  }
  require_list(*found, quoted(key));
  // The list is searched from the start on each call, so its order is that of first use, and a
  // file stored twice in one session appears once while its tokens are still added twice.
  if (std::find(found->begin(), found->end(), Json(path_key)) == found->end()) {
    found->push_back(path_key);
  }
}

// The four session counters summed over the sessions.
struct SessionTotals {
  // An absent counter counts as 0, so session records lacking some of them can still be summed. A
  // value that is not a number throws and ends the report. The three reports all build their
  // totals here, so they agree on the same sessions.
  explicit SessionTotals(const Json& sessions) {
    for (const Json& session : sessions) {
      tokens_stored.add(get_or(session, "tokens_stored", 0), "\"tokens_stored\"");
      tokens_retrieved.add(get_or(session, "tokens_retrieved", 0), "\"tokens_retrieved\"");
      cache_hits.add(get_or(session, "cache_hits", 0), "\"cache_hits\"");
      cache_misses.add(get_or(session, "cache_misses", 0), "\"cache_misses\"");
    }
  }
  NumberSum tokens_stored, tokens_retrieved, cache_hits, cache_misses;
};

// A stored number as a sort key; Python orders booleans as 0 and 1.
Json sort_key(const Json& value, std::string_view what) {
  // Gives booleans a numeric key so that they are ordered among the numbers. Null and text have no
  // place in that order and throw.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (!value.is_number()) {
    throw common::TypeError(std::string(what) + " must be a number, not " + value.type_name());
  }
  return value;
}

// The records ordered by the number under `key` (0 when absent), largest first, stable.
std::vector<const Json*> by_number_descending(const std::vector<const Json*>& records,
                                              std::string_view key) {
  // The keys are worked out once, before sorting, so a value that is not a number throws here and
  // not from within the comparison.
  std::vector<std::pair<Json, const Json*>> keyed;
  for (const Json* record : records) {
    keyed.emplace_back(sort_key(get_or(*record, key, 0), key), record);
  }
  // Comparing b with a puts the largest first while equal keys keep their stored order: for a 5, b
  // 9, c 5 the result is b, a, c. Sorting upwards and reversing would swap a and c.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return b.first < a.first; });
  std::vector<const Json*> ordered;
  for (const auto& [unused, record] : keyed) ordered.push_back(record);
  return ordered;
}

// The pointers lead into `records`, which must stay alive and unchanged in size while they are
// used.
std::vector<const Json*> pointers_to(const Json& records) {
  std::vector<const Json*> pointers;
  for (const Json& record : records) pointers.push_back(&record);
  return pointers;
}

}  // namespace

// Finds or creates the session, applies the action to it, trims the list and commits. The id, the
// token figure and the path are dealt with before the lock is taken, so bad arguments fail without
// holding it or touching the file.
void CodingContextStore::record_session_activity(std::string_view agent_id,
                                                 std::string_view session_id,
                                                 std::string_view action,
                                                 std::string_view file_path, const Json& tokens) {
  require_agent_id(agent_id);
  const std::int64_t amount = token_count(tokens);
  const std::string path_key = source_path_key(file_path);

  // Held from the read to the commit. Were it taken only for the commit, two writers could start
  // from the same records and the later one would undo the earlier one's counts.
  WriteLock lock(*this, agent_id, false);
  AgentFile file = read_agent_file(agent_id, kCodingSessions);
  const Json& stored = file.snapshot->value();
  const auto found = std::find_if(stored.begin(), stored.end(), [&](const Json& record) {
    // The null fallback lets a record with no session_id, or with one that is not a string, simply
    // fail to match, where text_or would throw on the wrong type.
    const Json id = get_or(record, "session_id", nullptr);
    return id.is_string() && id.get<std::string>() == session_id;
  });
  // Kept as an index because `found` belongs to the snapshot, while the changes go to what edit
  // returns. When nothing matches, the index equals the size, which is just where the new session
  // is appended: with 4 sessions it is 4, and item(4) exists after the push.
  const auto position = static_cast<std::size_t>(found - stored.begin());
  common::StoredJson& sessions = edit(file);
  if (position == sessions.size()) sessions.push_back(new_session(agent_id, session_id));
  // Taken after the append, which could move the items, and not used again once the trimming
  // starts.
  Json* session = &sessions.item(position);
  // A retrieval counts as a cache hit as well as adding its tokens. A miss changes one counter and
  // uses neither the path nor the amount. Any other action changes no counter, yet the session is
  // still created if needed and committed.
  if (action == "store") {
    list_once(*session, "files_stored", path_key);
    add_to_counter(*session, "tokens_stored", amount);
  } else if (action == "retrieve") {
    list_once(*session, "files_retrieved", path_key);
    add_to_counter(*session, "tokens_retrieved", amount);
    add_to_counter(*session, "cache_hits", 1);
  } else if (action == "miss") {
    add_to_counter(*session, "cache_misses", 1);
  }
  while (sessions.size() > kMaxSessions) sessions.erase(0);
  commit_agent_file(file, agent_id, {});
}

// Combines the session counters, which grow with each recorded activity, with the token estimates
// of the files stored now. The two need not agree, as sessions past the limit no longer count.
Json CodingContextStore::get_token_savings_report(std::string_view agent_id) {
  require_agent_id(agent_id);
  const auto session_records = agent_records(agent_id, kCodingSessions);
  const auto context_records = agent_records(agent_id, kFileContexts);
  const Json& sessions = session_records->value();
  const Json& contexts = context_records->value();
  const SessionTotals totals(sessions);
  NumberSum cached_tokens;
  for (const Json& context : contexts) {
    cached_tokens.add(get_or(context, "token_estimate", 0), "\"token_estimate\"");
  }

  Json report = Json::object();
  report["total_tokens_stored"] = totals.tokens_stored.value();
  report["total_tokens_retrieved_from_cache"] = totals.tokens_retrieved.value();
  // The saving is taken to be all the tokens served from the cache, so it equals the figure above
  // it.
  report["estimated_token_savings"] = totals.tokens_retrieved.value();
  report["total_cache_hits"] = totals.cache_hits.value();
  report["total_cache_misses"] = totals.cache_misses.value();
  report["hit_rate"] = hit_rate(totals.cache_hits, totals.cache_misses);
  report["current_cache_token_value"] = cached_tokens.value();
  report["files_in_cache"] = contexts.size();
  report["sessions_tracked"] = sessions.size();
  return report;
}

// Checks each stored file against the disk, so unlike the other two reports its cost grows with
// the files to be hashed, apart from what the cache already holds.
Json CodingContextStore::get_detailed_cache_stats(std::string_view agent_id) {
  require_agent_id(agent_id);
  const auto context_records = agent_records(agent_id, kFileContexts);
  const auto session_records = agent_records(agent_id, kCodingSessions);
  const Json& contexts = context_records->value();
  const Json& sessions = session_records->value();

  Json freshness_counts = Json::object();
  // Setting all four words to 0 makes each appear in the report even when no file has it, and lets
  // the increment below read a number at once.
  for (const char* word : {"fresh", "stale", "missing", "unknown"}) freshness_counts[word] = 0;
  std::int64_t total_chunks = 0;
  Json per_file = Json::array();
  for (const Json& context : contexts) {
    const std::string stored_path = text_or(context, "file_path", "");
    const std::int64_t chunks = chunk_count(context);
    total_chunks += chunks;
    // A record without a path has nothing to look up on disk, so it is counted as unknown
    // directly.
    const std::string freshness = stored_path.empty()
                                      ? "unknown"
                                      : freshness_of(source_path_key(stored_path), context, cache_);
    freshness_counts[freshness] = freshness_counts[freshness].get<std::int64_t>() + 1;

    Json stat = Json::object();
    stat["file"] = stored_path.empty() ? "unknown" : std::string(common::base_name(stored_path));
    stat["file_path"] = stored_path;
    stat["chunks"] = chunks;
    // Copied unchecked; the sort below rejects it if it is not a number.
    stat["tokens"] = get_or(context, "token_estimate", 0);
    stat["language"] = get_or(context, "language", "unknown");
    stat["freshness"] = freshness;
    stat["last_accessed"] = get_or(context, "last_accessed_at", "");
    stat["access_count"] = get_or(context, "access_count", 0);
    per_file.push_back(std::move(stat));
  }
  Json sorted = Json::array();
  NumberSum total_tokens;
  // The pointers lead into per_file, so the entries are copied into `sorted` and per_file is left
  // untouched until the loop ends. The total is added up in the same pass, which visits every
  // file.
  for (const Json* stat : by_number_descending(pointers_to(per_file), "tokens")) {
    total_tokens.add((*stat)["tokens"], "\"token_estimate\"");
    sorted.push_back(*stat);
  }

  const SessionTotals totals(sessions);
  Json recommendations = Json::array();
  // The recommendations read the counts here, before freshness_counts is moved into the report.
  if (const std::int64_t stale = freshness_counts["stale"]; stale > 0) {
    recommendations.push_back(std::to_string(stale) +
                              " file(s) are stale \u2014 consider running delta_update");
  }
  if (const std::int64_t missing = freshness_counts["missing"]; missing > 0) {
    recommendations.push_back(std::to_string(missing) +
                              " file(s) missing from disk \u2014 consider remove_index");
  }
  // Also holds when there are no sessions at all, since the sum is then 0. An empty store gets no
  // such advice, as it has nothing to hit.
  if (totals.cache_hits.as_double() == 0 && !contexts.empty()) {
    recommendations.push_back(
        "No cache hits recorded yet \u2014 use summarize_context instead of view_file");
  }

  Json overview = Json::object();
  overview["total_files"] = contexts.size();
  overview["total_chunks"] = total_chunks;
  overview["total_tokens_cached"] = total_tokens.value();
  overview["cache_hit_rate"] = hit_rate(totals.cache_hits, totals.cache_misses);
  overview["sessions_tracked"] = sessions.size();
  Json report = Json::object();
  report["overview"] = std::move(overview);
  report["freshness"] = std::move(freshness_counts);
  report["per_file"] = std::move(sorted);
  report["recommendations"] = std::move(recommendations);
  return report;
}

// Built from the stored records alone, with no look at the disk. Ranking, language counts and
// averages cover all stored files; only the list of most accessed files is cut short.
Json CodingContextStore::get_usage_report(std::string_view agent_id) {
  require_agent_id(agent_id);
  const auto context_records = agent_records(agent_id, kFileContexts);
  const auto session_records = agent_records(agent_id, kCodingSessions);
  const Json& contexts = context_records->value();
  const Json& sessions = session_records->value();

  Json most_accessed = Json::array();
  for (const Json* context : by_number_descending(pointers_to(contexts), "access_count")) {
    // The cut comes after the full sort, so the list holds the highest counts, and files with
    // equal counts enter in stored order.
    if (most_accessed.size() == kMostAccessedFiles) break;
    Json entry = Json::object();
    entry["file"] = std::string(common::base_name(text_or(*context, "file_path", "")));
    entry["file_path"] = get_or(*context, "file_path", "");
    entry["access_count"] = get_or(*context, "access_count", 0);
    entry["tokens"] = get_or(*context, "token_estimate", 0);
    entry["language"] = get_or(*context, "language", "unknown");
    most_accessed.push_back(std::move(entry));
  }

  Json languages = Json::object();
  std::int64_t total_chunks = 0;
  NumberSum cached_tokens;
  for (const Json& context : contexts) {
    const std::string language = text_or(context, "language", "unknown");
    // The right side of an assignment is evaluated first, so `contains` still sees the map without
    // the new key. A language met for the first time starts from 0: python, cpp, python ends as
    // python 2, cpp 1.
    languages[language] =
        (languages.contains(language) ? languages[language].get<std::int64_t>() : 0) + 1;
    total_chunks += chunk_count(context);
    cached_tokens.add(get_or(context, "token_estimate", 0), "\"token_estimate\"");
  }

  const SessionTotals totals(sessions);
  Json session_totals = Json::object();
  session_totals["total"] = sessions.size();
  session_totals["total_tokens_stored"] = totals.tokens_stored.value();
  session_totals["total_tokens_retrieved"] = totals.tokens_retrieved.value();
  session_totals["total_cache_hits"] = totals.cache_hits.value();
  session_totals["total_cache_misses"] = totals.cache_misses.value();

  Json activity = Json::object();
  activity["total_files_indexed"] = contexts.size();
  activity["total_chunks"] = total_chunks;
  // Rounded to one decimal: 7 chunks in 3 files give 2.3. With no files the average is integer 0,
  // which avoids dividing by zero.
  activity["avg_chunks_per_file"] =
      contexts.empty()
          ? Json(0)
          : Json(common::py_round(
                static_cast<double>(total_chunks) / static_cast<double>(contexts.size()), 1));
  activity["language_distribution"] = std::move(languages);

  Json report = Json::object();
  report["sessions"] = std::move(session_totals);
  report["most_accessed_files"] = std::move(most_accessed);
  report["indexing_activity"] = std::move(activity);
  report["total_tokens_cached"] = cached_tokens.value();
  return report;
}

}  // namespace vexil_coding
