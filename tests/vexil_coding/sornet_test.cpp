/*
 * Checks how source text becomes chunks, from picking a chunker by language, through numbering and
 * hashing a single chunk, to splitting whole Python files. Most Python cases go through outline(),
 * which reduces the chunks to short strings of type, name, line range and calls, so that a case is
 * one source and its expected outline. Source that Python 3.11's parser refuses must come back as
 * one "file" chunk instead of an error, and many cases sit on either side of that border. The
 * order of calls is part of the expected result, since it shows at which depth of the syntax tree
 * each call was found.
 */
#include "vexil_coding/sornet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "common/hash.h"
#include "common/json.h"
#include "common/text.h"
#include "support/test_support.h"

namespace vexil_coding {
namespace {

using common::Json;

// Turns the chunks into one JSON array, the same shape as the fixture files, so both sides can be
// compared entry by entry.
Json maps(const std::vector<CodeChunk>& chunks) {
  Json out = Json::array();
  for (const CodeChunk& chunk : chunks) out.push_back(chunk.to_dict());
  return out;
}

TEST(DetectLanguageTest, MapsTheLastComponentsExtension) {
  // Only the last path component counts, so "dir.py/Makefile" has no extension, and case is
  // ignored. Dots at the start of a name do not begin an extension, which makes "dir/.py" and
  // "..py" "other", while "a..md" has a letter before its dots and is markdown.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/app.py", "python"},
      {"APP.PY", "python"},
      {"conf/x.YML", "yaml"},
      {"a/b.tar.gz", "other"},
      {"dir.py/Makefile", "other"},
      {"dir/.py", "other"},
      {"..py", "other"},
      {"", "other"},
      {"a\\b.rs", "rust"},
      {".bashrc", "other"},
      {"a..md", "markdown"},
      {"x.kt", "kotlin"},
      {"x.h", "other"},
      {"notes.", "other"},
  };
  for (const auto& [path, language] : cases) {
    EXPECT_EQ(sornet::detect_language(path), language) << path;
  }
}

TEST(GetChunkerTest, OnlyExactlyPythonGetsThePythonChunker) {
  // The pointer returned by get_chunker lives until the end of this statement, so the cast result
  // is only compared with null and never kept.
  EXPECT_NE(dynamic_cast<PythonChunker*>(Sornet::get_chunker("python").get()), nullptr);
  for (const char* language : {"Python", "py", "other", ""}) {
    EXPECT_NE(dynamic_cast<TextChunker*>(Sornet::get_chunker(language).get()), nullptr) << language;
  }
}

TEST(CreateChunkTest, NumbersLinesFromTheStartLineJoinedByOneBlank) {
  // A final newline starts no further line, "\r\n" is one break and a form feed is a break too. An
  // empty line still gets its number and a blank, so with the joining blank "line:2" is followed
  // by two.
  const std::vector<std::tuple<std::string, std::int64_t, std::string>> cases = {
      {"a\nb\n", 10, "line:10 a line:11 b"},
      {"x\n\n y", 1, "line:1 x line:2  line:3  y"},
      {"p\r\nq", 1, "line:1 p line:2 q"},
      {"u\fv", 5, "line:5 u line:6 v"},
      {"", 1, ""},
  };
  for (const auto& [content, start, numbered] : cases) {
    CodeChunk chunk = Sornet::_create_chunk(content, "block", "n", start, start, "python");
    EXPECT_EQ(chunk.content, numbered);
    // The estimate counts the numbered text, not the source, and rounds down: "line:10 a line:11
    // b" has 19 bytes and gives 4.
    EXPECT_EQ(chunk.token_count, static_cast<std::int64_t>(numbered.size() / 4));
  }
}

TEST(CreateChunkTest, HashIgnoresTheAmountAndKindOfWhitespace) {
  auto hash = [](std::string_view text) {
    return Sornet::_create_chunk(text, "block", "n", 1, 1, "python").hash_id;
  };
  // A line break with its indentation and a double blank each shrink to one blank, so both
  // spellings hash the same text.
  EXPECT_EQ(hash("def f():\n    return  1\n"), hash("def f(): return 1"));
  // The no-break space and the Unicode line separator count as whitespace as well, and the two in
  // a row become a single blank.
  EXPECT_EQ(hash("a\u00a0\u2028b"), hash("a b"));
  // Whitespace at the ends is dropped entirely, so a blank text hashes like an empty one.
  EXPECT_EQ(hash(" \t\n"), common::sha256_hex(""));
  EXPECT_EQ(hash("x = 1"), common::sha256_hex("x = 1"));
  // Whether there is whitespace between two characters still matters; only its amount and kind do
  // not.
  EXPECT_NE(hash("ab"), hash("a b"));
}

TEST(CreateChunkTest, PassesOptionalFieldsOnAndRejectsOnesItSetsItself) {
  CodeChunk chunk =
      Sornet::_create_chunk("x", "block", "block", 3, 3, "python", {{"calls", Json::array()}});
  EXPECT_EQ(chunk.to_dict()["calls"], Json::array());
  // These four are worked out or set inside _create_chunk. Passing one again must throw instead of
  // silently overriding it.
  for (const char* field : {"hash_id", "type", "token_count", "content"}) {
    EXPECT_THROW(Sornet::_create_chunk("x", "block", "b", 1, 1, "python", {{field, 1}}),
                 common::TypeError)
        << field;
  }
}

TEST(TextChunkerTest, GivesTheWholeFileAsOneChunk) {
  std::vector<CodeChunk> empty = TextChunker().chunk_file("", "docs/notes.txt");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(common::dumps(empty[0].to_dict()),
            R"({"hash_id": ")" + common::sha256_hex("") +
                R"(", "content": "", "type": "file", "name": "notes.txt", "start_line": 1, )"
                R"("end_line": 0, "language": "text", "token_count": 0})");
  std::vector<CodeChunk> unnamed = TextChunker().chunk_file("a\nb\n");
  EXPECT_EQ(unnamed[0].name, "unknown");
  EXPECT_EQ(unnamed[0].end_line, 2);
  // A path ending in a slash has an empty last component, and that stays empty; "unknown" is used
  // only when no path is given.
  EXPECT_EQ(TextChunker().chunk_file("a", "dir/")[0].name, "");
  EXPECT_EQ(TextChunker().chunk_file("a", "plain")[0].name, "plain");
}

