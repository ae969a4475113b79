#include "platform/python_syntax.h"

#include <tree_sitter/api.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/numbers.h"
#include "common/text.h"

extern "C" const TSLanguage* tree_sitter_python(void);

namespace platform::python {

namespace {

// ---- The grammar's node types and fields ----

// The tree-sitter node types the adapter tells apart; every other type is kOther.
enum class T : std::uint8_t {
  kOther,
  module,
  block,
  comment,
  line_continuation,
  expression_statement,
  assignment,
  augmented_assignment,
  return_statement,
  delete_statement,
  raise_statement,
  assert_statement,
  pass_statement,
  break_statement,
  continue_statement,
  global_statement,
  nonlocal_statement,
  import_statement,
  import_from_statement,
  future_import_statement,
  print_statement,
  exec_statement,
  type_alias_statement,
  if_statement,
  elif_clause,
  else_clause,
  for_statement,
  while_statement,
  try_statement,
  except_clause,
  except_group_clause,
  finally_clause,
  with_statement,
  with_clause,
  with_item,
  function_definition,
  class_definition,
  decorated_definition,
  decorator,
  match_statement,
  case_clause,
  identifier,
  integer,
  float_,
  true_,
  false_,
  none,
  ellipsis,
  string,
  string_start,
  string_content,
  string_end,
  concatenated_string,
  interpolation,
  format_specifier,
  format_expression,
  attribute,
  subscript,
  slice,
  call,
  argument_list,
  keyword_argument,
  list_splat,
  dictionary_splat,
  list,
  tuple,
  set,
  dictionary,
  pair,
  expression_list,
  pattern_list,
  tuple_pattern,
  list_pattern,
  list_splat_pattern,
  dictionary_splat_pattern,
  parenthesized_list_splat,
  list_comprehension,
  set_comprehension,
  generator_expression,
  dictionary_comprehension,
  for_in_clause,
  if_clause,
  parenthesized_expression,
  binary_operator,
  unary_operator,
  not_operator,
  boolean_operator,
  comparison_operator,
  conditional_expression,
  named_expression,
  lambda,
  lambda_parameters,
  await,
  yield,
  type,
  generic_type,
  type_parameter,
  union_type,
  member_type,
  splat_type,
  as_pattern,
  as_pattern_target,
  parameters,
  default_parameter,
  typed_parameter,
  typed_default_parameter,
  keyword_separator,
  positional_separator,
  dotted_name,
  aliased_import,
  relative_import,
  import_prefix,
  wildcard_import,
  keyword_identifier,
  case_pattern,
  chevron,
  kCount
};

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
};

enum F : int {
  kLeft,
  kRight,
  kType,
  kValue,
  kName,
  kBody,
  kParameters,
  kReturnType,
  kSuperclasses,
  kCondition,
  kConsequence,
  kAlternative,
  kFunction,
  kArguments,
  kObject,
  kAttribute,
  kSubscript,
  kOperator,
  kArgument,
  kAlias,
  kModuleName,
  kKey,
  kDefinition,
  kSubject,
  kGuard,
  kCause,
  kExpression,
  kFormatSpecifier,
  kTypeParameters,
  kOperators,
  kFieldCount
};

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

struct Grammar {
  const TSLanguage* language = nullptr;
  std::string load_error;
  std::vector<T> types;  // by symbol; named and anonymous symbols alike
  std::array<TSFieldId, kFieldCount> fields{};
};

const Grammar& grammar() {
  static const Grammar loaded = [] {
    Grammar g;
    const TSLanguage* language = tree_sitter_python();
    std::uint32_t version = ts_language_version(language);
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
    std::unordered_map<std::string_view, T> by_name;
    for (int i = 1; i < static_cast<int>(T::kCount); ++i) by_name[kTypeNames[i]] = T(i);
    std::uint32_t count = ts_language_symbol_count(language);
    g.types.assign(count, T::kOther);
    for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
      if (ts_language_symbol_type(language, symbol) != TSSymbolTypeRegular) continue;
      auto found = by_name.find(ts_language_symbol_name(language, symbol));
      if (found != by_name.end()) g.types[symbol] = found->second;
    }
    for (int f = 0; f < kFieldCount; ++f) {
      g.fields[f] =
          ts_language_field_id_for_name(language, kFieldNames[f], std::strlen(kFieldNames[f]));
    }
    return g;
  }();
  return loaded;
}

T type_of(TSNode node) {
  if (ts_node_is_null(node) || !ts_node_is_named(node)) return T::kOther;
  return grammar().types[ts_node_symbol(node)];
}

// ---- The tree-sitter tree, copied out ----

// A node of the copied tree: its index in Syntax, or kNone.
using Ref = std::uint32_t;
constexpr Ref kNone = UINT32_MAX;

bool is_null(Ref node) { return node == kNone; }

// One child of a node, with the field it fills.
struct Child {
  Ref node;
  TSFieldId field;
  T type;
  bool named;
};

// The tree-sitter tree copied, in one walk, into one array in preorder; the walk also
// makes the token checks the grammar does not (Python 2 statements, stray characters
// between tokens, bracket nesting, indentation and tree depth). The converter then reads
// plain memory: every tree-sitter query re-derives a node's position and field, and
// walking the tree once per node converted cost more than parsing it.
// Text literals are leaves: nothing below their content is copied.
class Syntax {
 public:
  // Copies the tree of `root`, parsed from `source`; throws SyntaxError.
  Syntax(TSNode root, std::string_view source) : source_(source) {
    // About one node per five bytes of source.
    nodes_.reserve(source.size() / 4 + 16);
    copy(root);
    list_children();
  }

  std::size_t named_count() const { return named_count_; }
  T type(Ref node) const { return is_null(node) ? T::kOther : at(node).type; }
  bool named(Ref node) const { return !is_null(node) && at(node).named; }
  // The grammar's name of the node's type (an operator's text for anonymous nodes).
  const char* type_name(Ref node) const {
    return ts_language_symbol_name(grammar().language, at(node).symbol);
  }
  int line(Ref node) const { return static_cast<int>(at(node).start_row) + 1; }
  // The node's last line, trailing comments included.
  int last_row_line(Ref node) const { return static_cast<int>(at(node).end_row) + 1; }
  // The last line of the node's last token, comments after it not counted (Python's
  // end_lineno; a tree-sitter block may reach over trailing comments).
  int end_line(Ref node) const { return static_cast<int>(at(node).end_line); }
  std::uint32_t start_byte(Ref node) const { return at(node).start_byte; }
  std::uint32_t end_byte(Ref node) const { return at(node).end_byte; }
  std::string_view text(Ref node) const {
    return source_.substr(at(node).start_byte, at(node).end_byte - at(node).start_byte);
  }

  // Every child of `node` in source order, comments and line continuations included.
  template <typename Visit>
  void for_each_child(Ref node, Visit visit) const {
    for (Ref child = node + 1; child < at(node).subtree_end; child = at(child).subtree_end) {
      visit(child);
    }
  }

  // The children of `node` in source order, comments and line continuations left out.
  std::span<const Child> children(Ref node) const {
    return {children_.data() + at(node).first_child, at(node).child_count};
  }

  // The sibling just before `node`, or kNone.
  Ref previous_sibling(Ref node) const {
    Ref previous = kNone;
    Ref parent = at(node).parent;
    if (is_null(parent)) return kNone;
    for_each_child(parent, [&](Ref child) {
      if (child < node) previous = child;
    });
    return previous;
  }

  [[noreturn]] void fail(const std::string& message, Ref node) const {
    throw SyntaxError(message, line(node));
  }

 private:
  struct Node {
    std::uint32_t start_byte;
    std::uint32_t end_byte;
    std::uint32_t start_row;
    std::uint32_t end_row;
    std::uint32_t end_line;  // see end_line()
    Ref parent;
    std::uint32_t subtree_end;  // one past the last node of its subtree
    std::uint32_t first_child;  // in children_
    std::uint32_t child_count;
    TSSymbol symbol;
    TSFieldId field;
    T type;
    bool named;
  };

  const Node& at(Ref node) const { return nodes_[node]; }

  void copy(TSNode root);
  void list_children();

  std::string_view source_;
  std::vector<Node> nodes_;
  // The children of every node, comments and line continuations left out, those of
  // one node side by side: what the converter asks for most.
  std::vector<Child> children_;
  std::size_t named_count_ = 0;
};

void Syntax::copy(TSNode root) {
  constexpr int kMaxBrackets = 200;
  constexpr int kMaxIndentation = 100;
  struct Level {
    Ref node;
    bool indented;
    std::uint32_t last_end_line;  // end_line of the last child that has a token, or 0
  };
  std::vector<Node>& nodes = nodes_;
  const Grammar& g = grammar();
  std::vector<Level> path;
  int brackets = 0;
  int indentation = 0;
  int strings = 0;
  std::uint32_t previous_end = 0;
  std::uint32_t previous_row = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  struct CursorOwner {
    TSTreeCursor* cursor;
    ~CursorOwner() { ts_tree_cursor_delete(cursor); }
  } owner{&cursor};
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
    node.subtree_end = static_cast<std::uint32_t>(nodes.size());
    node.end_line = last_end_line != 0 ? last_end_line : node.end_row + 1;
    bool has_token = node.type != T::comment && node.type != T::line_continuation &&
                     node.end_byte != node.start_byte;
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
    node.type = node.named ? g.types[node.symbol] : T::kOther;
    T type = node.type;
    bool indented = false;
    // `print >> f, x` is a shift in Python 3; the grammar reads it as Python 2's print.
    bool shift = type == T::print_statement && ts_node_named_child_count(ts_node) > 0 &&
                 type_of(ts_node_named_child(ts_node, 0)) == T::chevron;
    if ((type == T::print_statement && !shift) || type == T::exec_statement) {
      fail(std::string("Missing parentheses in call to '") +
               (type == T::print_statement ? "print" : "exec") + "'",
           index);
    }
    if (type == T::block && node.start_row > previous_row) {
      indented = true;
      if (++indentation >= kMaxIndentation) fail("too many levels of indentation", index);
    }
    if (path.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
      fail("too many nested parts", index);
    }
    if (type == T::string) ++strings;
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
          if (++brackets > kMaxBrackets) fail("too many nested parentheses", index);
        } else if (token == ")" || token == "]" || token == "}") {
          --brackets;
        } else if (token == "<>") {
          fail("invalid syntax", index);
        }
      }
    }
    previous_end = std::max(previous_end, node.end_byte);
    previous_row = node.end_row;
    leave(index, indented, 0);
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (path.empty() || !ts_tree_cursor_goto_parent(&cursor)) {
        check_gap(static_cast<std::uint32_t>(source_.size()),
                  static_cast<int>(ts_node_end_point(root).row) + 1);
        return;
      }
      Level level = path.back();
      path.pop_back();
      leave(level.node, level.indented, level.last_end_line);
    }
  }
}

