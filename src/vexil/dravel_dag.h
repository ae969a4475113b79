// MemoryDAG: a commit graph of agents' memories over one Dravel object store.
//
// The DAG keeps, in memory only, a staging list of blobs and a current agent (initially
// "default"). add() stores a blob at once and stages it; commit() builds a tree from the
// current agent's head tree plus every staged blob, stores it and a commit, and moves
// the agent's head (refs/agents/<agent id>) to the commit. The staging list is one list
// for the whole DAG: a commit takes every staged blob, whichever agent was current when
// it was staged. Branches and tags are fixed bookmarks: commit never moves them, nor
// HEAD.
//
// Results are common::Json maps and lists with keys in the order documented at each
// operation. Expected failures of the reading operations are error maps
// {"error": "<message>"}; misuse is a common::ValueError with a fixed message. Errors of
// the store (a damaged object file, a file-system error) propagate unchanged. A stored
// value of an unexpected kind that an operation must use as a text (a tree entry's
// "sha", a blob's "content", a commit's "tree") gives common::TypeError.
//
// Durability: every object a commit creates is on disk (synced) before the agent's head
// names it, so a crash leaves the head at the old or the new commit, never at a missing
// or empty object.
//
// Thread- and process-safety: one mutex guards the staging list, the current agent and
// each commit and head move, so concurrent calls never race and no staged blob is lost.
// A commit holds the store's reference lock (Dravel::lock_references) from reading the
// head to moving it, so commits of other DAG objects and processes over the same
// directory all stay on the agent's line. The staging list is this object's alone.
// Each call reads the current agent once at its start; callers that share a DAG between
// agents must serialise set_agent() with the call that follows it themselves.
#ifndef VEXIL_VEXIL_DRAVEL_DAG_H_
#define VEXIL_VEXIL_DRAVEL_DAG_H_

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "vexil/dravel.h"
#include "vexil/dravel_objects.h"

namespace vexil {

// commit() with nothing staged: "Nothing to commit (staging area empty)". Callers that
// treat every misuse of the store alike catch common::ValueError.
class NothingToCommitError : public common::ValueError {
 public:
  NothingToCommitError() : common::ValueError("Nothing to commit (staging area empty)") {}
};

// The full sha that a short one stands for among the entries of a commit log (as
// MemoryDAG::log gives them): for a non-empty sha under 64 characters that begins the
// "sha" of exactly one entry, that entry's sha; `sha` as given otherwise (already full,
// unknown or ambiguous). Listings show commits by a prefix of their sha.
std::string resolve_short_sha(std::string_view sha, const common::Json& log_entries);

class MemoryDAG {
 public:
  // Opens (creating as needed) the store at `root_path`; see Dravel.
  explicit MemoryDAG(std::string_view root_path = "./.vexil");

  MemoryDAG(const MemoryDAG&) = delete;
  MemoryDAG& operator=(const MemoryDAG&) = delete;

  const Dravel& store() const { return store_; }

  // ---- Agent and staging ----

  // The agent whose head the following operations use. The identifier names the file
  // refs/agents/<agent_id> unchanged; common::ValueError when it holds a NUL. Other
  // invalid reference paths are refused only by the operations that write the head.
  void set_agent(std::string_view agent_id);
  // The check set_agent makes: common::ValueError when the identifier holds a NUL.
  // Callers that write before they stage check first, so a refused id writes nothing.
  static void check_agent_id(std::string_view agent_id);
  std::string current_agent() const;

  // A copy of the staged blobs, in staging order.
  std::vector<MemoryBlob> index() const;

  // Stores a blob of the memory (created now) and stages it; returns its identity.
  // Null or empty metadata becomes {}; metadata that is not a map is common::TypeError.
  std::string add(std::string_view content, std::string_view memory_type = "episodic",
                  double importance = 0.5, std::vector<std::string> tags = {},
                  std::vector<std::string> keywords = {}, std::vector<std::string> persons = {},
                  common::Json metadata = common::Json::object());

  // {"staged": count, "memories": [{"sha": first 8 digits, "content": first 50
  //  characters, "type": memory type}, ...], "current_agent": agent,
  //  "head": the agent's head or null}
  common::Json status() const;

  // Empties the staging list; stored blobs stay.
  void reset();

