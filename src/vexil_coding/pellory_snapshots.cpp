// Snapshots of an agent's file contexts in the DAG, and the folder view's statistics.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/errors.h"
#include "vexil_coding/pellory.h"

namespace vexil_coding {

using common::Json;

namespace {

// Names of the two per-agent collections that are read through the store's _agent_data_view.
constexpr std::string_view kFileContexts = "file_contexts";
constexpr std::string_view kCodingSessions = "coding_sessions";
// Memory type and importance are the same for each blob staged by commit_snapshot, so they say
// nothing about a single context.
constexpr std::string_view kSnapshotMemoryType = "coding_context";
constexpr double kSnapshotImportance = 0.7;
// get_stats counts at most this many snapshot commits.
constexpr int kCountedSnapshots = 100;

// The fallback stands in only for a key that is absent. A stored null comes back as null, so
// {"size_bytes": null} does not count as 0 in get_stats but makes Total::add throw. The result is
// a copy and does not depend on the record's lifetime.
Json value_or(const Json& record, std::string_view key, const Json& fallback) {
  const auto found = record.find(key);
  return found == record.end() ? fallback : *found;
}

// Needed before value_or: find() on a JSON value that is not a map reports nothing found, so
// without this check a stored text or number would be snapshotted as a summary made up of
// fallbacks.
const Json& require_context(const Json& context) {
  if (!context.is_object()) throw common::TypeError("each stored file context must be a map");
  return context;
}

// The text of a snapshot blob: the context's summary as one-line JSON.
std::string snapshot_summary(const Json& context) {
  // The order of this table is the order of the keys in the blob text, and the fallback's kind
  // (text or integer) fixes what an absent key is written as. Reordering or adding a key changes
  // the text of later blobs for unchanged contexts.
  static const std::vector<std::pair<std::string_view, Json>> kKeys = {
      {"file_path", ""}, {"file_name", ""}, {"content_hash", ""},  {"language", ""},
      {"line_count", 0}, {"size_bytes", 0}, {"token_estimate", 0},
  };
  Json summary = Json::object();
  for (const auto& [key, fallback] : kKeys)
    summary[std::string(key)] = value_or(context, key, fallback);
  return common::dumps(summary);
}

// The context's "keywords" as blob tags: [] when absent or null, common::TypeError
// unless a list of texts.
std::vector<std::string> snapshot_tags(const Json& context) {
  const Json keywords = value_or(context, "keywords", nullptr);
  std::vector<std::string> tags;
  if (keywords.is_null()) return tags;
  if (!keywords.is_array()) throw common::TypeError("\"keywords\" must be a list of texts");
  for (const Json& keyword : keywords) {
    if (!keyword.is_string()) throw common::TypeError("\"keywords\" must be a list of texts");
    tags.push_back(keyword.get<std::string>());
  }
  return tags;
}

// Repeats two fields of the summary as blob metadata, again with "" only where the key is absent.
Json snapshot_metadata(const Json& context) {
  Json metadata = Json::object();
  metadata["file_path"] = value_or(context, "file_path", "");
  metadata["language"] = value_or(context, "language", "");
  return metadata;
}

// A sum of stored JSON numbers as Python adds them: integers stay integers until a
// float joins, a boolean counts 0 or 1. common::TypeError for anything else,
// common::ValueError when an integer sum leaves int64.
class Total {
 public:
  // The order of the tests matters. The unsigned test comes before the integer one because an
  // unsigned value also answers true to is_number_integer(), and reading 9223372036854775808 as
  // int64 would wrap to a negative amount.
  void add(const Json& value, std::string_view what) {
    if (value.is_boolean()) {
      add_integer(value.get<bool>() ? 1 : 0, what);
    } else if (value.is_number_float()) {
      add_float(value.get<double>());
    } else if (value.is_number_unsigned() &&
               value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw common::ValueError(std::string(what) + " is too large to add");
    } else if (value.is_number_integer()) {
      add_integer(value.get<std::int64_t>(), what);
    } else {
      throw common::TypeError(std::string(what) + " must be a number");
    }
  }

  Json value() const { return is_float_ ? Json(float_) : Json(integer_); }

 private:
  void add_integer(std::int64_t amount, std::string_view what) {
    if (is_float_) {
      // Once the sum is a float, integer_ is left behind and only float_ grows. The overflow test
      // therefore applies only while the sum is still an integer.
      float_ += static_cast<double>(amount);
    } else if (__builtin_add_overflow(integer_, amount, &integer_)) {
      throw common::ValueError("the sum of " + std::string(what) + " leaves the integer range");
    }
  }
  void add_float(double amount) {
    // The integer sum is carried over exactly once, at the first float. Adding 3, 0.5 and true
    // gives integer_ 3, then float_ 3.0 + 0.5 = 3.5, then 4.5.
    if (!is_float_) float_ = static_cast<double>(integer_);
    is_float_ = true;
    float_ += amount;
  }

