/*
 * Keeps a commit history for each agent on top of the object store. add writes a blob at once and
 * stages it in index_; commit joins the staged blobs to the parent's tree, stores the tree and the
 * commit, and moves the agent's head. The reading calls go from a head or a given identity to the
 * commit, its tree and its blobs. mutex_ guards index_ and current_agent_; commit and checkout
 * take the store's reference lock before it, an order that new code must keep.
 */
#include "vexil/dravel_dag.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "common/text.h"

namespace vexil {
namespace {

using common::Json;

// Carries lookups that found nothing, such as an unknown commit in show or checkout. Callers must
// test for the "error" key, while commit, branch and tag throw instead.
Json error_map(std::string_view message) { return Json{{"error", std::string(message)}}; }

// Treats an absent text and an empty one alike. A reference file that is blank resolves to "",
// which must count as no head.
bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// No items give an empty list, not null, so the record always holds a list in that field.
Json to_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// The distinct blob identities of a tree, in entry order.
std::vector<std::string> distinct_shas(const CognitiveTree& tree) {
  std::vector<std::string> shas;
  std::unordered_set<std::string> seen;
  for (const TreeEntry& entry : tree.entries) {
    const std::string& sha = text_field(entry.sha, "sha");
    // insert reports whether the identity was new. Entries X, Y, X give X, Y, so a blob filed
    // twice in a tree counts once in diff.
    if (seen.insert(sha).second) shas.push_back(sha);
  }
  return shas;
}

// The items of shas that other lacks, in the order of shas. With X, Y against Y the result is X;
// swapping the arguments turns additions into removals.
std::vector<std::string> missing_from(const std::vector<std::string>& shas,
                                      const std::vector<std::string>& other) {
  std::unordered_set<std::string> present(other.begin(), other.end());
  std::vector<std::string> missing;
  for (const std::string& sha : shas) {
    if (!present.contains(sha)) missing.push_back(sha);
  }
  return missing;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  // An empty part matches before each character and at the end, so "abc" gives 4. search relies on
  // this to score an empty query.
  if (part.empty()) return common::code_point_length(text) + 1;
  return common::count(text, part);
}

}  // namespace

MemoryDAG::MemoryDAG(std::string_view root_path) : store_(root_path) {}

void MemoryDAG::check_agent_id(std::string_view agent_id) {
  if (agent_id.find('\0') != std::string_view::npos) {
    throw common::ValueError("agent id must not hold a NUL character");
  }
}

// Staged blobs stay as they are and carry no agent: they go to whichever agent is current when
// commit runs.
void MemoryDAG::set_agent(std::string_view agent_id) {
  check_agent_id(agent_id);
  std::lock_guard<std::mutex> lock(mutex_);
  current_agent_ = std::string(agent_id);
}

// Returns a copy, as a reference would be read after the lock is gone. Code that already holds
// mutex_ must read current_agent_ directly, because std::mutex cannot be locked twice by one
// thread.
std::string MemoryDAG::current_agent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_agent_;
}

std::vector<MemoryBlob> MemoryDAG::index() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MemoryBlob> blobs;
  blobs.reserve(index_.size());
  for (const Staged& staged : index_) blobs.push_back(staged.blob);
  return blobs;
}

// Takes the agent as an argument and locks nothing, so status and commit can call it while they
// hold mutex_.
std::optional<std::string> MemoryDAG::head_of(const std::string& agent) const {
  return store_.get_agent_head(agent);
}

std::optional<CognitiveTree> MemoryDAG::tree_of(const MemoryCommit& commit) const {
  return store_.get_tree(text_field(commit.tree_sha, "tree"));
}

