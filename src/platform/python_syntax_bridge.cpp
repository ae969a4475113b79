// The tree-sitter bridge: the grammar loaded once, and its tree copied out into Syntax
// with the token checks the grammar does not make.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/python_syntax_internal.h"

// Turns tree-sitter parse trees of Python source into a flat array of nodes. grammar() builds
// tables from symbol and field names on its first call, and the tree walks read node types through
// them. misread_in_errors walks a tree that may hold error nodes and collects byte offsets of text
// to be read another way. Syntax::copy walks a tree without error nodes, appends its nodes parent
// first, and checks gaps, line starts, indentation and brackets on the way. Syntax::list_children
// needs the parent indices that copy stores, so it runs after it.
extern "C" const TSLanguage* tree_sitter_python(void);

namespace platform::python {

namespace {

// The position of a name is the numeric value of its T enumerator, since grammar() maps entry i to
// T(i). A name inserted, removed or moved here without the same change to the enum shifts the type
// of the entries after it.
constexpr std::array<std::string_view, static_cast<int>(T::kCount)> kTypeNames = {
    "",
    "module",
    "block",
    "comment",
    "line_continuation",
    "expression_statement",
    "assignment",
    "augmented_assignment",
    "return_statement",
    "delete_statement",
    "raise_statement",
    "assert_statement",
    "pass_statement",
    "break_statement",
    "continue_statement",
    "global_statement",
    "nonlocal_statement",
    "import_statement",
    "import_from_statement",
    "future_import_statement",
    "print_statement",
    "exec_statement",
    "type_alias_statement",
    "if_statement",
    "elif_clause",
    "else_clause",
    "for_statement",
    "while_statement",
    "try_statement",
    "except_clause",
    "except_group_clause",
    "finally_clause",
    "with_statement",
    "with_clause",
    "with_item",
    "function_definition",
    "class_definition",
    "decorated_definition",
    "decorator",
    "match_statement",
    "case_clause",
    "identifier",
    "integer",
    "float",
    "true",
    "false",
    "none",
    "ellipsis",
    "string",
    "string_start",
    "string_content",
    "string_end",
    "concatenated_string",
    "interpolation",
    "format_specifier",
    "format_expression",
    "attribute",
    "subscript",
    "slice",
    "call",
    "argument_list",
    "keyword_argument",
    "list_splat",
    "dictionary_splat",
    "list",
    "tuple",
    "set",
    "dictionary",
    "pair",
    "expression_list",
    "pattern_list",
    "tuple_pattern",
    "list_pattern",
    "list_splat_pattern",
    "dictionary_splat_pattern",
    "parenthesized_list_splat",
    "list_comprehension",
    "set_comprehension",
    "generator_expression",
    "dictionary_comprehension",
    "for_in_clause",
    "if_clause",
    "parenthesized_expression",
    "binary_operator",
    "unary_operator",
    "not_operator",
    "boolean_operator",
    "comparison_operator",
    "conditional_expression",
    "named_expression",
    "lambda",
    "lambda_parameters",
    "await",
    "yield",
    "type",
    "generic_type",
    "type_parameter",
    "union_type",
    "member_type",
    "constrained_type",
    "splat_type",
    "as_pattern",
    "as_pattern_target",
    "parameters",
    "default_parameter",
    "typed_parameter",
    "typed_default_parameter",
    "keyword_separator",
    "positional_separator",
    "dotted_name",
    "aliased_import",
    "relative_import",
    "import_prefix",
    "wildcard_import",
    "keyword_identifier",
    "case_pattern",
    "chevron",
    "type_conversion",
    "union_pattern",
    "class_pattern",
    "dict_pattern",
    "keyword_pattern",
    "splat_pattern",
    "complex_pattern",
};

// The position of a name is its index in Grammar::fields. The array must be full: an entry left
// out at the end would be a null pointer, which grammar() would pass to strlen.
constexpr std::array<const char*, kFieldCount> kFieldNames = {"left",
                                                              "right",
                                                              "type",
                                                              "value",
                                                              "name",
                                                              "body",
                                                              "parameters",
                                                              "return_type",
                                                              "superclasses",
                                                              "condition",
                                                              "consequence",
                                                              "alternative",
                                                              "function",
                                                              "arguments",
                                                              "object",
                                                              "attribute",
                                                              "subscript",
                                                              "operator",
                                                              "argument",
                                                              "alias",
                                                              "module_name",
                                                              "key",
                                                              "definition",
                                                              "subject",
                                                              "guard",
                                                              "cause",
                                                              "expression",
                                                              "format_specifier",
                                                              "type_parameters",
                                                              "operators"};

// The nodes a logical line may start with.
constexpr std::array<bool, static_cast<int>(T::kCount)> kStartsLine = [] {
  std::array<bool, static_cast<int>(T::kCount)> starts{};
  // The walk in copy() meets an outer node before the inner ones that start at the same byte, so
  // what counts is the outermost node at the start of a line. That is why block is listed: it
  // begins at the same byte as its first statement and is met first. Clauses such as elif_clause
  // and case_clause are listed because they begin lines of their own inside a larger statement.
  for (T type : {T::block,
                 T::expression_statement,
                 T::return_statement,
                 T::delete_statement,
                 T::raise_statement,
                 T::assert_statement,
                 T::pass_statement,
                 T::break_statement,
                 T::continue_statement,
                 T::global_statement,
                 T::nonlocal_statement,
                 T::import_statement,
                 T::import_from_statement,
                 T::future_import_statement,
                 T::print_statement,
                 T::exec_statement,
                 T::type_alias_statement,
                 T::if_statement,
                 T::elif_clause,
                 T::else_clause,
                 T::for_statement,
                 T::while_statement,
                 T::try_statement,
                 T::except_clause,
                 T::except_group_clause,
                 T::finally_clause,
                 T::with_statement,
                 T::function_definition,
                 T::class_definition,
                 T::decorated_definition,
                 T::decorator,
                 T::match_statement,
                 T::case_clause}) {
    starts[static_cast<int>(type)] = true;
  }
  return starts;
}();

}  // namespace

// The tables are built once, in the initializer of a function-local static, which C++ runs a
// single time even when several threads make the first call. Later calls return the same object.
const Grammar& grammar() {
  static const Grammar loaded = [] {
    Grammar g;
    const TSLanguage* language = tree_sitter_python();
    std::uint32_t version = ts_language_version(language);
    // The library reads only a range of grammar ABI versions. Outside it the function returns
    // before language, types and fields are filled in, so a caller has to look at load_error
    // before it uses them.
    if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION ||
        version > TREE_SITTER_LANGUAGE_VERSION) {
      g.load_error = "the Python grammar was generated for tree-sitter ABI version " +
                     std::to_string(version) + ", but the installed tree-sitter library reads " +
                     std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + " to " +
                     std::to_string(TREE_SITTER_LANGUAGE_VERSION) +
                     "; rebuild with a matching grammar (scripts/setup)";
      return g;
    }
    g.language = language;
    // Several symbol ids can carry one name, so the names are put in a map and each symbol is
    // looked up in it; two ids with the same name then get the same T.
    std::unordered_map<std::string_view, T> by_name;
    for (int i = 1; i < static_cast<int>(T::kCount); ++i) by_name[kTypeNames[i]] = T(i);
    std::uint32_t count = ts_language_symbol_count(language);
    // The table has one entry per symbol of the grammar, and a name not in kTypeNames stays
    // kOther. misread_in_errors also relies on this size to tell error nodes from the others.
    g.types.assign(count, T::kOther);
    for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
      // Anonymous tokens are left as kOther. The keyword `lambda` has the same name as the lambda
      // expression node, and without this test the token would get the node's type.
      if (ts_language_symbol_type(language, symbol) != TSSymbolTypeRegular) continue;
      auto found = by_name.find(ts_language_symbol_name(language, symbol));
      if (found != by_name.end()) g.types[symbol] = found->second;
    }
    for (int f = 0; f < kFieldCount; ++f) {
      // The library returns 0 for a field name the grammar does not have, the same id a cursor
      // reports for a node without a field.
      g.fields[f] =
          ts_language_field_id_for_name(language, kFieldNames[f], std::strlen(kFieldNames[f]));
    }
    return g;
  }();
  return loaded;
}

