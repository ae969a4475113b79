#include "vexil_coding/sornet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "common/hash.h"
#include "common/json.h"
#include "support/test_support.h"

namespace vexil_coding {
namespace {

using common::Json;

Json maps(const std::vector<CodeChunk>& chunks) {
  Json out = Json::array();
  for (const CodeChunk& chunk : chunks) out.push_back(chunk.to_dict());
  return out;
}

TEST(DetectLanguageTest, MapsTheLastComponentsExtension) {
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
  EXPECT_NE(dynamic_cast<PythonChunker*>(Sornet::get_chunker("python").get()), nullptr);
  for (const char* language : {"Python", "py", "other", ""}) {
    EXPECT_NE(dynamic_cast<TextChunker*>(Sornet::get_chunker(language).get()), nullptr) << language;
  }
}

TEST(CreateChunkTest, NumbersLinesFromTheStartLineJoinedByOneBlank) {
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
    EXPECT_EQ(chunk.token_count, static_cast<std::int64_t>(numbered.size() / 4));
  }
}

TEST(CreateChunkTest, HashIgnoresTheAmountAndKindOfWhitespace) {
  auto hash = [](std::string_view text) {
    return Sornet::_create_chunk(text, "block", "n", 1, 1, "python").hash_id;
  };
  EXPECT_EQ(hash("def f():\n    return  1\n"), hash("def f(): return 1"));
  EXPECT_EQ(hash("a\u00a0\u2028b"), hash("a b"));
  EXPECT_EQ(hash(" \t\n"), common::sha256_hex(""));
  EXPECT_EQ(hash("x = 1"), common::sha256_hex("x = 1"));
  EXPECT_NE(hash("ab"), hash("a b"));
}

TEST(CreateChunkTest, PassesOptionalFieldsOnAndRejectsOnesItSetsItself) {
  CodeChunk chunk =
      Sornet::_create_chunk("x", "block", "block", 3, 3, "python", {{"calls", Json::array()}});
  EXPECT_EQ(chunk.to_dict()["calls"], Json::array());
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
    EXPECT_EQ(common::dumps(actual[i]), common::dumps(expected[i])) << "chunk " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PythonFixtureTest,
                         testing::Values("functions", "classes", "crlf", "lone_cr", "form_feed",
                                         "long_group", "empty", "comments_only"));

TEST(PythonChunkerTest, SourcesPythonRejectsGiveTheWholeFile) {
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
    EXPECT_EQ(chunks[0].language, "text") << source;
  }
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += std::string(i, ' ') + "if x:\n";
  deep += std::string(100, ' ') + "pass\n";
  EXPECT_EQ(PythonChunker().chunk_file(deep, "deep.py")[0].type, "file");
}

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
  for (int i = 0; i < 1000; ++i) deep_argument += ".b";
  std::vector<CodeChunk> chunks = PythonChunker().chunk_file("f(" + deep_argument + ")\ng(1)\n");
  ASSERT_EQ(chunks.size(), 1u);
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
  Json calls = PythonChunker().chunk_file(source)[0].to_dict()["calls"];
  std::vector<std::string> targets;
  for (const Json& call : calls) targets.push_back(call["target"]);
  EXPECT_THAT(targets,
              testing::ElementsAre("deco", "ret", "default", "outer", "d", "ann", "inner", "kw"));
}

}  // namespace
}  // namespace vexil_coding