std::string MemoryDAG::add(std::string_view content, std::string_view memory_type,
                           double importance, std::vector<std::string> tags,
                           std::vector<std::string> keywords, std::vector<std::string> persons,
                           Json metadata) {
  // Runs before the type check, so null and an empty list both become an empty map, while a list
  // with items throws.
  if (metadata.is_null() || metadata.empty()) metadata = Json::object();
  if (!metadata.is_object()) throw common::TypeError("metadata must be a map");
  MemoryBlob blob{.content = std::string(content),
                  .memory_type = std::string(memory_type),
                  .importance = importance,
                  .tags = to_list(tags),
                  .keywords = to_list(keywords),
                  .persons = to_list(persons),
                  .metadata = std::move(metadata)};
  // Stored before mutex_ is taken, which keeps disk work out of the lock. If storing throws,
  // nothing is staged, so each staged entry had its blob written first.
  std::string sha = store_.store_blob(blob);
  std::lock_guard<std::mutex> lock(mutex_);
  index_.push_back(Staged{std::move(blob), sha});
  return sha;
}

Json MemoryDAG::status() const {
  // Held to the end, so the staged count, the previews and the agent belong to the same moment.
  std::lock_guard<std::mutex> lock(mutex_);
  Json memories = Json::array();
  for (const Staged& staged : index_) {
    memories.push_back(
        {{"sha", staged.sha.substr(0, 8)},
         {"content", common::slice(text_field(staged.blob.content, "content"), 0, 50)},
         {"type", staged.blob.memory_type}});
  }
  // A missing reference shows up below as null, whereas a blank one shows up as "".
  std::optional<std::string> head = head_of(current_agent_);
  return Json{{"staged", index_.size()},
              {"memories", std::move(memories)},
              {"current_agent", current_agent_},
              {"head", head ? Json(*head) : Json(nullptr)}};
}

// Only unstages. add has already written the blobs, and their files stay on disk.
void MemoryDAG::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  index_.clear();
}

std::string MemoryDAG::commit(std::string_view message, std::optional<std::string> author) {
  // From reading the head to moving it, so no other writer's commit is lost.
  common::FileLock references = store_.lock_references();
  // Taken after the reference lock, as in checkout. If one of them took the two in the opposite
  // order, two threads could each wait for the other forever.
  std::lock_guard<std::mutex> lock(mutex_);
  // Thrown before anything is stored, so an empty commit leaves no tree or commit object behind.
  if (index_.empty()) throw NothingToCommitError();
  const std::string agent = current_agent_;
  std::optional<std::string> parent = head_of(agent);

  CognitiveTree tree;
  // The new tree starts from the parent's entries, so each tree lists what was carried over as
  // well as what was added, and readers need not walk the history. Without a readable parent
  // commit or tree it starts empty, though the parent is still recorded below.
  if (non_empty(parent)) {
    if (std::optional<MemoryCommit> parent_commit = store_.get_commit(*parent)) {
      if (std::optional<CognitiveTree> parent_tree = tree_of(*parent_commit)) {
        tree.entries = std::move(parent_tree->entries);
      }
    }
  }
  for (const Staged& staged : index_) {
    const std::string& memory_type = text_field(staged.blob.memory_type, "memory_type");
    std::string name = common::slice(text_field(staged.blob.content, "content"), 0, 30);
    // Keeps the name on one line: "buy milk\nand eggs" becomes "buy milk and eggs". The
    // replacement is one byte for one byte, so the cut made above still holds.
    std::replace(name.begin(), name.end(), '\n', ' ');
    // The path is built from the type and the first 12 digits: type "note" and an identity
    // starting 3fa9c0d1e2b4 give "note/3fa9c0d1e2b4". The full identity in sha is what finds the
    // blob.
    tree.add_entry(TreeEntry{.mode = memory_type,
                             .sha = staged.sha,
                             .path = memory_type + "/" + staged.sha.substr(0, 12),
                             .name = std::move(name)});
  }
  std::string tree_sha = store_.store_tree(tree);

  // Built after the tree is stored because it carries the tree's identity. An absent or empty
  // author falls back to the agent, and a first commit gets an empty parent list. In the stats,
  // "added" counts the staged blobs and "total" the whole tree.
  MemoryCommit commit{.tree_sha = tree_sha,
                      .message = std::string(message),
                      .author = non_empty(author) ? *author : agent,
                      .agent_id = agent,
                      .parents = non_empty(parent) ? Json::array({*parent}) : Json::array(),
                      .stats = {{"added", index_.size()}, {"total", tree.entries.size()}}};
  std::string commit_sha = store_.store_commit(commit);
  // The tree and the commit are synced by their writes, so the head never names a
  // missing object.
  store_.set_agent_head(agent, commit_sha);
  // Comes last on purpose: if any step above throws, the staged blobs are still here for another
  // try.
  index_.clear();
  return commit_sha;
}

