/*
 * Turns the chunks of a source file into a tree of flow nodes plus an index from symbols to node
 * ids, and later finds the paths to a symbol in that data. ContextTreeBuilder::build makes a start
 * node with one child per chunk and an end node, enters each chunk's keywords and name in a binary
 * search tree, and writes both out as JSON. retrieve_path works on that JSON alone: it looks the
 * symbol up and walks the tree once for each id found. Trees are walked and destroyed with
 * explicit stacks, so their depth does not use up the call stack. Bad input makes build return a
 * map with an "error" text, while the retrieval functions throw.
 */
#include "vexil_coding/ostrel.h"

#include <exception>
#include <optional>
#include <utility>

#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/uuid.h"

namespace vexil_coding {

namespace {

using common::Json;

// Destroys a tree level by level, so that no destructor call nests deeper than one
// level however deep the tree is.
template <typename Node, typename TakeChildren>
void destroy_iteratively(std::vector<std::unique_ptr<Node>> pending, TakeChildren take_children) {
  // take_children must move every child out of the node into `pending`. The node then dies at the
  // end of the iteration with no children left, so its own destructor has nothing to descend into.
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    take_children(*node, pending);
  }
}

// Appends to an object whose keys are known to be new, without the linear key search
// of ordered_json's operator[].
void append_new_entry(Json& object, const std::string& key, Json value) {
  // Nothing checks for duplicates: a key passed twice would be stored twice in the object.
  object.get_ref<Json::object_t&>().Container::emplace_back(key, std::move(value));
}

// Gives the word used for a value in error messages. Unsigned numbers count as integers too.
std::string_view type_name(const Json& value) {
  if (value.is_number_integer()) return "integer";
  if (value.is_number_float()) return "float";
  if (value.is_string()) return "text";
  if (value.is_array()) return "list";
  if (value.is_object()) return "map";
  if (value.is_boolean()) return "boolean";
  return "null";
}

std::string quoted(std::string_view key) {
  std::string text(1, '"');
  text.append(key).push_back('"');
  return text;
}

// An entry of a chunk map with its default when missing.
const Json& entry_or(const Json& chunk, const char* key, const Json& fallback) {
  // The result may refer to `fallback` itself, so the fallback must outlive it; build passes
  // static values for this reason. A stored null is returned as null and does not select the
  // fallback.
  auto found = chunk.find(key);
  return found == chunk.end() ? fallback : *found;
}

// Returns a reference into `value`, valid only as long as that value is. `what` names the place in
// the input for the error message.
const std::string& text_entry(const Json& value, std::string_view what) {
  if (!value.is_string()) {
    throw common::TypeError(std::string(what) + " must be a text, not " +
                            std::string(type_name(value)));
  }
  return value.get_ref<const std::string&>();
}

// The line of a node from a chunk value: integers as they are, floats truncated toward
// zero, booleans as 1 and 0.
std::int64_t line_from(const Json& value, std::string_view what) {
  // With the conversion below, 7.9 gives 7, -7.9 gives -7 and true gives 1, while a text such as
  // "7" is refused here.
  if (!value.is_number() && !value.is_boolean()) {
    throw common::TypeError(std::string(what) + " must be a number, not " +
                            std::string(type_name(value)));
  }
  if (std::optional<std::int64_t> line = common::int_value(value)) return *line;
  // Reached only when the conversion failed. An unsigned value is here because it exceeds the
  // signed 64-bit range, for example 9223372036854775808, and is printed exactly; what remains is
  // a float and is printed as one.
  if (value.is_number_unsigned()) {
    throw common::ValueError(std::string(what) + " does not fit an integer: " +
                             std::to_string(value.get<std::uint64_t>()));
  }
  throw common::ValueError(std::string(what) +
                           " is not a finite integer: " + common::float_repr(value.get<double>()));
}

// Every symbol of a "keywords" value, in order, as Python would iterate it.
std::vector<std::string> keyword_symbols(const Json& keywords, std::string_view what) {
  // The list is completed before the caller sees any of it, so one bad element means none of the
  // chunk's keywords reach the index. The text "ab" gives the symbols "a" and "b", and a map gives
  // its keys.
  std::vector<std::string> symbols;
  if (keywords.is_array()) {
    for (const Json& keyword : keywords) {
      symbols.push_back(text_entry(keyword, std::string("an element of ") + std::string(what)));
    }
  } else if (keywords.is_string()) {
    for (char32_t c : common::to_code_points(keywords.get_ref<const std::string&>())) {
      std::string symbol;
      common::append_code_point(symbol, c);
      symbols.push_back(std::move(symbol));
    }
  } else if (keywords.is_object()) {
    for (const auto& [key, unused] : keywords.items()) symbols.push_back(key);
  } else {
    throw common::TypeError(std::string(what) + " must be a list, not " +
                            std::string(type_name(keywords)));
  }
  return symbols;
}

// Bounds the retries in make_node, so that an id source which keeps repeating itself ends in an
// error and not in an endless loop.
constexpr int kMaxIdDraws = 1000;

}  // namespace

