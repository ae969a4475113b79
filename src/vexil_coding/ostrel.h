// The code skeleton of one source file: a two-level Code Flow Tree of the file's chunks
// and a symbol index from the chunks' keywords and names to the flow nodes of their
// chunks, both serialised as common::Json maps.
//
// The coding context store makes one ContextTreeBuilder per stored file, keeps the
// CodeSkeleton that build() returns as compact JSON text in the file's context, and
// takes the keys of its "index" as the file's symbols. The coding retriever reaches the
// index through BSTIndex and ostrel::retrieve_path.
//
// Pure computation: no files, no threads, no locks. Nothing here is thread-safe; give
// each thread its own objects.
//
// Stored format. Every map below is written by other programs' readers, so its keys
// and their order are fixed:
//
//   flow-node map   {"id": text, "type": text, "content": text, "line": integer,
//                    "scope": [text...], "children": [flow-node map...]}
//   SymbolNodeIndex {symbol: [flow-node id...], ...}, entries in pre-order of the tree
//                    (a node, then its left subtree, then its right subtree), so the
//                    first entry is the first symbol ever inserted
//   CodeSkeleton    {"tree": flow-node map of the root, "index": SymbolNodeIndex}
//   failed build    {"error": text, "tree": null, "index": null}
//
// Symbol order is by the unsigned bytes of the UTF-8 text, which is code-point order:
// case-sensitive (every upper-case ASCII letter before every lower-case one), a proper
// prefix before the longer text, the empty text before everything. Symbols are used
// exactly as given: no lower-casing, no trimming.
//
// Every walk over a tree (insert, search, flatten, to_dict, retrieval, destruction) is
// iterative, so a tree as deep as memory allows works: symbols inserted in sorted order
// form a chain as deep as their number, because the index is never rebalanced.
#ifndef VEXIL_VEXIL_CODING_OSTREL_H_
#define VEXIL_VEXIL_CODING_OSTREL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace vexil_coding {

// ---- Flow nodes ----

// A fresh flow-node id: the first 8 characters of a random version-4 UUID, that is 8
// lower-case hexadecimal digits.
std::string random_flow_node_id();

// Where a ContextTreeBuilder takes its flow-node ids from. Tests pass a fixed sequence
// to get reproducible skeleton text.
using FlowNodeIdSource = std::function<std::string()>;

// One node of a Code Flow Tree. A node owns its children; a whole tree is owned by its
// root. Movable, not copyable.
class FlowNode {
 public:
  // `id` defaults to a fresh random_flow_node_id(); no uniqueness check is made here.
  FlowNode(std::string node_type, std::string content, std::int64_t line_number,
           std::vector<std::string> scope_variables = {}, std::string id = random_flow_node_id());
  ~FlowNode();
  FlowNode(FlowNode&&) = default;
  FlowNode& operator=(FlowNode&&) = default;
  FlowNode(const FlowNode&) = delete;
  FlowNode& operator=(const FlowNode&) = delete;

  // Sets the child's parent_id to this node's id and appends it to children(). Returns
  // the attached child. Throws common::ValueError for a null child.
  FlowNode& add_child(std::unique_ptr<FlowNode> child);

  // The flow-node map of this node and all its descendants (see the top of this file).
  // parent_id is not part of it.
  common::Json to_dict() const;

  const std::string& id() const { return id_; }
  const std::string& type() const { return type_; }
  const std::string& content() const { return content_; }
  std::int64_t line_number() const { return line_number_; }
  const std::vector<std::unique_ptr<FlowNode>>& children() const { return children_; }
  // The id of the node this one was attached to; nullopt until it is attached.
  const std::optional<std::string>& parent_id() const { return parent_id_; }
  const std::vector<std::string>& scope_variables() const { return scope_variables_; }

