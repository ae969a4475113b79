// The patterns of `match` cases, held to Python's pattern grammar. The grammar reads a
// pattern as any mix of its forms (a `*name` or `**name` wherever a pattern stands, a
// sum of any two numbers, any pattern as a mapping key or before `as`, class arguments
// in any order); Python's parser takes only:
//   patterns:     a pattern, or sequence items joined by "," (a trailing one allowed)
//   pattern:      alternatives, or alternatives `as` a name other than `_`
//   alternatives: closed patterns joined by "|"
//   closed:       a literal (a number with an optional "-", a real and an imaginary
//                 number joined by "+" or "-", strings, None, True, False), a name or
//                 dotted name, `_`, `(pattern)`, a sequence in "[]" or "()", a mapping,
//                 a class pattern
//   sequence item: a pattern, or "*" and a name or `_`
//   mapping:      key: pattern items, the key a literal or a dotted name (one with a
//                 "."), then at most one `**name` (not `_`), last
//   class:        a name or dotted name, "(", patterns, then name=pattern items, ")"
// The walk is iterative: patterns nest as deep as the tree.
#include "platform/python_syntax_internal.h"

namespace platform::python {

namespace {

bool is_imaginary(std::string_view number) {
  return !number.empty() && (number.back() == 'j' || number.back() == 'J');
}

bool is_number(T type) { return type == T::integer || type == T::float_; }

}  // namespace

void TreeBuilder::check_patterns(std::span<const Child> case_kids) {
  PendingPatterns pending;
  std::size_t count = 0;
  for (const Child& child : case_kids) count += child.type == T::case_pattern;
  // One pattern alone is no sequence: `case *a:` stars nothing.
  PatternPlace top = count == 1 && !has_token(case_kids, ",") ? PatternPlace::kPattern
                                                              : PatternPlace::kSequenceItem;
  for (const Child& child : case_kids) {
    if (child.type == T::case_pattern) pending.push_back({child.node, top});
  }
  while (!pending.empty()) {
    auto [node, place] = pending.back();
    pending.pop_back();
    check_pattern(node, place, pending);
  }
}

void TreeBuilder::check_pattern(Ref node, PatternPlace place, PendingPatterns& pending) {
  std::span<const Child> kids = children(node);
  if (place != PatternPlace::kClosed) {
    // A case_pattern: one named node, or the tokens of `_` or of a negative number.
    Ref inner = kids.size() == 1 && kids[0].named ? kids[0].node : kNone;
    switch (type_of(inner)) {
      case T::as_pattern: {
        if (place == PatternPlace::kAlternatives) fail("invalid syntax", inner);
        std::span<const Child> parts = children(inner);
        Ref name = parts.back().node;
        if (text(name) == "_") fail("cannot use '_' as a target", name);
        pending.push_back({first_named(parts), PatternPlace::kAlternatives});
        return;
      }
      case T::splat_pattern:
        if (place == PatternPlace::kSequenceItem && text(children(inner)[0].node) == "*") return;
        fail("invalid syntax", inner);
      case T::keyword_pattern:  // only a class pattern's argument, checked there
        fail("invalid syntax", inner);
      default:
        return check_closed_pattern(kids, node, pending);
    }
  }
  switch (type_of(node)) {
    case T::integer:
    case T::float_:
      return check_pattern_number(node);
    case T::string:
    case T::concatenated_string:
      check_string(node);
      return;
    case T::true_:
    case T::false_:
    case T::none:
      return;
    case T::dotted_name:
      return check_pattern_name(node);
    case T::complex_pattern: {
      // A sign the grammar took a `*` for (see ReadAgain) keeps its text.
      if (!kids[0].named && text(kids[0].node) != "-") fail("invalid syntax", node);
      std::vector<Ref> numbers = named(kids);
      check_pattern_number(numbers[0]);
      check_pattern_number(numbers[1]);
      if (is_imaginary(text(numbers[0]))) {
        fail("real number required in complex literal", numbers[0]);
      }
      if (!is_imaginary(text(numbers[1]))) {
        fail("imaginary number required in complex literal", numbers[1]);
      }
      return;
    }
    case T::union_pattern: {
      std::size_t begin = 0;
      for (std::size_t i = 0; i <= kids.size(); ++i) {
        if (i == kids.size() || (!kids[i].named && text(kids[i].node) == "|")) {
          check_closed_pattern(kids.subspan(begin, i - begin), node, pending);
          begin = i + 1;
        }
      }
      return;
    }
    case T::list_pattern:
    case T::tuple_pattern: {
      std::vector<Ref> items = named(kids);
      // `(p)` is a pattern in brackets, no sequence.
      PatternPlace inside =
          type_of(node) == T::tuple_pattern && items.size() == 1 && !has_token(kids, ",")
              ? PatternPlace::kPattern
              : PatternPlace::kSequenceItem;
      for (Ref item : items) pending.push_back({item, inside});
      return;
    }
    case T::class_pattern:
      return check_class_pattern(node, pending);
    case T::dict_pattern:
      return check_mapping_pattern(node, pending);
    default:
      fail("invalid syntax", node);
  }
}

void TreeBuilder::check_closed_pattern(std::span<const Child> tokens, Ref where,
                                       PendingPatterns& pending) {
  if (tokens.size() == 1 && tokens[0].named) {
    pending.push_back({tokens[0].node, PatternPlace::kClosed});
  } else if (tokens.size() == 2 && text(tokens[0].node) == "-" && is_number(tokens[1].type)) {
    check_pattern_number(tokens[1].node);
  } else if (tokens.size() != 1 || text(tokens[0].node) != "_") {
    fail("invalid syntax", where);
  }
}

void TreeBuilder::check_pattern_name(Ref name) const {
  // `_.a` leads with the wildcard (Python tries it first), save as a mapping key.
  if (text(first_named(children(name))) == "_") fail("invalid syntax", name);
}

void TreeBuilder::check_class_pattern(Ref node, PendingPatterns& pending) {
  check_pattern_name(first_named(children(node)));
  bool keyword_seen = false, positional_seen = false;
  for (const Child& argument : children(node)) {
    if (argument.type != T::case_pattern) continue;
    Ref inner = first_named(children(argument.node));
    // `C(a=1 as b)` is read as `(a=1) as b`: a keyword pattern with an `as` name.
    Ref name = kNone;
    if (type_of(inner) == T::as_pattern) {
      std::span<const Child> parts = children(inner);
      Ref left = first_named(children(first_named(parts)));
      if (type_of(left) == T::keyword_pattern) {
        name = parts.back().node;
        inner = left;
      }
    }
    if (type_of(inner) != T::keyword_pattern) {
      if (keyword_seen) fail("positional patterns follow keyword patterns", argument.node);
      pending.push_back({argument.node, PatternPlace::kPattern});
      positional_seen = true;
      continue;
    }
    std::span<const Child> parts = children(inner);
    // Python reads the positional patterns as far as they go: after one, `_=` is the
    // wildcard followed by a stray "=".
    if (positional_seen && !keyword_seen && text(parts[0].node) == "_") {
      fail("invalid syntax", inner);
    }
    keyword_seen = true;
    if (!is_null(name) && text(name) == "_") fail("cannot use '_' as a target", name);
    check_closed_pattern(parts.subspan(2), inner, pending);  // after the name and "="
  }
}

void TreeBuilder::check_mapping_pattern(Ref node, PendingPatterns& pending) {
  std::span<const Child> kids = children(node);
  bool rest_seen = false;
  std::size_t key_begin = 1;  // after "{"
  for (std::size_t i = 1; i + 1 < kids.size(); ++i) {
    const Child& kid = kids[i];
    std::string_view token = kid.named ? std::string_view() : text(kid.node);
    if (token == ",") {
      key_begin = i + 1;
      continue;
    }
    if (rest_seen) fail("invalid syntax", kid.node);
    if (kid.type == T::splat_pattern) {
      std::span<const Child> parts = children(kid.node);
      if (text(parts[0].node) != "**" || text(parts[1].node) == "_") {
        fail("invalid syntax", kid.node);
      }
      rest_seen = true;
    } else if (token == ":") {
      std::span<const Child> key = kids.subspan(key_begin, i - key_begin);
      T type = key.size() == 1 ? key[0].type : T::kOther;
      bool value_name = type == T::dotted_name && named(children(key[0].node)).size() > 1;
      bool literal = type == T::integer || type == T::float_ || type == T::string ||
                     type == T::concatenated_string || type == T::true_ || type == T::false_ ||
                     type == T::none || type == T::complex_pattern ||
                     (key.size() == 2 && text(key[0].node) == "-" && is_number(key[1].type));
      if (!value_name && !literal) fail("invalid syntax", kid.node);
      if (!value_name) check_closed_pattern(key, kid.node, pending);
      pending.push_back({kids[++i].node, PatternPlace::kPattern});
    }
  }
}

void TreeBuilder::check_pattern_number(Ref number) const {
  if (!valid_number(text(number))) fail("invalid decimal literal", number);
}

}  // namespace platform::python
