// A parser of Python source into a syntax tree shaped as Python's own (the `ast`
// module's node kinds, fields and 1-based line numbers), and a renderer of its
// expressions and definition headers back to source text.
//
// Parsing is done by tree-sitter with the Python grammar; the adapter maps its nodes
// onto Python's fields and walks iteratively, so deep sources cannot exhaust the stack.
//
// Syntax errors. A source is rejected with SyntaxError exactly where Python 3.11's
// ast.parse raises, up to the differences listed below: where tree-sitter finds an error
// or a missing token, and where the grammar accepts what Python does not:
//   - lines: every logical line starts a statement or a clause (`from\n os import x`
//     does not), at the depth of indentation Python's tokenizer gives it: a body must be
//     indented, an unindent must match an outer level, tabs and spaces must be mixed
//     consistently, and at most 99 levels deep; no backslash continues the last line
//     into the end of the source;
//   - Python 2 forms: `print` and `exec` statements (`print >> f, x` is read as the
//     Python 3 shift it is), the `<>` operator, backtick quotes, `raise E, v` and
//     `except E, e:`; keywords read as names (`return is`, a top-level `else:`);
//   - forms newer than Python 3.11: `type X = ...` (`type(x).y = 1` is the assignment
//     it is), type parameter lists (`def f[T]()`), and the f-strings of Python 3.12: a
//     replacement field holding the string's own quote, a backslash or a comment, a
//     conversion other than "!s", "!r" and "!a", format specifiers nested two deep, or a
//     whole `lambda` or `*` expression (a field's expression ends at its first colon
//     outside brackets: `{x:=10}` is `x` formatted by "=10");
//   - a NUL character anywhere; between tokens, any character other than blank, tab,
//     form feed and line ends (a leading U+FEFF, a zero-width space, a no-break space);
//   - more than 200 nested brackets, or a syntax tree nested more than
//     kMaxNestingDepth levels deep;
//   - assignment, augmented-assignment, `del`, `for` and `with ... as` targets that
//     cannot be assigned (calls, literals, operators, True/False/None, `yield`), a
//     starred target starred again (`** a.b = 1`), an annotated target that is not one
//     name, attribute or subscript, chained augmented assignments;
//   - an unbracketed `:=` outside a condition, a call's positional argument, an element
//     of a display, a subscript or a decorator; an unbracketed `yield` outside a
//     statement or the right side of an assignment; a `*` expression in brackets of its
//     own, as an operand, a condition, a decorator, a `with` item, a `del` target, a
//     default, a slice bound, the operand of `**` or `yield from`, or the element or
//     iterable of a comprehension (a `*` takes a whole bitwise-or operand, `x = *a + 1`
//     starring `a + 1`; `x = *1` and `from __future__ import *` pass, as in Python's
//     parser: only its compiler refuses them); `await` before an operator; a `lambda`,
//     `:=` or conditional expression as the iterable or a condition of a comprehension;
//     `with a, b,:` without brackets; an annotation `a: b: c`; a `lambda` as an operand of
//     `not`, `and`, `or` or a display's `*`, or before the `else` of a conditional
//     expression (`if not lambda: x:`);
//   - parameters: a parameter without default after one with, a bare `*` followed by no
//     named parameter, a parameter after `**kwargs`, a repeated `*` or `/`, a `*` or
//     `**` parameter that is not a name; a starred annotation (`x: *a`, `-> *a`) other
//     than the one-star annotation of `*args`;
//   - handlers: `except` and `except*` on one `try`, `except* *E`, a bound name that is
//     not a plain name (`except E as e.x:`);
//   - call arguments: an empty one (`f(,)`), a positional argument after a keyword
//     argument or after `**`; a comprehension over an unbracketed tuple;
//     `import a,` and `from a import b,` without brackets, `from a import b.c`; an empty
//     item of a dict display (`{,}`); `raise from x`;
//   - a number followed by a name (`with 2as x:`) other than the keywords Python's
//     tokenizer lets through (`1if x else 2`);
//   - integer literals with leading zeros or misplaced underscores, string prefixes
//     Python 3 lacks (`ur''`), bytes literals holding non-ASCII characters (escaped or
//     not), bytes and text literals joined together, and bad `\x`, `\u`, `\U` and
//     `\N{...}` escapes in text literals and in the text around an f-string's fields;
//     in patterns of `match` cases too (`case 0_7:`);
//   - patterns outside Python's pattern grammar: a `*name` outside a sequence (`case *a:`,
//     `case (*a):`, `case *a | b, c:`) or a `**name` outside a mapping; a sum that is not
//     a real and an imaginary number (`case 1 + 2:`, `case -1j - 2:`); a mapping key other
//     than a literal or a dotted name (`case {a: b}:`), a `**` rest other than the last
//     item, or `{**_}`; a class pattern's positional pattern after a keyword one
//     (`case C(a=x, y):`); `_` as an `as` name (`case 1 as _:`); `as` after `as` or
//     before "|"; a keyword pattern outside a class pattern; `_.a` other than as a
//     mapping key, and `_=` as a class pattern's first keyword after a positional one
//     (`case C(a, _=1):`), both read by Python's parser as the wildcard first. Repeated
//     names (`case [a, a]:`), alternatives binding different names and a case that
//     cannot fail ahead of others are taken, as Python's parser takes them (only its
//     compiler refuses them);
//   - a `match` subject starred without a comma (`match *a + b:`);
// Differences from Python 3.11's parser that remain (found by comparing with its
// ast.parse over its standard library, thousands of mutated copies of it and crafted
// sources; each item is named as the verdict fixture tags its cases):
//   - "deep nesting": the adapter stops at kMaxNestingDepth levels of its own tree,
//     Python at its recursion limit: an attribute chain of 2984 to 2997 names
//     (`x = a.a.a` ... `.a`) is accepted, where Python stops with a recursion error;
//   - "wide column": a logical line indented to column 65536 or more is rejected
//     (`if x:\n` and `pass` at column 65536);
//   - "match subscript": `match [x]:` followed by a case whose pattern starts with "["
//     is read by the grammar as the annotation `match[x]: case[...]` and rejected;
//   - "starred keyword": the grammar reads a keyword after a `*` as a name in places,
//     and the source is rejected: `a[*lambda: 1]` (a slice from `*lambda` to 1), and
//     `x = * await g` followed by another line;
//   - "starred group target": a starred target in brackets of its own (`*(a) = 1`,
//     `for *(a, b) in x:`) is rejected, as the grammar stars no bracketed target;
//   - "backslash indentation": a logical line led by lines holding only a backslash is
//     indented, in Python's tokenizer, to the column of the first such backslash (the
//     blanks after it when that is 0), and the adapter checks it so; the grammar
//     indents it by its own line, and where the two differ and the block goes on
//     (`def f():\n    \\\n x = 1\n    y = 2\n`), the source is rejected; so is a body led
//     by such a line where the block goes on (`if x:\n    \\\n    y = 1\n    z = 2\n`),
//     which the grammar reads as a body on the line of its header;
//   - a source that is not UTF-8 is read as its bytes: Python decodes a source by its
//     coding declaration first and refuses one that does not decode.
// Names are NFKC-normalised where they are not ASCII, as Python keeps them.
// The grammar binds `^` tighter than `&`; the adapter regroups them as Python does. The
// grammar reads `with lambda: a as b:` as a lambda whose body is `a as b`; the adapter
// binds `b` to the `with` item, as Python does.
//
// Line ends: a lone CR ends a line, as Python's tokenizer has it (the source is parsed
// with lone CRs read as LF, which keeps every byte position).
//
// Thread-safe: a Tree is immutable once parsed; parses run side by side, each thread
// keeping one tree-sitter parser for all its parses.
#ifndef VEXIL_PLATFORM_PYTHON_SYNTAX_H_
#define VEXIL_PLATFORM_PYTHON_SYNTAX_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace platform::python {

