// The building of the Python-shaped tree: statements, definitions and their parts.
#include <algorithm>

#include "platform/python_syntax_internal.h"

namespace platform::python {

// Nodes are converted from the `work_` list instead of by recursion, so deep nesting costs no call
// stack. Work holds a node's index and its syntax source; convert() fills in the node and queues
// its parts.
void TreeBuilder::build() {
  const Ref root = 0;
  // Nearly every Python node comes from one named tree-sitter node.
  tree_.nodes_.reserve(syntax_.named_count());
  tree_.nodes_.emplace_back();
  // This reference is used only before any child is added, since a growing nodes_ may move its
  // elements. The other methods reach their node anew through at(index) for the same reason.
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
    // The child pointers are set only now that nodes_ has its final size; adding a node later
    // could leave them dangling. Going backwards, a node's children already have their final
    // has_call_ when it reads them, so a call deep inside marks each ancestor up to the module.
    Node& node = tree_.nodes_[i];
    node.children_ = tree_.nodes_.data() + node.first_child_;
    node.has_call_ = node.kind_ == Kind::Call;
    for (const Node& child : node.children()) node.has_call_ = node.has_call_ || child.has_call_;
  }
}

// Fills in one node. Between start_fields() and finish() the builder adds the children field by
// field, ending each with end_field(). An empty field is ended too, so that later ones keep the
// numbers by which Renderer and the accessors read them; only trailing fields may be left off, as
// the message of an `assert` is.
void TreeBuilder::convert(const Work& item) {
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
      // A delete target is built as any expression is; this check is all that sets it apart.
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
      // The elements are a run in extras_, as a tuple without brackets may have no syntax node of
      // its own. There must be at least one, since the end is taken from the last.
      for (std::uint32_t i = 0; i < s.extra_count; ++i)
        add(extras_[s.extra_begin + i], Role::kExpression);
      end_field();
      // The source node may be the whole statement, or for `match a, b:` just the first subject,
      // so its end is not the tuple's. In `f(x),` the tuple ends with `f(x)`, before the comma.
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
    case Role::kNameToken:
      set(item.index, Kind::Name, s.node);
      at(item.index).text_ = identifier(s.node);
      break;
    case Role::kBitChain:
      bit_chain(s, item.index);
      break;
  }
  finish(item.index);
}