  bool is_float_ = false;
  std::int64_t integer_ = 0;
  double float_ = 0.0;
};

// The sums turn to float independently: a Python context of 10.5 bytes makes Python's byte total
// and the overall byte total floats, while the token totals and those of other languages stay
// integers.
struct LanguageTotals {
  std::int64_t count = 0;
  Total bytes;
  Total tokens;
};

}  // namespace

std::optional<std::string> Pellory::commit_snapshot(std::string_view agent_id,
                                                    std::string_view message) {
  // The DAG's reference lock before mutex_: file locks come before any mutex.
  vexil::MemoryDAG& dag = this->dag();
  try {
    // Declared before the guard, so on the way out mutex_ is released first and the reference lock
    // last. Both are held through commit().
    common::FileLock references = dag.store().lock_references();
    std::lock_guard guard(mutex_);
    dag.set_agent(agent_id);
    dag.reset();  // drop what a failed attempt left staged
    const auto contexts_view = store_._agent_data_view(agent_id, kFileContexts);
    const Json& contexts = *contexts_view;
    for (const Json& context : contexts) {
      require_context(context);
      // The arguments are evaluated before add() runs, so a context with bad keywords is itself
      // never staged. If the third of five contexts fails here, two blobs stay staged, commit() is
      // not reached, and the reset() of the next call clears them.
      dag.add(snapshot_summary(context), kSnapshotMemoryType, kSnapshotImportance,
              snapshot_tags(context), {}, {}, snapshot_metadata(context));
    }
    return dag.commit(message, "agent:" + std::string(agent_id));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json Pellory::get_history(std::string_view agent_id, int limit) {
  std::lock_guard guard(mutex_);
  // Uses the variant for a held lock, since mutex_ is not recursive and must already be held when
  // the agent is set. The call stands outside the try so that failing to make the DAG is not
  // mistaken for an empty history.
  vexil::MemoryDAG& dag = dag_locked();
  try {
    dag.set_agent(agent_id);
    return dag.log(limit);
  } catch (const std::exception&) {
    return Json::array();
  }
}

std::optional<Json> Pellory::get_snapshot(std::string_view agent_id, std::string_view commit_sha) {
  std::lock_guard guard(mutex_);
  vexil::MemoryDAG& dag = dag_locked();
  try {
    // The agent is set anew under the lock, because another thread may have left the shared DAG on
    // a different agent.
    dag.set_agent(agent_id);
    return dag.export_state(std::string(commit_sha));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> Pellory::get_diff(std::string_view agent_id, std::string_view sha_a,
                                      std::string_view sha_b) {
  std::lock_guard guard(mutex_);
  vexil::MemoryDAG& dag = dag_locked();
  try {
    dag.set_agent(agent_id);
    return dag.diff(sha_a, sha_b);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json Pellory::get_stats(std::string_view agent_id) {
  // The view stays a named local because `contexts` refers to data reached through it, down to the
  // size() near the end of the function.
  const auto contexts_view = store_._agent_data_view(agent_id, kFileContexts);
  const Json& contexts = *contexts_view;
  const auto sessions_view = store_._agent_data_view(agent_id, kCodingSessions);
  const Json& sessions = *sessions_view;

  std::vector<std::pair<std::string, LanguageTotals>> by_language;  // first-seen order
  Total total_bytes;
  Total total_tokens;
  for (const Json& context : contexts) {
    const std::string language = language_key(context);
    // A linear search over a vector keeps the languages in first-seen order, and the number of
    // languages is small beside the number of contexts. language_key also rejects a context that
    // is not a map, before value_or could pass it off as empty.
    auto entry = std::find_if(by_language.begin(), by_language.end(),
                              [&](const auto& pair) { return pair.first == language; });
    if (entry == by_language.end()) {
      by_language.emplace_back(language, LanguageTotals{});
      // emplace_back may move the vector's storage, so the iterator is taken again instead of
      // reusing the one from the search.
      entry = by_language.end() - 1;
    }
    const Json size = value_or(context, "size_bytes", 0);
    const Json tokens = value_or(context, "token_estimate", 0);
    entry->second.count += 1;
    entry->second.bytes.add(size, "\"size_bytes\"");
    entry->second.tokens.add(tokens, "\"token_estimate\"");
    total_bytes.add(size, "\"size_bytes\"");
    total_tokens.add(tokens, "\"token_estimate\"");
  }

  std::size_t snapshot_count = 0;
  {
    // The lock covers only the DAG calls and ends with this block. Contexts are summed before it
    // and the result is built after it, so a large agent does not hold up other threads'
    // snapshots.
    std::lock_guard guard(mutex_);
    vexil::MemoryDAG& dag = dag_locked();
    try {
      dag.set_agent(agent_id);
      snapshot_count = dag.log(kCountedSnapshots).size();
    } catch (const std::exception&) {
      snapshot_count = 0;
    }
  }

  Json languages = Json::object();
  for (const auto& [language, totals] : by_language) {
    Json entry = Json::object();
    entry["count"] = totals.count;
    entry["total_bytes"] = totals.bytes.value();
    entry["total_tokens"] = totals.tokens.value();
    languages[language] = std::move(entry);
  }
  Json stats = Json::object();
  stats["agent_id"] = agent_id;
  stats["files"] = {{"total", contexts.size()}, {"by_language", std::move(languages)}};
  // The double braces make a map with one key; with single braces the JSON library would build the
  // two-item list ["total", n].
  stats["sessions"] = {{"total", sessions.size()}};
  stats["snapshots"] = {{"total", snapshot_count}, {"vexil_available", true}};
  stats["total_size_bytes"] = total_bytes.value();
  stats["total_token_estimate"] = total_tokens.value();
  return stats;
}

}  // namespace vexil_coding
