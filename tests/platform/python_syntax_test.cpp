/*
 * Checks a Python parser and renderer against the behaviour of Python's own ast module.
 * Tree::parse turns source text into a tree or throws SyntaxError; the tests then read nodes
 * through tree.module(), write them back as text with render(), or list them with walk(). Nodes
 * are reached by reference or span through their Tree, so each test keeps the Tree in a local
 * variable while it uses them. The tables of rejected and accepted sources fix where the parser
 * draws the line.
 */
#include "platform/python_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::python {
namespace {

// The value of the single assignment `x = <value>`.
const Node& assigned_value(const Tree& tree) {
  // An assignment's children are its target followed by its value, so the value is the last one.
  // Just the first statement of the module is looked at.
  return tree.module().body().front().children().back();
}

// Several cases rest on a rule of Python. `(1).real` becomes `1 .real` because `1.` would read as
// a float. `x[*a]` gains a comma because the index is a tuple of one element. 1e400 overflows to
// infinity, which is written 1e309. The 20-digit hex number is 2^80 - 1, so integers must stay
// exact beyond 64 bits. Parentheses survive where precedence needs them: `(a & b) ^ c` loses them,
// `a & (b ^ c)` does not.
TEST(RenderTest, WritesExpressionsAsPythonsUnparseDoes) {
  // Expected texts are what Python 3.11's ast.unparse gives for the same sources.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.b.c", "a.b.c"},
      {"f(a, *b, k=1, **c)", "f(a, *b, k=1, **c)"},
      {"x[1:2, ::3]", "x[1:2, ::3]"},
      {"x[1,]", "x[1,]"},
      {"x[()]", "x[()]"},
      {"x[*a]", "x[*a,]"},
      {"tuple[*tuple[int]]", "tuple[*tuple[int],]"},
      {"(1, 2)", "(1, 2)"},
      {"(1,)", "(1,)"},
      {"[1, (2, 3)]", "[1, (2, 3)]"},
      {"0x1F", "31"},
      {"1_000_000", "1000000"},
      {"1e3", "1000.0"},
      {"1.5j", "1.5j"},
      {"10j", "10j"},
      {"1e400", "1e309"},
      {"0o17", "15"},
      {"0xFFFFFFFFFFFFFFFFFFFF", "1208925819614629174706175"},
      {"'it\\'s'", "\"it's\""},
      {"\"say \\\"hi\\\"\"", "'say \"hi\"'"},
      {"'\\n\\t\\x00\\x7f'", "'\\n\\t\\x00\\x7f'"},
      {"'\xc3\xa9\\u2028'", "'\xc3\xa9\\u2028'"},
      {"b'\\xff\\n'", "b'\\xff\\n'"},
      {"b'\\777'", "b'\\xff'"},  // an octal escape beyond a byte keeps its low byte
      {"r'\\d+'", "'\\\\d+'"},
      {"u'x'", "u'x'"},
      {"'a' 'b'", "'ab'"},
      {"\"\"\"tri\nple\"\"\"", "'tri\\nple'"},
      // A line end is read as LF in a raw literal too, after a backslash as elsewhere.
      {"r'a\\\r\nb'", "'a\\\\\\nb'"},
      {"rb'a\\\rb'", "b'a\\\\\\nb'"},
      {"r\"\"\"a\\\r\nb\r\nc\"\"\"", "'a\\\\\\nb\\nc'"},
      {"'\\N{BULLET}'", "'\xe2\x80\xa2'"},
      {"not a", "not a"},
      {"~x", "~x"},
      {"(a + b) * c", "(a + b) * c"},
      {"a ** b ** c", "a ** b ** c"},
      {"(a ** b) ** c", "(a ** b) ** c"},
      {"-a ** 2", "-a ** 2"},
      {"(-a) ** 2", "(-a) ** 2"},
      {"a - (b - c)", "a - (b - c)"},
      {"a and (b or c)", "a and (b or c)"},
      {"a or b or c", "a or b or c"},
      {"a < b <= c", "a < b <= c"},
      {"a not in b", "a not in b"},
      {"a is not None", "a is not None"},
      {"(a if b else c) if d else e", "(a if b else c) if d else e"},
      {"(a + b).c", "(a + b).c"},
      {"(1).real", "1 .real"},
      {"True.real", "True .real"},
      {"None.x", "None.x"},
      {"\xef\xbd\x97.\xef\xbd\x98", "w.x"},  // fullwidth letters
      {"(a or b)(c)", "(a or b)(c)"},
      {"a << b | c & d ^ e", "a << b | c & d ^ e"},
      {"(a & b) ^ c", "a & b ^ c"},
      {"a & (b ^ c)", "a & (b ^ c)"},
      {"(a ^ b) & c ^ d", "(a ^ b) & c ^ d"},
      {"...", "..."},
      // Forms written as their collapsed source text.
      {"lambda  x:\n  x + 1", "lambda x: x + 1"},
      {"[i  for i in range(3)  # comment\n]", "[i for i in range(3) ]"},
      {"(yield)", "(yield)"},
  };
  for (const auto& [source, expected] : cases) {
    // The added parentheses let a source span lines, as the lambda and list cases do, since a line
    // end inside brackets does not end the statement. They leave no trace in the tree: `(a.b.c)`
    // renders as `a.b.c`.
    Tree tree = Tree::parse("x = (" + source + ")\n");
    EXPECT_EQ(render(tree, assigned_value(tree)), expected) << source;
  }
}