void TreeBuilder::statement(Ref node, std::uint32_t index) {
  std::span<const Child> kids = children(node);
  T type = type_of(node);
  auto plain = [&](Kind kind) {
    set(index, kind, node);
    at(index).end_lineno_ = syntax_.end_line(node);
  };
  switch (type) {
    case T::expression_statement: {
      // One expression, as a rule: the list of them is made only for a tuple.
      std::size_t count = 0;
      for (const Child& child : kids) count += child.named;
      Ref first = first_named(kids);
      if (count == 1 && type_of(first) == T::assignment) return assignment(node, first, index);
      if (count == 1 && type_of(first) == T::augmented_assignment) {
        plain(Kind::AugAssign);
        std::span<const Child> sides = children(first);
        Ref target = field(sides, kLeft);
        check_target(target, "augmented");
        T right = type_of(field(sides, kRight));
        // The grammar lets another assignment stand on the right; `a += b = c` and `a += b += c`
        // are not Python.
        if (right == T::augmented_assignment || right == T::assignment) {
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
      // `f(x),` is a tuple.
      if (count == 1 && !has_token(kids, ",")) {
        add(first, Role::kExpression);
      } else {
        add_with_extras(node, Role::kTupleOfExtras, named(kids));
      }
      end_field();
      return;
    }
    case T::return_statement:
      plain(Kind::Return);
      add(first_named(kids), Role::kExpression);
      end_field();
      return;
    case T::delete_statement: {
      plain(Kind::Delete);
      for (Ref target : named(kids)) {
        // `del a, b` holds one expression_list, which is split into two targets. `del (a, b)` is a
        // single tuple target and is added whole.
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
      // In `raise from x` the cause is the only named part, so nothing is raised.
      if (!is_null(cause) && named(kids).size() == 1) fail("invalid syntax", cause);
      for (const Child& child : kids) {
        if (!child.named || child.node == cause) continue;
        // The old form `raise E, value` arrives as an expression list.
        if (child.type == T::expression_list) fail("invalid syntax", child.node);
        add(child.node, Role::kExpression);
      }
      end_field();
      add(cause, Role::kExpression);
      end_field();
      return;
    }
    case T::assert_statement:
      // The condition and the message are a field each, so `assert a` ends one field and `assert
      // a, b` two.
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
      check_import_names(kids);
      plain(Kind::Import);
      for (Ref name : fields(kids, kName)) add(name, Role::kAlias);
      end_field();
      return;
    case T::future_import_statement:
      check_import_names(kids);
      plain(Kind::ImportFrom);
      // The syntax node of a future import names no module in a field of its own, so the name is
      // set by hand.
      at(index).text_ = "__future__";
      for (Ref name : fields(kids, kName)) add(name, Role::kAlias);
      end_field();
      return;
    case T::import_from_statement: {
      check_import_names(kids);
      plain(Kind::ImportFrom);
      Ref module = field(kids, kModuleName);
      if (type_of(module) == T::relative_import) {
        for (const Child& part : children(module)) {
          if (part.type == T::import_prefix) {
            // Dots are counted instead of taking the text's length, as blanks may stand between
            // them. `from ..a import b` gets level 2 and the text "a"; `from . import b` gets
            // level 1 and keeps an empty text.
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
          // `from a import b.c` imports no dotted name.
          Ref name = child.node;
          // For `b.c as d` the name to check is inside the alias, while the node added below is
          // the whole alias, which alias() takes apart.
          if (child.type == T::aliased_import) name = field(children(name), kName);
          if (type_of(name) == T::dotted_name && named(children(name)).size() != 1) {
            fail("invalid syntax", name);
          }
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
      // A starred handler has more than one shape in the syntax tree: a clause type of its own, or
      // an ordinary except clause with a "*" token or a starred value. Both kinds are looked for
      // because Python forbids mixing them under one `try`.
      bool star = false, plain_handler = false;
      for (const Child& child : kids) {
        if (child.type == T::except_group_clause) star = true;
        if (child.type != T::except_clause) continue;
        std::span<const Child> clause = children(child.node);
        bool starred = has_token(clause, "*") || type_of(field(clause, kValue)) == T::list_splat;
        (starred ? star : plain_handler) = true;
      }
      if (star && plain_handler) {
        fail("cannot have both 'except' and 'except*' on the same 'try'", node);
      }
      plain(star ? Kind::TryStar : Kind::Try);
      // The clauses are remembered here and added after the handlers, since the fields must come
      // as body, handlers, else, finally. Only the first block is the body of the `try`.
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
      std::vector<Ref> values;
      for (const Child& child : kids) {
        if (child.type != T::with_clause) continue;
        std::span<const Child> clause = children(child.node);
        // `with a, b,:` needs its brackets.
        if (!clause.back().named && text(clause.back().node) == ",") {
          fail("invalid syntax", clause.back().node);
        }
        for (const Child& item : clause) {
          if (item.type == T::with_item) values.push_back(field(children(item.node), kValue));
        }
      }
      // `with (a() as b):` and `with (a, b,):` are items in brackets, not one expression.
      if (values.size() == 1 && type_of(values[0]) == T::tuple) {
        values = named(children(values[0]));
      } else if (values.size() == 1 && type_of(values[0]) == T::parenthesized_expression) {
        // Brackets are dropped only around an `as`: `with (a()):` keeps its expression in
        // brackets. `ending` is thrown away here, as with_item() works it out again for the item.
        std::vector<Ref> inner = named(children(values[0]));
        std::vector<Ref> ending;
        if (inner.size() == 1 && !is_null(item_as(inner[0], ending))) values = inner;
      }
      for (Ref value : values) add(value, Role::kWithItem);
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
      // definition() gets the inner `def` or `class` node, so the decorators lie outside the
      // extent it sets and reach it only as a list.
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
      // Taken after the subject is queued, so an unchanged count below means that not one case
      // clause was found, whether the body is missing or holds none.
      std::size_t count = pending_.size();
      Ref body = field(kids, kBody);
      if (!is_null(body)) {
        for (const Child& child : children(body)) {
          if (child.type == T::case_clause) add(child.node, Role::kMatchCase);
        }
      }
      if (pending_.size() == count) fail("expected an indented block", node);
      end_field();
      return;
    }
    default:
      // Statement types without a case above are refused, not skipped.
      fail("invalid syntax", node);
  }
}

// `elif` and `else` clauses: an `elif` becomes an If of its own in the orelse.
void TreeBuilder::add_alternatives(const std::vector<Ref>& alternatives) {
  if (alternatives.empty()) return;
  if (type_of(alternatives[0]) == T::else_clause) return add_clause_body(alternatives[0]);
  // The first `elif` carries the clauses after it as extras. For `if a`, `elif b`, `elif c`,
  // `else`, the If of `a` gets one If for `b` with two extras; converting that gives the If for
  // `c` with one extra, and that one takes the `else` body.
  add_with_extras(alternatives[0], Role::kElif,
                  std::vector<Ref>(alternatives.begin() + 1, alternatives.end()));
}

// Builds the If of one `elif` with the same three fields as an `if` statement: condition, body,
// orelse.
void TreeBuilder::elif (const Source& s, std::uint32_t index) {
  set(index, Kind::If, s.node);
  // This If reaches to the end of the last clause still in the chain, because those clauses are
  // nested in its orelse.
  Ref last = s.extra_count ? extras_[s.extra_begin + s.extra_count - 1] : s.node;
  at(index).end_lineno_ = syntax_.end_line(last);
  std::span<const Child> kids = children(s.node);
  add(field(kids, kCondition), Role::kExpression);
  end_field();
  add_block_statements(field(kids, kConsequence));
  end_field();
  // Copied out first: add_alternatives() may queue more extras, and iterators into a growing
  // extras_ would go stale.
  std::vector<Ref> rest(extras_.begin() + s.extra_begin,
                        extras_.begin() + s.extra_begin + s.extra_count);
  add_alternatives(rest);
  end_field();
}

// Takes two nodes: the statement gives the extent, the inner assignment its sides. An annotated
// one has the fields target, annotation, value; a plain one has all its targets in the first field
// and the value in the second.
void TreeBuilder::assignment(Ref statement_node, Ref node, std::uint32_t index) {
  std::span<const Child> kids = children(node);
  Ref annotation = field(kids, kType);
  Ref right = field(kids, kRight);
  set(index, is_null(annotation) ? Kind::Assign : Kind::AnnAssign, statement_node);
  at(index).end_lineno_ = syntax_.end_line(statement_node);
  Ref left = field(kids, kLeft);
  check_target(left, is_null(annotation) ? "assign" : "annotated");
  if (!is_null(annotation)) {
    T target = type_of(left);
    // An annotation takes one target, so `a, b: int` fails here while `a.b: int` and `a[0]: int`
    // pass. What a target in brackets may be is not decided by this test.
    if (target != T::identifier && target != T::attribute && target != T::subscript &&
        !is_parenthesized(left)) {
      fail("only single target (not tuple) can be annotated", left);
    }
    add(left, Role::kExpression);
    end_field();
    check_annotation(annotation, false);
    add(annotation, Role::kExpression);
    end_field();
    // An annotated assignment cannot be chained: `a: int = b = c` is refused.
    if (type_of(right) == T::assignment) fail("invalid syntax", right);
    add(right, Role::kExpression);
    end_field();
    return;
  }
  add(left, Role::kExpression);
  // Chains nest to the right: `a = b = c` is `a` assigned the node `b = c`. Each turn adds one
  // more target and moves on to the right side, leaving the targets `a`, `b` and the value `c`.
  while (type_of(right) == T::assignment) {
    std::span<const Child> chain = children(right);
    // Only a lone target may have a type, so `a = b: int = c` fails.
    if (!is_null(field(chain, kType))) fail("invalid syntax", right);
    Ref target = field(chain, kLeft);
    check_target(target, "assign");
    add(target, Role::kExpression);
    right = field(chain, kRight);
  }
  end_field();
  // The loop stops at anything but a plain assignment, so `a = b += c` has to be caught here
  // before the value is added.
  if (type_of(right) == T::augmented_assignment) fail("invalid syntax", right);
  add(right, Role::kExpression);
  end_field();
}

// Builds a function or class. The fields are arguments, body, decorators and return annotation for
// a function, and bases, keywords, body and decorators for a class, so the body's field number
// differs between the two.
void TreeBuilder::definition(Ref node, const std::vector<Ref>& decorators, std::uint32_t index) {
  std::span<const Child> kids = children(node);
  bool is_class = type_of(node) == T::class_definition;
  set(index,
      is_class                   ? Kind::ClassDef
      : has_token(kids, "async") ? Kind::AsyncFunctionDef
                                 : Kind::FunctionDef,
      node);
  at(index).end_lineno_ = syntax_.end_line(node);
  at(index).text_ = identifier(field(kids, kName));
  // Type parameter lists came with Python 3.12.
  if (!is_null(field(kids, kTypeParameters))) fail("invalid syntax", field(kids, kTypeParameters));
  if (is_class) {
    Ref superclasses = field(kids, kSuperclasses);
    // This call ends two fields, bases and keywords, even for a class without brackets, for which
    // it gets an empty span.
    add_call_arguments(is_null(superclasses) ? std::span<const Child>() : children(superclasses));
  } else {
    add(field(kids, kParameters), Role::kArguments);
    end_field();
  }
  add_block_statements(field(kids, kBody));
  end_field();
  for (Ref decorator : decorators) add(decorator, Role::kExpression);
  end_field();
  if (!is_class) {
    check_annotation(field(kids, kReturnType), false);
    add(field(kids, kReturnType), Role::kExpression);
    end_field();
  }
}

// Parameters, with Python's rules on their order.
void TreeBuilder::arguments(Ref node, std::uint32_t index) {
  set(index, Kind::arguments, node);
  // `node` is the whole parameter as written, with its annotation and default, and is later handed
  // to arg(). `default_value` is kNone when there is none.
  struct Parameter {
    Ref node;
    Ref default_value;
  };
  std::vector<Parameter> positional, keyword_only;
  std::vector<Ref> defaults;
  Ref vararg = kNone, kwarg = kNone;
  std::size_t positional_only = 0;
  bool star = false, slash = false, default_seen = false;
  // Without a parameter list the checks are skipped, but the seven fields below are still ended,
  // all of them empty.
  if (!is_null(node)) {
    for (const Child& child : children(node)) {
      if (!child.named) continue;
      // Once `**kw` is seen, any further parameter is an error, a second `**` included.
      if (!is_null(kwarg)) fail("arguments cannot follow var-keyword argument", child.node);
      Ref inner = child.node;
      if (child.type == T::typed_parameter) {
        // For `*args: int` the star is inside the typed parameter, so the kind is read from the
        // part that is not the annotation. The vararg still keeps the outer node, or its
        // annotation would be lost.
        for (const Child& part : children(child.node)) {
          if (part.named && part.field != grammar().fields[kType]) inner = part.node;
        }
      }
      T kind = type_of(inner);
      check_annotation(field(children(child.node), kType), kind == T::list_splat_pattern);
      if (child.type == T::positional_separator) {
        // A "/" needs at least one parameter before it, may appear once, and must come before any
        // "*".
        if (slash || star || positional.empty()) fail("invalid syntax", child.node);
        slash = true;
        // The parameters stay in one list and only the split point is kept: for `a, b, /, c` it is
        // 2, which puts `a` and `b` in the first field and `c` in the second.
        positional_only = positional.size();
      } else if (child.type == T::keyword_separator || kind == T::list_splat_pattern) {
        // A bare `*` and `*args` both set `star`, so `*, *args` fails too, and either one makes
        // the plain parameters after it keyword-only.
        if (star) fail("* argument may appear only once", child.node);
        star = true;
        if (kind == T::list_splat_pattern) vararg = child.node;
      } else if (kind == T::dictionary_splat_pattern) {
        // `*, **kw` names nothing after the bare star. The same test after the loop catches a list
        // that ends with the star.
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
          // Holds on both sides of a "/", but not after a star, where `*, a=1, b` is valid. It
          // ensures that the defaults belong to the last positional parameters, which
          // Renderer::arguments() relies on to match them up.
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
  // Seven fields follow in a fixed order: positional-only, positional, vararg, keyword-only, their
  // defaults, kwarg, and the positional defaults.
  for (std::size_t i = 0; i < positional_only; ++i) add(positional[i].node, Role::kArg);
  end_field();
  for (std::size_t i = positional_only; i < positional.size(); ++i)
    add(positional[i].node, Role::kArg);
  end_field();
  add(vararg, Role::kArg);
  end_field();
  for (const Parameter& parameter : keyword_only) add(parameter.node, Role::kArg);
  end_field();
  // Renderer tells which keyword-only parameter a default belongs to by the level_ that arg()
  // sets, so these have to be added in the same order as the parameters.
  for (const Parameter& parameter : keyword_only) add(parameter.default_value, Role::kExpression);
  end_field();
  add(kwarg, Role::kArg);
  end_field();
  for (Ref value : defaults) add(value, Role::kExpression);
  end_field();
}

void TreeBuilder::arg(Ref node, std::uint32_t index) {
  set(index, Kind::arg, node);
  std::span<const Child> kids = children(node);
  // A parameter that is a bare name is itself the name; the other forms replace this below.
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
  // Runs after the annotation is split off, so `*args: int` is first narrowed to `*args` and then
  // to `args`.
  if (type_of(name) == T::list_splat_pattern || type_of(name) == T::dictionary_splat_pattern) {
    for (const Child& part : children(name)) {
      if (part.named) name = part.node;
    }
    if (type_of(name) != T::identifier) fail("invalid syntax", name);  // `*a.b`
  }
  at(index).text_ = identifier(name);
  // Names that stand for constants cannot be bound, so `def f(None)` is refused.
  if (is_constant_name(at(index).text_)) fail("invalid syntax", name);
  add(annotation, Role::kExpression);
  end_field();
}

void TreeBuilder::keyword(Ref node, std::uint32_t index) {
  set(index, Kind::keyword, node);
  std::span<const Child> kids = children(node);
  if (type_of(node) == T::keyword_argument) {
    at(index).text_ = identifier(field(kids, kName));
    add(field(kids, kValue), Role::kExpression);
  } else {
    // For `**value` the text stays empty, and the empty name is what tells this form from
    // `name=value`.
    for (Ref value : named(kids)) add(value, Role::kExpression);
  }
  end_field();
}

// Ends two fields, positional arguments and then keywords. `*x` counts as positional and `**x` as
// a keyword. Keywords are held back because a field's children must be added together: `f(a=1,
// *b)` gives `*b` in the first field and `a=1` in the second.
void TreeBuilder::add_call_arguments(std::span<const Child> arguments) {
  check_call_arguments(arguments);
  std::vector<Ref> keywords;
  for (const Child& argument : arguments) {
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
}

// Joins the parts anew, so `a . b` gives "a.b" without its blanks. Any other type of node gives
// its own text.
std::string TreeBuilder::dotted(Ref node) {
  if (type_of(node) != T::dotted_name) return std::string(text(node));
  std::string name;
  for (const Child& part : children(node)) {
    if (!part.named) continue;
    if (!name.empty()) name += '.';
    name += identifier(part.node);
  }
  return name;
}

void TreeBuilder::alias(Ref node, std::uint32_t index) {
  set(index, Kind::alias, node);
  // Done after the node's extent is set, so `b as c` keeps the extent of the whole while its text
  // is only "b".
  if (type_of(node) == T::aliased_import) node = field(children(node), kName);
  at(index).text_ = type_of(node) == T::wildcard_import ? "*" : dotted(node);
}

// Finds the `as` of a with item. The grammar binds it to the last part of a lambda or conditional,
// so `x if c else y as z` is read as `x if c else (y as z)`. This follows the last parts down,
// noting in `ending` each node passed, outermost first, and returns the as pattern, or kNone when
// there is none.
Ref TreeBuilder::item_as(Ref value, std::vector<Ref>& ending) const {
  Ref as = value;
  while (type_of(as) == T::lambda || type_of(as) == T::conditional_expression) {
    ending.push_back(as);
    std::span<const Child> parts = children(as);
    as = type_of(as) == T::lambda ? field(parts, kBody) : named(parts).back();
  }
  return type_of(as) == T::as_pattern ? as : kNone;
}

void TreeBuilder::with_item(Ref value, std::uint32_t index) {
  set(index, Kind::withitem, value);
  std::vector<Ref> ending;
  Ref as = item_as(value, ending);
  if (!is_null(as)) {
    std::span<const Child> parts = children(as);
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
    // In `x if c else y as z` the context is the whole conditional, not just `y`. The nodes that
    // were passed, and the as pattern itself, also cover ` as z`, so cut_ends_ pairs each with
    // `y`, where they end once the name is taken away.
    if (!ending.empty()) {
      ending.push_back(as);
      for (Ref node : ending) cut_ends_.push_back({node, context});
      context = value;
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

void TreeBuilder::match_case(Ref node, std::uint32_t index) {
  set(index, Kind::match_case, node);
  std::span<const Child> kids = children(node);
  // Checks every pattern of the case, before the loop below takes the first of them as the Pattern
  // node.
  check_patterns(kids);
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

void TreeBuilder::handler(Ref node, std::uint32_t index) {
  set(index, Kind::ExceptHandler, node);
  at(index).end_lineno_ = syntax_.end_line(node);
  std::span<const Child> kids = children(node);
  Ref type = kNone, body = kNone;
  // The exception is the first named child that is not a block. A comma before the block is the
  // old form `except A, B:`, which gets its own message; a bare `except:` leaves `type` at kNone.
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
        // The bound name is one plain name: not `e.x`, `(e)` or `[e]`.
        std::vector<Ref> bound = named(children(part.node));
        if (bound.size() != 1 || type_of(bound[0]) != T::identifier) {
          fail("invalid syntax", part.node);
        }
        at(index).text_ = identifier(part.node);
      } else if (part.named && is_null(exception)) {
        exception = part.node;
      }
    }
    // The `as` has to come off before the star is looked at: `except *E as e` is first narrowed to
    // `*E` and then to `E`. That the handler is starred is recorded by statement(), in the kind
    // TryStar.
    type = exception;
  }
  if (type_of(type) == T::list_splat) {
    // `except* *E` stars twice.
    if (type_of(node) == T::except_group_clause) fail("invalid syntax", type);
    type = first_named(children(type));
  }
  add(type, Role::kExpression);
  end_field();
  add_block_statements(body);
  end_field();
}

void TreeBuilder::comprehension(const Source& s, std::uint32_t index) {
  set(index, Kind::comprehension, s.node);
  std::span<const Child> kids = children(s.node);
  // The level is 1 for `async for` and 0 otherwise.
  at(index).level_ = has_token(kids, "async") ? 1 : 0;
  check_target(field(kids, kLeft), "for");
  add(field(kids, kLeft), Role::kExpression);
  end_field();
  // `for x in a, b` gives two right sides, which Python takes only in brackets inside a
  // comprehension.
  std::vector<Ref> iterables = fields(kids, kRight);
  if (iterables.size() != 1) fail("invalid syntax", s.node);
  // Python takes no `:=`, `lambda` or `... if ... else ...` unbracketed here.
  auto check_disjunction = [&](Ref part) {
    T type = type_of(part);
    if (type == T::named_expression || type == T::lambda || type == T::conditional_expression) {
      fail("invalid syntax", part);
    }
  };
  check_disjunction(iterables[0]);
  add(iterables[0], Role::kExpression);
  end_field();
  // The extras, the conditions of this `for`, make up the third field and are held to the same
  // rule as the iterable.
  for (std::uint32_t i = 0; i < s.extra_count; ++i) {
    check_disjunction(extras_[s.extra_begin + i]);
    add(extras_[s.extra_begin + i], Role::kExpression);
  }
  end_field();
}

void TreeBuilder::slice(Ref node, std::uint32_t index) {
  set(index, Kind::Slice, node);
  std::array<Ref, 3> parts = {kNone, kNone, kNone};
  // Counts the colons passed, which tells the part an expression belongs to. In `a::c`, `a` is at
  // 0 and `c`, after two colons, at 2, and the middle stays kNone.
  int position = 0;
  for (const Child& child : children(node)) {
    if (!child.named && text(child.node) == ":") {
      ++position;
    } else if (child.named && position < 3) {
      parts[position] = child.node;
    }
  }
  // Each part ends a field, even a missing one, so the step is field 2 in `::c` as well as in
  // `a:b:c`.
  for (Ref part : parts) {
    add(part, Role::kExpression);
    end_field();
  }
}

}  // namespace platform::python