// Finds a `:=` at the top level of a replacement field, where the colon opens a format specifier
// and "=" is its first character. Returns the offset of that "=" within the field, or npos. For
// `{x:=5}` the colon is at 2 and the result is 3; `{(x:=5)}` gives npos, because the parentheses
// make it a real assignment expression.
std::size_t format_equals_of_field(std::string_view field) {
  int depth = 0;
  std::string_view quote;  // of the string the scan is in, or empty
  // Starts at 1 to step over the field's own opening brace, which would otherwise raise depth to 1
  // and hide the colon.
  for (std::size_t i = 1; i < field.size(); ++i) {
    char c = field[i];
    char next = i + 1 < field.size() ? field[i + 1] : '\0';
    if (!quote.empty()) {
      if (field.compare(i, quote.size(), quote) == 0) {
        i += quote.size() - 1;
        quote = {};
      }
    } else if (c == '\'' || c == '"') {
      // Three equal quotes open a triple-quoted string, anything else a string with a single quote
      // mark. An empty `''` needs no case of its own: the first quote opens it and the next one
      // closes it.
      quote = field.substr(i, field.compare(i, 3, std::string(3, c)) == 0 ? 3 : 1);
      i += quote.size() - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // A closing bracket at depth 0 is the field's own brace, so the field ended without a format
      // specifier.
      if (depth-- == 0) break;
    } else if (depth > 0) {
      continue;
    } else if ((c == '!' || c == '=' || c == '<' || c == '>') && next == '=') {
      ++i;  // "!=", "==", "<=", ">=" are operators
    } else if (c == '!' || c == '=') {
      break;  // a conversion, or the "=" that writes out the expression
    } else if (c == ':') {
      // The first colon outside brackets and strings decides the result, whatever comes later. In
      // `{x:>5}` the character after it is not "=", so the answer is npos.
      return next == '=' ? i + 1 : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Collects byte offsets into `parsed`, which has to be the text the tree was made from. The walk
// visits parents before children, so format_equals need not be in ascending order: a field whose
// expression holds another f-string is recorded before the field inside it.
ReadAgain misread_in_errors(TSNode root, std::string_view parsed) {
  ReadAgain misread;
  const std::vector<T>& types = grammar().types;
  // An error node's symbol is none of the grammar's.
  auto is_error = [&](TSNode node) {
    // types has one entry per grammar symbol and the library gives error nodes the highest symbol
    // id, so the comparison with its size picks them out.
    return !ts_node_is_null(node) && ts_node_symbol(node) >= types.size();
  };
  auto has_error = [&](TSNode node) {
    return !ts_node_is_null(node) && (is_error(node) || ts_node_has_error(node));
  };
  // `match * x` at the start of a line, the star right after the name.
  auto multiplies_match = [&](TSNode star) {
    // The parent is not an error node here, because the branch before the call has already taken
    // each star that has one.
    TSNode product = ts_node_parent(star);
    if (type_of(product) != T::binary_operator) return false;
    TSNode left = ts_node_child(product, 0);
    std::uint32_t begin = ts_node_start_byte(left);
    std::size_t line = parsed.find_last_of("\n", begin == 0 ? 0 : begin - 1);
    line = begin == 0 || line == std::string_view::npos ? 0 : line + 1;
    // The star must come directly after the left operand. In `match * x * y` the outer product has
    // `match * x` on its left, not an identifier, so only the first star passes.
    return type_of(left) == T::identifier && ts_node_eq(ts_node_next_sibling(left), star) &&
           parsed.substr(begin, ts_node_end_byte(left) - begin) == "match" &&
           parsed.substr(line, begin - line).find_first_not_of(" \t\f") == std::string_view::npos;
  };
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (bool more = true; more;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    // An error node has no entry in the type table, so it is set to kOther without asking type_of.
    T type = is_error(node) ? T::kOther : type_of(node);
    std::uint32_t start = ts_node_start_byte(node);
    if (type == T::interpolation || type == T::format_expression) {
      std::size_t equals =
          format_equals_of_field(parsed.substr(start, ts_node_end_byte(node) - start));
      if (equals != std::string_view::npos) {
        misread.format_equals.push_back(start + static_cast<std::uint32_t>(equals));
      }
    } else if (!ts_node_is_named(node) &&
               parsed.substr(start, ts_node_end_byte(node) - start) == "*" &&
               (is_error(ts_node_parent(node)) || has_error(ts_node_next_sibling(node)))) {
      // A star, not a product, where the token before cannot end an operand (nor is
      // `import`, which a wildcard follows).
      TSNode before = ts_node_prev_sibling(node);
      std::string_view before_text;
      if (!ts_node_is_null(before)) {
        before_text = parsed.substr(ts_node_start_byte(before),
                                    ts_node_end_byte(before) - ts_node_start_byte(before));
      }
      // A named node or a closing bracket can end an operand, which makes the star a product: `a *
      // b` is left alone, while the star in `[a, *b]` follows a comma and is recorded. A star with
      // no sibling before it is recorded too.
      bool after_operand =
          !ts_node_is_null(before) && (ts_node_is_named(before) || before_text == ")" ||
                                       before_text == "]" || before_text == "}");
      if (!after_operand && before_text != "import") misread.stars.push_back(start);
    } else if (!ts_node_is_named(node) && parsed.substr(start, 1) == "*" &&
               ts_node_end_byte(node) == start + 1 && multiplies_match(node)) {
      misread.stars.push_back(start);
    } else if (!ts_node_is_named(node) && ts_node_end_byte(node) == start + 1 &&
               parsed[start] == '_') {
      // A name where "=" (not "==") or "." follows, after blanks, line ends and comments.
      std::size_t next = start + 1;
      while (next < parsed.size()) {
        if (parsed[next] == '#') {
          // Moves to the line end, which the next round skips as a blank. A comment on a last line
          // without one gives npos, and that ends the loop.
          next = parsed.find('\n', next);
        } else if (std::strchr(" \t\f\r\n\\", parsed[next]) != nullptr) {
          ++next;
        } else {
          break;
        }
      }
      // `_ = 1` and `_.x` are recorded, `_ == 1` is not. When the text ends after the blanks
      // nothing is recorded.
      if (next < parsed.size() &&
          (parsed[next] == '.' || (parsed[next] == '=' && parsed.substr(next, 2) != "=="))) {
        misread.underscores.push_back(start);
      }
    }
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    // With no child to enter, the walk takes the next sibling, climbing until an ancestor has one.
    // Failing to climb means it is back at the root and done.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  // This is a plain text search, so the word is also recorded where it stands in a string or a
  // comment.
  constexpr std::string_view kFuture = "__future__";
  for (std::size_t at = parsed.find(kFuture); at != std::string_view::npos;
       at = parsed.find(kFuture, at + kFuture.size())) {
    misread.futures.push_back(static_cast<std::uint32_t>(at));
  }
  return misread;
}

// Fills nodes_ in preorder: a node's index is lower than those of its descendants, and the subtree
// of node i is the range from i up to its subtree_end. The root must come from a tree without
// error nodes, because symbols index the type table directly. Offsets from the tree are used on
// both source_ and parsed_, so the two texts must agree byte for byte in position.
void Syntax::copy(TSNode root) {
  constexpr int kMaxBrackets = 200;
  // An ancestor whose children are still being copied. The stack holds indices, not references,
  // since appending to nodes_ can move its elements.
  struct Level {
    Ref node;
    bool indented;
    std::uint32_t last_end_line;  // end_line of the last child that has a token, or 0
  };
  std::vector<Node>& nodes = nodes_;
  const Grammar& g = grammar();
  std::vector<Level> path;
  IndentationStack indentation_stack;
  int brackets = 0;
  int indentation = 0;
  int strings = 0;
  std::uint32_t previous_end = 0;
  std::uint32_t previous_row = 0;
  // The row where the last token other than a comment ends, and the first byte of the
  // current logical line.
  std::int64_t code_row = -1;
  // 0 is a valid start of a line, so the initial value has to be one that no node has; otherwise a
  // statement at the first byte would go unchecked.
  std::uint32_t line_start = UINT32_MAX;
  std::uint32_t comment_end = 0;
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\f'; };
  // The backslash ending the line above the one starting at `line_begin`, outside a
  // comment (the grammar's scanner may leave it out of the tree), or npos.
  auto backslash_above = [&](std::uint32_t line_begin) -> std::uint32_t {
    if (line_begin == 0) return UINT32_MAX;
    std::uint32_t i = line_begin - 1;
    // For "\r\n" this steps back to the first byte of the line end, so that the byte before it is
    // the last one of the line.
    if (source_[i] == '\n' && i > 0 && source_[i - 1] == '\r') --i;
    // A comment that ends in a backslash has comment_end equal to i and so does not count as a
    // continuation. As comment_end is at least 0, the test also keeps i - 1 from going below the
    // start of the source.
    return i > comment_end && source_[i - 1] == '\\' ? i - 1 : UINT32_MAX;
  };
  // Whether the line of `at` continues, after backslashes, a line that holds code. Lines
  // of nothing but a backslash lead into the logical line they start.
  auto continues_code = [&](std::uint32_t at) {
    std::uint32_t begin = at;
    while (begin > 0 && is_blank(source_[begin - 1])) --begin;
    // Something other than blanks stands before `at` on its own line, so `at` does not begin a
    // line.
    if (begin > 0 && source_[begin - 1] != '\n' && source_[begin - 1] != '\r') return false;
    // Goes up one line per round. In `x = \` followed by a line `1`, the 1 is at byte 6 and the
    // backslash at 4; stepping over the blank at 3 leaves "=" before it, so the line above holds
    // code and the result is true. If only blanks precede the backslash, the loop looks at the
    // line above that one.
    for (std::uint32_t backslash; (backslash = backslash_above(begin)) != UINT32_MAX;) {
      begin = backslash;
      while (begin > 0 && is_blank(source_[begin - 1])) --begin;
      if (begin > 0 && source_[begin - 1] != '\n' && source_[begin - 1] != '\r') return true;
    }
    return false;
  };
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  // Frees the cursor on each way out, including the exceptions thrown during the walk.
  struct CursorOwner {
    TSTreeCursor* cursor;
    ~CursorOwner() { ts_tree_cursor_delete(cursor); }
  } owner{&cursor};
  // Bytes between two tokens belong to no leaf of the tree, so this is where a stray character the
  // parser passed over is noticed. Only blanks and line ends may stand there.
  auto check_gap = [&](std::uint32_t end, int line) {
    for (std::uint32_t i = previous_end; i < end && i < source_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(source_[i]);
      if (c != ' ' && c != '\t' && c != '\f' && c != '\r' && c != '\n') {
        throw SyntaxError("invalid non-printable character", line);
      }
    }
  };
  // Ends the node `index`: its subtree, its end line, and its parent's last token.
  auto leave = [&](Ref index, bool indented, std::uint32_t last_end_line) {
    Node& node = nodes[index];
    if (indented) --indentation;
    if (node.type == T::string) --strings;
    // Runs once the whole subtree has been appended, so the current size is one past its last
    // descendant.
    node.subtree_end = static_cast<std::uint32_t>(nodes.size());
    node.end_line = last_end_line != 0 ? last_end_line : node.end_row + 1;
    bool has_token = node.type != T::comment && node.type != T::line_continuation &&
                     node.end_byte != node.start_byte;
    // path.back() must be the parent at this point, so a caller pops the node's own level first.
    if (has_token && !path.empty()) path.back().last_end_line = node.end_line;
  };
  for (;;) {
    TSNode ts_node = ts_tree_cursor_current_node(&cursor);
    auto index = static_cast<Ref>(nodes.size());
    Node& node = nodes.emplace_back();
    node.start_byte = ts_node_start_byte(ts_node);
    node.end_byte = ts_node_end_byte(ts_node);
    node.start_row = ts_node_start_point(ts_node).row;
    node.end_row = ts_node_end_point(ts_node).row;
    node.parent = path.empty() ? kNone : path.back().node;
    node.symbol = ts_node_symbol(ts_node);
    node.field = ts_tree_cursor_current_field_id(&cursor);
    node.named = ts_node_is_named(ts_node);
    named_count_ += node.named;
    // Anonymous tokens are kOther here as well, whatever their symbol.
    node.type = node.named ? g.types[node.symbol] : T::kOther;
    T type = node.type;
    bool indented = false;
    if (type == T::type_alias_statement) read_again_.type_keywords.push_back(node.start_byte);
    if (type == T::interpolation || type == T::format_expression) {
      std::size_t equals =
          format_equals_of_field(parsed_.substr(node.start_byte, node.end_byte - node.start_byte));
      if (equals != std::string_view::npos) {
        read_again_.format_equals.push_back(node.start_byte + static_cast<std::uint32_t>(equals));
      }
    }
    // `print >> f, x` is a shift in Python 3; the grammar reads it as Python 2's print.
    bool shift = type == T::print_statement && ts_node_named_child_count(ts_node) > 0 &&
                 type_of(ts_node_named_child(ts_node, 0)) == T::chevron;
    // `x: a: b` is no Python (`def f(a: await\n b: str)` reads so).
    if (type == T::constrained_type) fail("invalid syntax", index);
    if ((type == T::print_statement && !shift) || type == T::exec_statement) {
      fail(std::string("Missing parentheses in call to '") +
               (type == T::print_statement ? "print" : "exec") + "'",
           index);
    }
    // A block is indented when its statements start on a line of their own (a `match`
    // block starts at the colon).
    if (type == T::block && (node.start_row > previous_row ||
                             (ts_node_child_count(ts_node) > 0 &&
                              ts_node_start_point(ts_node_child(ts_node, 0)).row > previous_row))) {
      indented = true;
      // Has to happen before the line check below, because the block is itself the first node of
      // its line and is compared with the new depth. leave() takes the step back. A body on the
      // same line as its colon, as in `if x: pass`, adds no depth.
      ++indentation;
    }
    // The first node of a logical line: Python's tokenizer starts a statement there, at
    // its own depth of indentation.
    if (brackets == 0 && strings == 0 && node.start_row > code_row &&
        node.start_byte != line_start && node.end_byte > node.start_byte && type != T::comment &&
        type != T::line_continuation && type != T::module && !continues_code(node.start_byte)) {
      // Remembering the byte keeps the inner nodes that start there from being checked again:
      // after a block passes, its first statement is not tested a second time.
      line_start = node.start_byte;
      if (!kStartsLine[static_cast<int>(type)]) fail("invalid syntax", index);
      int depth = indentation_stack.depth_of_line(source_, node.start_byte, line(index));
      // The depth taken from the source text must equal the one the tree implies. With `if x:` and
      // `pass` at the same column, the block asks for 1 and the line has 0, so an indented block
      // was expected; an indented first statement has 1 where the tree has 0.
      if (depth != indentation) {
        fail(depth > indentation ? "unexpected indent" : "expected an indented block", index);
      }
    }
    if (path.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
      fail("too many nested parts", index);
    }
    // Counted before descending, so the parts of the string, interpolations included, see strings
    // above 0. That turns off the line check and the gap and bracket checks for them. leave()
    // lowers the count whether or not the node had children.
    if (type == T::string) ++strings;
    // The children of string_content are not copied; the node is treated as a token, with its text
    // as one piece.
    if (type != T::string_content && ts_tree_cursor_goto_first_child(&cursor)) {
      path.push_back({index, indented, 0});
      continue;
    }
    // A token (or a literal's content).
    if (strings == 0) {
      check_gap(node.start_byte, line(index));
      if (!node.named) {
        std::string_view token = text(index);
        if (token == "(" || token == "[" || token == "{") {
          // 200 open brackets are accepted and the 201st is refused. A closing bracket lowers the
          // count, so this limits nesting and not the total.
          if (++brackets > kMaxBrackets) fail("too many nested parentheses", index);
        } else if (token == ")" || token == "]" || token == "}") {
          --brackets;
        } else if (token == "<>") {
          fail("invalid syntax", index);
        }
      }
    }
    if (type == T::identifier && is_keyword(text(index))) fail("invalid syntax", index);
    if ((type == T::integer || type == T::float_) && !ends_number(source_, node.end_byte)) {
      fail("invalid decimal literal", index);
    }
    previous_end = std::max(previous_end, node.end_byte);
    // A continuation token can end on the row where a block begins. Counting it would make that
    // block look as if it shared a line with its colon, and its depth would not be raised.
    if (type != T::line_continuation) previous_row = node.end_row;
    if (type != T::comment && type != T::line_continuation) code_row = node.end_row;
    if (type == T::comment) comment_end = node.end_byte;
    leave(index, indented, 0);
    // Each round that finds no sibling closes one ancestor, until one has a sibling or the root
    // itself has been closed. By then path is empty and all nodes have their subtree_end and
    // end_line.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (path.empty() || !ts_tree_cursor_goto_parent(&cursor)) {
        int last_line = static_cast<int>(ts_node_end_point(root).row) + 1;
        // No token follows the last one, so the rest of the source is checked here.
        check_gap(static_cast<std::uint32_t>(source_.size()), last_line);
        // A backslash continues a line into the end of the source.
        if (backslash_above(static_cast<std::uint32_t>(source_.size())) != UINT32_MAX) {
          throw SyntaxError("unexpected EOF while parsing", last_line);
        }
        return;
      }
      Level level = path.back();
      // Popped before leave(), which writes to the top of path as the parent of the node being
      // closed.
      path.pop_back();
      leave(level.node, level.indented, level.last_end_line);
    }
  }
}

// Lays the children out in one array, as a slice of child_count entries from first_child for each
// node. It counts, turns the counts into offsets, then fills. child_count has to be 0 in all nodes
// at the start, so a second run on the same nodes would give wrong slices.
void Syntax::list_children() {
  auto counted = [](const Node& child) {
    return child.type != T::comment && child.type != T::line_continuation;
  };
  // Starts at 1 because the root has no parent to count for.
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    if (counted(nodes_[i])) ++nodes_[nodes_[i].parent].child_count;
  }
  std::uint32_t offset = 0;
  for (Node& node : nodes_) {
    // For a root with two children, the first of which has three, the root's slice starts at 0,
    // the first child's at 2, and the nodes after it at 5. A node without children also gets an
    // offset, which may equal the array's size, so it is read only together with child_count.
    node.first_child = offset;
    offset += node.child_count;
    // Set back to 0 to serve as the fill position in the next loop, after which it holds the count
    // again.
    node.child_count = 0;
  }
  children_.resize(offset);
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    const Node& child = nodes_[i];
    if (!counted(child)) continue;
    Node& parent = nodes_[child.parent];
    // nodes_ is in preorder, so filling by rising index keeps siblings in source order.
    children_[parent.first_child + parent.child_count++] = {static_cast<Ref>(i), child.field,
                                                            child.type, child.named};
  }
}
}  // namespace platform::python