void Syntax::list_children() {
  auto counted = [](const Node& child) {
    return child.type != T::comment && child.type != T::line_continuation;
  };
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    if (counted(nodes_[i])) ++nodes_[nodes_[i].parent].child_count;
  }
  std::uint32_t offset = 0;
  for (Node& node : nodes_) {
    node.first_child = offset;
    offset += node.child_count;
    node.child_count = 0;
  }
  children_.resize(offset);
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    const Node& child = nodes_[i];
    if (!counted(child)) continue;
    Node& parent = nodes_[child.parent];
    children_[parent.first_child + parent.child_count++] = {static_cast<Ref>(i), child.field,
                                                            child.type, child.named};
  }
}

// Names the grammar reads as identifiers where Python has keywords.
bool is_constant_name(std::string_view name) {
  return name == "True" || name == "False" || name == "None";
}

// ---- Literals ----

bool is_digit_of(char c, int base) {
  if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  return c >= '0' && c < '0' + base;
}

// digit ("_"? digit)* from `pos`; false when it is empty or an "_" is misplaced.
bool scan_digits(std::string_view text, std::size_t& pos, int base) {
  if (pos >= text.size() || !is_digit_of(text[pos], base)) return false;
  while (pos < text.size()) {
    if (is_digit_of(text[pos], base)) {
      ++pos;
    } else if (text[pos] == '_' && pos + 1 < text.size() && is_digit_of(text[pos + 1], base)) {
      pos += 2;
    } else {
      break;
    }
  }
  return true;
}

// Whether a numeric token is a Python 3 literal.
bool valid_number(std::string_view text) {
  std::size_t pos = 0;
  if (text.size() > 1 && text[0] == '0' && std::strchr("xXoObB", text[1]) != nullptr) {
    int base = (text[1] == 'x' || text[1] == 'X') ? 16 : (text[1] == 'o' || text[1] == 'O') ? 8 : 2;
    pos = 2;
    if (pos < text.size() && text[pos] == '_') ++pos;
    return scan_digits(text, pos, base) && pos == text.size();
  }
  bool integer_part = scan_digits(text, pos, 10);
  std::size_t integer_end = pos;
  bool is_float = false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    is_float = true;
    bool fraction = scan_digits(text, pos, 10);
    if (!integer_part && !fraction) return false;
  } else if (!integer_part) {
    return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (!scan_digits(text, pos, 10)) return false;
    is_float = true;
  }
  bool imaginary = pos < text.size() && (text[pos] == 'j' || text[pos] == 'J');
  if (imaginary) ++pos;
  if (pos != text.size()) return false;
  if (!is_float && !imaginary && text[0] == '0') {
    for (std::size_t i = 0; i < integer_end; ++i) {
      if (text[i] != '0' && text[i] != '_') return false;
    }
  }
  return true;
}

// A numeric literal as Python's repr() writes its value (ast.unparse's form).
std::string number_repr(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  bool imaginary = !digits.empty() && (digits.back() == 'j' || digits.back() == 'J');
  if (imaginary) digits.pop_back();
  int base = 10;
  std::size_t start = 0;
  if (digits.size() > 1 && digits[0] == '0' &&
      std::isalpha(static_cast<unsigned char>(digits[1]))) {
    base = std::tolower(digits[1]) == 'x' ? 16 : std::tolower(digits[1]) == 'o' ? 8 : 2;
    start = 2;
  }
  bool is_float = base == 10 && digits.find_first_of(".eE") != std::string::npos;
  if (is_float || imaginary) {
    std::string repr = common::float_repr(std::strtod(digits.c_str(), nullptr));
    if (imaginary && repr.size() > 2 && repr.compare(repr.size() - 2, 2, ".0") == 0) {
      repr.resize(repr.size() - 2);
    }
    std::size_t inf = repr.find("inf");
    if (inf != std::string::npos) repr.replace(inf, 3, "1e309");
    return imaginary ? repr + "j" : repr;
  }
  // An integer of any size, in base 10^9 limbs, least significant first.
  std::vector<std::uint32_t> limbs = {0};
  for (std::size_t i = start; i < digits.size(); ++i) {
    char c = static_cast<char>(std::tolower(digits[i]));
    std::uint64_t carry = static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    for (std::uint32_t& limb : limbs) {
      std::uint64_t value = static_cast<std::uint64_t>(limb) * base + carry;
      limb = static_cast<std::uint32_t>(value % 1000000000);
      carry = value / 1000000000;
    }
    if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  std::string repr = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    repr += std::string(9 - part.size(), '0') + part;
  }
  return repr;
}

struct StringLiteral {
  bool bytes = false;
  bool raw = false;
  bool formatted = false;
  bool unicode_prefix = false;
};

// The prefix and quotes of a literal's text; `body` gets the part between the quotes.
StringLiteral split_literal(std::string_view text, std::string_view& body) {
  StringLiteral literal;
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] != '\'' && text[pos] != '"') {
    char c = static_cast<char>(std::tolower(text[pos++]));
    literal.bytes = literal.bytes || c == 'b';
    literal.raw = literal.raw || c == 'r';
    literal.formatted = literal.formatted || c == 'f';
    literal.unicode_prefix = literal.unicode_prefix || c == 'u';
  }
  std::size_t quote =
      text.size() - pos >= 6 && text[pos + 1] == text[pos] && text[pos + 2] == text[pos] ? 3 : 1;
  if (text.size() < pos + 2 * quote) {
    body = {};
  } else {
    body = text.substr(pos + quote, text.size() - pos - 2 * quote);
  }
  return literal;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(c));
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// Decodes the body of a (not formatted) literal into code points, as Python evaluates
// it; returns an error message, or empty when the literal is sound.
std::string decode_literal(std::string_view body, const StringLiteral& literal,
                           std::u32string* out) {
  // Only checking, and no escape: decoding every literal to code points cost more than
  // the checks that can fail here.
  if (!out && body.find('\\') == std::string_view::npos) {
    bool ascii = std::all_of(body.begin(), body.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return literal.bytes && !ascii ? "bytes can only contain ASCII literal characters" : "";
  }
  std::u32string code_points = common::to_code_points(body);
  auto emit = [&](char32_t c) {
    if (out) out->push_back(c);
  };
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    char32_t c = code_points[i];
    if (literal.bytes && c > 0x7f) return "bytes can only contain ASCII literal characters";
    if (c != '\\' || literal.raw) {
      if (c == '\r') {  // a line end inside a literal is read as "\n"
        if (i + 1 < code_points.size() && code_points[i + 1] == '\n') ++i;
        c = '\n';
      }
      emit(c);
      if (c == '\\' && i + 1 < code_points.size()) emit(code_points[++i]);
      continue;
    }
    if (++i >= code_points.size()) return "unterminated string literal";
    char32_t e = code_points[i];
    auto fixed_hex = [&](int digits, const char* name) -> std::string {
      char32_t value = 0;
      for (int k = 0; k < digits; ++k) {
        if (i + 1 >= code_points.size() || code_points[i + 1] > 0x7f ||
            hex_value(static_cast<char>(code_points[i + 1])) < 0) {
          return std::string("(unicode error) truncated ") + name + " escape";
        }
        value = value * 16 + hex_value(static_cast<char>(code_points[++i]));
      }
      if (value > 0x10ffff) return "(unicode error) illegal Unicode character";
      emit(value);
      return "";
    };
    switch (e) {
      case '\n':
        break;
      case '\r':
        if (i + 1 < code_points.size() && code_points[i + 1] == '\n') ++i;
        break;
      case 'a':
        emit(7);
        break;
      case 'b':
        emit(8);
        break;
      case 'f':
        emit(12);
        break;
      case 'n':
        emit('\n');
        break;
      case 'r':
        emit('\r');
        break;
      case 't':
        emit('\t');
        break;
      case 'v':
        emit(11);
        break;
      case '\\':
      case '\'':
      case '"':
        emit(e);
        break;
      case 'x': {
        std::string error = fixed_hex(2, "\\xXX");
        if (!error.empty()) return error;
        break;
      }
      case 'u':
      case 'U':
      case 'N':
        if (literal.bytes) {
          emit('\\');
          emit(e);
          break;
        }
        if (e == 'u' || e == 'U') {
          std::string error = fixed_hex(e == 'u' ? 4 : 8, e == 'u' ? "\\uXXXX" : "\\UXXXXXXXX");
          if (!error.empty()) return error;
          break;
        }
        {
          std::size_t close = i + 1 < code_points.size() && code_points[i + 1] == '{'
                                  ? code_points.find('}', i + 2)
                                  : std::u32string::npos;
          if (close == std::u32string::npos)
            return "(unicode error) malformed \\N character escape";
          std::string name = common::from_code_points(code_points.substr(i + 2, close - i - 2));
          UErrorCode status = U_ZERO_ERROR;
          UChar32 named = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
          if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            named = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &status);
          }
          if (U_FAILURE(status) || name.empty())
            return "(unicode error) unknown Unicode character name";
          emit(static_cast<char32_t>(named));
          i = close;
        }
        break;
      default:
        if (e >= '0' && e <= '7') {
          char32_t value = e - '0';
          for (int k = 0; k < 2 && i + 1 < code_points.size() && code_points[i + 1] >= '0' &&
                          code_points[i + 1] <= '7';
               ++k) {
            value = value * 8 + (code_points[++i] - '0');
          }
          emit(value);
        } else {  // an unknown escape keeps its backslash
          emit('\\');
          emit(e);
        }
    }
  }
  return "";
}

