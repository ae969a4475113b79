// The rendering of expressions and definition headers back to source text.
#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "platform/python_syntax_internal.h"

namespace platform::python {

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
  // The same value as kExpr, so an operand rendered at kExpr takes `|` without brackets: Starred
  // writes `*a | b`, not `*(a | b)`.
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

// One level stricter, used for an operand that must not hold an operator of its parent's own
// level. It stays at kAtom once there, so repeated calls, as in BoolOp, never leave the enum.
Precedence next(Precedence p) { return p == kAtom ? kAtom : Precedence(p + 1); }

// Anything not listed falls through to kPower, which is how `**` gets its level.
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
  // A blank is only noted here; put() writes it before the next piece. So a run gives one space,
  // and blanks at either end give none: `a  # c`, a line break and ` + b` come out as `a + b`.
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
      // Of a "\r\n" after the backslash only the "\r" is skipped here; the "\n" is taken as a
      // blank on the next turn.
      i += 2;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      blank = true;
    } else if (c == '\'' || c == '"') {
      // Three equal quotes open a long literal. An empty `''` fails the test on its third
      // character, gets width 1, and is closed by its second quote.
      std::size_t quote = i + 2 < text.size() && text[i + 1] == c && text[i + 2] == c ? 3 : 1;
      std::size_t end = i + quote;
      while (end < text.size()) {
        if (text[end] == '\\') {
          // An escape is stepped over whole, so `'\''` does not end at its middle quote. The step
          // can pass the end of the text, hence the clamp after the loop.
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

// Turns one node into text. Each expression is rendered for a `context`, the lowest precedence
// that may stand there bare, and puts itself in brackets when its own level is lower. The nodes'
// byte offsets index `source_`, a view that owns nothing, so the tree's source must outlive the
// Renderer.
class Renderer {
 public:
  explicit Renderer(const Tree& tree) : source_(tree.source()) {}

  std::string definition(const Node& node) {
    std::string out;
    for (const Node& decorator : node.decorator_list()) {
      out.append("@").append(expression(decorator, kTest)).append("\n");
    }
    if (node.kind() == Kind::ClassDef) {
      out += "class " + node.name();
      // Bases and keywords share one list, and with neither there are no brackets: `class C():`
      // comes out as `class C:`.
      std::vector<std::string> parts;
      for (const Node& base : node.field(0)) parts.push_back(expression(base, kTest));
      for (const Node& keyword : node.field(1)) parts.push_back(keyword_text(keyword));
      if (!parts.empty()) out.append("(").append(common::join(parts, ", ")).append(")");
    } else {
      out += node.kind() == Kind::AsyncFunctionDef ? "async def " : "def ";
      out += node.name() + "(" + arguments(node.args().front()) + ")";
      if (!node.returns().empty()) out += " -> " + expression(node.returns().front(), kTest);
    }
    out += ":";
    // The body is not rendered but cut from the source, from the first statement's start to the
    // last one's end, so comments and spacing between them stay as written.
    std::span<const Node> body = node.body();
    if (!body.empty()) {
      out += "\n";
      out += source_.substr(body.front().start_byte_,
                            body.back().end_byte_ - body.front().start_byte_);
    }
    return out;
  }

  // The recursion passes through here for each nested expression, which lets one counter bound the
  // call stack. A throw leaves the counter raised, so a Renderer that has thrown is spent;
  // render() makes a new one for each call.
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

  std::string keyword_text(const Node& keyword) {
    std::string value = expression(keyword.value().front(), kTest);
    // An empty name marks `**value`; TreeBuilder::keyword() leaves the name unset for that form.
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
    // The field numbers follow the order in which TreeBuilder::arguments() ends its fields; a
    // change to one needs the same change in the other.
    std::span<const Node> positional_only = node.field(0), positional = node.field(1);
    std::span<const Node> vararg = node.field(2), keyword_only = node.field(3);
    std::span<const Node> kw_defaults = node.field(4), kwarg = node.field(5);
    std::span<const Node> defaults = node.field(6);
    std::size_t total = positional_only.size() + positional.size();
    // Defaults belong to the last parameters. For `a, b, c=1` the total is 3 with one default, so
    // first_default is 2 and `c` takes defaults[0]. There must be no more defaults than
    // parameters, or this unsigned subtraction wraps.
    std::size_t first_default = total - defaults.size();
    for (std::size_t i = 0; i < total; ++i) {
      const Node& arg =
          i < positional_only.size() ? positional_only[i] : positional[i - positional_only.size()];
      std::string part = arg_text(arg);
      if (i >= first_default)
        part.append("=").append(expression(defaults[i - first_default], kTest));
      parts.push_back(std::move(part));
      // With no positional-only parameters this is never true, as i + 1 is at least 1, and no "/"
      // is written.
      if (i + 1 == positional_only.size()) parts.push_back("/");
    }
    if (!vararg.empty() || !keyword_only.empty()) {
      parts.push_back(vararg.empty() ? "*" : "*" + arg_text(vararg.front()));
    }
    std::size_t next_default = 0;
    for (const Node& arg : keyword_only) {
      std::string part = arg_text(arg);
      // level() is 1 for a parameter with a default, and only those take the next value. In `*, a,
      // b=1`, `a` takes none and `b` takes kw_defaults[0].
      if (arg.level() == 1) part.append("=").append(expression(kw_defaults[next_default++], kTest));
      parts.push_back(std::move(part));
    }
    if (!kwarg.empty()) parts.push_back("**" + arg_text(kwarg.front()));
    return common::join(parts, ", ");
  }

  std::string constant(const Node& node) const {
    std::string_view text = source_.substr(node.start_byte_, node.end_byte_ - node.start_byte_);
    // "..." has to be caught here, before the test for a leading "." would take it for a number.
    if (text == "True" || text == "False" || text == "None" || text == "...")
      return std::string(text);
    char first = text.empty() ? '\0' : text[0];
    if ((first >= '0' && first <= '9') || first == '.') return number_repr(text);
    // A text or bytes literal, implicitly joined parts included.
    std::u32string value;
    // Only the first part decides the `u` prefix: `u'a' 'b'` keeps it and `'a' u'b'` has none. All
    // parts are decoded into the one `value`, so a joined literal comes out as a single one.
    bool bytes = false, unicode_prefix = false, first_part = true;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t quote = rest.find_first_of("'\"");
      if (quote == std::string_view::npos) break;
      // Walks back over the prefix letters: in `rb'x'` the quote is at 2 and the part begins at 0.
      std::size_t begin = quote;
      while (begin > 0 && std::isalpha(static_cast<unsigned char>(rest[begin - 1]))) --begin;
      std::size_t width = rest.compare(quote, 3, std::string(3, rest[quote])) == 0 ? 3 : 1;
      std::size_t end = quote + width;
      while (end < rest.size() && rest.compare(end, width, std::string(width, rest[quote])) != 0) {
        // Raw literals are stepped the same way, since there too a backslash keeps the next quote
        // from closing the literal.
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
      // Stops at a quote or at a letter, which begins the next part's prefix. A comment is skipped
      // whole, so that quotes and letters inside it are not taken for another part.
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
    return (unicode_prefix ? "u" : "") + common::repr_code_points(value, bytes);
  }

  std::string items(std::span<const Node> elements) {
    std::vector<std::string> parts;
    for (const Node& element : elements) parts.push_back(expression(element, kTest));
    std::string out = common::join(parts, ", ");
    // Without the comma a tuple of one would read back as its bare element.
    if (elements.size() == 1) out += ",";
    return out;
  }

  std::string expression_at(const Node& node, Precedence context) {
    // The first node of a field, which must not be empty; Slice therefore tests each of its
    // optional fields before calling this.
    auto f = [&](int i) -> const Node& { return node.field(i).front(); };
    switch (node.kind()) {
      case Kind::Name:
        return node.name();
      case Kind::Constant:
        return constant(node);
      case Kind::Attribute: {
        const Node& value = f(0);
        // At kAtom any operator expression is bracketed, as in `(a + b).c`. The rendered text then
        // tells an int from other numbers: `1` needs the blank in `1 .real`, while `1.5`, `1e+20`
        // or `2j` cannot be misread.
        std::string out = expression(value, kAtom);
        // An int (True and False are ints too) is parted from its attribute's dot.
        bool integer = value.kind() == Kind::Constant && !out.empty() &&
                       ((std::isdigit(static_cast<unsigned char>(out[0])) &&
                         out.find_first_of(".ej") == std::string::npos) ||
                        out == "True" || out == "False");
        return out + (integer ? " ." : ".") + node.name();
      }
      case Kind::Call: {
        // Positional arguments come first whatever their order in the source, so `f(a=1, *b)` is
        // written `f(*b, a=1)`.
        std::vector<std::string> parts;
        for (const Node& argument : node.args()) parts.push_back(expression(argument, kTest));
        for (const Node& keyword : node.keywords()) parts.push_back(keyword_text(keyword));
        return expression(f(0), kAtom) + "(" + common::join(parts, ", ") + ")";
      }
      case Kind::Subscript: {
        std::string out = expression(f(0), kAtom) + "[";
        const Node& slice = f(1);
        // A tuple used as an index loses its brackets, `x[(a, b)]` giving `x[a, b]`. An empty one
        // must keep them and goes through expression() to give `x[()]`.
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
        // The second colon is written only with a step, so `x[a:b:]` becomes `x[a:b]`.
        if (!node.field(2).empty()) out += ":" + expression(f(2), kTest);
        return out;
      }
      case Kind::Tuple: {
        std::span<const Node> elements = node.children();
        // The contexts passed in this class are kTest or higher, so a tuple reached through
        // expression() is bracketed.
        return parenthesised(items(elements), elements.empty() || context > kTuple);
      }
      case Kind::List: {
        std::vector<std::string> parts;
        for (const Node& element : node.children()) parts.push_back(expression(element, kTest));
        return "[" + common::join(parts, ", ") + "]";
      }
      case Kind::UnaryOp: {
        // The operand is rendered at the operator's own level, so `not not a` needs no brackets.
        Precedence own = node.name() == "not" ? kNot : kFactor;
        std::string op = node.name() == "not" ? "not " : node.name();
        return parenthesised(op + expression(f(0), own), context > own);
      }
      case Kind::BinOp: {
        Precedence own = binary_precedence(node.name());
        // The side that does not associate is rendered one level stricter. `a - (b - c)` and `(a
        // ** b) ** c` keep their brackets, while `a - b - c` and `a ** b ** c` have none. A signed
        // exponent ranks below kPower and gets them: `2 ** (-1)`.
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
          // The level rises with each operand, not just once. In `a or b and c` the second operand
          // is rendered at kNot, above kAnd, and becomes `a or (b and c)`; in `a and b or c` the
          // first is at kAnd and stays bare.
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
        // Operands are rendered above kCmp, so a comparison nested as an operand keeps its
        // brackets, `(a < b) < c`, and is not read as a chain.
        std::string out = expression(f(0), next(kCmp));
        std::span<const Node> comparators = node.field(1);
        for (std::size_t i = 0; i < comparators.size() && i < joined.size(); ++i) {
          out += " " + joined[i] + " " + expression(comparators[i], next(kCmp));
        }
        return parenthesised(out, context > kCmp);
      }
      case Kind::IfExp: {
        // Field 0 is the test and field 1 the value when it holds. Only the `else` part may be
        // another conditional without brackets: `a if b else c if d else e`.
        std::string out = expression(f(1), next(kTest)) + " if " + expression(f(0), next(kTest)) +
                          " else " + expression(f(2), kTest);
        return parenthesised(out, context > kTest);
      }
      case Kind::Lambda:
        // From here on the text is the collapsed source, so quotes, number spellings and inner
        // brackets stay as written; only the outer brackets depend on the context.
        return parenthesised(source_text(node), context > kTest);
      case Kind::NamedExpr:
        return parenthesised(source_text(node), context > kNamedExpr);
      case Kind::Await:
        return parenthesised(source_text(node), context > kAwait);
      case Kind::Yield:
      case Kind::YieldFrom:
        return parenthesised(source_text(node), context > kYield);
      default:
        // The remaining kinds get no brackets from the context, whatever it is.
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