Json MemoryDAG::log(int limit) const {
  Json entries = Json::array();
  // Also protects the cast in the loop, where a negative limit would become a huge unsigned
  // number.
  if (limit <= 0) return entries;
  std::optional<std::string> current = head_of(current_agent());
  while (non_empty(current) && entries.size() < static_cast<std::size_t>(limit)) {
    std::optional<MemoryCommit> commit = store_.get_commit(*current);
    // A parent that cannot be found ends the walk, and the entries gathered so far are returned.
    if (!commit) break;
    entries.push_back({{"sha", *current},
                       {"message", commit->message},
                       {"author", commit->author},
                       {"timestamp", commit->timestamp},
                       {"stats", commit->stats},
                       {"parents", commit->parents}});
    // Follows the first parent only. parents is plain JSON, so its shape is checked before front
    // is called, and the last commit of the chain, with an empty list, ends the loop.
    if (commit->parents.is_array() && !commit->parents.empty()) {
      current = text_field(commit->parents.front(), "parents");
    } else {
      current.reset();
    }
  }
  return entries;
}

// Needs the full identity, since the store finds nothing for a shortened one; resolve_short_sha
// can expand it beforehand. When the tree is missing, its identity is still shown with an empty
// entry list.
Json MemoryDAG::show(std::string_view sha) const {
  std::optional<MemoryCommit> commit = store_.get_commit(sha);
  if (!commit) return error_map("Commit not found");
  Json entries = Json::array();
  if (std::optional<CognitiveTree> tree = tree_of(*commit)) {
    for (const TreeEntry& entry : tree->entries) entries.push_back(entry.to_dict());
  }
  return Json{{"sha", std::string(sha)},
              {"message", commit->message},
              {"author", commit->author},
              {"agent_id", commit->agent_id},
              {"timestamp", commit->timestamp},
              {"parents", commit->parents},
              {"stats", commit->stats},
              {"tree", {{"sha", commit->tree_sha}, {"entries", std::move(entries)}}}};
}

// Compares the sets of distinct blobs, not entries or their order. With X, Y on side a and Y, Z, Z
// on side b, Z is added, X is removed and both totals are 2.
Json MemoryDAG::diff(std::string_view sha_a, std::string_view sha_b) const {
  // A side without a readable commit or tree counts as an empty tree.
  auto tree_shas = [this](std::string_view sha) -> std::vector<std::string> {
    if (sha.empty()) return {};
    std::optional<MemoryCommit> commit = store_.get_commit(sha);
    if (!commit) return {};
    std::optional<CognitiveTree> tree = tree_of(*commit);
    return tree ? distinct_shas(*tree) : std::vector<std::string>{};
  };
  auto summaries = [this](const std::vector<std::string>& shas) {
    Json list = Json::array();
    for (const std::string& sha : shas) {
      // A blob that cannot be found is left out of the list but still counted in the summary, so
      // "added" there can exceed the number of items listed.
      if (std::optional<MemoryBlob> blob = store_.get_blob(sha)) {
        list.push_back({{"sha", sha},
                        {"content", blob->content},
                        {"type", blob->memory_type},
                        {"importance", blob->importance}});
      }
    }
    return list;
  };
  std::vector<std::string> shas_a = tree_shas(sha_a);
  std::vector<std::string> shas_b = tree_shas(sha_b);
  std::vector<std::string> added = missing_from(shas_b, shas_a);
  std::vector<std::string> removed = missing_from(shas_a, shas_b);
  return Json{{"from", std::string(sha_a)},
              {"to", std::string(sha_b)},
              {"summary",
               {{"added", added.size()},
                {"removed", removed.size()},
                {"total_a", shas_a.size()},
                {"total_b", shas_b.size()}}},
              {"added", summaries(added)},
              {"removed", summaries(removed)}};
}