bool is_printable(char32_t c) {
  if (c == ' ') return true;
  if (c >= 0xd800 && c <= 0xdfff) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Python's repr() of a text or bytes value.
std::string literal_repr(const std::u32string& value, bool bytes) {
  bool single = value.find('\'') == std::u32string::npos || value.find('"') != std::u32string::npos;
  char quote = single ? '\'' : '"';
  std::string out = bytes ? "b" : "";
  out += quote;
  char escape[16];
  for (char32_t c : value) {
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f || (bytes && c > 0x7f)) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
      out += escape;
    } else if (c < 0x7f || is_printable(c)) {
      common::append_code_point(out, c);
    } else {
      std::snprintf(escape, sizeof escape,
                    c <= 0xff     ? "\\x%02x"
                    : c <= 0xffff ? "\\u%04x"
                                  : "\\U%08x",
                    static_cast<unsigned>(c));
      out += escape;
    }
  }
  out += quote;
  return out;
}

// The byte ranges of the literals of a (possibly implicitly joined) string node.
}  // namespace

// ---- Building the tree ----

// How a tree-sitter node is read into a Python node.
enum class Role : std::uint8_t {
  kStatement,
  kExpression,
  kDeleteTarget,
  kArguments,
  kArg,
  kKeyword,
  kAlias,
  kWithItem,
  kMatchCase,
  kHandler,
  kComprehension,
  kElif,
  kTupleOfExtras,
  kSlice,
  kFormatted,
  kPattern,
  kTypeParam,
  kNameToken,
  kBitChain,
};

class TreeBuilder {
 public:
  TreeBuilder(Tree& tree, const Syntax& syntax) : tree_(tree), syntax_(syntax) {}

  void build() {
    const Ref root = 0;
    // Nearly every Python node comes from one named tree-sitter node.
    tree_.nodes_.reserve(syntax_.named_count());
    tree_.nodes_.emplace_back();
    Node& module = tree_.nodes_[0];
    module.kind_ = Kind::Module;
    module.lineno_ = 1;
    module.end_lineno_ = syntax_.end_line(root);
    start_fields();
    add_block_statements(root);
    end_field();
    finish(0);
    while (!work_.empty()) {
      Work item = work_.back();
      work_.pop_back();
      convert(item);
    }
    // Children always follow their parent in the vector, so one backward pass marks
    // every subtree that holds a call.
    for (std::size_t i = tree_.nodes_.size(); i-- > 0;) {
      Node& node = tree_.nodes_[i];
      node.children_ = tree_.nodes_.data() + node.first_child_;
      node.has_call_ = node.kind_ == Kind::Call;
      for (const Node& child : node.children()) node.has_call_ = node.has_call_ || child.has_call_;
    }
  }

 private:
  struct Source {
    Ref node;
    Role role;
    std::uint32_t extra_begin;
    std::uint32_t extra_count;
  };
  struct Work {
    Source source;
    std::uint32_t index;
  };

  // ---- Field assembly: the children of the node being converted ----

  void start_fields() {
    pending_.clear();
    field_ends_.clear();
  }
  void end_field() { field_ends_.push_back(static_cast<std::uint32_t>(pending_.size())); }
  // Adds a child to the current field; a missing (null) node adds nothing.
  void add(Ref node, Role role) {
    if (!is_null(node)) pending_.push_back({node, role, 0, 0});
  }
  // A child built from several tree-sitter nodes (kept in extras_).
  void add_with_extras(Ref node, Role role, const std::vector<Ref>& extras) {
    auto begin = static_cast<std::uint32_t>(extras_.size());
    extras_.insert(extras_.end(), extras.begin(), extras.end());
    pending_.push_back({node, role, begin, static_cast<std::uint32_t>(extras.size())});
  }

