// Internal to the Python syntax adapter: what its parts share. The tree-sitter bridge
// (python_syntax_bridge.cpp) copies the grammar's tree into Syntax; TreeBuilder
// (python_syntax_tree.cpp, python_syntax_expressions.cpp) reads Syntax into the
// Python-shaped Tree, with the checks that make it as strict as Python's parser
// (python_syntax_checks.cpp, and python_syntax_patterns.cpp for the patterns of `match`
// cases); literals are decoded and written back by python_syntax_literals.cpp, and
// expressions rendered by python_syntax_render.cpp.
#ifndef VEXIL_PLATFORM_PYTHON_SYNTAX_INTERNAL_H_
#define VEXIL_PLATFORM_PYTHON_SYNTAX_INTERNAL_H_

#include <tree_sitter/api.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/python_syntax.h"

namespace platform::python {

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
  constrained_type,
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
  type_conversion,
  union_pattern,
  class_pattern,
  dict_pattern,
  keyword_pattern,
  splat_pattern,
  complex_pattern,
  kCount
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

struct Grammar {
  const TSLanguage* language = nullptr;
  std::string load_error;
  std::vector<T> types;  // by symbol; named and anonymous symbols alike
  std::array<TSFieldId, kFieldCount> fields{};
};

// The grammar, loaded once; load_error is set when its ABI version does not fit.
const Grammar& grammar();

inline T type_of(TSNode node) {
  if (ts_node_is_null(node) || !ts_node_is_named(node)) return T::kOther;
  return grammar().types[ts_node_symbol(node)];
}

// ---- The tree-sitter tree, copied out ----

// A node of the copied tree: its index in Syntax, or kNone.
using Ref = std::uint32_t;
constexpr Ref kNone = UINT32_MAX;

inline bool is_null(Ref node) { return node == kNone; }

// One child of a node, with the field it fills.
struct Child {
  Ref node;
  TSFieldId field;
  T type;
  bool named;
};

// Where the grammar reads a text otherwise than Python 3.11 does: the byte offsets to
// change before the text is parsed again (the tree keeps the source's own bytes).
//   - the `type` of the alias statements the grammar prefers where Python 3.11 knows no
//     such statement and reads an ordinary one (`type(x).y = 1`), to be read as names;
//   - the "=" opening the format of a replacement field (`{x:=10}`, `x` formatted by
//     "=10"), which the grammar takes for the second half of a `:=`, to be read as a
//     blank;
//   - found in trees with errors only: a `*` before an operand the grammar does not star
//     there (`x = *1`, `x = *-a`) or stars into an error (a statement `* 'a'` read as
//     a target that runs on into the next line), or one it takes for a product of the
//     name `match` (`match *(a), b:`), to be read as a "-" and built back into a star;
//     `__future__`, whose imports the grammar knows without `*`, to be read as the name
//     of any module; and the `_` of a pattern followed by "=" or "." (`case C(_=1):`,
//     `{_.a: x}`), which the grammar takes for the wildcard only, to be read as another
//     name.
struct ReadAgain {
  std::vector<std::uint32_t> type_keywords;
  std::vector<std::uint32_t> format_equals;
  std::vector<std::uint32_t> stars;
  std::vector<std::uint32_t> futures;
  std::vector<std::uint32_t> underscores;
  bool empty() const {
    return type_keywords.empty() && format_equals.empty() && stars.empty() && futures.empty() &&
           underscores.empty();
  }
};

// Where Python ends the expression of the replacement field at `field` (from its "{"):
// the offset of the "=" after the ":" that does, when the format after it starts with
// one, else npos. Python ends it at the first ":" outside brackets and strings.
std::size_t format_equals_of_field(std::string_view field);

// What a tree the grammar found errors in may have misread: format_equals, stars,
// futures and underscores (`{x:=^10}` is an error, as "^10" is no expression).
ReadAgain misread_in_errors(TSNode root, std::string_view parsed);

// The tree-sitter tree copied, in one walk, into one array in preorder; the walk also
// makes the token checks the grammar does not (Python 2 statements, keywords read as
// names, stray characters between tokens, bracket nesting, tree depth) and holds the
// tree's lines to Python's tokenizer: every logical line starts a statement or clause,
// at the depth of indentation Python's tokenizer gives it. The converter then reads
// plain memory: every tree-sitter query re-derives a node's position and field, and
// walking the tree once per node converted cost more than parsing it.
// Text literals are leaves: nothing below their content is copied.
class Syntax {
 public:
  // Copies the tree of `root`, parsed from `parsed`: `source`, or a text of the same
  // length that differs only in the bytes of tokens (see ReadAgain); throws SyntaxError,
  // and ReadAgain.
  Syntax(TSNode root, std::string_view source, std::string_view parsed)
      : source_(source), parsed_(parsed) {
    // About one node per five bytes of source.
    nodes_.reserve(source.size() / 4 + 16);
    try {
      copy(root);
    } catch (const SyntaxError&) {
      // The error may follow from what the grammar misread.
      if (read_again_.empty()) throw;
    }
    if (!read_again_.empty()) throw read_again_;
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
  std::string_view source() const { return source_; }
  Ref parent(Ref node) const { return at(node).parent; }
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
  std::string_view parsed_;
  std::vector<Node> nodes_;
  // The children of every node, comments and line continuations left out, those of
  // one node side by side: what the converter asks for most.
  std::vector<Child> children_;
  std::size_t named_count_ = 0;
  ReadAgain read_again_;
};

// Python's tokenizer's stack of indentation columns, fed the first token of every
// logical line: gives the line's depth of indentation, and throws SyntaxError where
// Python's tokenizer stops (an unindent that matches no outer level, tabs and spaces
// mixed inconsistently, 100 levels).
class IndentationStack {
 public:
  int depth_of_line(std::string_view source, std::uint32_t first_token, int line);