 private:
  std::string id_;
  std::string type_;
  std::string content_;
  std::int64_t line_number_;
  std::vector<std::unique_ptr<FlowNode>> children_;
  std::optional<std::string> parent_id_;
  std::vector<std::string> scope_variables_;
};

// ---- Symbol index ----

// One symbol of a BSTIndex with the ids filed under it, in the order of their first
// insertion, without repeats. A node owns its two subtrees.
struct BSTNode {
  BSTNode(std::string key, std::vector<std::string> value);
  ~BSTNode();
  BSTNode(const BSTNode&) = delete;
  BSTNode& operator=(const BSTNode&) = delete;

  std::string key;
  std::vector<std::string> value;
  std::unique_ptr<BSTNode> left;   // smaller keys
  std::unique_ptr<BSTNode> right;  // larger keys
};

// A symbol index in an unbalanced binary search tree: its shape, and so the entry order
// of to_dict(), depends on the order of insertion alone. Movable, not copyable.
class BSTIndex {
 public:
  BSTIndex() = default;
  BSTIndex(BSTIndex&&) = default;
  BSTIndex& operator=(BSTIndex&&) = default;

  // Files `node_id` under `key`: a new node for a new key; for a known key the id is
  // appended unless the key already holds it.
  void insert(std::string_view key, std::string_view node_id);

  // The ids filed under `key`, or an empty list. The reference stays valid until the
  // next insert or the index goes.
  const std::vector<std::string>& search(std::string_view key) const;

  // The SymbolNodeIndex: every symbol with its ids, in pre-order of the tree. Empty map
  // for an empty index.
  common::Json to_dict() const;

  // The root node, or null while the index is empty.
  const BSTNode* root() const { return root_.get(); }

 private:
  std::unique_ptr<BSTNode> root_;
};

// ---- Context tree builder ----

// Turns the chunk maps of one file into its CodeSkeleton.
//
// The builder keeps every tree it built and never clears its index: a second build on
// the same builder gets its own tree, but its "index" also holds the symbols of the
// earlier builds, with the ids of their trees. The store uses one builder per file.
class ContextTreeBuilder {
 public:
  explicit ContextTreeBuilder(FlowNodeIdSource next_id = random_flow_node_id);

  // The CodeSkeleton of `chunks` (a list of chunk maps), or the failed-build map; a
  // failure never escapes as an exception.
  //
  // Tree: a "start" root with content "File: " + the part of `file_path` after its last
  // "/" and line 1; one "processing" child per chunk, in list order; then an "end"
  // child "End of File". No node has scope variables, and the chunk nodes and the end
  // node have no children.
  //
  // Chunk keys read (a missing key takes the default, a present one keeps its value,
  // null included; every other key is ignored):
  //   "summary"    default ""   the node's content when set (must then be a text)
  //   "content"    default ""   otherwise the node's content, cut by truncate_content
  //                             (must then be a text)
  //   "start_line" default 0    the node's line
  //   "keywords"   default []   symbols filed under the node, in order: a list of
  //                             texts; a text gives one symbol per character, a map
  //                             one per key
  //   "name"       default null a symbol filed under the node when set (must then be a
  //                             text), after the keywords
  //   "end_line"   default 0    of the last chunk: the end node's line (1 when the list
  //                             is empty)
  // "Set" is Python truthiness: not null, false, 0, "", [] or {}.
  //
  // Lines: an integer as it is, a float truncated toward zero, true 1 and false 0. A
  // float that is not finite or an integer beyond int64 fails with common::ValueError,
  // any other kind with common::TypeError; both become the failed-build map.
  //
  // A `chunks` value that is not a list, or a chunk that is not a map, fails too.
  //
  // Flow-node ids come from `next_id`; an id already held by a root or chunk node of
  // this builder is drawn again (a repeated id would file symbols under the wrong
  // node), and a source that gives only used ids for 1,000 draws fails the build.
  common::Json build(const common::Json& chunks, std::string_view file_path = "");