  // Allocates the pending children of node `index` and queues their conversion.
  void finish(std::uint32_t index) {
    auto first = static_cast<std::uint32_t>(tree_.nodes_.size());
    tree_.nodes_.resize(first + pending_.size());
    Node& node = tree_.nodes_[index];
    node.first_child_ = first;
    node.child_count_ = static_cast<std::uint32_t>(pending_.size());
    node.field_count_ = static_cast<std::uint8_t>(field_ends_.size());
    for (std::size_t f = 0; f < field_ends_.size(); ++f) node.field_ends_[f] = field_ends_[f];
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      work_.push_back({pending_[i], first + static_cast<std::uint32_t>(i)});
    }
  }

  Node& at(std::uint32_t index) { return tree_.nodes_[index]; }

  void set(std::uint32_t index, Kind kind, Ref node) {
    Node& n = at(index);
    n.kind_ = kind;
    if (is_null(node)) return;
    n.lineno_ = syntax_.line(node);
    n.end_lineno_ = syntax_.last_row_line(node);
    n.start_byte_ = syntax_.start_byte(node);
    n.end_byte_ = syntax_.end_byte(node);
  }

  std::string_view text(Ref node) const { return syntax_.text(node); }
  T type_of(Ref node) const { return syntax_.type(node); }
  [[noreturn]] void fail(const std::string& message, Ref node) const {
    syntax_.fail(message, node);
  }

  std::span<const Child> children(Ref node) const { return syntax_.children(node); }

  static Ref field(std::span<const Child> kids, F f) {
    TSFieldId id = grammar().fields[f];
    for (const Child& child : kids) {
      if (child.field == id && id != 0) return child.node;
    }
    return kNone;
  }

  static std::vector<Ref> fields(std::span<const Child> kids, F f) {
    std::vector<Ref> out;
    TSFieldId id = grammar().fields[f];
    for (const Child& child : kids) {
      if (child.field == id && id != 0 && child.named) out.push_back(child.node);
    }
    return out;
  }

  static std::vector<Ref> named(std::span<const Child> kids) {
    std::vector<Ref> out;
    for (const Child& child : kids) {
      if (child.named) out.push_back(child.node);
    }
    return out;
  }

  bool has_token(std::span<const Child> kids, std::string_view token) const {
    for (const Child& child : kids) {
      if (!child.named && text(child.node) == token) return true;
    }
    return false;
  }

  // The statements of a block (or of the module), each a child of the current field.
  void add_block_statements(Ref block) {
    if (is_null(block)) return;
    for (const Child& child : children(block)) {
      if (child.named) add(child.node, Role::kStatement);
    }
  }

  // A body given by a clause (else, finally) holding one block.
  void add_clause_body(Ref clause) {
    if (is_null(clause)) return;
    for (const Child& child : children(clause)) {
      if (child.type == T::block) add_block_statements(child.node);
    }
  }

  // ---- Conversion ----

  void convert(const Work& item) {
    start_fields();
    const Source& s = item.source;
    switch (s.role) {
      case Role::kStatement:
        statement(s.node, item.index);
        break;
      case Role::kExpression:
        expression(s.node, item.index);
        break;
      case Role::kDeleteTarget:
        check_target(s.node, "delete");
        expression(s.node, item.index);
        break;
      case Role::kArguments:
        arguments(s.node, item.index);
        break;
      case Role::kArg:
        arg(s.node, item.index);
        break;
      case Role::kKeyword:
        keyword(s.node, item.index);
        break;
      case Role::kAlias:
        alias(s.node, item.index);
        break;
      case Role::kWithItem:
        with_item(s.node, item.index);
        break;
      case Role::kMatchCase:
        match_case(s.node, item.index);
        break;
      case Role::kHandler:
        handler(s.node, item.index);
        break;
      case Role::kComprehension:
        comprehension(s, item.index);
        break;
      case Role::kElif:
        elif (s, item.index);
        break;
      case Role::kTupleOfExtras: {
        set(item.index, Kind::Tuple, s.node);
        for (std::uint32_t i = 0; i < s.extra_count; ++i)
          add(extras_[s.extra_begin + i], Role::kExpression);
        end_field();
        Node& n = at(item.index);
        Ref last = extras_[s.extra_begin + s.extra_count - 1];
        n.end_lineno_ = syntax_.last_row_line(last);
        n.end_byte_ = syntax_.end_byte(last);
        break;
      }
      case Role::kSlice:
        slice(s.node, item.index);
        break;
      case Role::kFormatted:
        formatted(s.node, item.index);
        break;
      case Role::kPattern:
        set(item.index, Kind::Pattern, s.node);
        break;
      case Role::kTypeParam:
        set(item.index, Kind::TypeParam, s.node);
        break;
      case Role::kNameToken:
        set(item.index, Kind::Name, s.node);
        at(item.index).text_ = std::string(text(s.node));
        break;
      case Role::kBitChain:
        bit_chain(s, item.index);
        break;
    }
    finish(item.index);
  }

  void statement(Ref node, std::uint32_t index) {
    std::span<const Child> kids = children(node);
    T type = type_of(node);
    auto plain = [&](Kind kind) {
      set(index, kind, node);
      at(index).end_lineno_ = syntax_.end_line(node);
    };
    switch (type) {
      case T::expression_statement: {
        std::vector<Ref> parts = named(kids);
        if (parts.size() == 1 && type_of(parts[0]) == T::assignment)
          return assignment(node, parts[0], index);
        if (parts.size() == 1 && type_of(parts[0]) == T::augmented_assignment) {
          plain(Kind::AugAssign);
          std::span<const Child> sides = children(parts[0]);
          Ref target = field(sides, kLeft);
          check_target(target, "augmented");
          if (type_of(field(sides, kRight)) == T::augmented_assignment) {
            fail("invalid syntax", field(sides, kRight));
          }
          add(target, Role::kExpression);
          end_field();
          add(field(sides, kRight), Role::kExpression);
          end_field();
          at(index).text_ = std::string(text(field(sides, kOperator)));
          return;
        }
        plain(Kind::Expr);
        if (parts.size() == 1) {
          if (type_of(parts[0]) == T::named_expression) fail("invalid syntax", parts[0]);
          add(parts[0], Role::kExpression);
        } else {
          add_with_extras(node, Role::kTupleOfExtras, parts);
        }
        end_field();
        return;
      }
      case T::return_statement:
        plain(Kind::Return);
        for (Ref value : named(kids)) add(value, Role::kExpression);
        end_field();
        return;
      case T::delete_statement: {
        plain(Kind::Delete);
        for (Ref target : named(kids)) {
          if (type_of(target) == T::expression_list) {
            for (const Child& element : children(target)) {
              if (element.named) add(element.node, Role::kDeleteTarget);
            }
          } else {
            add(target, Role::kDeleteTarget);
          }
        }
        end_field();
        return;
      }
      case T::raise_statement: {
        plain(Kind::Raise);
        Ref cause = field(kids, kCause);
        for (const Child& child : kids) {
          if (!child.named || child.node == cause) continue;
          if (child.type == T::expression_list) fail("invalid syntax", child.node);
          add(child.node, Role::kExpression);
        }
        end_field();
        add(cause, Role::kExpression);
        end_field();
        return;
      }
      case T::assert_statement:
        plain(Kind::Assert);
        for (Ref part : named(kids)) {
          add(part, Role::kExpression);
          end_field();
        }
        return;
      case T::pass_statement:
        return plain(Kind::Pass);
      case T::break_statement:
        return plain(Kind::Break);
      case T::continue_statement:
        return plain(Kind::Continue);
      case T::global_statement:
        return plain(Kind::Global);
      case T::nonlocal_statement:
        return plain(Kind::Nonlocal);
      case T::import_statement:
        plain(Kind::Import);
        for (Ref name : fields(kids, kName)) add(name, Role::kAlias);
        end_field();
        return;
      case T::future_import_statement:
        plain(Kind::ImportFrom);
        at(index).text_ = "__future__";
        for (Ref name : fields(kids, kName)) add(name, Role::kAlias);
        end_field();
        return;
      case T::import_from_statement: {
        plain(Kind::ImportFrom);
        Ref module = field(kids, kModuleName);
        if (type_of(module) == T::relative_import) {
          for (const Child& part : children(module)) {
            if (part.type == T::import_prefix) {
              std::string_view dots = text(part.node);
              at(index).level_ = static_cast<int>(std::count(dots.begin(), dots.end(), '.'));
            } else if (part.type == T::dotted_name) {
              at(index).text_ = dotted(part.node);
            }
          }
        } else {
          at(index).text_ = dotted(module);
        }
        for (const Child& child : kids) {
          if (child.type == T::wildcard_import ||
              (child.named && child.field == grammar().fields[kName])) {
            add(child.node, Role::kAlias);
          }
        }
        end_field();
        return;
      }
      case T::print_statement: {  // only the Python 3 form `print >> f, x` gets here
        plain(Kind::Expr);
        std::vector<Ref> parts = named(kids);
        if (parts.size() == 1 && !has_token(kids, ",")) {
          add(parts[0], Role::kExpression);
        } else {
          add_with_extras(node, Role::kTupleOfExtras, parts);
        }
        end_field();
        return;
      }
      case T::type_alias_statement:
        plain(Kind::TypeAlias);
        add(field(kids, kLeft), Role::kExpression);
        end_field();
        add(field(kids, kRight), Role::kExpression);
        end_field();
        return;
      case T::if_statement: {
        plain(Kind::If);
        add(field(kids, kCondition), Role::kExpression);
        end_field();
        add_block_statements(field(kids, kConsequence));
        end_field();
        add_alternatives(fields(kids, kAlternative));
        end_field();
        return;
      }
      case T::for_statement:
        plain(has_token(kids, "async") ? Kind::AsyncFor : Kind::For);
        check_target(field(kids, kLeft), "for");
        add(field(kids, kLeft), Role::kExpression);
        end_field();
        add(field(kids, kRight), Role::kExpression);
        end_field();
        add_block_statements(field(kids, kBody));
        end_field();
        add_clause_body(field(kids, kAlternative));
        end_field();
        return;
      case T::while_statement:
        plain(Kind::While);
        add(field(kids, kCondition), Role::kExpression);
        end_field();
        add_block_statements(field(kids, kBody));
        end_field();
        add_clause_body(field(kids, kAlternative));
        end_field();
        return;
      case T::try_statement: {
        bool star = false;
        for (const Child& child : kids) {
          if (child.type == T::except_group_clause) star = true;
          if (child.type == T::except_clause && has_token(children(child.node), "*")) star = true;
        }
        plain(star ? Kind::TryStar : Kind::Try);
        Ref else_clause = kNone, finally_clause = kNone;
        bool body_done = false;
        for (const Child& child : kids) {
          if (child.type == T::block && !body_done) {
            add_block_statements(child.node);
            body_done = true;
          }
          if (child.type == T::else_clause) else_clause = child.node;
          if (child.type == T::finally_clause) finally_clause = child.node;
        }
        end_field();
        for (const Child& child : kids) {
          if (child.type == T::except_clause || child.type == T::except_group_clause) {
            add(child.node, Role::kHandler);
          }
        }
        end_field();
        add_clause_body(else_clause);
        end_field();
        add_clause_body(finally_clause);
        end_field();
        return;
      }
      case T::with_statement: {
        plain(has_token(kids, "async") ? Kind::AsyncWith : Kind::With);
        for (const Child& child : kids) {
          if (child.type != T::with_clause) continue;
          for (const Child& item : children(child.node)) {
            if (item.type == T::with_item) add(item.node, Role::kWithItem);
          }
        }
        end_field();
        add_block_statements(field(kids, kBody));
        end_field();
        return;
      }
      case T::decorated_definition: {
        std::vector<Ref> decorators;
        for (const Child& child : kids) {
          if (child.type != T::decorator) continue;
          for (const Child& part : children(child.node)) {
            if (part.named) decorators.push_back(part.node);
          }
        }
        return definition(field(kids, kDefinition), decorators, index);
      }
      case T::function_definition:
      case T::class_definition:
        return definition(node, {}, index);
      case T::match_statement: {
        plain(Kind::Match);
        std::vector<Ref> subjects = fields(kids, kSubject);
        if (subjects.size() == 1) {
          add(subjects[0], Role::kExpression);
        } else if (!subjects.empty()) {
          add_with_extras(subjects[0], Role::kTupleOfExtras, subjects);
        }
        end_field();
        Ref body = field(kids, kBody);
        if (!is_null(body)) {
          for (const Child& child : children(body)) {
            if (child.type == T::case_clause) add(child.node, Role::kMatchCase);
          }
        }
        end_field();
        return;
      }
      default:
        fail("invalid syntax", node);
    }
  }

  // `elif` and `else` clauses: an `elif` becomes an If of its own in the orelse.
  void add_alternatives(const std::vector<Ref>& alternatives) {
    if (alternatives.empty()) return;
    if (type_of(alternatives[0]) == T::else_clause) return add_clause_body(alternatives[0]);
    add_with_extras(alternatives[0], Role::kElif,
                    std::vector<Ref>(alternatives.begin() + 1, alternatives.end()));
  }

  void elif (const Source& s, std::uint32_t index) {
    set(index, Kind::If, s.node);
    Ref last = s.extra_count ? extras_[s.extra_begin + s.extra_count - 1] : s.node;
    at(index).end_lineno_ = syntax_.end_line(last);
    std::span<const Child> kids = children(s.node);
    add(field(kids, kCondition), Role::kExpression);
    end_field();
    add_block_statements(field(kids, kConsequence));
    end_field();
    std::vector<Ref> rest(extras_.begin() + s.extra_begin,
                          extras_.begin() + s.extra_begin + s.extra_count);
    add_alternatives(rest);
    end_field();
  }

  void assignment(Ref statement_node, Ref node, std::uint32_t index) {
    std::span<const Child> kids = children(node);
    Ref annotation = field(kids, kType);
    Ref right = field(kids, kRight);
    set(index, is_null(annotation) ? Kind::Assign : Kind::AnnAssign, statement_node);
    at(index).end_lineno_ = syntax_.end_line(statement_node);
    Ref left = field(kids, kLeft);
    check_target(left, is_null(annotation) ? "assign" : "annotated");
    if (!is_null(annotation)) {
      add(left, Role::kExpression);
      end_field();
      add(annotation, Role::kExpression);
      end_field();
      if (type_of(right) == T::assignment) fail("invalid syntax", right);
      add(right, Role::kExpression);
      end_field();
      return;
    }
    add(left, Role::kExpression);
    while (type_of(right) == T::assignment) {
      std::span<const Child> chain = children(right);
      if (!is_null(field(chain, kType))) fail("invalid syntax", right);
      Ref target = field(chain, kLeft);
      check_target(target, "assign");
      add(target, Role::kExpression);
      right = field(chain, kRight);
    }
    end_field();
    if (type_of(right) == T::augmented_assignment) fail("invalid syntax", right);
    add(right, Role::kExpression);
    end_field();
  }

  void definition(Ref node, const std::vector<Ref>& decorators, std::uint32_t index) {
    std::span<const Child> kids = children(node);
    bool is_class = type_of(node) == T::class_definition;
    set(index,
        is_class                   ? Kind::ClassDef
        : has_token(kids, "async") ? Kind::AsyncFunctionDef
                                   : Kind::FunctionDef,
        node);
    at(index).end_lineno_ = syntax_.end_line(node);
    at(index).text_ = std::string(text(field(kids, kName)));
    Ref type_parameters = field(kids, kTypeParameters);
    if (is_class) {
      Ref superclasses = field(kids, kSuperclasses);
      std::vector<Ref> keywords;
      if (!is_null(superclasses)) {
        std::span<const Child> arguments = children(superclasses);
        check_call_arguments(arguments);
        for (const Child& argument : arguments) {
          if (!argument.named) continue;
          if (argument.type == T::keyword_argument || argument.type == T::dictionary_splat) {
            keywords.push_back(argument.node);
          } else {
            add(argument.node, Role::kExpression);
          }
        }
      }
      end_field();
      for (Ref keyword : keywords) add(keyword, Role::kKeyword);
      end_field();
    } else {
      add(field(kids, kParameters), Role::kArguments);
      end_field();
    }
    add_block_statements(field(kids, kBody));
    end_field();
    for (Ref decorator : decorators) add(decorator, Role::kExpression);
    end_field();
    if (!is_class) {
      add(field(kids, kReturnType), Role::kExpression);
      end_field();
    }
    add(type_parameters, Role::kTypeParam);
    end_field();
  }

  // Parameters, with Python's rules on their order.
  void arguments(Ref node, std::uint32_t index) {
    set(index, Kind::arguments, node);
    struct Parameter {
      Ref node;
      Ref default_value;
    };
    std::vector<Parameter> positional, keyword_only;
    std::vector<Ref> defaults;
    Ref vararg = kNone, kwarg = kNone;
    std::size_t positional_only = 0;
    bool star = false, slash = false, default_seen = false;
    if (!is_null(node)) {
      for (const Child& child : children(node)) {
        if (!child.named) continue;
        if (!is_null(kwarg)) fail("arguments cannot follow var-keyword argument", child.node);
        Ref inner = child.node;
        if (child.type == T::typed_parameter) {
          for (const Child& part : children(child.node)) {
            if (part.named && part.field != grammar().fields[kType]) inner = part.node;
          }
        }
        T kind = type_of(inner);
        if (child.type == T::positional_separator) {
          if (slash || star || positional.empty()) fail("invalid syntax", child.node);
          slash = true;
          positional_only = positional.size();
        } else if (child.type == T::keyword_separator || kind == T::list_splat_pattern) {
          if (star) fail("* argument may appear only once", child.node);
          star = true;
          if (kind == T::list_splat_pattern) vararg = child.node;
        } else if (kind == T::dictionary_splat_pattern) {
          if (star && is_null(vararg) && keyword_only.empty()) {
            fail("named arguments must follow bare *", child.node);
          }
          kwarg = child.node;
        } else if (kind == T::tuple_pattern || kind == T::kOther) {
          fail("invalid syntax", child.node);
        } else {
          Ref value = kNone;
          if (child.type == T::default_parameter || child.type == T::typed_default_parameter) {
            value = field(children(child.node), kValue);
          }
          if (star) {
            keyword_only.push_back({child.node, value});
          } else {
            if (is_null(value) && default_seen) {
              fail("non-default argument follows default argument", child.node);
            }
            default_seen = default_seen || !is_null(value);
            positional.push_back({child.node, value});
            if (!is_null(value)) defaults.push_back(value);
          }
        }
      }
      if (star && is_null(vararg) && keyword_only.empty()) {
        fail("named arguments must follow bare *", node);
      }
    }
    for (std::size_t i = 0; i < positional_only; ++i) add(positional[i].node, Role::kArg);
    end_field();
    for (std::size_t i = positional_only; i < positional.size(); ++i)
      add(positional[i].node, Role::kArg);
    end_field();
    add(vararg, Role::kArg);
    end_field();
    for (const Parameter& parameter : keyword_only) add(parameter.node, Role::kArg);
    end_field();
    for (const Parameter& parameter : keyword_only) add(parameter.default_value, Role::kExpression);
    end_field();
    add(kwarg, Role::kArg);
    end_field();
    for (Ref value : defaults) add(value, Role::kExpression);
    end_field();
  }

  void arg(Ref node, std::uint32_t index) {
    set(index, Kind::arg, node);
    std::span<const Child> kids = children(node);
    Ref name = node;
    Ref annotation = kNone;
    T type = type_of(node);
    if (type == T::default_parameter || type == T::typed_default_parameter) {
      name = field(kids, kName);
      annotation = field(kids, kType);
      at(index).level_ = 1;  // has a default
    } else if (type == T::typed_parameter) {
      annotation = field(kids, kType);
      for (const Child& part : kids) {
        if (part.named && part.node != annotation) name = part.node;
      }
    }
    if (type_of(name) == T::list_splat_pattern || type_of(name) == T::dictionary_splat_pattern) {
      for (const Child& part : children(name)) {
        if (part.named) name = part.node;
      }
    }
    at(index).text_ = std::string(text(name));
    if (is_constant_name(at(index).text_)) fail("invalid syntax", name);
    add(annotation, Role::kExpression);
    end_field();
  }

  void keyword(Ref node, std::uint32_t index) {
    set(index, Kind::keyword, node);
    std::span<const Child> kids = children(node);
    if (type_of(node) == T::keyword_argument) {
      at(index).text_ = std::string(text(field(kids, kName)));
      add(field(kids, kValue), Role::kExpression);
    } else {
      for (Ref value : named(kids)) add(value, Role::kExpression);
    }
    end_field();
  }

  std::string dotted(Ref node) {
    if (type_of(node) != T::dotted_name) return std::string(text(node));
    std::string name;
    for (const Child& part : children(node)) {
      if (!part.named) continue;
      if (!name.empty()) name += '.';
      name += text(part.node);
    }
    return name;
  }

  void alias(Ref node, std::uint32_t index) {
    set(index, Kind::alias, node);
    if (type_of(node) == T::aliased_import) node = field(children(node), kName);
    at(index).text_ = type_of(node) == T::wildcard_import ? "*" : dotted(node);
  }

  void with_item(Ref node, std::uint32_t index) {
    set(index, Kind::withitem, node);
    Ref value = field(children(node), kValue);
    if (type_of(value) == T::as_pattern) {
      std::span<const Child> parts = children(value);
      Ref context = kNone, target = kNone;
      for (const Child& part : parts) {
        if (!part.named) continue;
        if (part.type == T::as_pattern_target) {
          for (const Child& inner : children(part.node)) {
            if (inner.named) target = inner.node;
          }
        } else if (is_null(context)) {
          context = part.node;
        }
      }
      add(context, Role::kExpression);
      end_field();
      check_target(target, "with");
      add(target, Role::kExpression);
      end_field();
      return;
    }
    add(value, Role::kExpression);
    end_field();
  }

  void match_case(Ref node, std::uint32_t index) {
    set(index, Kind::match_case, node);
    std::span<const Child> kids = children(node);
    for (const Child& child : kids) {
      if (child.type == T::case_pattern) {
        add(child.node, Role::kPattern);
        break;
      }
    }
    end_field();
    Ref guard = field(kids, kGuard);
    if (!is_null(guard)) {
      for (Ref test : named(children(guard))) add(test, Role::kExpression);
    }
    end_field();
    add_block_statements(field(kids, kConsequence));
    end_field();
  }

  void handler(Ref node, std::uint32_t index) {
    set(index, Kind::ExceptHandler, node);
    at(index).end_lineno_ = syntax_.end_line(node);
    std::span<const Child> kids = children(node);
    Ref type = kNone, body = kNone;
    for (const Child& child : kids) {
      if (child.type == T::block) {
        body = child.node;
      } else if (child.named && is_null(type)) {
        type = child.node;
      } else if (!child.named && text(child.node) == "," && is_null(body)) {
        fail("multiple exception types must be parenthesized", child.node);
      }
    }
    if (type_of(type) == T::as_pattern) {
      Ref exception = kNone;
      for (const Child& part : children(type)) {
        if (part.type == T::as_pattern_target) {
          at(index).text_ = std::string(text(part.node));
        } else if (part.named && is_null(exception)) {
          exception = part.node;
        }
      }
      type = exception;
    }
    if (type_of(type) == T::list_splat) type = named(children(type)).front();
    add(type, Role::kExpression);
    end_field();
    add_block_statements(body);
    end_field();
  }

  void comprehension(const Source& s, std::uint32_t index) {
    set(index, Kind::comprehension, s.node);
    std::span<const Child> kids = children(s.node);
    at(index).level_ = has_token(kids, "async") ? 1 : 0;
    check_target(field(kids, kLeft), "for");
    add(field(kids, kLeft), Role::kExpression);
    end_field();
    std::vector<Ref> iterables = fields(kids, kRight);
    if (iterables.size() != 1) fail("invalid syntax", s.node);
    add(iterables[0], Role::kExpression);
    end_field();
    for (std::uint32_t i = 0; i < s.extra_count; ++i)
      add(extras_[s.extra_begin + i], Role::kExpression);
    end_field();
  }

  void slice(Ref node, std::uint32_t index) {
    set(index, Kind::Slice, node);
    std::array<Ref, 3> parts = {kNone, kNone, kNone};
    int position = 0;
    for (const Child& child : children(node)) {
      if (!child.named && text(child.node) == ":") {
        ++position;
      } else if (child.named && position < 3) {
        parts[position] = child.node;
      }
    }
    for (Ref part : parts) {
      add(part, Role::kExpression);
      end_field();
    }
  }

  // An interpolation of an f-string, or a replacement field of a format specifier.
  void formatted(Ref node, std::uint32_t index) {
    set(index, Kind::FormattedValue, node);
    std::span<const Child> kids = children(node);
    Ref value = field(kids, kExpression);
    if (is_null(value)) {
      for (const Child& child : kids) {
        if (child.named && child.type != T::format_specifier && child.type != T::kOther) {
          value = child.node;
          break;
        }
      }
    }
    if (type_of(value) == T::expression_list) {
      add_with_extras(value, Role::kTupleOfExtras, named(children(value)));
    } else {
      add(value, Role::kExpression);
    }
    end_field();
    for (const Child& child : kids) {
      if (child.type == T::format_specifier) add(child.node, Role::kExpression);
    }
    end_field();
  }

  // The interpolations of a string or of implicitly joined strings, in order.
  void add_interpolations(Ref node) {
    if (type_of(node) == T::concatenated_string) {
      for (const Child& part : children(node)) {
        if (part.type == T::string) add_interpolations(part.node);
      }
      return;
    }
    for (const Child& part : children(node)) {
      if (part.type == T::interpolation || part.type == T::format_expression) {
        add(part.node, Role::kFormatted);
      }
    }
  }

  // The literals of a (possibly implicitly joined) string node.
  std::vector<std::string_view> literal_parts(Ref node) const {
    std::vector<std::string_view> parts;
    if (type_of(node) == T::string) {
      parts.push_back(text(node));
      return parts;
    }
    syntax_.for_each_child(node, [&](Ref child) {
      if (type_of(child) == T::string) parts.push_back(text(child));
    });
    return parts;
  }

  void string(Ref node, std::uint32_t index) {
    std::vector<std::string_view> parts = literal_parts(node);
    bool formatted = false, bytes = false, text_literal = false;
    for (std::string_view part : parts) {
      if (part.find('`') < part.find_first_of("'\"")) fail("invalid syntax", node);
      std::string_view body;
      StringLiteral literal = split_literal(part, body);
      formatted = formatted || literal.formatted;
      (literal.bytes ? bytes : text_literal) = true;
      if (!literal.formatted) {
        std::string error = decode_literal(body, literal, nullptr);
        if (!error.empty()) fail(error, node);
      }
    }
    if (bytes && text_literal) fail("cannot mix bytes and nonbytes literals", node);
    set(index, formatted ? Kind::JoinedStr : Kind::Constant, node);
    if (formatted) {
      add_interpolations(node);
      end_field();
    }
  }

  // Assignment-like targets that Python's parser refuses.
  void check_target(Ref node, std::string_view context) {
    if (is_null(node)) return;
    std::vector<Ref> pending = {node};
    while (!pending.empty()) {
      Ref target = pending.back();
      pending.pop_back();
      T type = type_of(target);
      switch (type) {
        case T::identifier:
        case T::keyword_identifier:
          if (is_constant_name(text(target)))
            fail("cannot assign to " + std::string(text(target)), target);
          break;
        case T::attribute:
        case T::subscript:
          break;
        case T::list_splat:
        case T::list_splat_pattern:
          if (context == "augmented" || context == "delete") fail("invalid syntax", target);
          [[fallthrough]];
        case T::parenthesized_expression:
        case T::tuple:
        case T::list:
        case T::pattern_list:
        case T::tuple_pattern:
        case T::list_pattern:
        case T::expression_list:
          if (context == "augmented" && type != T::parenthesized_expression) {
            fail("illegal expression for augmented assignment", target);
          }
          for (const Child& child : children(target)) {
            if (child.named) pending.push_back(child.node);
          }
          break;
        default:
          fail(std::string("cannot ") + (context == "delete" ? "delete" : "assign to") + " " +
                   std::string(syntax_.type_name(target)),
               target);
      }
    }
  }

  void check_call_arguments(std::span<const Child> arguments) {
    bool keyword_seen = false, mapping_seen = false;
    for (const Child& argument : arguments) {
      if (!argument.named) continue;
      if (argument.type == T::keyword_argument) {
        keyword_seen = true;
      } else if (argument.type == T::dictionary_splat) {
        mapping_seen = true;
      } else if (argument.type == T::list_splat) {
        if (mapping_seen)
          fail("iterable argument unpacking follows keyword argument unpacking", argument.node);
      } else if (keyword_seen || mapping_seen) {
        fail(mapping_seen ? "positional argument follows keyword argument unpacking"
                          : "positional argument follows keyword argument",
             argument.node);
      }
    }
  }

  void add_tuple_elements(std::span<const Child> kids) {
    for (const Child& child : kids) {
      if (child.named) add(child.node, Role::kExpression);
    }
  }

  // The operands and operators of a run of `&` and `^` operations, in source order.
  void flatten_bit_chain(Ref node, std::vector<Ref>& out) {
    std::vector<Ref> pending = {node};  // right to left, so the leftmost pops first
    while (!pending.empty()) {
      Ref next = pending.back();
      pending.pop_back();
      if (type_of(next) == T::binary_operator) {
        std::span<const Child> kids = children(next);
        Ref op = field(kids, kOperator);
        if (text(op) == "&" || text(op) == "^") {
          pending.push_back(field(kids, kRight));
          pending.push_back(op);
          pending.push_back(field(kids, kLeft));
          continue;
        }
      }
      out.push_back(next);
    }
  }

  // Operands and operators alternate in the extras; the last `^` (else the last `&`)
  // is the root, as left-associative operators with `&` above `^` group.
  void bit_chain(const Source& s, std::uint32_t index) {
    const Ref* items = extras_.data() + s.extra_begin;
    std::uint32_t count = s.extra_count;
    std::uint32_t root = 0;
    for (std::uint32_t i = 1; i < count; i += 2) {
      if (text(items[i]) == "^") root = i;
    }
    if (root == 0) root = count - 2;
    set(index, Kind::BinOp, items[0]);
    Node& n = at(index);
    n.text_ = std::string(text(items[root]));
    n.end_lineno_ = syntax_.last_row_line(items[count - 1]);
    n.end_byte_ = syntax_.end_byte(items[count - 1]);
    auto side = [&](std::uint32_t begin, std::uint32_t size) {
      if (size == 1) {
        add(extras_[s.extra_begin + begin], Role::kExpression);
      } else {
        pending_.push_back({items[begin], Role::kBitChain, s.extra_begin + begin, size});
      }
      end_field();
    };
    side(0, root);
    side(root + 1, count - root - 1);
  }

  void expression(Ref node, std::uint32_t index) {
    T type = type_of(node);
    while (type == T::parenthesized_expression || type == T::type || type == T::as_pattern_target) {
      std::vector<Ref> inner = named(children(node));
      if (inner.size() != 1) break;
      node = inner[0];
      type = type_of(node);
    }
    std::span<const Child> kids = children(node);
    auto unary = [&](Kind kind, Ref operand) {
      set(index, kind, node);
      add(operand, Role::kExpression);
      end_field();
    };
    switch (type) {
      case T::identifier:
      case T::keyword_identifier:
        set(index, Kind::Name, node);
        at(index).text_ = std::string(text(node));
        return;
      case T::integer:
      case T::float_:
        if (!valid_number(text(node))) fail("invalid decimal literal", node);
        return set(index, Kind::Constant, node);
      case T::true_:
      case T::false_:
      case T::none:
      case T::ellipsis:
        return set(index, Kind::Constant, node);
      case T::string:
      case T::concatenated_string:
        return string(node, index);
      case T::format_specifier:
        set(index, Kind::JoinedStr, node);
        add_interpolations(node);
        end_field();
        return;
      case T::attribute:
        set(index, Kind::Attribute, node);
        at(index).text_ = std::string(text(field(kids, kAttribute)));
        add(field(kids, kObject), Role::kExpression);
        end_field();
        return;
      case T::subscript: {
        set(index, Kind::Subscript, node);
        add(field(kids, kValue), Role::kExpression);
        end_field();
        std::vector<Ref> items;
        bool trailing_comma = false;
        bool open = false;
        for (const Child& child : kids) {
          if (!child.named) {
            std::string_view token = text(child.node);
            if (token == "[") open = true;
            if (token == ",") trailing_comma = true;
            continue;
          }
          if (open) {
            items.push_back(child.node);
            trailing_comma = false;
          }
        }
        // `x[*a]` subscripts by a tuple, as `x[a,]` does.
        if (items.size() == 1 && !trailing_comma && type_of(items[0]) != T::list_splat) {
          add(items[0], Role::kExpression);
        } else if (!items.empty()) {
          add_with_extras(items[0], Role::kTupleOfExtras, items);
        }
        end_field();
        return;
      }
      case T::generic_type: {
        set(index, Kind::Subscript, node);
        std::vector<Ref> parts = named(kids);
        add(parts[0], Role::kExpression);
        end_field();
        if (parts.size() > 1) {
          std::vector<Ref> items = named(children(parts[1]));
          if (items.size() == 1) {
            add(items[0], Role::kExpression);
          } else if (!items.empty()) {
            add_with_extras(parts[1], Role::kTupleOfExtras, items);
          }
        }
        end_field();
        return;
      }
      case T::union_type: {
        std::vector<Ref> parts = named(kids);
        set(index, Kind::BinOp, node);
        at(index).text_ = "|";
        for (Ref part : parts) {
          add(part, Role::kExpression);
          end_field();
        }
        return;
      }
      case T::splat_type:
        return unary(Kind::Starred, named(kids).front());
      case T::slice:
        return slice(node, index);
      case T::call: {
        set(index, Kind::Call, node);
        add(field(kids, kFunction), Role::kExpression);
        end_field();
        Ref arguments = field(kids, kArguments);
        if (type_of(arguments) == T::generator_expression) {
          add(arguments, Role::kExpression);
          end_field();
          end_field();
          return;
        }
        std::span<const Child> list = children(arguments);
        check_call_arguments(list);
        std::vector<Ref> keywords;
        for (const Child& argument : list) {
          if (!argument.named) continue;
          if (argument.type == T::keyword_argument || argument.type == T::dictionary_splat) {
            keywords.push_back(argument.node);
          } else {
            add(argument.node, Role::kExpression);
          }
        }
        end_field();
        for (Ref keyword : keywords) add(keyword, Role::kKeyword);
        end_field();
        return;
      }
      case T::list_splat:
      case T::list_splat_pattern:
      case T::parenthesized_list_splat:
        return unary(Kind::Starred, named(kids).empty() ? kNone : named(kids).front());
      case T::list:
      case T::list_pattern:
        set(index, Kind::List, node);
        add_tuple_elements(kids);
        end_field();
        return;
      case T::tuple:
      case T::expression_list:
      case T::pattern_list:
      case T::tuple_pattern:
        set(index, Kind::Tuple, node);
        add_tuple_elements(kids);
        end_field();
        return;
      case T::set:
        set(index, Kind::Set, node);
        add_tuple_elements(kids);
        end_field();
        return;
      case T::dictionary: {
        set(index, Kind::Dict, node);
        std::vector<Ref> values;
        for (const Child& child : kids) {
          if (child.type == T::pair) {
            std::span<const Child> pair = children(child.node);
            add(field(pair, kKey), Role::kExpression);
            values.push_back(field(pair, kValue));
          } else if (child.type == T::dictionary_splat) {
            values.push_back(named(children(child.node)).front());
          }
        }
        end_field();
        for (Ref value : values) add(value, Role::kExpression);
        end_field();
        return;
      }
      case T::list_comprehension:
      case T::set_comprehension:
      case T::generator_expression:
      case T::dictionary_comprehension: {
        Kind kind = type == T::list_comprehension     ? Kind::ListComp
                    : type == T::set_comprehension    ? Kind::SetComp
                    : type == T::generator_expression ? Kind::GeneratorExp
                                                      : Kind::DictComp;
        set(index, kind, node);
        Ref body = field(kids, kBody);
        if (kind == Kind::DictComp) {
          std::span<const Child> pair = children(body);
          add(field(pair, kKey), Role::kExpression);
          end_field();
          add(field(pair, kValue), Role::kExpression);
        } else {
          add(body, Role::kExpression);
        }
        end_field();
        for (std::size_t i = 0; i < kids.size(); ++i) {
          if (kids[i].type != T::for_in_clause) continue;
          std::vector<Ref> conditions;
          for (std::size_t j = i + 1; j < kids.size() && kids[j].type != T::for_in_clause; ++j) {
            if (kids[j].type == T::if_clause)
              conditions.push_back(named(children(kids[j].node)).front());
          }
          add_with_extras(kids[i].node, Role::kComprehension, conditions);
        }
        end_field();
        return;
      }
      case T::chevron:
        set(index, Kind::BinOp, node);
        at(index).text_ = ">>";
        add(syntax_.previous_sibling(node), Role::kNameToken);
        end_field();
        add(named(kids).front(), Role::kExpression);
        end_field();
        return;
      case T::binary_operator: {
        std::string_view op = text(field(kids, kOperator));
        if (op == "&" || op == "^") {
          // The grammar binds `^` tighter than `&`; Python the other way round.
          std::vector<Ref> chain;
          flatten_bit_chain(node, chain);
          auto begin = static_cast<std::uint32_t>(extras_.size());
          extras_.insert(extras_.end(), chain.begin(), chain.end());
          bit_chain({node, Role::kBitChain, begin, static_cast<std::uint32_t>(chain.size())},
                    index);
          return;
        }
      }
        set(index, Kind::BinOp, node);
        at(index).text_ = std::string(text(field(kids, kOperator)));
        add(field(kids, kLeft), Role::kExpression);
        end_field();
        add(field(kids, kRight), Role::kExpression);
        end_field();
        return;
      case T::unary_operator:
        unary(Kind::UnaryOp, field(kids, kArgument));
        at(index).text_ = std::string(text(field(kids, kOperator)));
        return;
      case T::not_operator:
        unary(Kind::UnaryOp, field(kids, kArgument));
        at(index).text_ = "not";
        return;
      case T::boolean_operator: {
        set(index, Kind::BoolOp, node);
        std::string op(text(field(kids, kOperator)));
        at(index).text_ = op;
        // `a or b or c` is one BoolOp of three values, as Python groups it.
        std::vector<Ref> values = {field(kids, kRight)};
        Ref left = field(kids, kLeft);
        while (type_of(left) == T::boolean_operator) {
          std::span<const Child> inner = children(left);
          if (text(field(inner, kOperator)) != op) break;
          values.push_back(field(inner, kRight));
          left = field(inner, kLeft);
        }
        values.push_back(left);
        for (auto value = values.rbegin(); value != values.rend(); ++value)
          add(*value, Role::kExpression);
        end_field();
        return;
      }
      case T::comparison_operator: {
        set(index, Kind::Compare, node);
        std::string ops;
        bool first = true;
        for (const Child& child : kids) {
          if (child.field == grammar().fields[kOperators]) {
            if (!ops.empty()) ops += ' ';
            ops += syntax_.type_name(child.node);
            continue;
          }
          if (!child.named) continue;
          add(child.node, Role::kExpression);
          if (first) end_field();
          first = false;
        }
        end_field();
        at(index).text_ = ops;
        return;
      }
      case T::conditional_expression: {
        set(index, Kind::IfExp, node);
        std::vector<Ref> parts = named(kids);
        if (parts.size() != 3) fail("invalid syntax", node);
        add(parts[1], Role::kExpression);
        end_field();
        add(parts[0], Role::kExpression);
        end_field();
        add(parts[2], Role::kExpression);
        end_field();
        return;
      }
      case T::named_expression:
        set(index, Kind::NamedExpr, node);
        add(field(kids, kName), Role::kExpression);
        end_field();
        add(field(kids, kValue), Role::kExpression);
        end_field();
        return;
      case T::lambda:
        set(index, Kind::Lambda, node);
        add(field(kids, kParameters), Role::kArguments);
        end_field();
        add(field(kids, kBody), Role::kExpression);
        end_field();
        return;
      case T::await:
        return unary(Kind::Await, named(kids).front());
      case T::yield: {
        bool from = has_token(kids, "from");
        std::vector<Ref> values = named(kids);
        set(index, from ? Kind::YieldFrom : Kind::Yield, node);
        if (!values.empty()) add(values.front(), Role::kExpression);
        end_field();
        return;
      }
      case T::as_pattern:
      case T::case_pattern:
        return set(index, Kind::Pattern, node);
      default:
        set(index, Kind::OtherExpression, node);
        add_tuple_elements(kids);
        end_field();
        return;
    }
  }

  Tree& tree_;
  const Syntax& syntax_;
  std::vector<Work> work_;
  std::vector<Source> pending_;
  std::vector<std::uint32_t> field_ends_;
  std::vector<Ref> extras_;
};

}  // namespace platform::python