// ---- Flow nodes ----

std::string random_flow_node_id() { return common::uuid4().substr(0, 8); }

// The parent id is not a parameter; it is filled in when the node is handed to add_child.
FlowNode::FlowNode(std::string node_type, std::string content, std::int64_t line_number,
                   std::vector<std::string> scope_variables, std::string id)
    : id_(std::move(id)),
      type_(std::move(node_type)),
      content_(std::move(content)),
      line_number_(line_number),
      scope_variables_(std::move(scope_variables)) {}

FlowNode::~FlowNode() {
  // Left to the default, destroying the children would nest one destructor call per level of the
  // tree. Clearing the list leaves each node's own destructor an empty list to work on.
  destroy_iteratively(std::move(children_), [](FlowNode& node, auto& pending) {
    for (auto& child : node.children_) pending.push_back(std::move(child));
    node.children_.clear();
  });
}

// Takes ownership of the child and records this node's id in it. The returned reference stays
// valid when more children are added, since the list holds pointers and the nodes themselves do
// not move; build relies on this.
FlowNode& FlowNode::add_child(std::unique_ptr<FlowNode> child) {
  if (child == nullptr) throw common::ValueError("add_child needs a node, not null");
  child->parent_id_ = id_;
  children_.push_back(std::move(child));
  return *children_.back();
}

Json FlowNode::to_dict() const {
  Json root;
  // Each node's map is filled in place: its "children" list is sized before any
  // child's map is written, so the addresses of the list's elements stay put.
  std::vector<std::pair<const FlowNode*, Json*>> pending{{this, &root}};
  while (!pending.empty()) {
    // The pair is copied out before the pop, because the pushes further down may overwrite or move
    // its place in the vector.
    auto [node, out] = pending.back();
    pending.pop_back();
    *out = Json::object();
    append_new_entry(*out, "id", node->id_);
    append_new_entry(*out, "type", node->type_);
    append_new_entry(*out, "content", node->content_);
    append_new_entry(*out, "line", node->line_number_);
    append_new_entry(*out, "scope", node->scope_variables_);
    append_new_entry(*out, "children", Json::array());
    // back() is the "children" list only because that entry was appended last, so it must remain
    // the last one. No entry may be added to this map afterwards either, as that could move the
    // list.
    Json& children = out->back();
    for (std::size_t i = 0; i < node->children_.size(); ++i) children.push_back(nullptr);
    // Pushing in reverse makes the first child come off the stack first. The output does not
    // depend on this, since each child writes into its own slot.
    for (std::size_t i = node->children_.size(); i-- > 0;) {
      pending.emplace_back(node->children_[i].get(), &children[i]);
    }
  }
  return root;
}

// ---- Symbol index ----

BSTNode::BSTNode(std::string key, std::vector<std::string> value)
    : key(std::move(key)), value(std::move(value)) {}

// Nothing balances the tree, so keys inserted in sorted order form a chain as long as their
// number. That is why destruction, like insertion and search, uses a loop.
BSTNode::~BSTNode() {
  std::vector<std::unique_ptr<BSTNode>> subtrees;
  if (left) subtrees.push_back(std::move(left));
  if (right) subtrees.push_back(std::move(right));
  destroy_iteratively(std::move(subtrees), [](BSTNode& node, auto& pending) {
    if (node.left) pending.push_back(std::move(node.left));
    if (node.right) pending.push_back(std::move(node.right));
  });
}