  // The display text of a chunk without a summary. Empty content gives "". The content
  // is split into lines as Python's str.splitlines does and its first line trimmed; a
  // one-line content gives the first `max_length` code points of that, with no suffix.
  // Otherwise, when the untrimmed second line holds three double quotes (a doc-string
  // opening), a blank and the trimmed second line are appended; a result longer than
  // `max_length` code points is cut to `max_length` and "..." appended.
  static std::string truncate_content(std::string_view content, std::size_t max_length = 500);

  // Every symbol of every build on this builder.
  const BSTIndex& bst() const { return bst_; }
  // The roots and chunk nodes (not the end nodes) of every build, by id.
  const std::unordered_map<std::string, const FlowNode*>& node_map() const { return node_map_; }

 private:
  std::unique_ptr<FlowNode> make_node(std::string type, std::string content, std::int64_t line);

  FlowNodeIdSource next_id_;
  BSTIndex bst_;
  std::unordered_map<std::string, const FlowNode*> node_map_;
  std::vector<std::unique_ptr<FlowNode>> trees_;  // owns what node_map_ points to
};

// ---- Path retrieval and the extension table ----

// The module-level operations, in their own namespace: the chunking engine has its own,
// different detect_language.
namespace ostrel {

// The routes from the root of `tree_data` (a flow-node map) to the flow nodes that the
// index files under `query`: one path per id of the index entry, in the entry's order,
// skipping ids the tree does not hold (an id held twice gives its path twice). Empty
// when the symbol is not in the index.
//
// A path lists the node summaries {"type", "content", "line"} from the root down to
// the node, both included; the first node with the id in pre-order wins.
//
// `index_data` may be either form of the index:
//   - the flat SymbolNodeIndex, as stored in a CodeSkeleton's "index", so retrieval
//     over a stored skeleton is retrieve_path(skeleton["tree"], skeleton["index"], q);
//   - the nested index tree, maps {"key": text, "value": [id...], "left": tree or null,
//     "right": tree or null}, ordered by key as BSTIndex is.
// It is read as the nested form when it has a "key" entry that is not a list; a flat
// index always maps symbols to lists, so a flat index with the symbol "key" is still
// read as flat.
//
// Throws common::TypeError when `tree_data` or `index_data` is not a map, when the
// entry found is not a list (null included) or holds an id that is not a text, and for
// the faults of search_bst_dict and find_path_to_node; nothing partial is returned.
common::Json retrieve_path(const common::Json& tree_data, const common::Json& index_data,
                           std::string_view query);

// The "value" of the nested index tree node whose "key" equals `key` (null included),
// as a reference into `node`, or an empty list when there is none; null and {} are
// empty trees.
// Throws common::KeyError for a missing "key", a missing "value" on the node found or a
// missing "left"/"right" on the branch taken; common::TypeError for a node that is
// neither a map nor null, a "key" that is not a text, or a "value" found that is
// neither a list nor null.
const common::Json& search_bst_dict(const common::Json& node, std::string_view key);

// The path (see retrieve_path) to the first node in pre-order under `current_node`
// whose "id" equals `target_id`, after the summaries in `current_path` (a list, or
// null for none; the caller's list is not changed); null when there is no such node.
// Throws common::KeyError for a visited node without "type", "content", "line" or
// "id"; common::TypeError for a visited node that is not a map, a "children" entry
// that is not a list (an absent one is no children) or a `current_path` that is
// neither a list nor null.
common::Json find_path_to_node(const common::Json& current_node, std::string_view target_id,
                               const common::Json& current_path = nullptr);

// The skeleton's own language of a path, by its lower-cased extension: ".py" "python",
// ".js" "javascript", ".ts" "typescript", ".html" "html", anything else "other". The
// extension is that of the last "/"-separated component, from its last "." on; dots
// leading the component start none (".py" alone has no extension).
std::string detect_language(std::string_view file_path);

}  // namespace ostrel

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_OSTREL_H_