namespace platform::python {

// ---- Nodes ----

std::span<const Node> Node::field(int index) const {
  if (index >= field_count_) return {};
  std::uint32_t begin = index == 0 ? 0 : field_ends_[index - 1];
  return {children_ + begin, field_ends_[index] - begin};
}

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
  if (source.size() > UINT32_MAX / 2) throw SyntaxError("source too large", 1);
  std::size_t nul = source.find('\0');
  if (nul != std::string_view::npos) {
    throw SyntaxError("source code string cannot contain null bytes",
                      1 + static_cast<int>(std::count(source.begin(), source.begin() + nul, '\n')));
  }
  Tree tree;
  tree.source_ = std::string(source);
  // Python ends a line at a lone CR too; tree-sitter only at LF.
  std::string_view parsed = tree.source_;
  std::string lone_cr_as_lf;
  if (parsed.find('\r') != std::string_view::npos) {
    lone_cr_as_lf = tree.source_;
    for (std::size_t i = 0; i < lone_cr_as_lf.size(); ++i) {
      if (lone_cr_as_lf[i] == '\r' &&
          (i + 1 == lone_cr_as_lf.size() || lone_cr_as_lf[i + 1] != '\n')) {
        lone_cr_as_lf[i] = '\n';
      }
    }
    parsed = lone_cr_as_lf;
  }
  // One parser per thread, kept: a new one allocates its stacks and lexer again.
  thread_local std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(nullptr,
                                                                             &ts_parser_delete);
  if (!parser) {
    parser.reset(ts_parser_new());
    ts_parser_set_language(parser.get(), g.language);
  }
  TSTree* syntax = ts_parser_parse_string(parser.get(), nullptr, parsed.data(),
                                          static_cast<std::uint32_t>(parsed.size()));
  std::unique_ptr<TSTree, decltype(&ts_tree_delete)> owned(syntax, &ts_tree_delete);
  TSNode root = ts_tree_root_node(syntax);
  if (ts_node_has_error(root)) {
    // The first error or missing token, for the message's line.
    TSNode at = root;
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
  Syntax copied(root, parsed);
  TreeBuilder(tree, copied).build();
  return tree;
}

std::vector<const Node*> walk(const Node& node) {
  std::vector<const Node*> order = {&node};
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
      if (child.has_call_) order.push_back(&child);
    }
  }
  return calls;
}