void BSTIndex::insert(std::string_view key, std::string_view node_id) {
  // `slot` is the address of the owning pointer to follow next. When it turns out null, the new
  // node is stored right there, and an empty tree needs no case of its own.
  std::unique_ptr<BSTNode>* slot = &root_;
  while (*slot != nullptr) {
    BSTNode& node = **slot;
    // std::string_view compares bytes as unsigned char: code-point order for UTF-8.
    int order = key.compare(node.key);
    if (order < 0) {
      slot = &node.left;
    } else if (order > 0) {
      slot = &node.right;
    } else {
      // The same id may arrive twice, for example when a chunk's name is also one of its keywords.
      // It is kept once, and ids stay in the order of their first insertion.
      for (const std::string& id : node.value) {
        if (id == node_id) return;
      }
      node.value.emplace_back(node_id);
      return;
    }
  }
  *slot =
      std::make_unique<BSTNode>(std::string(key), std::vector<std::string>{std::string(node_id)});
}

const std::vector<std::string>& BSTIndex::search(std::string_view key) const {
  // Being static, the empty list can be returned by reference for an unknown key.
  static const std::vector<std::string> kNone;
  const BSTNode* node = root_.get();
  while (node != nullptr) {
    // The comparison must be the same as in insert, or keys would be looked for on the wrong side.
    int order = key.compare(node->key);
    if (order == 0) return node->value;
    node = order < 0 ? node->left.get() : node->right.get();
  }
  return kNone;
}

Json BSTIndex::to_dict() const {
  Json flat = Json::object();
  std::vector<const BSTNode*> pending;
  if (root_) pending.push_back(root_.get());
  while (!pending.empty()) {
    const BSTNode* node = pending.back();
    pending.pop_back();
    append_new_entry(flat, node->key, node->value);
    // The right child is pushed first so that the left one is popped first. Inserting "m", "t",
    // "c" yields the keys in the order m, c, t: each node, then its left side, then its right.
    // Keys are unique in the tree, as append_new_entry requires.
    if (node->right) pending.push_back(node->right.get());
    if (node->left) pending.push_back(node->left.get());
  }
  return flat;
}

// ---- Context tree builder ----

ContextTreeBuilder::ContextTreeBuilder(FlowNodeIdSource next_id) : next_id_(std::move(next_id)) {}

std::unique_ptr<FlowNode> ContextTreeBuilder::make_node(std::string type, std::string content,
                                                        std::int64_t line) {
  // An id is taken if it is in node_map_. This function does not enter the new id there; that is
  // left to the caller. The arguments are moved only on the way out, so retries still find them
  // intact.
  for (int draw = 0; draw < kMaxIdDraws; ++draw) {
    std::string id = next_id_();
    if (!node_map_.contains(id)) {
      return std::make_unique<FlowNode>(std::move(type), std::move(content), line,
                                        std::vector<std::string>{}, std::move(id));
    }
  }
  throw common::ValueError("the flow-node id source keeps giving ids already in use");
}

Json ContextTreeBuilder::build(const Json& chunks, std::string_view file_path) {
  // Static because entry_or hands out references to them that are used after the call.
  static const Json kEmptyText = "";
  static const Json kZero = 0;
  static const Json kNoKeywords = Json::array();
  static const Json kNull = nullptr;
  try {
    // The checks throw inside the try block on purpose: the handler at the end turns every
    // standard exception into a map with the same "tree" and "index" keys, set to null.
    if (!chunks.is_array()) {
      throw common::TypeError("chunks must be a list, not " + std::string(type_name(chunks)));
    }
    // The tree is owned by trees_, which keeps the pointers in node_map_ valid after this call.
    // trees_, node_map_ and bst_ are not cleared here, so a later build on the same builder also
    // returns the symbols of earlier ones in its index.
    trees_.push_back(make_node("start", "File: " + std::string(common::base_name(file_path)), 1));
    FlowNode& root = *trees_.back();
    node_map_.emplace(root.id(), &root);

    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const Json& chunk = chunks[i];
      std::string where = "chunk " + std::to_string(i);
      if (!chunk.is_object()) {
        throw common::TypeError(where + " must be a map, not " + std::string(type_name(chunk)));
      }
      // An empty or null summary falls back to the shortened content. A missing content gives an
      // empty text, but a stored null there is an error.
      const Json& summary = entry_or(chunk, "summary", kEmptyText);
      std::string display =
          common::truthy(summary)
              ? text_entry(summary, where + " " + quoted("summary"))
              : truncate_content(text_entry(entry_or(chunk, "content", kEmptyText),
                                            where + " " + quoted("content")));
      std::int64_t start_line =
          line_from(entry_or(chunk, "start_line", kZero), where + " " + quoted("start_line"));

      // The display text and start line are checked before the node is made, so a chunk that fails
      // on them adds no node. Keywords and name are checked afterwards, when the node is already
      // in the tree.
      FlowNode& node = root.add_child(make_node("processing", std::move(display), start_line));
      node_map_.emplace(node.id(), &node);

      for (const std::string& symbol : keyword_symbols(entry_or(chunk, "keywords", kNoKeywords),
                                                       where + " " + quoted("keywords"))) {
        bst_.insert(symbol, node.id());
      }
      const Json& name = entry_or(chunk, "name", kNull);
      if (common::truthy(name))
        bst_.insert(text_entry(name, where + " " + quoted("name")), node.id());
    }

    std::int64_t end_line = 1;
    if (!chunks.empty()) {
      std::string where = "chunk " + std::to_string(chunks.size() - 1) + " " + quoted("end_line");
      end_line = line_from(entry_or(chunks.back(), "end_line", kZero), where);
    }
    // All nodes hang directly below the root: two chunks give it three children, the two chunks
    // and this one.
    root.add_child(make_node("end", "End of File", end_line));

    Json skeleton = Json::object();
    append_new_entry(skeleton, "tree", root.to_dict());
    append_new_entry(skeleton, "index", bst_.to_dict());
    return skeleton;
  } catch (const std::exception& failure) {
    Json failed = Json::object();
    // An empty message is replaced so that "error" always holds a text.
    std::string message = failure.what();
    append_new_entry(failed, "error", message.empty() ? "build failed" : message);
    append_new_entry(failed, "tree", nullptr);
    append_new_entry(failed, "index", nullptr);
    return failed;
  }
}