// An annotated default is written `b: int=1`, without spaces round the equals sign, and a body
// always starts on its own line, even for `def g(*, k): pass`. Body lines are not indented, so the
// text of a definition is not valid Python and can't be parsed again.
TEST(RenderTest, WritesDefinitionsAsDecoratorsHeaderAndBody) {
  Tree tree = Tree::parse(
      "@dec(1)\n"
      "async def f(a, b: int = 1, /, c=2, *args, d, e: str = 'x', **kw) -> List[int]:\n"
      "    return a\n"
      "class C(B, metaclass=M):\n"
      "    pass\n"
      "def g(*, k): pass\n");
  std::span<const Node> body = tree.module().body();
  EXPECT_EQ(render(tree, body[0]),
            "@dec(1)\n"
            "async def f(a, b: int=1, /, c=2, *args, d, e: str='x', **kw) -> List[int]:\n"
            "return a");
  EXPECT_EQ(render(tree, body[1]), "class C(B, metaclass=M):\npass");
  EXPECT_EQ(render(tree, body[2]), "def g(*, k):\npass");
}

TEST(RenderTest, FailsBeyondTheRenderDepth) {
  std::string chain = "a";
  // Each `.b` wraps the expression before it in one more attribute node, so the nesting exceeds
  // the limit by about ten. Parsing has to cope with that depth, because only render() may throw
  // here.
  for (int i = 0; i < kMaxRenderDepth + 10; ++i) chain += ".b";
  Tree tree = Tree::parse("x = " + chain + "\n");
  EXPECT_THROW(render(tree, assigned_value(tree)), RenderError);
}