// ---- Rendering ----

namespace {

// Python's precedence levels, lowest first, as ast.unparse uses them.
enum Precedence : int {
  kNamedExpr,
  kTuple,
  kYield,
  kTest,
  kOr,
  kAnd,
  kNot,
  kCmp,
  kExpr,
  kBor = kExpr,
  kBxor,
  kBand,
  kShift,
  kArith,
  kTerm,
  kFactor,
  kPower,
  kAwait,
  kAtom
};

Precedence next(Precedence p) { return p == kAtom ? kAtom : Precedence(p + 1); }

Precedence binary_precedence(std::string_view op) {
  if (op == "+" || op == "-") return kArith;
  if (op == "*" || op == "@" || op == "/" || op == "%" || op == "//") return kTerm;
  if (op == "<<" || op == ">>") return kShift;
  if (op == "|") return kBor;
  if (op == "^") return kBxor;
  if (op == "&") return kBand;
  return kPower;
}

// Source text with comments, line continuations and runs of blanks outside string
// literals collapsed to one blank.
std::string collapsed_source(std::string_view text) {
  std::string out;
  bool blank = false;
  auto put = [&](std::string_view piece) {
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += piece;
  };
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n') {
      blank = true;
      ++i;
    } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
      blank = true;
      i += 2;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      blank = true;
    } else if (c == '\'' || c == '"') {
      std::size_t quote = i + 2 < text.size() && text[i + 1] == c && text[i + 2] == c ? 3 : 1;
      std::size_t end = i + quote;
      while (end < text.size()) {
        if (text[end] == '\\') {
          end += 2;
        } else if (text.compare(end, quote, std::string(quote, c)) == 0) {
          end += quote;
          break;
        } else {
          ++end;
        }
      }
      end = std::min(end, text.size());
      put(text.substr(i, end - i));
      i = end;
    } else {
      put(text.substr(i, 1));
      ++i;
    }
  }
  return out;
}

}  // namespace

