// The checks that make the tree builder as strict as Python's parser where the grammar
// accepts more: assignment targets, the order of call arguments, numeric literals.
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

// Assignment-like targets that Python's parser refuses.
void TreeBuilder::check_target(Ref node, std::string_view context) {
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

void TreeBuilder::check_call_arguments(std::span<const Child> arguments) {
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

}  // namespace platform::python