Json MemoryDAG::export_state(std::optional<std::string> sha) const {
  // Only an absent sha falls back to the current agent's head. An empty one is kept and gives the
  // "No commits yet" answer.
  if (!sha) sha = head_of(current_agent());
  if (!non_empty(sha)) return error_map("No commits yet");
  std::optional<MemoryCommit> commit = store_.get_commit(*sha);
  if (!commit) return error_map("Commit not found");
  std::optional<CognitiveTree> tree = tree_of(*commit);
  if (!tree) return error_map("Tree not found");
  Json memories = Json::array();
  for (const TreeEntry& entry : tree->entries) {
    std::optional<MemoryBlob> blob = store_.get_blob(text_field(entry.sha, "sha"));
    if (!blob) continue;
    memories.push_back({{"sha", entry.sha},
                        {"path", entry.path},
                        {"type", blob->memory_type},
                        {"content", blob->content},
                        {"importance", blob->importance},
                        {"tags", blob->tags},
                        {"keywords", blob->keywords},
                        {"persons", blob->persons},
                        {"created_at", blob->created_at}});
  }
  // "memory_count" counts the memories exported, so a tree of 5 entries with one blob missing
  // gives 4. A braced list is evaluated left to right, so the size is read before memories is
  // moved from; keep those two in this order.
  return Json{{"commit", *sha},
              {"message", commit->message},
              {"timestamp", commit->timestamp},
              {"agent", commit->agent_id},
              {"memory_count", memories.size()},
              {"memories", std::move(memories)}};
}

Json MemoryDAG::search(std::string_view query, std::optional<std::string> memory_type,
                       int limit) const {
  Json hits = Json::array();
  std::optional<std::string> head = head_of(current_agent());
  if (!non_empty(head)) return hits;
  std::optional<MemoryCommit> commit = store_.get_commit(*head);
  if (!commit) return hits;
  std::optional<CognitiveTree> tree = tree_of(*commit);
  if (!tree) return hits;

  const std::string query_lower = common::lower(query);
  std::vector<std::pair<double, Json>> scored;
  for (const TreeEntry& entry : tree->entries) {
    // Tested on the entry, where commit filed the type as mode, so blobs of other types are never
    // read. The match is exact, and an empty type means no filter.
    if (non_empty(memory_type) && entry.mode != *memory_type) continue;
    std::optional<MemoryBlob> blob = store_.get_blob(text_field(entry.sha, "sha"));
    if (!blob) continue;
    const std::string content_lower = common::lower(text_field(blob->content, "content"));
    if (!common::contains(content_lower, query_lower)) continue;
    std::size_t length = common::code_point_length(content_lower);
    // Matches per character, so short texts rank higher: for "tea", the content "Tea and tea"
    // scores 2/11, about 0.18, and "Tea" scores 1/3, about 0.33. Empty content would divide by
    // zero and gets 0 instead.
    double score = length == 0 ? 0.0
                               : static_cast<double>(occurrences(content_lower, query_lower)) /
                                     static_cast<double>(length);
    scored.emplace_back(score, Json{{"sha", entry.sha},
                                    {"content", blob->content},
                                    {"type", blob->memory_type},
                                    {"importance", blob->importance},
                                    {"tags", blob->tags},
                                    {"keywords", blob->keywords},
                                    {"score", score}});
  }
  // Stable, so hits with equal scores keep the order of the tree.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  // A negative limit drops that many hits from the end: of 5 hits, -2 keeps 3 and -7 keeps none.
  // Zero keeps none either.
  std::size_t keep = 0;
  if (limit > 0) {
    keep = std::min(scored.size(), static_cast<std::size_t>(limit));
  } else if (limit < 0) {
    // Widened before the sign is flipped, because negating the smallest int would overflow.
    std::size_t dropped = static_cast<std::size_t>(-static_cast<long long>(limit));
    keep = scored.size() > dropped ? scored.size() - dropped : 0;
  }
  for (std::size_t i = 0; i < keep; ++i) hits.push_back(std::move(scored[i].second));
  return hits;
}