class Renderer {
 public:
  explicit Renderer(const Tree& tree) : source_(tree.source()) {}

  std::string definition(const Node& node) {
    std::string out;
    for (const Node& decorator : node.decorator_list()) {
      out.append("@").append(expression(decorator, kTest)).append("\n");
    }
    if (node.kind() == Kind::ClassDef) {
      out += "class " + node.name() + type_params(node.field(4));
      std::vector<std::string> parts;
      for (const Node& base : node.field(0)) parts.push_back(expression(base, kTest));
      for (const Node& keyword : node.field(1)) parts.push_back(keyword_text(keyword));
      if (!parts.empty()) out.append("(").append(common::join(parts, ", ")).append(")");
    } else {
      out += node.kind() == Kind::AsyncFunctionDef ? "async def " : "def ";
      out += node.name() + type_params(node.field(4)) + "(" + arguments(node.args().front()) + ")";
      if (!node.returns().empty()) out += " -> " + expression(node.returns().front(), kTest);
    }
    out += ":";
    std::span<const Node> body = node.body();
    if (!body.empty()) {
      out += "\n";
      out += source_.substr(body.front().start_byte_,
                            body.back().end_byte_ - body.front().start_byte_);
    }
    return out;
  }

  std::string expression(const Node& node, Precedence context) {
    if (++depth_ > kMaxRenderDepth) throw RenderError("expression nested too deeply to render");
    std::string out = expression_at(node, context);
    --depth_;
    return out;
  }