 private:
  struct Level {
    std::uint32_t column;      // tabs to the next multiple of 8
    std::uint32_t alt_column;  // tabs as one column
  };
  std::vector<Level> levels_ = {{0, 0}};
};

// Whether a name is one of Python's keywords (soft keywords left out).
bool is_keyword(std::string_view name);

// Names the grammar reads as identifiers where Python has keywords.
inline bool is_constant_name(std::string_view name) {
  return name == "True" || name == "False" || name == "None";
}

// ---- Literals ----

// Whether a numeric token is a Python 3 literal.
bool valid_number(std::string_view text);

// Whether what follows a numeric token at `end` may follow one in Python's tokenizer: no
// letter, digit or "_" (`2as x`), save the start of a keyword it lets through
// (`1if x else 2`, `[1for x in y]`: "and", "else", "for", "if", "in", "is", "not", "or").
bool ends_number(std::string_view source, std::size_t end);

// A numeric literal as Python's repr() writes its value (ast.unparse's form).
std::string number_repr(std::string_view text);

struct StringLiteral {
  bool bytes = false;
  bool raw = false;
  bool formatted = false;
  bool unicode_prefix = false;
  bool valid_prefix = true;  // one of Python 3's: r, u, b, f, br, rb, fr, rf in any case
};

// The prefix and quotes of a literal's text; `body` gets the part between the quotes.
StringLiteral split_literal(std::string_view text, std::string_view& body);

// Decodes the body of a (not formatted) literal into code points, as Python evaluates
// it; returns an error message, or empty when the literal is sound.
std::string decode_literal(std::string_view body, const StringLiteral& literal,
                           std::u32string* out);

// A name as Python keeps it: NFKC-normalised when it is not ASCII.
std::string python_name(std::string_view name);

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
  kNameToken,
  kBitChain,
};

class TreeBuilder {
 public:
  TreeBuilder(Tree& tree, const Syntax& syntax) : tree_(tree), syntax_(syntax) {}