TEST(ParseTest, GivesPythonsKindsLinesAndFields) {
  Tree tree = Tree::parse(
      "import os.path, sys as system\n"
      "from ..pkg.mod import name\n"
      "@decorator\n"
      "def f(a, /, b: int, *c, d, **e):\n"
      "    call(x, *y, key=z, **w)\n"
      "    # trailing comment\n"
      "\n"
      "x += 1\n");
  std::span<const Node> body = tree.module().body();
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[0].kind(), Kind::Import);
  ASSERT_EQ(body[0].names().size(), 2u);
  EXPECT_EQ(body[0].names()[0].name(), "os.path");
  EXPECT_EQ(body[1].kind(), Kind::ImportFrom);
  // The leading dots are kept out of the name and counted in level: `..pkg.mod` gives "pkg.mod"
  // and 2.
  EXPECT_EQ(body[1].name(), "pkg.mod");
  EXPECT_EQ(body[1].level(), 2);
  const Node& f = body[2];
  EXPECT_EQ(f.kind(), Kind::FunctionDef);
  EXPECT_EQ(f.lineno(), 4);      // the `def` line, not the decorator's
  EXPECT_EQ(f.end_lineno(), 5);  // the trailing comment is not part of it
  std::vector<std::string> ordinary;
  // As in Python's arguments node, args() holds only the ordinary parameters. The positional-only
  // `a`, the starred `c` and `e` and the keyword-only `d` must not show up here.
  for (const Node& arg : f.args().front().args()) ordinary.push_back(arg.name());
  EXPECT_EQ(ordinary, std::vector<std::string>({"b"}));
  EXPECT_EQ(f.args().front().args()[0].annotation().front().name(), "int");
  const Node& call = f.body().front().children().front();
  EXPECT_EQ(call.kind(), Kind::Call);
  EXPECT_EQ(call.args().size(), 2u);
  EXPECT_EQ(call.args()[1].kind(), Kind::Starred);
  ASSERT_EQ(call.keywords().size(), 2u);
  EXPECT_EQ(call.keywords()[0].name(), "key");
  // `**w` counts as a keyword argument without a name. Python stores None there; this tree has an
  // empty string.
  EXPECT_EQ(call.keywords()[1].name(), "");
  EXPECT_EQ(body[3].kind(), Kind::AugAssign);
  EXPECT_EQ(body[3].lineno(), 8);
}

TEST(ParseTest, AStarTakesAWholeBitwiseOrOperand) {
  // The grammar stars the first primary (`(*a) + 1`), or cannot star a literal at all.
  for (const char* source : {"x = *a + 1\n", "x = *(a) | b\n", "x = *1 + a\n", "x = *a.b * 2\n"}) {
    Tree tree = Tree::parse(source);
    const Node& value = assigned_value(tree);
    EXPECT_EQ(value.kind(), Kind::Starred) << source;
    ASSERT_EQ(value.children().size(), 1u) << source;
    // The operator must lie under the star. A BinOp on top with a Starred inside would be the
    // reading `(*a) + 1`.
    EXPECT_EQ(value.children().front().kind(), Kind::BinOp) << source;
  }
}

TEST(ParseTest, AnAsAfterALambdaBindsTheWithItem) {
  // The grammar reads the lambda's body as `a.b as c`; Python binds `c` to the item.
  for (const char* source :
       {"with lambda: a.b as c:\n    pass\n", "with (x if y else lambda: a.b as c):\n    pass\n"}) {
    Tree tree = Tree::parse(source);
    const Node& with = tree.module().body().front();
    ASSERT_EQ(with.kind(), Kind::With) << source;
    const Node& item = with.children().front();
    ASSERT_EQ(item.kind(), Kind::withitem) << source;
    // Two children are the context expression and its target. A single one would mean that `as c`
    // was left inside the lambda.
    ASSERT_EQ(item.children().size(), 2u) << source;
    EXPECT_EQ(item.children()[1].kind(), Kind::Name) << source;
    EXPECT_EQ(item.children()[1].name(), "c") << source;
    std::string context = render(tree, item.children()[0]);
    // In the second source the lambda is the tail of a conditional expression, so the text before
    // it is cut off and both sources can share one expected string.
    EXPECT_EQ(context.substr(context.find("lambda")), "lambda: a.b") << source;
  }
}

TEST(ParseTest, CountsLinesAtLfCrlfAndLoneCr) {
  Tree tree = Tree::parse("a = 1\rb = 2\r\nc = 3\nd = (\r4)\r");
  std::vector<std::pair<int, int>> lines;
  for (const Node& statement : tree.module().body()) {
    lines.emplace_back(statement.lineno(), statement.end_lineno());
  }
  EXPECT_EQ(lines, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}, {4, 5}}));
  EXPECT_EQ(tree.source(), "a = 1\rb = 2\r\nc = 3\nd = (\r4)\r");
}