  // Commits the staged blobs on the current agent's line: the new tree is the head
  // commit's tree entries (none when the head names no readable commit or tree) followed
  // by one entry per staged blob, entries never merged. `author` defaults to the agent
  // when absent or empty; stats are {"added": staged, "total": tree entries}. Returns
  // the commit's identity and empties the staging list. NothingToCommitError when
  // nothing is staged; on a store error the staging list is kept.
  std::string commit(std::string_view message, std::optional<std::string> author = std::nullopt);

  // ---- History and inspection (write nothing) ----

  // The current agent's line, newest first, following first parents, at most `limit`
  // entries: [{"sha", "message", "author", "timestamp", "stats", "parents"}, ...]. The
  // walk stops at a commit without parents or at one that cannot be read.
  common::Json log(int limit = 10) const;

  // {"sha", "message", "author", "agent_id", "timestamp", "parents", "stats",
  //  "tree": {"sha": tree identity, "entries": [entry map forms] or [] when the tree
  //  cannot be read}}, or {"error": "Commit not found"}.
  common::Json show(std::string_view sha) const;

  // Which blobs the second commit's tree has that the first lacks, and the reverse,
  // matched by blob identity alone: {"from", "to", "summary": {"added", "removed",
  // "total_a", "total_b"}, "added": [blob summary], "removed": [blob summary]}, a blob
  // summary being {"sha", "content", "type", "importance"}. An empty identity, a commit
  // that cannot be read and a commit whose tree cannot be read all count as an empty
  // tree. Summary counts include blobs that cannot be read; the lists leave them out.
  // The lists follow the trees' entry order.
  common::Json diff(std::string_view sha_a, std::string_view sha_b) const;

  // Every memory of a commit (default: the current agent's head): {"commit", "message",
  // "timestamp", "agent", "memory_count", "memories": [{"sha", "path", "type",
  // "content", "importance", "tags", "keywords", "persons", "created_at"}, ...]} in tree
  // order, unreadable blobs left out; or {"error": "No commits yet" | "Commit not found"
  // | "Tree not found"}.
  common::Json export_state(std::optional<std::string> sha = std::nullopt) const;

  // Memories of the current agent's head whose lower-cased content holds the
  // lower-cased query: [{"sha", "content", "type", "importance", "tags", "keywords",
  // "score"}, ...], best first (stable). score = non-overlapping occurrences / length of
  // the lower-cased content in code points; an empty query occurs length + 1 times, and
  // an empty content scores 0. A non-empty `memory_type` keeps only entries of that
  // mode. `limit` > 0 keeps the first `limit` hits, 0 none, < 0 drops the last -limit.
  common::Json search(std::string_view query, std::optional<std::string> memory_type = std::nullopt,
                      int limit = 10) const;

  // ---- Checkout, branches and tags ----

  // Moves the current agent's head to the commit `sha`: {"checked_out": sha, "message",
  // "entries": tree entry count or 0, "timestamp"}, or {"error": "Commit not found"} with
  // nothing moved. No other reference moves.
  common::Json checkout(std::string_view sha);

  // Points the branch at `from_sha` (default: the agent's head; not checked against the
  // objects) and returns it. common::ValueError "No commit to branch from" when there is
  // none or it is empty; an invalid name's refusal propagates.
  std::string branch(std::string_view name, std::optional<std::string> from_sha = std::nullopt);

  // checkout() of what the branch holds, or {"error": "Branch '<name>' not found"}.
  common::Json checkout_branch(std::string_view name);

  // As branch(), for a tag; "No commit to tag". `message` is accepted and not stored.
  std::string tag(std::string_view name, std::optional<std::string> sha = std::nullopt,
                  std::optional<std::string> message = std::nullopt);

  // The store's reference maps, unchanged.
  common::Json list_branches() const;
  common::Json list_tags() const;

 private:
  struct Staged {
    MemoryBlob blob;
    std::string sha;
  };

  std::optional<CognitiveTree> tree_of(const MemoryCommit& commit) const;
  std::optional<std::string> head_of(const std::string& agent) const;

  Dravel store_;
  mutable std::mutex mutex_;
  std::vector<Staged> index_;
  std::string current_agent_ = "default";
};

}  // namespace vexil

#endif  // VEXIL_VEXIL_DRAVEL_DAG_H_