// Each fixture's expected chunk maps were produced once by Python's own syntax tree.
class PythonFixtureTest : public testing::TestWithParam<std::string> {};

TEST_P(PythonFixtureTest, ChunksAsPythonsSyntaxTreeGives) {
  std::string name = GetParam();
  std::string content = test_support::read_fixture("sornet/" + name + ".py");
  Json expected = common::loads(test_support::read_fixture("sornet/" + name + ".expected.json"));
  Json actual = maps(PythonChunker().chunk_file(content, name + ".py"));
  ASSERT_EQ(actual.size(), expected.size()) << common::dumps(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Printed JSON is compared so that a change in key order fails too, which comparing the values
    // might not show.
    EXPECT_EQ(common::dumps(actual[i]), common::dumps(expected[i])) << "chunk " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PythonFixtureTest,
                         testing::Values("functions", "classes", "crlf", "lone_cr", "form_feed",
                                         "long_group", "empty", "comments_only"));

// Each chunk as "<type> <name> <first>-<last>" and its calls as "<target>:<line>, ...".
using Outline = std::vector<std::pair<std::string, std::string>>;

Outline outline(const std::string& source) {
  Outline out;
  for (const CodeChunk& chunk : PythonChunker().chunk_file(source, "t.py")) {
    std::vector<std::string> calls;
    Json map = chunk.to_dict();
    // A chunk without a "calls" key gets an empty string, the same as one whose list is empty, so
    // an outline cannot tell the two apart.
    if (map.contains("calls")) {
      for (const Json& call : map["calls"]) {
        calls.push_back(std::string(call["target"]) + ":" + std::to_string(int(call["line"])));
      }
    }
    out.emplace_back(chunk.type + " " + chunk.name + " " + std::to_string(chunk.start_line) + "-" +
                         std::to_string(chunk.end_line),
                     common::join(calls, ", "));
  }
  return out;
}

// The expected outlines are what the chunking rules give on Python 3.11's own tree
// (tests/fixtures/python_syntax/make_fixtures.py --show SOURCE).
void expect_outlines(const std::vector<std::pair<std::string, Outline>>& cases) {
  // The source is printed on failure because all cases of a test fail at this same line.
  for (const auto& [source, expected] : cases) EXPECT_EQ(outline(source), expected) << source;
}

// "type" followed by a bracket is an ordinary call, even at the start of an assignment target. A
// real type alias or a type parameter list is syntax newer than Python 3.11, so those sources give
// the whole file.
TEST(PythonChunkerTest, AnAssignmentToAnAttributeOfTypeOfIsNoTypeAlias) {
  expect_outlines({
      {"type(obj).attr = 1\n", {{"assignment block 1-1", "type:1"}}},
      {"type(x)[0] = 1\n", {{"assignment block 1-1", "type:1"}}},
      {"type(a).x = 1\nif c:\n    type(b)[0] = 2\n", {{"assignment block 1-3", "type:1, type:3"}}},
      {"type = 1\ntype X = int\n", {{"file t.py 1-2", ""}}},
      {"def f[T](): pass\n", {{"file t.py 1-1", ""}}},
  });
}

// Brackets may enclose all the items of a with statement, or be a tuple that is one item. "(a() as
// b), c" fits neither form, because "as" cannot stand inside a tuple.
TEST(PythonChunkerTest, WithItemsInBracketsKeepTheirCalls) {
  expect_outlines({
      {"with (open1() as a):\n    pass\n", {{"block block 1-2", "open1:1"}}},
      {"with (\n open2() as b,\n):\n    pass\n", {{"block block 1-4", "open2:2"}}},
      {"with (a(), b()):\n    c()\n", {{"block block 1-2", "a:1, b:1, c:2"}}},
      {"with (a() as b), c:\n    pass\n", {{"file t.py 1-2", ""}}},
  });
}

// The star is a tree level of its own above the call. In the last case z is two levels below the
// function, w three and y four, so the function lists z, w, y. The block chunk takes its
// statements one after the other and therefore lists y first.
TEST(PythonChunkerTest, AStarredCallIsAStarOfACall) {
  expect_outlines({
      {"x = [*y()]\n", {{"assignment block 1-1", "y:1"}}},
      {"x = {*y()}\n", {{"assignment block 1-1", "y:1"}}},
      {"x = *y(), 1\n", {{"assignment block 1-1", "y:1"}}},
      {"print(1, *y())\n", {{"block block 1-1", "print:1, y:1"}}},
      {"x = [*a.b()]\n", {{"assignment block 1-1", "a.b:1"}}},
      {"def d():\n    x=[*y()]\n    z(w())\n",
       {{"function d 1-3", "z:3, w:3, y:2"}, {"assignment d.block 2-3", "y:2, z:3, w:3"}}},
  });
}

// The comma puts a tuple between the statement and f, so f is as deep as k, the argument of h. The
// function chunk then lists h, f, k, g; without the tuple level it would be f, h, g, k.
TEST(PythonChunkerTest, ATrailingCommaMakesAnExpressionStatementATuple) {
  expect_outlines({
      {"def d():\n    f(g()),\n    h(k())\n",
       {{"function d 1-3", "h:3, f:2, k:3, g:2"}, {"block d.block 2-3", "f:2, g:2, h:3, k:3"}}},
  });
}

// Same order as with a trailing comma, since await also adds one level between the statement and
// the call.
TEST(PythonChunkerTest, AwaitIsOneLevelAboveItsCall) {
  expect_outlines({
      {"async def d():\n    await f(g())\n    h(k())\n",
       {{"function d 1-3", "h:3, f:2, k:3, g:2"}, {"block d.block 2-3", "f:2, g:2, h:3, k:3"}}},
  });
}

// Columns from 256 up do not fit in one byte, so these cases need a wider column count. The nested
// source has 64 "if" lines and one body line, which gives the range 1-65.
TEST(PythonChunkerTest, IndentationAtAnyColumn) {
  std::string nested;  // 64 levels of four columns: the body at column 256
  for (int i = 0; i < 64; ++i) nested += std::string(4 * i, ' ') + "if x:\n";
  nested += std::string(256, ' ') + "f()\n";
  expect_outlines({
      {"if x:\n" + std::string(256, ' ') + "f()\n", {{"block block 1-2", "f:2"}}},
      {"class A:\n" + std::string(260, ' ') + "def f(self):\n" + std::string(264, ' ') + "pass\n" +
           std::string(260, ' ') + "def g(self):\n" + std::string(264, ' ') + "g()\n",
       {{"class A 1-5", "g:5"}, {"method A.f 2-3", ""}, {"method A.g 4-5", "g:5"}}},
      {nested, {{"block block 1-65", "f:65"}}},
  });
}

TEST(PythonChunkerTest, FormsPythonRejectsGiveTheWholeFile) {
  // Eight blanks and one tab reach the same column only if tabs are eight wide, so Python calls
  // that pair inconsistent. Some f-strings here, such as one reusing its own quote, are valid in
  // later Python versions and must still be refused.
  const std::vector<std::string> rejected = {
      // bodies that are not indented
      "def f():\nreturn 1\n",
      "class A:\nx = 1\n",
      "if x:\ny = 1\n",
      "def f():\n",
      // indentation
      "if True:\n    x = 1\n  y = 2\n",
      "x = 1\n    y = 2\n",
      "if x:\n        a = 1\n\tb = 2\n",
      // keywords read as names, and lines that do not start a statement
      "else:\n    pass\n",
      "return is\n",
      "from a import b,\n",
      "from\n os import path\n",
      // literals and arguments
      "x = ur'a'\n",
      "f(a=x := 1)\n",
      "def f(a=x := 1): pass\n",
      "[x]: int = 1\n",
      // f-strings Python 3.11 refuses
      "f'{a!z}'\n",
      "f'{a!r }'\n",
      "f'{'a'}'\n",
      "f\"{'\\n'}\"\n",
      "f'{a#}'\n",
      "f'{a:{b:{c}}}'\n",
      "f'{lambda x: 1}'\n",
      "f'{*a}'\n",
      "f'{a\n}'\n",
  };
  for (const std::string& source : rejected) {
    std::vector<CodeChunk> chunks = PythonChunker().chunk_file(source, "t.py");
    ASSERT_EQ(chunks.size(), 1u) << source;
    EXPECT_EQ(chunks[0].type, "file") << source;
  }
  // and what Python 3.11 takes
  expect_outlines({
      {"(x): int = f()\n", {{"block block 1-1", "f:1"}}},
      {"x = f'{a:{b}}' f'{\"#\"}' f'''{\n'a'\n}'''\n", {{"assignment block 1-3", ""}}},
      {"match x:\n    case 1:\n        f()\n", {{"block block 1-3", "f:3"}}},
      {"if x:  # c\n\n# c\n    f()\n", {{"block block 1-4", "f:4"}}},
  });
}

// The parser alone decides whether a source is chunked. What Python would refuse only when
// compiling, such as "x = *1", is still split up, while a star the grammar has no place for gives
// the whole file.
TEST(PythonChunkerTest, FormsAtTheEdgesOfPythonsGrammarChunkAsPythonReadsThem) {
  expect_outlines({
      // a format starting with "=" after the colon formats the name before it
      {"x = f\"{t:=^60}\"\n", {{"assignment block 1-1", ""}}},
      {"print(f\"{n:=+10}\", f'{x:=10}')\n", {{"block block 1-1", "print:1"}}},
      // a line in brackets may stand left of its block
      {"def f():\n    x = (a.\n  b)\n    return x\n",
       {{"function f 1-4", ""}, {"assignment f.block 2-4", ""}}},
      // what Python's parser takes and only its compiler refuses
      {"from __future__ import *\n", {{"import block 1-1", ""}}},
      {"x = *1\n", {{"assignment block 1-1", ""}}},
      {"x = *a + g()\n", {{"assignment block 1-1", "g:1"}}},
      {"x -= *h()\n", {{"block block 1-1", "h:1"}}},
      // and stars Python's parser refuses
      {"x = (a, -*f(e))\n", {{"file t.py 1-1", ""}}},
      {"def f(a: await\n    b: str): ...\n", {{"file t.py 1-2", ""}}},
      {"del *a.b\n", {{"file t.py 1-1", ""}}},
      {"x = [*a for a in b()]\n", {{"file t.py 1-1", ""}}},
      {"if *a.b():\n    pass\n", {{"file t.py 1-2", ""}}},
  });
}

TEST(PythonChunkerTest, SourcesPythonRejectsGiveTheWholeFile) {
  // The source with a NUL byte is built with an explicit length of 7, since a plain C string would
  // end at the NUL. The 201 brackets are one more than the deepest nesting that is accepted.
  const std::vector<std::string> rejected = {
      "def f(:\n    pass\n",
      "x = (1,\n",
      "print 'hello'\n",
      "exec 'code'\n",
      "\xef\xbb\xbfx = 1\n",
      std::string("x = 1\0\n", 7),
      "x = " + std::string(201, '(') + "1" + std::string(201, ')') + "\n",
      "f() = 1\n",
      "def f(a=1, b): pass\n",
      "f(a=1, b)\n",
      "x = 0777\n",
      "x = b'\xc3\xa9'\n",
      "x = 'a' b'b'\n",
      "x = '\\N{NO SUCH NAME}'\n",
      "x <> y\n",
      "x = 1\xc2\xa0+ 2\n",
      "True = 1\n",
  };
  for (const std::string& source : rejected) {
    std::vector<CodeChunk> chunks = PythonChunker().chunk_file(source, "bad.py");
    ASSERT_EQ(chunks.size(), 1u) << source;
    EXPECT_EQ(chunks[0].type, "file") << source;
    // The fallback is labelled as text, so callers can tell it from Python chunks by language as
    // well as by type.
    EXPECT_EQ(chunks[0].language, "text") << source;
  }
  std::string deep;
  // The last "if" stands at column 99 and the body at column 100, which makes 100 indentation
  // levels, one more than Python's tokenizer takes.
  for (int i = 0; i < 100; ++i) deep += std::string(i, ' ') + "if x:\n";
  deep += std::string(100, ' ') + "pass\n";
  EXPECT_EQ(PythonChunker().chunk_file(deep, "deep.py")[0].type, "file");
}

// The accepted side of both limits: 200 open brackets and 99 indentation levels. Together with the
// refused 201 and 100 this fixes each limit exactly.
TEST(PythonChunkerTest, DeepButValidNestingStillChunks) {
  std::string nested = "x = " + std::string(200, '(') + "1" + std::string(200, ')') + "\n";
  EXPECT_EQ(PythonChunker().chunk_file(nested)[0].type, "assignment");
  std::string indented;
  for (int i = 0; i < 99; ++i) indented += std::string(i, ' ') + "if x:\n";
  indented += std::string(99, ' ') + "pass\n";
  EXPECT_EQ(PythonChunker().chunk_file(indented)[0].type, "block");
}

TEST(PythonChunkerTest, CallTooDeepToRenderIsLeftOut) {
  std::string deep_argument = "a";
  // Each ".b" wraps the expression in one more attribute node, so the argument ends up 1000 levels
  // deep.
  for (int i = 0; i < 1000; ++i) deep_argument += ".b";
  std::vector<CodeChunk> chunks = PythonChunker().chunk_file("f(" + deep_argument + ")\ng(1)\n");
  ASSERT_EQ(chunks.size(), 1u);
  // Only the call whose argument cannot be rendered is dropped. The file is still chunked as
  // Python and the next call is kept with its right line.
  EXPECT_EQ(common::dumps(chunks[0].to_dict()["calls"]),
            R"([{"target": "g", "line": 2, "parameters_passed": "1"}])");
}

TEST(PythonChunkerTest, CallsAreListedBreadthFirstInFieldOrder) {
  // Decorators and the return annotation are children of the definition itself; a
  // default is a child of the parameter list, its annotation one level lower; a
  // keyword's value lies one level below the positional arguments.
  std::string source =
      "@deco(d())\n"
      "def f(a: ann() = default()) -> ret():\n"
      "    outer(inner(x), k=kw())\n";
  // At the first level are deco and ret. The second holds default, outer and d, in the order
  // parameters, body, decorators. The third holds ann and inner, and kw comes last because a
  // keyword node lies above it.
  Json calls = PythonChunker().chunk_file(source)[0].to_dict()["calls"];
  std::vector<std::string> targets;
  for (const Json& call : calls) targets.push_back(call["target"]);
  EXPECT_THAT(targets,
              testing::ElementsAre("deco", "ret", "default", "outer", "d", "ann", "inner", "kw"));
}

}  // namespace
}  // namespace vexil_coding