// The source does not parse as Python.
class SyntaxError : public common::Error {
 public:
  SyntaxError(const std::string& message, int lineno)
      : common::Error(message + " (line " + std::to_string(lineno) + ")"), lineno_(lineno) {}
  int lineno() const { return lineno_; }

 private:
  int lineno_;
};

// A node or expression that cannot be rendered (nested too deeply to render).
class RenderError : public common::Error {
 public:
  using common::Error::Error;
};

inline constexpr int kMaxNestingDepth = 3000;

// Node kinds, named as Python's `ast` classes. Operators and expression contexts, which
// Python makes nodes too, are not nodes here (nothing lies below them); the pattern of
// a `match` case is one Pattern node, as no call can stand in it.
enum class Kind : std::uint8_t {
  // statements
  Module,
  FunctionDef,
  AsyncFunctionDef,
  ClassDef,
  Return,
  Delete,
  Assign,
  AugAssign,
  AnnAssign,
  For,
  AsyncFor,
  While,
  If,
  With,
  AsyncWith,
  Match,
  Raise,
  Try,
  TryStar,
  Assert,
  Import,
  ImportFrom,
  Global,
  Nonlocal,
  Expr,
  Pass,
  Break,
  Continue,
  // expressions
  BoolOp,
  NamedExpr,
  BinOp,
  UnaryOp,
  Lambda,
  IfExp,
  Dict,
  Set,
  ListComp,
  SetComp,
  DictComp,
  GeneratorExp,
  Await,
  Yield,
  YieldFrom,
  Compare,
  Call,
  FormattedValue,
  JoinedStr,
  Constant,
  Attribute,
  Subscript,
  Starred,
  Name,
  List,
  Tuple,
  Slice,
  OtherExpression,
  // parts
  arguments,
  arg,
  keyword,
  alias,
  withitem,
  match_case,
  ExceptHandler,
  comprehension,
  Pattern,
};