std::string ContextTreeBuilder::truncate_content(std::string_view content, std::size_t max_length) {
  if (content.empty()) return "";
  std::vector<std::string> lines = common::splitlines(content);
  std::string result = common::strip(lines.front());  // a non-empty text has a line
  // With a limit of 10, the lines `def f():` and `"""Doc."""` are joined to 19 characters and come
  // out as `def f(): "...`. The dots are added after the cut, so a result can be three characters
  // longer than the limit.
  auto limit = static_cast<long>(max_length);
  // A single line is cut at the limit without the dots.
  if (lines.size() <= 1) return common::slice(result, 0, limit);
  // The second line is added only if it holds triple double quotes, as a Python docstring does;
  // later lines are never used.
  if (common::contains(lines[1], "\"\"\"")) result += " " + common::strip(lines[1]);
  if (common::code_point_length(result) > max_length)
    return common::slice(result, 0, limit) + "...";
  return result;
}

// ---- Path retrieval and the extension table ----

namespace ostrel {

namespace {

// For entries that must be present: a missing one is an error naming the kind of map, with no
// default as in entry_or.
const Json& required_entry(const Json& map, const char* key, std::string_view what) {
  auto found = map.find(key);
  if (found == map.end()) {
    throw common::KeyError(std::string(what) + " has no " + quoted(key) + " entry");
  }
  return *found;
}

const Json& empty_list() {
  static const Json kEmpty = Json::array();
  return kEmpty;
}

// The flat SymbolNodeIndex maps every symbol to a list; a nested index node holds its
// symbol, a text, under "key".
bool is_nested_index(const Json& index) {
  // The type of the value decides, because "key" may itself be a symbol: {"key": ["a1"]} is flat,
  // while {"key": "run", "value": ["a1"]} is nested. An empty map counts as flat and simply finds
  // nothing.
  auto key = index.find("key");
  return key != index.end() && !key->is_array();
}

// The steps of a path carry neither the id nor the children of their nodes.
Json node_summary(const Json& node) {
  Json summary = Json::object();
  append_new_entry(summary, "type", required_entry(node, "type", "flow node"));
  append_new_entry(summary, "content", required_entry(node, "content", "flow node"));
  append_new_entry(summary, "line", required_entry(node, "line", "flow node"));
  return summary;
}

}  // namespace

const Json& search_bst_dict(const Json& node, std::string_view key) {
  const Json* current = &node;
  while (true) {
    // Null and an empty map both stand for an empty subtree, which means the key is not in the
    // index.
    if (current->is_null() || (current->is_object() && current->empty())) return empty_list();
    if (!current->is_object()) {
      throw common::TypeError("index node must be a map or null, not " +
                              std::string(type_name(*current)));
    }
    const Json& node_key = required_entry(*current, "key", "index node");
    if (!node_key.is_string()) {
      throw common::TypeError("index node \"key\" must be a text, not " +
                              std::string(type_name(node_key)));
    }
    int order = key.compare(node_key.get_ref<const std::string&>());
    if (order == 0) {
      // A null value passes this check and is returned as null; retrieve_path then rejects it as
      // not being a list.
      const Json& value = required_entry(*current, "value", "index node");
      if (!value.is_array() && !value.is_null()) {
        throw common::TypeError("index node \"value\" must be a list, not " +
                                std::string(type_name(value)));
      }
      return value;
    }
    // Only the side that is followed has to exist. It may be null, but leaving the entry out is an
    // error.
    current = &required_entry(*current, order < 0 ? "left" : "right", "index node");
  }
}

Json find_path_to_node(const Json& current_node, std::string_view target_id,
                       const Json& current_path) {
  if (!current_path.is_null() && !current_path.is_array()) {
    throw common::TypeError("current_path must be a list or null, not " +
                            std::string(type_name(current_path)));
  }
  // The caller's list is copied and becomes the beginning of the result; the steps found here are
  // appended to it.
  Json path = current_path.is_null() ? Json::array() : current_path;

  struct Visit {
    const Json* children;  // null when the node has no "children" entry
    std::size_t next_child;
  };
  // Holds the nodes from the start node down to the current one. Between steps, `path` has exactly
  // one entry per visit after the caller's part, so the two must grow and shrink together.
  std::vector<Visit> visits;
  // Adds the node to the path; true when it is the target, else its children are next.
  auto enter = [&](const Json& node) {
    if (!node.is_object()) {
      throw common::TypeError("flow node must be a map, not " + std::string(type_name(node)));
    }
    path.push_back(node_summary(node));
    const Json& id = required_entry(node, "id", "flow node");
    // An id that is not a text never matches and is not an error.
    if (id.is_string() && id.get_ref<const std::string&>() == target_id) return true;
    auto children = node.find("children");
    if (children != node.end() && !children->is_array()) {
      throw common::TypeError("flow node \"children\" must be a list, not " +
                              std::string(type_name(*children)));
    }
    visits.push_back({children == node.end() ? nullptr : &*children, 0});
    return false;
  };

  if (enter(current_node)) return path;
  while (!visits.empty()) {
    Visit& visit = visits.back();
    if (visit.children == nullptr || visit.next_child == visit.children->size()) {
      // All children are done without a match, so the node leaves both the stack and the path
      // before its parent continues.
      visits.pop_back();
      path.erase(path.size() - 1);
      continue;
    }
    // The counter is advanced before enter() runs, because enter() may grow `visits` and leave
    // `visit` dangling; it must not be used after that call.
    const Json& child = (*visit.children)[visit.next_child++];
    if (enter(child)) return path;
  }
  // Null means the target is not in the tree. A target that is the start node itself gives a path
  // with one step instead.
  return nullptr;
}

Json retrieve_path(const Json& tree_data, const Json& index_data, std::string_view query) {
  if (!tree_data.is_object()) {
    throw common::TypeError("tree_data must be a map, not " + std::string(type_name(tree_data)));
  }
  if (!index_data.is_object()) {
    throw common::TypeError("index_data must be a map, not " + std::string(type_name(index_data)));
  }
  // An unknown symbol leaves this at the empty list, so the result is an empty list and not an
  // error.
  const Json* ids = &empty_list();
  if (is_nested_index(index_data)) {
    ids = &search_bst_dict(index_data, query);
  } else if (auto entry = index_data.find(query); entry != index_data.end()) {
    ids = &*entry;
  }
  if (!ids->is_array()) {
    throw common::TypeError("the index entry of the symbol must be a list, not " +
                            std::string(type_name(*ids)));
  }
  Json paths = Json::array();
  for (const Json& id : *ids) {
    // Each id starts a new walk from the root. Ids the tree does not contain are left out, so
    // there can be fewer paths than ids.
    Json path = find_path_to_node(tree_data, text_entry(id, "flow-node id"));
    if (!path.is_null()) paths.push_back(std::move(path));
  }
  return paths;
}

std::string detect_language(std::string_view file_path) {
  static constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
      {".py", "python"}, {".js", "javascript"}, {".ts", "typescript"}, {".html", "html"}};
  // Lowering the extension makes "A.PY" match ".py". The match is exact otherwise, so ".tsx" or
  // ".htm" gives "other".
  std::string extension = common::lower(common::extension(file_path));
  for (const auto& [known, language] : kLanguages) {
    if (extension == known) return std::string(language);
  }
  return "other";
}

}  // namespace ostrel

}  // namespace vexil_coding