TEST(ParseTest, RejectsWhatPythonsParserRejects) {
  // The list mixes Python 2 forms, bad assignment targets, wrong parameter or argument order and
  // malformed literals. The NUL case passes its length, as the string would otherwise end at the
  // NUL. The bracket case nests 201 deep, one more than Python's tokenizer allows.
  const std::vector<std::string> rejected = {
      "def f(:\n",
      "print 'x'\n",
      "exec 'x'\n",
      "\xef\xbb\xbfx = 1\n",
      std::string("'\0'\n", 4),
      "x = 1\xe2\x80\x8b\n",
      "x\v= 1\n",
      "x = " + std::string(201, '[') + std::string(201, ']') + "\n",
      "f() = 1\n",
      "a, b += 1\n",
      "del f()\n",
      "for f() in x: pass\n",
      "with a as 1: pass\n",
      "x = yield = 1\n",
      "x := 1\n",
      "def f(a=1, b): pass\n",
      "def f(*): pass\n",
      "def f(**k, a): pass\n",
      "def f(True): pass\n",
      "f(a=1, b)\n",
      "f(**k, *a)\n",
      "x = 0777\n",
      "x = 1__0\n",
      "x = b'\xc3\xa9'\n",
      "x = 'a' b'b'\n",
      "x = '\\x1'\n",
      "x = '\\N{NO SUCH NAME}'\n",
      "x <> y\n",
      "`x`\n",
      "raise E, v\n",
      "try:\n  pass\nexcept E, e:\n  pass\n",
      "x = [i for i in a, b]\n",
  };
  for (const std::string& source : rejected) {
    EXPECT_THROW(Tree::parse(source), SyntaxError) << source;
  }
}

TEST(ParseTest, AcceptsWhatPythonsParserAccepts) {
  // Some of these fail only when Python compiles them, such as `*a = 1`, and the parser must let
  // them through. Leading zeros are fine in `00`, `0777j` and `09.5`, though `0777` is refused.
  // `\N{foo}` is no escape in a raw or bytes literal, so the unknown name does no harm there.
  const std::vector<std::string> accepted = {
      "print >> f, x\n",  // a shift, in Python 3
      "*a = 1\n",
      "(a), [b, *c] = d\n",
      "x = 0_0 + 00 + 0777j + 09.5 + 0x_ff\n",
      "x = r'\\N{foo}' + b'\\N{foo}' + '\\q'\n",
      "x = f'{a!r:>{w}}' f'{b=}'\n",
      "def f(a, /, b=1, *, c, d=2, **e): pass\n",
      "async def f():\n  async with a as b:\n    return [x async for x in y]\n",
      "match x:\n  case [a, *b] if a > 0:\n    pass\n",
      "try:\n  pass\nexcept* E:\n  pass\n",
      "x = 1 \\\n  + 2\n",
      "\f\nx = 1\n",
      "# \xc2\xa0\nx = '\xc2\xa0'\n",
  };
  for (const std::string& source : accepted) {
    EXPECT_NO_THROW(Tree::parse(source)) << source;
  }
}

TEST(WalkTest, IsBreadthFirstInFieldOrder) {
  // `v` precedes `g` and `f` because those two sit one level deeper, inside their calls. `g`
  // precedes `f` because the key `g()` is queued before the value `f()`; visiting the dict pair by
  // pair would give `f` first.
  Tree tree = Tree::parse("x = {k1: f(), g(): v}\n");
  std::vector<std::string> names;
  for (const Node* node : walk(tree.module())) {
    if (node->kind() == Kind::Name) names.push_back(node->name());
  }
  // A dict's keys come before its values, as in Python's tree.
  EXPECT_EQ(names, (std::vector<std::string>{"x", "k1", "v", "g", "f"}));
}

}  // namespace
}  // namespace platform::python
