/*
 * Gives access to the fields of syntax nodes, turns source text into a Tree, and lists the nodes
 * below a given one. Parsing is a loop: tree-sitter reads the text, TreeBuilder fills the Tree
 * from the result, and when either stage reports a misreading, a working copy of the text is
 * altered and parsed again. Each alteration replaces one byte by another, so offsets and line
 * numbers hold for the source too. The walks use a growing list in place of recursion.
 */
#include "platform/python_syntax.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <memory>

#include "platform/python_syntax_internal.h"

namespace platform::python {

// ---- Nodes ----

std::span<const Node> Node::field(int index) const {
  // field_ends_ holds running totals, so a field starts where the one before it ends. With ends
  // {2, 3}, field 0 is children 0 and 1, and field 1 is child 2. An index past the kind's fields
  // gives an empty span.
  if (index >= field_count_) return {};
  std::uint32_t begin = index == 0 ? 0 : field_ends_[index - 1];
  return {children_ + begin, field_ends_[index] - begin};
}

// Field numbers depend on the kind: the body is field 1 of a function but field 2 of a class.
// These accessors must agree with the order in which TreeBuilder lays out the fields.
std::span<const Node> Node::body() const {
  switch (kind_) {
    case Kind::Module:
      return field(0);
    case Kind::FunctionDef:
    case Kind::AsyncFunctionDef:
      return field(1);
    case Kind::ClassDef:
      return field(2);
    default:
      return {};
  }
}

std::span<const Node> Node::args() const {
  switch (kind_) {
    case Kind::FunctionDef:
    case Kind::AsyncFunctionDef:
    case Kind::Lambda:
      return field(0);
    case Kind::arguments:
    case Kind::Call:
      return field(1);
    default:
      return {};
  }
}

std::span<const Node> Node::decorator_list() const {
  switch (kind_) {
    case Kind::FunctionDef:
    case Kind::AsyncFunctionDef:
      return field(2);
    case Kind::ClassDef:
      return field(3);
    default:
      return {};
  }
}

std::span<const Node> Node::returns() const {
  bool function = kind_ == Kind::FunctionDef || kind_ == Kind::AsyncFunctionDef;
  return function ? field(3) : std::span<const Node>{};
}

std::span<const Node> Node::annotation() const {
  return kind_ == Kind::arg ? field(0) : std::span<const Node>{};
}

std::span<const Node> Node::func() const {
  return kind_ == Kind::Call ? field(0) : std::span<const Node>{};
}

std::span<const Node> Node::keywords() const {
  return kind_ == Kind::Call ? field(2) : std::span<const Node>{};
}

std::span<const Node> Node::value() const {
  return kind_ == Kind::keyword ? field(0) : std::span<const Node>{};
}

std::span<const Node> Node::names() const {
  bool import = kind_ == Kind::Import || kind_ == Kind::ImportFrom;
  return import ? field(0) : std::span<const Node>{};
}

// ---- Parsing ----

Tree Tree::parse(std::string_view source) {
  const Grammar& g = grammar();
  if (!g.language) throw common::Error(g.load_error);
  // Checked before the size and offsets are narrowed to 32 bits; the largest size accepted is
  // 2147483647 bytes.
  if (source.size() > UINT32_MAX / 2) throw SyntaxError("source too large", 1);
  std::size_t nul = source.find('\0');
  if (nul != std::string_view::npos) {
    throw SyntaxError("source code string cannot contain null bytes",
                      1 + static_cast<int>(std::count(source.begin(), source.begin() + nul, '\n')));
  }
  Tree tree;
  tree.source_ = std::string(source);
  // The text tree-sitter parses, when it differs from the source: Python ends a line at
  // a lone CR too, tree-sitter only at LF; and what the grammar misread is parsed again
  // (ReadAgain). Positions stay those of the source.
  std::string_view parsed = tree.source_;
  std::string parsed_text;
  // Makes the working copy on first use only; later calls keep the changes already made and point
  // the view at the copy.
  auto rewrite = [&] {
    if (parsed_text.empty()) parsed_text = tree.source_;
    parsed = parsed_text;
  };
  if (parsed.find('\r') != std::string_view::npos) {
    rewrite();
    for (std::size_t i = 0; i < parsed_text.size(); ++i) {
      // The CR of a CRLF pair stays, since its LF already ends the line: "a\rb\r\nc" becomes
      // "a\nb\r\nc", at the same length.
      if (parsed_text[i] == '\r' && (i + 1 == parsed_text.size() || parsed_text[i + 1] != '\n')) {
        parsed_text[i] = '\n';
      }
    }
  }
  // Every change leaves the text with fewer "type", "=", "*" or "__future__": the parses
  // come to an end.
  auto read_again = [&](const ReadAgain& misread) {
    rewrite();
    for (std::uint32_t keyword : misread.type_keywords) {
      // If the text at this offset no longer reads "type", altering it again would bring the parse
      // no further, so the source is rejected.
      if (parsed.substr(keyword, 4) != "type") {
        throw SyntaxError(
            "invalid syntax",
            1 + static_cast<int>(std::count(parsed.begin(), parsed.begin() + keyword, '\n')));
      }
      parsed_text[keyword + 1] = 'i';  // "tipe": a name like any other
    }
    for (std::uint32_t equals : misread.format_equals) parsed_text[equals] = ' ';
    for (std::uint32_t star : misread.stars) parsed_text[star] = '-';
    for (std::uint32_t future : misread.futures) parsed_text[future + 2] = 'g';  // "__guture__"
    for (std::uint32_t underscore : misread.underscores) parsed_text[underscore] = 'z';
  };
  // One parser per thread, kept: a new one allocates its stacks and lexer again.
  thread_local std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(nullptr,
                                                                             &ts_parser_delete);
  if (!parser) {
    parser.reset(ts_parser_new());
    ts_parser_set_language(parser.get(), g.language);
  }
  for (;;) {
    // No old tree is passed, so each round parses the whole text afresh.
    TSTree* syntax = ts_parser_parse_string(parser.get(), nullptr, parsed.data(),
                                            static_cast<std::uint32_t>(parsed.size()));
    // Frees the syntax tree however the round ends: by return, by exception or by another turn of
    // the loop.
    std::unique_ptr<TSTree, decltype(&ts_tree_delete)> owned(syntax, &ts_tree_delete);
    TSNode root = ts_tree_root_node(syntax);
    if (ts_node_has_error(root)) {
      // An error may come from the grammar misreading valid Python, so that is ruled out before
      // the source is rejected.
      ReadAgain misread = misread_in_errors(root, parsed);
      if (!misread.empty()) {
        read_again(misread);
        continue;
      }
      // The first error or missing token, for the message's line.
      TSNode at = root;
      // Steps into the first child holding an error until no child holds one, which leaves the
      // innermost node on that path. Rows count from 0, hence the + 1 below.
      for (bool descended = true; descended;) {
        descended = false;
        for (std::uint32_t i = 0; i < ts_node_child_count(at); ++i) {
          TSNode child = ts_node_child(at, i);
          if (ts_node_has_error(child)) {
            at = child;
            descended = true;
            break;
          }
        }
      }
      throw SyntaxError("invalid syntax", static_cast<int>(ts_node_start_point(at).row) + 1);
    }
    try {
      Syntax copied(root, tree.source_, parsed);
      TreeBuilder(tree, copied).build();
      return tree;
    } catch (const ReadAgain& misread) {
      // Misreadings that leave no error in the syntax tree surface while the Tree is built, and
      // lead to another round in the same way.
      read_again(misread);
    }
  }
}

std::vector<const Node*> walk(const Node& node) {
  std::vector<const Node*> order = {&node};
  // The list is also the queue: A with children B and C, and D under B, gives A, B, C, D. It is
  // indexed because push_back may move its storage. The pointers refer to the Tree's own nodes, so
  // the Tree must outlive them.
  for (std::size_t next = 0; next < order.size(); ++next) {
    for (const Node& child : order[next]->children()) order.push_back(&child);
  }
  return order;
}

std::vector<const Node*> walk_calls(const Node& node) {
  std::vector<const Node*> calls;
  std::vector<const Node*> order = {&node};
  for (std::size_t next = 0; next < order.size(); ++next) {
    if (order[next]->kind() == Kind::Call) calls.push_back(order[next]);
    for (const Node& child : order[next]->children()) {
      // Leaving out these subtrees does not change the order of the calls, as none of them holds
      // one.
      if (child.has_call_) order.push_back(&child);
    }
  }
  return calls;
}

}  // namespace platform::python