// One node. Its children, in the order of its fields, are contiguous; each field is a
// sub-span of them (an absent optional field is an empty span). Texts:
//   FunctionDef, AsyncFunctionDef, ClassDef: name();  Name: the identifier;
//   Attribute: the attribute name;  arg: the parameter name;  keyword: the keyword
//   name, empty for a "**" mapping;  alias: the dotted name imported;  ImportFrom: the
//   dotted module name, empty for `from . import x`, and level();  BinOp, UnaryOp,
//   BoolOp: the operator ("+", "not", "and");  Compare: the operators, blank-separated
//   ("<", "not in");  ExceptHandler: the bound name.
class Node {
 public:
  Kind kind() const { return kind_; }
  // First and last line, 1-based, inclusive; a definition's first line is that of its
  // `def` or `class` keyword. Parts without a position (arguments, keyword names) carry
  // their parent's.
  int lineno() const { return lineno_; }
  int end_lineno() const { return end_lineno_; }
  const std::string& name() const { return text_; }
  int level() const { return level_; }

  // Every child, in field order: the order of Python's ast.iter_child_nodes.
  std::span<const Node> children() const { return {children_, child_count_}; }

  // Fields, by kind (an empty span where the kind has no such field):
  //   Module, FunctionDef, AsyncFunctionDef, ClassDef: body().
  //   FunctionDef, AsyncFunctionDef: args() holds the one `arguments` node;
  //     decorator_list(); returns() holds the return annotation, if any.
  //   arguments: args() the ordinary positional-or-keyword parameters (`arg` nodes).
  //   arg: annotation().
  //   Call: func() holds the called expression; args() the positional arguments, a
  //     Starred one included; keywords() the `keyword` nodes, whose value() holds the
  //     value.
  //   Import, ImportFrom: names() the `alias` nodes.
  std::span<const Node> body() const;
  std::span<const Node> args() const;
  std::span<const Node> decorator_list() const;
  std::span<const Node> returns() const;
  std::span<const Node> annotation() const;
  std::span<const Node> func() const;
  std::span<const Node> keywords() const;
  std::span<const Node> value() const;
  std::span<const Node> names() const;

  bool is_statement() const { return kind_ <= Kind::Continue; }

 private:
  friend class TreeBuilder;
  std::span<const Node> field(int index) const;

  Kind kind_ = Kind::Module;
  std::uint8_t field_count_ = 0;
  int lineno_ = 0;
  int end_lineno_ = 0;
  int level_ = 0;
  std::uint32_t start_byte_ = 0;
  std::uint32_t end_byte_ = 0;
  const Node* children_ = nullptr;
  std::uint32_t first_child_ = 0;  // index of children_ while the tree is built
  std::uint32_t child_count_ = 0;
  std::uint32_t field_ends_[7] = {};  // end of field i, counted from the first child
  bool has_call_ = false;             // the subtree holds a Call
  std::string text_;
  friend class Renderer;
  friend std::vector<const Node*> walk_calls(const Node& node);
};

// A parsed module. Moving it keeps every Node reference valid.
class Tree {
 public:
  // Parses a whole source. Throws SyntaxError; throws common::Error when the grammar
  // was built for a tree-sitter version this library cannot load.
  static Tree parse(std::string_view source);

  const Node& module() const { return nodes_.front(); }
  // The source as given.
  std::string_view source() const { return source_; }

 private:
  friend class TreeBuilder;
  std::string source_;
  std::vector<Node> nodes_;
};

// Every node under `node`, `node` first, breadth first, children in field order (as
// Python's ast.walk).
std::vector<const Node*> walk(const Node& node);

// The Call nodes of walk(node), in its order; subtrees without a call are skipped.
std::vector<const Node*> walk_calls(const Node& node);

// The node as source text, as Python's ast.unparse writes it for names, attributes,
// calls, subscripts, slices, constants, starred and keyword arguments, tuples, lists,
// and unary, binary, boolean, comparison and conditional operators. Other expressions
// (lambdas, comprehensions, f-strings, dicts, sets, `await`, `yield`, `:=`) are written
// as their source text with runs of blanks, line ends and comments outside string
// literals collapsed to one blank, parenthesised where Python's would be. A function
// or class definition is written as one line per decorator ("@" and the expression),
// the header ("def f(a: int=1, *args, **kw) -> str:", "class A(B, metaclass=M):"),
// then the body as its source lines. Throws RenderError for an expression nested more
// than kMaxRenderDepth levels deep.
inline constexpr int kMaxRenderDepth = 500;
std::string render(const Tree& tree, const Node& node);

}  // namespace platform::python

#endif  // VEXIL_PLATFORM_PYTHON_SYNTAX_H_