  void build();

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
    Ref end = node;
    if (!cut_ends_.empty()) end = cut_end(node, node);
    n.end_lineno_ = syntax_.last_row_line(end);
    n.start_byte_ = syntax_.start_byte(node);
    n.end_byte_ = syntax_.end_byte(end);
  }

  // Where a node the grammar read too far ends (see cut_ends_), else `otherwise`.
  Ref cut_end(Ref node, Ref otherwise) const {
    for (const auto& [cut, end] : cut_ends_) {
      if (cut == node) return end;
    }
    return otherwise;
  }

  std::string_view text(Ref node) const { return syntax_.text(node); }
  std::string identifier(Ref node) const { return python_name(text(node)); }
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

  // The first named child, or kNone.
  static Ref first_named(std::span<const Child> kids) {
    for (const Child& child : kids) {
      if (child.named) return child.node;
    }
    return kNone;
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
  // An empty block is the grammar's reading of a header with no body after it.
  void add_block_statements(Ref block) {
    if (is_null(block)) return;
    std::size_t count = pending_.size();
    for (const Child& child : children(block)) {
      if (child.named) add(child.node, Role::kStatement);
    }
    const Ref module = 0;
    if (pending_.size() == count && block != module) fail("expected an indented block", block);
  }

  // A body given by a clause (else, finally) holding one block.
  void add_clause_body(Ref clause) {
    if (is_null(clause)) return;
    for (const Child& child : children(clause)) {
      if (child.type == T::block) add_block_statements(child.node);
    }
  }

  void convert(const Work& item);
  void statement(Ref node, std::uint32_t index);

  // `elif` and `else` clauses: an `elif` becomes an If of its own in the orelse.
  void add_alternatives(const std::vector<Ref>& alternatives);

  void elif (const Source& s, std::uint32_t index);

  void assignment(Ref statement_node, Ref node, std::uint32_t index);

  void definition(Ref node, const std::vector<Ref>& decorators, std::uint32_t index);

  // Parameters, with Python's rules on their order.
  void arguments(Ref node, std::uint32_t index);

  void arg(Ref node, std::uint32_t index);

  void keyword(Ref node, std::uint32_t index);

  std::string dotted(Ref node);
  // The positional arguments, then the keyword ones: two fields, of a call or of a
  // class's bases.
  void add_call_arguments(std::span<const Child> arguments);

  void alias(Ref node, std::uint32_t index);

  // The `as` pattern of a `with` item, or kNone: the item's expression, or what ends the
  // body of a lambda or the alternative of a conditional expression around one (see
  // cut_ends_), which go to `ending`.
  Ref item_as(Ref value, std::vector<Ref>& ending) const;

  // One item of a `with`, from its expression (or its `as` pattern).
  void with_item(Ref value, std::uint32_t index);

  void match_case(Ref node, std::uint32_t index);

  void handler(Ref node, std::uint32_t index);

  void comprehension(const Source& s, std::uint32_t index);

  void slice(Ref node, std::uint32_t index);

  // An interpolation of an f-string, or a replacement field of a format specifier.
  void formatted(Ref node, std::uint32_t index);

  // The interpolations of a string or of implicitly joined strings, in order.
  void add_interpolations(Ref node);

  // The literals of a (possibly implicitly joined) string node.
  std::vector<Ref> literal_parts(Ref node) const;

  void string(Ref node, std::uint32_t index);

  // The literals of a (possibly implicitly joined) string node as Python's tokenizer
  // reads them: prefixes, escapes, no bytes joined to text; returns whether one is an
  // f-string.
  bool check_string(Ref node) const;

  // Assignment-like targets that Python's parser refuses.
  void check_target(Ref node, std::string_view context);

  // A "," right after `opening` or after another "," among a bracket's children: an
  // empty item, which Python refuses.
  void check_no_empty_item(std::span<const Child> kids, std::string_view opening) const;
  void check_call_arguments(std::span<const Child> arguments);

  // An f-string as Python 3.11 reads it: the literal ends at the first quote that
  // matches its own, and a replacement field holds no backslash and no comment, a
  // conversion of "s", "r" or "a", and format specifiers nested one deep.
  void check_formatted(Ref string) const;

  // Whether a target is one in brackets: `(x)`.
  bool is_parenthesized(Ref node) const;

  // An unbracketed `:=` stands only where Python's grammar has a named expression:
  // conditions, call arguments, elements of displays, subscripts, decorators.
  void check_named_expression(Ref node) const;

  // A lambda stands where Python's grammar has a whole expression: not as an operand of
  // `not`, `and`, `or` or a display's `*`, nor before the `else` of a conditional.
  void check_not_lambda(Ref operand) const {
    if (type_of(operand) == T::lambda) fail("invalid syntax", operand);
  }

  // Where a `*` expression, an `await` and an unbracketed `yield` may stand.
  void check_star(Ref node) const;
  void check_await(Ref node) const;
  void check_yield(Ref node) const;

  // Only the annotation of `*args` may be starred, and with one star (`*args: *Ts`).
  void check_annotation(Ref annotation, bool of_star_args) const;

  // `from a import b,` needs its brackets.
  void check_import_names(std::span<const Child> kids) const;

  // Where a pattern stands, which decides the forms Python's pattern grammar lets it take.
  enum class PatternPlace : std::uint8_t {
    kPattern,       // a pattern: alternatives, with an `as` name or not
    kAlternatives,  // the left of `as`: closed patterns joined by "|"
    kSequenceItem,  // an element of a sequence: a pattern, or `*name`
    kClosed,        // one closed pattern (a named node)
  };
  using PendingPatterns = std::vector<std::pair<Ref, PatternPlace>>;

  // The patterns of a case (the case clause's children), held to Python's pattern
  // grammar where the grammar is wider: a `*name` only in a sequence, mapping keys that
  // are literals or dotted names and a `**` rest last and not `_`, positional class
  // patterns before keyword ones, complex literals of a real and an imaginary part, no
  // `_` as an `as` name, and the literals' own checks.
  void check_patterns(std::span<const Child> case_kids);
  // One pattern node standing at `place`; the patterns inside it are queued.
  void check_pattern(Ref node, PatternPlace place, PendingPatterns& pending);
  // A closed pattern given as tokens: one named node (queued), `_`, or a negative number.
  void check_closed_pattern(std::span<const Child> tokens, Ref where, PendingPatterns& pending);
  void check_class_pattern(Ref node, PendingPatterns& pending);
  void check_mapping_pattern(Ref node, PendingPatterns& pending);
  void check_pattern_number(Ref number) const;
  // A name or dotted name standing for a capture, a value or a class.
  void check_pattern_name(Ref name) const;

  void add_tuple_elements(std::span<const Child> kids);

  // The operands and operators of a run of `&` and `^` operations, in source order.
  void flatten_bit_chain(Ref node, std::vector<Ref>& out);

  // Operands and operators alternate in the extras; the last `^` (else the last `&`)
  // is the root, as left-associative operators with `&` above `^` group.
  void bit_chain(const Source& s, std::uint32_t index);

  void expression(Ref node, std::uint32_t index);

  Tree& tree_;
  const Syntax& syntax_;
  std::vector<Work> work_;
  std::vector<Source> pending_;
  std::vector<std::uint32_t> field_ends_;
  std::vector<Ref> extras_;
  // The `*` operands the grammar put at the bottom of a chain of calls, attributes,
  // subscripts and binary operators (`*y()` read as `(*y)()`, `*a + 1` as `(*a) + 1`),
  // which stand for their operand there.
  std::vector<Ref> unstarred_;
  // The grammar reads `with lambda: a as b:` as a lambda whose body is `a as b`, the
  // `as` being the item's own: that `as` pattern stands for its expression, and it and
  // the lambdas and conditional expressions that end with it end with that expression
  // (node, last node).
  std::vector<std::pair<Ref, Ref>> cut_ends_;
};

}  // namespace platform::python

#endif  // VEXIL_PLATFORM_PYTHON_SYNTAX_INTERNAL_H_
