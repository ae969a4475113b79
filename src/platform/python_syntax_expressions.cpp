// The building of the Python-shaped tree: expressions, literals and f-strings.
#include <algorithm>

#include "platform/python_syntax_internal.h"

namespace platform::python {

// An interpolation of an f-string, or a replacement field of a format specifier.
void TreeBuilder::formatted(Ref node, std::uint32_t index) {
  set(index, Kind::FormattedValue, node);
  // Fills two fields, the value and the format specifier. The second `end_field` comes even
  // without a specifier, so that a FormattedValue has both.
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
  // `{a, b}` formats a tuple, whose elements are handed over as extras.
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
void TreeBuilder::add_interpolations(Ref node) {
  // The fields alone become children; the text between them is not added. Fields are of type
  // `interpolation` in a string and `format_expression` in a format specifier, and this method
  // serves both.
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
std::vector<Ref> TreeBuilder::literal_parts(Ref node) const {
  std::vector<Ref> parts;
  if (type_of(node) == T::string) {
    parts.push_back(node);
    return parts;
  }
  syntax_.for_each_child(node, [&](Ref child) {
    if (type_of(child) == T::string) parts.push_back(child);
  });
  return parts;
}

void TreeBuilder::string(Ref node, std::uint32_t index) {
  // The check comes first, as it raises the errors and decides the kind: one f-string among joined
  // literals makes the whole a JoinedStr.
  bool formatted = check_string(node);
  set(index, formatted ? Kind::JoinedStr : Kind::Constant, node);
  if (formatted) {
    add_interpolations(node);
    end_field();
  }
}

bool TreeBuilder::check_string(Ref node) const {
  bool formatted = false, bytes = false, text_literal = false;
  for (Ref part : literal_parts(node)) {
    std::string_view part_text = text(part);
    // Without a backtick `find` gives npos, the largest value, so the comparison is false. It is
    // true for a backtick ahead of the first quote, where the prefix would be.
    if (part_text.find('`') < part_text.find_first_of("'\"")) fail("invalid syntax", node);
    std::string_view body;
    StringLiteral literal = split_literal(part_text, body);
    if (!literal.valid_prefix) fail("invalid syntax", node);
    formatted = formatted || literal.formatted;
    (literal.bytes ? bytes : text_literal) = true;
    if (literal.formatted) {
      // `check_formatted` decodes the text of an f-string without its fields; other literals are
      // decoded whole, for the error alone.
      check_formatted(part);
    } else {
      std::string error = decode_literal(body, literal, nullptr);
      if (!error.empty()) fail(error, node);
    }
  }
  if (bytes && text_literal) fail("cannot mix bytes and nonbytes literals", node);
  return formatted;
}

void TreeBuilder::add_tuple_elements(std::span<const Child> kids) {
  // Refuses `**d` among the elements of a list, tuple or set. Closing the field is left to the
  // caller.
  for (const Child& child : kids) {
    if (child.type == T::dictionary_splat) fail("invalid syntax", child.node);
    if (child.named) add(child.node, Role::kExpression);
  }
}

// The operands and operators of a run of `&` and `^` operations, in source order.
void TreeBuilder::flatten_bit_chain(Ref node, std::vector<Ref>& out) {
  // The grammar reads `a & b ^ c` as `a & (b ^ c)`; it comes out as a, &, b, ^, c. Operands land
  // at even positions and operators at odd ones, which `bit_chain` counts on. Other operators and
  // bracketed parts stay whole, as operands.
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
void TreeBuilder::bit_chain(const Source& s, std::uint32_t index) {
  // This pointer goes into `extras_`, so nothing may be appended there while it is in use.
  const Ref* items = extras_.data() + s.extra_begin;
  std::uint32_t count = s.extra_count;
  // Position 0 is an operand, so 0 can stand for "no `^` found"; the last operator is then at
  // `count - 2`. In `a & b ^ c & d` the `^` at 3 is the root, with `a & b` from 0 and `c & d` from
  // 4, three items a side.
  std::uint32_t root = 0;
  for (std::uint32_t i = 1; i < count; i += 2) {
    if (text(items[i]) == "^") root = i;
  }
  if (root == 0) root = count - 2;
  set(index, Kind::BinOp, items[0]);
  Node& n = at(index);
  n.text_ = std::string(text(items[root]));
  // A run may match no single node of the grammar, so its end is taken from the last operand;
  // `set` was given just the first.
  n.end_lineno_ = syntax_.last_row_line(items[count - 1]);
  n.end_byte_ = syntax_.end_byte(items[count - 1]);
  auto side = [&](std::uint32_t begin, std::uint32_t size) {
    if (size == 1) {
      add(extras_[s.extra_begin + begin], Role::kExpression);
    } else {
      // A longer side is queued with its own range of the same extras, so the items are not copied
      // and a long chain does not recurse here.
      pending_.push_back({items[begin], Role::kBitChain, s.extra_begin + begin, size});
    }
    end_field();
  };
  side(0, root);
  side(root + 1, count - root - 1);
}

// Writes the node at `index` for one expression: it peels off what leaves no node of its own,
// settles where a star belongs, then picks the kind by type. Children are added field by field,
// and `end_field` closes a field even when it is empty, so the order of these calls is the order
// of the fields.
void TreeBuilder::expression(Ref node, std::uint32_t index) {
  T type = type_of(node);
  auto is_unstarred = [&](Ref splat) {
    return std::find(unstarred_.begin(), unstarred_.end(), splat) != unstarred_.end();
  };
  // A `*` read as a "-" (see ReadAgain), or one of the grammar's own.
  auto is_star = [&](Ref star) {
    T star_type = type_of(star);
    return star_type == T::list_splat ||
           (star_type == T::unary_operator && text(field(children(star), kOperator)) == "*");
  };
  // Repeats until nothing more comes off, as with `((a))`; `type` has to follow `node` each time.
  // The checks further down ask the grammar for the parent, so they still see the brackets peeled
  // here: that is how `(x := 1)` passes.
  for (;;) {
    if (type == T::parenthesized_expression || type == T::type || type == T::as_pattern_target) {
      std::vector<Ref> inner = named(children(node));
      if (inner.size() != 1) break;
      node = inner[0];
    } else if (!unstarred_.empty() && is_unstarred(node)) {
      node = first_named(children(node));
    } else if (type == T::as_pattern && !cut_ends_.empty() && cut_end(node, kNone) != kNone) {
      node = cut_end(node, kNone);
    } else {
      break;
    }
    type = type_of(node);
  }
  std::span<const Child> kids = children(node);
  auto unary = [&](Kind kind, Ref operand) {
    set(index, kind, node);
    add(operand, Role::kExpression);
    end_field();
  };
  // Python's `*` takes a whole bitwise-or operand (`*a + 1` stars `a + 1`, `*y()` stars
  // `y()`), where the grammar stars the first primary of the chain (`(*a) + 1`,
  // `(*y)()`): the star of a chain starting with one is the chain's own.
  auto in_chain = [&](T chain_type) {
    return chain_type == T::call || chain_type == T::attribute || chain_type == T::subscript ||
           chain_type == T::binary_operator;
  };
  if ((in_chain(type) || type == T::unary_operator) &&
      syntax_.source()[syntax_.start_byte(node)] == '*') {
    // The first visit to `*a + 1` walks down to `*a`, records it in `unstarred_` and makes a
    // Starred whose operand is this same node. On the second visit the star is on record, so the
    // node becomes a BinOp, and the loop above later turns `*a` into `a`. Without the record the
    // node would be starred over and over.
    Ref bottom = node;
    while (in_chain(type_of(bottom))) bottom = first_named(children(bottom));
    if (is_star(bottom) && !is_unstarred(bottom)) {
      unstarred_.push_back(bottom);
      check_star(node);
      return unary(Kind::Starred, node);
    }
  }
  switch (type) {
    case T::identifier:
    case T::keyword_identifier:
      set(index, Kind::Name, node);
      at(index).text_ = identifier(node);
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
    // A specifier is a JoinedStr of its own, holding nested fields such as `w` in `{x:{w}}`.
    case T::format_specifier:
      set(index, Kind::JoinedStr, node);
      add_interpolations(node);
      end_field();
      return;
    case T::attribute:
      set(index, Kind::Attribute, node);
      at(index).text_ = identifier(field(kids, kAttribute));
      add(field(kids, kObject), Role::kExpression);
      end_field();
      return;
    case T::subscript: {
      set(index, Kind::Subscript, node);
      add(field(kids, kValue), Role::kExpression);
      end_field();
      std::vector<Ref> items;
      bool trailing_comma = false;
      // `open` keeps the value before the bracket out of the items. An item clears
      // `trailing_comma`, so it ends true when nothing follows the last comma: `x[a,]` has one
      // item and still gets a tuple, `x[a]` does not.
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
      if (items.size() == 1 && !trailing_comma &&
          syntax_.source()[syntax_.start_byte(items[0])] != '*') {
        add(items[0], Role::kExpression);
      } else if (!items.empty()) {
        add_with_extras(items[0], Role::kTupleOfExtras, items);
      }
      end_field();
      return;
    }
    case T::generic_type: {
      set(index, Kind::Subscript, node);
      // A type such as `dict[str, int]` gets the shape of a subscript: the name in the first
      // field, then a single parameter or a tuple of several.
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
      // A field is closed after each part, so `a | b` has its sides in separate fields like the
      // other BinOps.
      for (Ref part : parts) {
        add(part, Role::kExpression);
        end_field();
      }
      return;
    }
    case T::splat_type:
      return unary(Kind::Starred, first_named(kids));
    case T::slice:
      return slice(node, index);
    case T::call: {
      set(index, Kind::Call, node);
      add(field(kids, kFunction), Role::kExpression);
      end_field();
      Ref arguments = field(kids, kArguments);
      // In `f(x for x in y)` the generator takes the place of the argument list. It is the one
      // positional argument, and the second `end_field` closes the empty field of keywords.
      if (type_of(arguments) == T::generator_expression) {
        add(arguments, Role::kExpression);
        end_field();
        end_field();
        return;
      }
      add_call_arguments(children(arguments));
      return;
    }
    case T::parenthesized_list_splat:
      fail("cannot use starred expression here", node);
    case T::list_splat:
      check_star(node);
      // A call's `*` takes any expression, a display's only a bitwise-or operand.
      if (type_of(syntax_.parent(node)) != T::argument_list) {
        check_not_lambda(first_named(kids));
      }
      [[fallthrough]];
    case T::list_splat_pattern:
      return unary(Kind::Starred, first_named(kids));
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
      check_no_empty_item(kids, "{");  // `{,}`, `{a: b,,}`
      // The keys form the first field, so the values have to wait. `**d` adds a value and no key:
      // `{a: 1, **d}` gives the key a and the values 1 and d, so the two fields cannot be paired
      // by position.
      std::vector<Ref> values;
      for (const Child& child : kids) {
        if (child.type == T::pair) {
          std::span<const Child> pair = children(child.node);
          add(field(pair, kKey), Role::kExpression);
          values.push_back(field(pair, kValue));
        } else if (child.type == T::dictionary_splat) {
          values.push_back(first_named(children(child.node)));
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
        // A `for` takes the conditions up to the next one: in `[x for a in b if c if d for e in
        // f]` the first gets c and d, the second none.
        for (std::size_t j = i + 1; j < kids.size() && kids[j].type != T::for_in_clause; ++j) {
          if (kids[j].type == T::if_clause)
            conditions.push_back(first_named(children(kids[j].node)));
        }
        add_with_extras(kids[i].node, Role::kComprehension, conditions);
      }
      end_field();
      return;
    }
    case T::chevron:
      set(index, Kind::BinOp, node);
      at(index).text_ = ">>";
      // The left operand lies outside the node: in `print >>f, x` the chevron covers `>>f`, and
      // `print` is the sibling before it.
      add(syntax_.previous_sibling(node), Role::kNameToken);
      end_field();
      add(first_named(kids), Role::kExpression);
      end_field();
      return;
    case T::binary_operator: {
      std::string_view op = text(field(kids, kOperator));
      if (op == "&" || op == "^") {
        // The grammar binds `^` tighter than `&`; Python the other way round.
        std::vector<Ref> chain;
        flatten_bit_chain(node, chain);
        // An offset is kept instead of a pointer, since it still holds after `extras_` grows. `&`
        // and `^` return from this block; other operators go on to the lines below it.
        auto begin = static_cast<std::uint32_t>(extras_.size());
        extras_.insert(extras_.end(), chain.begin(), chain.end());
        bit_chain({node, Role::kBitChain, begin, static_cast<std::uint32_t>(chain.size())}, index);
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
      check_not_lambda(field(kids, kArgument));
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
      check_not_lambda(left);
      check_not_lambda(values.front());
      // For `a or b or c`, grouped by the grammar as `(a or b) or c`, `values` gathers c, b, a and
      // is then added backwards. A different operator ends the run, as do brackets, so `a and b or
      // c` keeps its `and` as one value.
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
      // `a < b <= c` gives the text "< <=", with a alone in the first field and b and c in the
      // second. Operators are spelled by type name, so the spacing inside a `not in` in the source
      // has no effect.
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
      // The count must be known before `parts` is indexed. The source has the body first, but the
      // test is the first field, as in Python's own tree: `a if b else c` adds b, a, c.
      if (parts.size() != 3) fail("invalid syntax", node);
      check_not_lambda(parts[0]);  // `a if b else lambda: c` alone takes one
      check_not_lambda(parts[1]);
      add(parts[1], Role::kExpression);
      end_field();
      add(parts[0], Role::kExpression);
      end_field();
      add(parts[2], Role::kExpression);
      end_field();
      return;
    }
    case T::named_expression:
      check_named_expression(node);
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
      check_await(node);
      return unary(Kind::Await, first_named(kids));
    case T::yield: {
      check_yield(node);
      bool from = has_token(kids, "from");
      std::vector<Ref> values = named(kids);
      set(index, from ? Kind::YieldFrom : Kind::Yield, node);
      // A bare `yield` leaves the value field empty, but it is closed all the same.
      if (!values.empty()) add(values.front(), Role::kExpression);
      end_field();
      return;
    }
    case T::as_pattern:  // `as` outside a `with` item, an `except` or a case
      fail("invalid syntax", node);
    case T::case_pattern:
      // A pattern is a leaf here: its children are not added.
      return set(index, Kind::Pattern, node);
    default:
      set(index, Kind::OtherExpression, node);
      // Types without a case of their own keep their named children in one field, so the
      // expressions inside them stay in the tree.
      add_tuple_elements(kids);
      end_field();
      return;
  }
}

}  // namespace platform::python