 private:
  static std::string parenthesised(std::string text, bool needed) {
    return needed ? "(" + text + ")" : text;
  }

  std::string source_text(const Node& node) const {
    return collapsed_source(source_.substr(node.start_byte_, node.end_byte_ - node.start_byte_));
  }

  std::string type_params(std::span<const Node> params) const {
    return params.empty() ? "" : source_text(params.front());
  }

  std::string keyword_text(const Node& keyword) {
    std::string value = expression(keyword.value().front(), kTest);
    return keyword.name().empty() ? "**" + value : keyword.name() + "=" + value;
  }

  std::string arg_text(const Node& arg) {
    std::string out = arg.name();
    if (!arg.annotation().empty()) out += ": " + expression(arg.annotation().front(), kTest);
    return out;
  }

  // The parameter list as ast.unparse writes it ("a, b: int=1, /, *args, c, **kw").
  std::string arguments(const Node& node) {
    std::vector<std::string> parts;
    std::span<const Node> positional_only = node.field(0), positional = node.field(1);
    std::span<const Node> vararg = node.field(2), keyword_only = node.field(3);
    std::span<const Node> kw_defaults = node.field(4), kwarg = node.field(5);
    std::span<const Node> defaults = node.field(6);
    std::size_t total = positional_only.size() + positional.size();
    std::size_t first_default = total - defaults.size();
    for (std::size_t i = 0; i < total; ++i) {
      const Node& arg =
          i < positional_only.size() ? positional_only[i] : positional[i - positional_only.size()];
      std::string part = arg_text(arg);
      if (i >= first_default)
        part.append("=").append(expression(defaults[i - first_default], kTest));
      parts.push_back(std::move(part));
      if (i + 1 == positional_only.size()) parts.push_back("/");
    }
    if (!vararg.empty() || !keyword_only.empty()) {
      parts.push_back(vararg.empty() ? "*" : "*" + arg_text(vararg.front()));
    }
    std::size_t next_default = 0;
    for (const Node& arg : keyword_only) {
      std::string part = arg_text(arg);
      if (arg.level() == 1) part.append("=").append(expression(kw_defaults[next_default++], kTest));
      parts.push_back(std::move(part));
    }
    if (!kwarg.empty()) parts.push_back("**" + arg_text(kwarg.front()));
    return common::join(parts, ", ");
  }

  std::string constant(const Node& node) const {
    std::string_view text = source_.substr(node.start_byte_, node.end_byte_ - node.start_byte_);
    if (text == "True" || text == "False" || text == "None" || text == "...")
      return std::string(text);
    char first = text.empty() ? '\0' : text[0];
    if ((first >= '0' && first <= '9') || first == '.') return number_repr(text);
    // A text or bytes literal, implicitly joined parts included.
    std::u32string value;
    bool bytes = false, unicode_prefix = false, first_part = true;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t quote = rest.find_first_of("'\"");
      if (quote == std::string_view::npos) break;
      std::size_t begin = quote;
      while (begin > 0 && std::isalpha(static_cast<unsigned char>(rest[begin - 1]))) --begin;
      std::size_t width = rest.compare(quote, 3, std::string(3, rest[quote])) == 0 ? 3 : 1;
      std::size_t end = quote + width;
      while (end < rest.size() && rest.compare(end, width, std::string(width, rest[quote])) != 0) {
        end += rest[end] == '\\' ? 2 : 1;
      }
      end = std::min(rest.size(), end + width);
      std::string_view body;
      StringLiteral literal = split_literal(rest.substr(begin, end - begin), body);
      if (first_part) unicode_prefix = literal.unicode_prefix;
      first_part = false;
      bytes = literal.bytes;
      decode_literal(body, literal, &value);
      rest = rest.substr(end);
      // Skip blanks, comments and line continuations up to the next part.
      std::size_t next = 0;
      while (next < rest.size() && rest[next] != '\'' && rest[next] != '"') {
        if (rest[next] == '#') {
          while (next < rest.size() && rest[next] != '\n' && rest[next] != '\r') ++next;
        } else if (std::isalpha(static_cast<unsigned char>(rest[next]))) {
          break;
        } else {
          ++next;
        }
      }
      rest = rest.substr(next);
    }
    return (unicode_prefix ? "u" : "") + literal_repr(value, bytes);
  }

  std::string items(std::span<const Node> elements) {
    std::vector<std::string> parts;
    for (const Node& element : elements) parts.push_back(expression(element, kTest));
    std::string out = common::join(parts, ", ");
    if (elements.size() == 1) out += ",";
    return out;
  }

  std::string expression_at(const Node& node, Precedence context) {
    auto f = [&](int i) -> const Node& { return node.field(i).front(); };
    switch (node.kind()) {
      case Kind::Name:
        return node.name();
      case Kind::Constant:
        return constant(node);
      case Kind::Attribute: {
        const Node& value = f(0);
        std::string out = expression(value, kAtom);
        bool integer = value.kind() == Kind::Constant && !out.empty() &&
                       std::isdigit(static_cast<unsigned char>(out[0])) &&
                       out.find_first_of(".ej") == std::string::npos;
        return out + (integer ? " ." : ".") + node.name();
      }
      case Kind::Call: {
        std::vector<std::string> parts;
        for (const Node& argument : node.args()) parts.push_back(expression(argument, kTest));
        for (const Node& keyword : node.keywords()) parts.push_back(keyword_text(keyword));
        return expression(f(0), kAtom) + "(" + common::join(parts, ", ") + ")";
      }
      case Kind::Subscript: {
        std::string out = expression(f(0), kAtom) + "[";
        const Node& slice = f(1);
        if (slice.kind() == Kind::Tuple && !slice.children().empty()) {
          out += items(slice.children());
        } else {
          out += expression(slice, kTest);
        }
        return out + "]";
      }
      case Kind::Starred:
        return "*" + expression(f(0), kExpr);
      case Kind::Slice: {
        std::string out;
        if (!node.field(0).empty()) out += expression(f(0), kTest);
        out += ":";
        if (!node.field(1).empty()) out += expression(f(1), kTest);
        if (!node.field(2).empty()) out += ":" + expression(f(2), kTest);
        return out;
      }
      case Kind::Tuple: {
        std::span<const Node> elements = node.children();
        return parenthesised(items(elements), elements.empty() || context > kTuple);
      }
      case Kind::List: {
        std::vector<std::string> parts;
        for (const Node& element : node.children()) parts.push_back(expression(element, kTest));
        return "[" + common::join(parts, ", ") + "]";
      }
      case Kind::UnaryOp: {
        Precedence own = node.name() == "not" ? kNot : kFactor;
        std::string op = node.name() == "not" ? "not " : node.name();
        return parenthesised(op + expression(f(0), own), context > own);
      }
      case Kind::BinOp: {
        Precedence own = binary_precedence(node.name());
        bool right_associative = node.name() == "**";
        std::string left = expression(f(0), right_associative ? next(own) : own);
        std::string right = expression(f(1), right_associative ? own : next(own));
        return parenthesised(left + " " + node.name() + " " + right, context > own);
      }
      case Kind::BoolOp: {
        Precedence own = node.name() == "and" ? kAnd : kOr;
        Precedence level = own;
        std::vector<std::string> parts;
        for (const Node& value : node.children()) {
          level = next(level);
          parts.push_back(expression(value, level));
        }
        return parenthesised(common::join(parts, " " + node.name() + " "), context > own);
      }
      case Kind::Compare: {
        std::vector<std::string> ops = common::split_whitespace(node.name());
        // "not in" and "is not" are one operator each.
        std::vector<std::string> joined;
        for (std::size_t i = 0; i < ops.size(); ++i) {
          if (i + 1 < ops.size() && ((ops[i] == "not" && ops[i + 1] == "in") ||
                                     (ops[i] == "is" && ops[i + 1] == "not"))) {
            joined.push_back(ops[i] + " " + ops[i + 1]);
            ++i;
          } else {
            joined.push_back(ops[i]);
          }
        }
        std::string out = expression(f(0), next(kCmp));
        std::span<const Node> comparators = node.field(1);
        for (std::size_t i = 0; i < comparators.size() && i < joined.size(); ++i) {
          out += " " + joined[i] + " " + expression(comparators[i], next(kCmp));
        }
        return parenthesised(out, context > kCmp);
      }
      case Kind::IfExp: {
        std::string out = expression(f(1), next(kTest)) + " if " + expression(f(0), next(kTest)) +
                          " else " + expression(f(2), kTest);
        return parenthesised(out, context > kTest);
      }
      case Kind::Lambda:
        return parenthesised(source_text(node), context > kTest);
      case Kind::NamedExpr:
        return parenthesised(source_text(node), context > kNamedExpr);
      case Kind::Await:
        return parenthesised(source_text(node), context > kAwait);
      case Kind::Yield:
      case Kind::YieldFrom:
        return parenthesised(source_text(node), context > kYield);
      default:
        return source_text(node);
    }
  }

  std::string_view source_;
  int depth_ = 0;
};

std::string render(const Tree& tree, const Node& node) {
  Renderer renderer(tree);
  if (node.kind() == Kind::FunctionDef || node.kind() == Kind::AsyncFunctionDef ||
      node.kind() == Kind::ClassDef) {
    return renderer.definition(node);
  }
  return renderer.expression(node, kTest);
}

}  // namespace platform::python