// Moves the current agent's head to an earlier or foreign commit. index_ is left alone, so blobs
// staged before go into the next commit on top of the one checked out.
Json MemoryDAG::checkout(std::string_view sha) {
  common::FileLock references = store_.lock_references();
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<MemoryCommit> commit = store_.get_commit(sha);
  // Checked before the head moves, so an unknown identity leaves the agent where it was.
  if (!commit) return error_map("Commit not found");
  store_.set_agent_head(current_agent_, sha);
  std::optional<CognitiveTree> tree = tree_of(*commit);
  return Json{{"checked_out", std::string(sha)},
              {"message", commit->message},
              {"entries", tree ? tree->entries.size() : 0},
              {"timestamp", commit->timestamp}};
}

// Writes the identity as given, without looking for its commit, and replaces a branch that has
// this name already.
std::string MemoryDAG::branch(std::string_view name, std::optional<std::string> from_sha) {
  if (!from_sha) from_sha = head_of(current_agent());
  if (!non_empty(from_sha)) throw common::ValueError("No commit to branch from");
  store_.set_branch(name, *from_sha);
  return *from_sha;
}

// Copies the branch's identity into the agent's head and keeps no tie to the branch: later commits
// move the head, and the branch stays until branch is called again.
Json MemoryDAG::checkout_branch(std::string_view name) {
  std::optional<std::string> sha = store_.get_branch(name);
  if (!non_empty(sha)) return error_map("Branch '" + std::string(name) + "' not found");
  return checkout(*sha);
}

std::string MemoryDAG::tag(std::string_view name, std::optional<std::string> sha,
                           std::optional<std::string> /*message: accepted, not stored*/) {
  // As in branch, only an absent sha falls back to the head; an empty one throws.
  if (!sha) sha = head_of(current_agent());
  if (!non_empty(sha)) throw common::ValueError("No commit to tag");
  store_.create_tag(name, *sha);
  return *sha;
}

Json MemoryDAG::list_branches() const { return store_.list_branches(); }
Json MemoryDAG::list_tags() const { return store_.list_tags(); }

// Looks only at the entries it is given, so a commit beyond the limit used for the log is not
// found. The result is either a full identity from the log or the input unchanged, and a caller
// sees a failed match as a lookup that finds nothing.
std::string resolve_short_sha(std::string_view sha, const Json& log_entries) {
  if (sha.empty() || sha.size() >= 64) return std::string(sha);
  const std::string* match = nullptr;
  for (const Json& entry : log_entries) {
    auto full = entry.find("sha");
    if (full == entry.end() || !full->is_string()) continue;
    if (!full->get_ref<const std::string&>().starts_with(sha)) continue;
    // A second match makes the prefix ambiguous: "3f" with both 3fa9... and 3fb2... in the log
    // comes back as "3f" instead of picking one.
    if (match != nullptr) return std::string(sha);
    match = &full->get_ref<const std::string&>();
  }
  return match != nullptr ? *match : std::string(sha);
}

}  // namespace vexil
