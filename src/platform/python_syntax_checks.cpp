// The checks that make the tree builder as strict as Python's parser where the grammar
// accepts more: assignment targets, the order of call arguments, numeric literals.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/python_syntax_internal.h"

namespace platform::python {

namespace {

bool is_digit_of(char c, int base) {
  if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  return c >= '0' && c < '0' + base;
}

// digit ("_"? digit)* from `pos`; false when it is empty or an "_" is misplaced.
bool scan_digits(std::string_view text, std::size_t& pos, int base) {
  // A leading "_" or a missing digit gives false and leaves `pos` alone. A later "_" that no digit
  // follows just ends the scan with true: "1_" stops at `pos` 1, and `valid_number` refuses it for
  // the text left over.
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

}  // namespace

// Soft keywords such as `match` and `case` are not in the table, so they count as ordinary names.
// The length test comes first, so that `name[0]` is not read from an empty name.
bool is_keyword(std::string_view name) {
  static constexpr std::array<std::string_view, 35> kKeywords = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  // Most names are passed over at their first letter, one no keyword starts with.
  if (name.size() < 2 || name.size() > 8 ||
      std::strchr("abcdefgilnoprtwyFNT", name[0]) == nullptr) {
    return false;
  }
  return std::find(kKeywords.begin(), kKeywords.end(), name) != kKeywords.end();
}

// Gives the nesting depth of a line, 0 for the outermost, by comparing its indentation with the
// stack in `levels_` and pushing or popping to match. The stack carries over from call to call, so
// lines must come in source order, and it must not be empty on entry. `first_token` is a byte
// offset.
int IndentationStack::depth_of_line(std::string_view source, std::uint32_t first_token, int line) {
  constexpr std::size_t kMaxLevels = 100;
  // Columns this wide no longer fit the grammar's scanner.
  constexpr std::uint32_t kMaxColumn = UINT16_MAX;
  auto line_begin = [&](std::uint32_t at) {
    while (at > 0 && source[at - 1] != '\n' && source[at - 1] != '\r') --at;
    return at;
  };
  // The line's indentation may start on lines of blanks and a backslash above it.
  std::uint32_t begin = line_begin(first_token);
  // `end` is the first byte of the line end above, the `\r` of a `\r\n` pair. The line above is
  // joined on if a backslash stands right before `end` with nothing but blanks in front of it.
  // Code before the backslash, as in `a = \`, stops the climb.
  while (begin > 0) {
    std::uint32_t end = begin - 1;
    if (source[end] == '\n' && end > 0 && source[end - 1] == '\r') --end;
    if (end == 0 || source[end - 1] != '\\') break;
    std::uint32_t above = line_begin(end - 1);
    if (source.substr(above, end - 1 - above).find_first_not_of(" \t\f") !=
        std::string_view::npos) {
      break;
    }
    begin = above;
  }
  // Python's tokenizer takes the column of the first backslash, unless that is 0: then
  // the blanks after it count.
  std::uint32_t backslash_column = 0;
  // Two counts tell tabs from spaces: a tab moves `column` to the next multiple of 8 but
  // `alt_column` by 1. One tab gives {8, 1} and eight spaces {8, 8}: the same column, yet not the
  // same indentation.
  Level here = {0, 0};
  for (std::uint32_t i = begin; i < first_token; ++i) {
    if (source[i] == '\\') {
      if (backslash_column == 0) backslash_column = here.column;
      if (source[i + 1] == '\r' && source[i + 2] == '\n') ++i;
      ++i;  // the line end
    } else if (source[i] == '\t') {
      here.column = (here.column / 8 + 1) * 8;
      ++here.alt_column;
    } else if (source[i] == '\f') {
      here = {0, 0};
    } else {
      ++here.column;
      ++here.alt_column;
    }
  }
  // With two blanks and a backslash on one line and four blanks on the next, the count has reached
  // 6, but `backslash_column` is 2 and {2, 2} replaces it. With the backslash at column 0, the
  // four blanks after it stand.
  if (backslash_column != 0) here = {backslash_column, backslash_column};
  if (here.column > kMaxColumn) throw SyntaxError("too deep an indentation", line);
  auto inconsistent = [&] {
    throw SyntaxError("inconsistent use of tabs and spaces in indentation", line);
  };
  // A deeper line must be deeper by both counts. After eight spaces, {8, 8}, a tab and a space
  // give {9, 2}: `column` grows but `alt_column` shrinks, so the nesting would depend on the tab
  // width.
  if (here.column > levels_.back().column) {
    if (levels_.size() >= kMaxLevels) throw SyntaxError("too many levels of indentation", line);
    if (here.alt_column <= levels_.back().alt_column) inconsistent();
    levels_.push_back(here);
  } else {
    while (levels_.size() > 1 && here.column < levels_.back().column) levels_.pop_back();
    // With levels at columns 0, 4 and 8, a line at column 4 pops one level and gets depth 1. A
    // line at column 6 pops the 8 as well, then meets 4 and is refused.
    if (here.column != levels_.back().column) {
      throw SyntaxError("unindent does not match any outer indentation level", line);
    }
    if (here.alt_column != levels_.back().alt_column) inconsistent();
  }
  return static_cast<int>(levels_.size()) - 1;
}

// Whether a numeric token is a Python 3 literal.
bool valid_number(std::string_view text) {
  std::size_t pos = 0;
  // Prefixed literals are settled in this branch and take no fraction or `j`. In "0o18" the scan
  // for base 8 stops at the 8, so `pos` is 3 of 4 and the text is refused.
  if (text.size() > 1 && text[0] == '0' && std::strchr("xXoObB", text[1]) != nullptr) {
    int base = (text[1] == 'x' || text[1] == 'X') ? 16 : (text[1] == 'o' || text[1] == 'O') ? 8 : 2;
    pos = 2;
    if (pos < text.size() && text[pos] == '_') ++pos;
    return scan_digits(text, pos, base) && pos == text.size();
  }
  // False is no error yet, as `.5` has no integer part. The point needs digits on at least one
  // side: `1.` and `.5` pass, `.` alone does not.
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
  // A decimal integer may not have leading zeros, but zeros alone are fine: `0_0` passes and `007`
  // does not. Floats and imaginary numbers may have them, as in `007.5` and `007j`, so this test
  // waits until both flags are known.
  if (!is_float && !imaginary && text[0] == '0') {
    for (std::size_t i = 0; i < integer_end; ++i) {
      if (text[i] != '0' && text[i] != '_') return false;
    }
  }
  return true;
}

// Whether a number may end at `end`, given what follows. Blanks, punctuation and the end of the
// source are fine; a letter, digit, "_" or non-ASCII byte is refused unless a keyword starts
// there, so `1if x else y` passes and `1x` does not.
bool ends_number(std::string_view source, std::size_t end) {
  if (end >= source.size()) return true;
  auto c = static_cast<unsigned char>(source[end]);
  if (c < 0x80 && std::isalnum(c) == 0 && c != '_') return true;
  std::string_view after = source.substr(end);
  for (std::string_view keyword : {"and", "else", "for", "if", "in", "is", "not", "or"}) {
    if (after.starts_with(keyword)) return true;
  }
  return false;
}

// Assignment-like targets that Python's parser refuses.
void TreeBuilder::check_target(Ref node, std::string_view context) {
  if (is_null(node)) return;
  // Nested targets wait on this stack instead of in recursive calls, so deep nesting uses no call
  // stack. The last one pushed is checked first: of two bad targets side by side, the error is for
  // the right one.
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
      // What the attribute or subscript is taken from is not looked into, so `f().x = 1` passes
      // although `f() = 1` does not.
      case T::attribute:
      case T::subscript:
        // `*a.b` is the grammar's `(*a).b`: a starred target.
        if ((context == "augmented" || context == "delete" || context == "annotated") &&
            syntax_.source()[syntax_.start_byte(target)] == '*') {
          fail("invalid syntax", target);
        }
        break;
      case T::list_splat:
      case T::list_splat_pattern: {
        if (context == "augmented" || context == "delete") fail("invalid syntax", target);
        // `** a.b = c` is the grammar's `*(*a).b`: a star on a star.
        Ref starred = first_named(children(target));
        if (!is_null(starred) && syntax_.source()[syntax_.start_byte(starred)] == '*') {
          fail("invalid syntax", target);
        }
        [[fallthrough]];
      }
      case T::parenthesized_expression:
      case T::tuple:
      case T::list:
      case T::pattern_list:
      case T::tuple_pattern:
      case T::list_pattern:
      case T::expression_list:
        // Brackets around a single target are allowed, as in `(a) += 1`; `a, b += 1` and `[a] +=
        // 1` are refused.
        if (context == "augmented" && !is_parenthesized(target)) {
          fail("illegal expression for augmented assignment", target);
        }
        // `(*a) = b`, `(*a.b) = c`: a star in brackets of its own, no tuple.
        if (is_parenthesized(target)) {
          Ref inner = first_named(children(target));
          if (!is_null(inner) && syntax_.source()[syntax_.start_byte(inner)] == '*') {
            fail("cannot use starred expression here", target);
          }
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

// The flag is true right after the opening token or a comma. A comma found there has no item
// before it: in `f(a,,)` the second one fails. A single trailing comma passes, and so do empty
// brackets.
void TreeBuilder::check_no_empty_item(std::span<const Child> kids, std::string_view opening) const {
  bool after_separator = false;
  for (const Child& child : kids) {
    if (child.named) {
      after_separator = false;
      continue;
    }
    std::string_view token = text(child.node);
    if (token == "," && after_separator) fail("invalid syntax", child.node);
    after_separator = token == "," || token == opening;
  }
}

// Applies Python's order of arguments in one pass, with flags for what has come so far. `f(a=1,
// *b)` and `f(**d, a=1)` pass; `f(**d, *b)`, `f(a=1, b)` and `f(**d, b)` fail.
void TreeBuilder::check_call_arguments(std::span<const Child> arguments) {
  check_no_empty_item(arguments, "(");  // `f(,)`, `f(a,,)`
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

// Goes over the raw literal for its own quote, then the text around the fields for bad escapes,
// then the fields. `string` must be one literal that contains a quote, since `open` is used as an
// index.
void TreeBuilder::check_formatted(Ref string) const {
  std::string_view literal = text(string);
  std::size_t open = literal.find_first_of("'\"");
  char quote = literal[open];
  std::size_t width =
      literal.size() - open >= 6 && literal[open + 1] == quote && literal[open + 2] == quote ? 3
                                                                                             : 1;
  // The literal's own quote may not come again before the closing one, even inside a field: in
  // `f'{a['b']}'` the quote after `[` fails, while `f'{a["b"]}'` passes. A backslash takes the
  // next character with it.
  for (std::size_t i = open + width; i + width < literal.size(); ++i) {
    if (literal[i] == '\\') {
      ++i;
    } else if (width == 1 && (literal[i] == '\n' || literal[i] == '\r')) {
      fail("unterminated string literal", string);
    } else if (literal[i] == quote && literal.compare(i, width, literal.substr(open, width)) == 0) {
      fail("f-string: expecting '}'", string);
    }
  }
  // The replacement fields, each with how deep in format specifiers it lies; the text
  // around them holds escapes as any literal does (a field is held by a letter no escape
  // takes, so that `\x4{a}` is the truncated escape it is).
  std::vector<std::pair<Ref, int>> fields;
  std::string text_parts;
  for (const Child& child : children(string)) {
    if (child.type == T::interpolation) {
      fields.push_back({child.node, 0});
      text_parts += 'z';
    } else if (child.type == T::string_content) {
      text_parts += text(child.node);
    }
  }
  std::string_view body;
  std::string error = decode_literal(text_parts, split_literal(literal, body), nullptr);
  if (!error.empty()) fail(error, string);
  while (!fields.empty()) {
    // The pair is copied out before `pop_back`, as more fields may be pushed below. In
    // `f'{a:{b:{c}}}'` the depths of a, b and c are 0, 1 and 2, and 2 is refused.
    auto [field_node, depth] = fields.back();
    fields.pop_back();
    if (depth >= 2) fail("f-string: expressions nested too deeply", field_node);
    std::span<const Child> kids = children(field_node);
    Ref expression = TreeBuilder::field(kids, kExpression);
    if (is_null(expression)) fail("f-string: empty expression not allowed", field_node);
    T type = type_of(expression);
    // In brackets a lambda or `:=` passes, as the type is then that of the brackets: `{(lambda:
    // 1)}` is accepted here.
    if (type == T::lambda || type == T::named_expression || type == T::list_splat) {
      fail("f-string: invalid syntax", expression);
    }
    // The code runs from just after the `{` to the end of the expression, so a conversion or
    // format specifier is not searched. A backslash is refused even in a nested string, but a `#`
    // is allowed there, as in `{d['#']}`, hence the tracking of quotes.
    std::uint32_t begin = syntax_.start_byte(field_node) + 1;
    std::string_view code = syntax_.source().substr(begin, syntax_.end_byte(expression) - begin);
    char in_string = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (code[i] == '\\') fail("f-string expression part cannot include a backslash", field_node);
      if (in_string != 0) {
        if (code[i] == in_string) in_string = 0;
      } else if (code[i] == '\'' || code[i] == '"') {
        in_string = code[i];
      } else if (code[i] == '#') {
        fail("f-string expression part cannot include '#'", field_node);
      }
    }
    for (const Child& child : kids) {
      if (child.type == T::type_conversion) {
        std::string_view conversion = text(child.node);
        std::uint32_t after = syntax_.end_byte(child.node);
        char next = after < syntax_.source().size() ? syntax_.source()[after] : '\0';
        // A conversion is `!` and one letter, with `:` or `}` right behind it: `{a!r}` and
        // `{a!r:>5}` pass, `{a!x}` and `{a!r }` do not.
        if (conversion.size() != 2 || std::strchr("sra", conversion[1]) == nullptr ||
            (next != ':' && next != '}')) {
          fail("f-string: invalid conversion character: expected 's', 'r', or 'a'", child.node);
        }
      } else if (child.type == T::format_specifier) {
        for (const Child& inner : children(child.node)) {
          if (inner.type == T::format_expression) fields.push_back({inner.node, depth + 1});
        }
      }
    }
  }
}

bool TreeBuilder::is_parenthesized(Ref node) const {
  T type = type_of(node);
  // `(x)` as a target is a tuple pattern of one element, without a comma.
  return type == T::parenthesized_expression ||
         (type == T::tuple_pattern && named(children(node)).size() == 1 &&
          !has_token(children(node), ","));
}

void TreeBuilder::check_named_expression(Ref node) const {
  // The cases are the parents that allow a bare `:=`; others are refused, among them an expression
  // statement, so `x := 1` on its own fails and `(x := 1)` passes.
  switch (type_of(syntax_.parent(node))) {
    case T::parenthesized_expression:
    case T::argument_list:
    case T::list:
    case T::set:
    case T::tuple:
    case T::subscript:
    case T::list_comprehension:
    case T::set_comprehension:
    case T::generator_expression:
    case T::if_statement:
    case T::elif_clause:
    case T::while_statement:
    case T::match_statement:
    case T::if_clause:  // a case guard; comprehension conditions are checked apart
    case T::decorator:
      return;
    default:
      fail("invalid syntax", node);
  }
}

void TreeBuilder::check_star(Ref node) const {
  // The reverse of `check_named_expression`: the parents listed restrict a star and the rest let
  // it through. `node` may be a whole chain whose star `expression` has moved outwards, so that
  // the parent is that of `*a + 1`, not of `*a`.
  Ref parent = syntax_.parent(node);
  switch (type_of(parent)) {
    case T::tuple:            // `(*a)`, without a comma, is no tuple
    case T::match_statement:  // nor is `match *a:`
      if (!has_token(children(parent), ",")) fail("cannot use starred expression here", node);
      return;
    case T::yield:  // `yield *a` yields a tuple, `yield from *a` nothing
      if (has_token(children(parent), "from")) fail("cannot use starred expression here", node);
      return;
    case T::parenthesized_expression:
    case T::list_splat:  // `**d` among the elements of a tuple
    case T::dictionary_splat:
    case T::binary_operator:
    case T::unary_operator:
    case T::not_operator:
    case T::boolean_operator:
    case T::comparison_operator:
    case T::conditional_expression:
    case T::await:
    case T::lambda:
    case T::named_expression:
    case T::keyword_argument:
    case T::pair:
    case T::decorator:
    case T::if_statement:
    case T::elif_clause:
    case T::while_statement:
    case T::assert_statement:
    case T::raise_statement:
    case T::with_item:
    case T::list_comprehension:  // the element or the iterable of a comprehension
    case T::set_comprehension:
    case T::generator_expression:
    case T::for_in_clause:
    case T::if_clause:  // a comprehension's condition, a case guard
    case T::slice:
    case T::default_parameter:
    case T::typed_default_parameter:
      fail("cannot use starred expression here", node);
    default:
      return;
  }
}

// Brackets lift the ban on operators: `await (-x)` passes and `await -x` does not.
void TreeBuilder::check_await(Ref node) const {
  // `await` takes a primary: a name, literal, display, call, attribute or subscript.
  switch (type_of(first_named(children(node)))) {
    case T::unary_operator:
    case T::not_operator:
    case T::binary_operator:
    case T::boolean_operator:
    case T::comparison_operator:
    case T::conditional_expression:
    case T::lambda:
    case T::await:
    case T::named_expression:
    case T::list_splat:
      fail("invalid syntax", node);
    default:
      return;
  }
}

void TreeBuilder::check_yield(Ref node) const {
  // A yield needs brackets unless it is a statement, the value of an assignment or a field of an
  // f-string: `x = yield` and `f((yield))` pass, `f(yield)` fails.
  switch (type_of(syntax_.parent(node))) {
    case T::expression_statement:
    case T::assignment:
    case T::augmented_assignment:
    case T::parenthesized_expression:
    case T::interpolation:
      return;
    default:
      fail("invalid syntax", node);
  }
}

// A star is allowed for the annotation of `*args` alone, as in `*args: *Ts`. The token is compared
// as well, because a splat type can also start with `**`.
void TreeBuilder::check_annotation(Ref annotation, bool of_star_args) const {
  if (is_null(annotation)) return;
  Ref starred = first_named(children(annotation));
  if (type_of(starred) == T::splat_type &&
      (!of_star_args || text(children(starred)[0].node) != "*")) {
    fail("invalid syntax", annotation);
  }
}

void TreeBuilder::check_import_names(std::span<const Child> kids) const {
  // `from m import a,` ends in a comma and fails; in `from m import (a,)` the bracket comes last.
  // The test for an empty list must precede `back()`.
  if (!kids.empty() && !kids.back().named && text(kids.back().node) == "," &&
      !has_token(kids, "(")) {
    fail("trailing comma not allowed without surrounding parentheses", kids.back().node);
  }
}

}  // namespace platform::python
