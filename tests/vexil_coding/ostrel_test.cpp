/*
 * Checks how a file's chunks become a tree of flow nodes plus a symbol index, and how a symbol is
 * turned back into paths from the root. The binary tree and the flow nodes are tested alone first,
 * then the builder that fills both, then retrieval over hand-written and built trees. Many results
 * are compared as dumped text, so key order and escapes count as well as values. The builder
 * reports bad chunks in a failure map, while retrieval throws on malformed input.
 */
#include "vexil_coding/ostrel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/json.h"

namespace vexil_coding {
namespace {

using common::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Ids "00000001", "00000002", ... in order of drawing.
FlowNodeIdSource counting_ids() {
  // The counter lives in the closure, so each call of counting_ids starts again at 1. Numbers are
  // hexadecimal: the tenth id is "0000000a".
  return [next = 0]() mutable {
    char id[16];
    std::snprintf(id, sizeof id, "%08x", ++next);
    return std::string(id);
  };
}

// Keeps the order in which the map lists its keys, so comparing the result with a sequence checks
// order as well as content.
std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, unused] : map.items()) keys.push_back(key);
  return keys;
}

// ---- BSTIndex ----

TEST(BSTIndexTest, WorkedExampleShapeAndPreOrderEntries) {
  BSTIndex index;
  index.insert("load", "id1");
  index.insert("Config", "id1");
  index.insert("save", "id2");
  index.insert("parse", "id2");
  index.insert("load", "id3");
  // A repeat of an id already under the key; the value must stay id1, id3.
  index.insert("load", "id1");

  const BSTNode* root = index.root();
  ASSERT_NE(root, nullptr);
  // The first key inserted stays the root, as the tree does not rebalance. "Config" goes left
  // because "C" sorts before "l"; "parse" goes right of "load" and then left of "save".
  EXPECT_EQ(root->key, "load");
  EXPECT_THAT(root->value, ElementsAre("id1", "id3"));
  EXPECT_EQ(root->left->key, "Config");
  EXPECT_EQ(root->right->key, "save");
  EXPECT_EQ(root->right->left->key, "parse");
  // Node first, then its left side, then its right, which is why "Config" comes before "save" and
  // "parse" comes last.
  EXPECT_EQ(common::dumps(index.to_dict()),
            R"({"load": ["id1", "id3"], "Config": ["id1"], "save": ["id2"], "parse": ["id2"]})");
  EXPECT_THAT(index.search("load"), ElementsAre("id1", "id3"));
  EXPECT_THAT(index.search("parse"), ElementsAre("id2"));
}

TEST(BSTIndexTest, KeysAreExactBytesInCodePointOrder) {
  BSTIndex index;
  // Keys are neither trimmed nor folded to one case, and the empty text is a key like the others.
  for (const char* key : {"m", "M", "", "é", "mm", " m"}) index.insert(key, key);
  EXPECT_THAT(index.search("M"), ElementsAre("M"));
  EXPECT_THAT(index.search("m"), ElementsAre("m"));
  EXPECT_THAT(index.search(""), ElementsAre(""));
  EXPECT_THAT(index.search(" m"), ElementsAre(" m"));
  EXPECT_THAT(index.search("mM"), IsEmpty());
  // "é" (U+00E9, bytes C3 A9) sorts after every ASCII key: a signed-char comparison
  // would put it first.
  const BSTNode* root = index.root();
  EXPECT_EQ(root->right->key, "é");
  EXPECT_EQ(root->right->left->key, "mm");
  // "M" sorts before "m" and the empty key before "M". " m" starts with a space, which puts it
  // before "M" but after the empty key, so it hangs to the right of the latter.
  EXPECT_EQ(root->left->key, "M");
  EXPECT_EQ(root->left->left->key, "");
  EXPECT_EQ(root->left->left->right->key, " m");
}

TEST(BSTIndexTest, EmptyIndex) {
  BSTIndex index;
  EXPECT_EQ(index.root(), nullptr);
  // An empty index is an empty map, not null.
  EXPECT_EQ(common::dumps(index.to_dict()), "{}");
  EXPECT_THAT(index.search("anything"), IsEmpty());
}

// Zero padding makes byte order match number order: sym000009 sorts before sym000010, while
// unpadded sym9 would sort after sym10. The chain tests depend on that.
std::vector<std::string> sorted_keys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "sym%06d", i);
    keys.emplace_back(key);
  }
  return keys;
}

// Insert, search, flatten and destruction of a chain 20,000 deep must not recurse.
TEST(BSTIndexTest, AscendingInsertsFormADeepRightChain) {
  constexpr int kKeys = 20000;
  std::vector<std::string> keys = sorted_keys(kKeys);
  BSTIndex index;
  for (const std::string& key : keys) index.insert(key, "id-" + key);
  int depth = 1;
  // Each key is larger than all before it and so lands at the far right. Counting the right links
  // while finding no left child proves the shape, and with it the depth the test is about.
  for (const BSTNode* node = index.root(); node->right; node = node->right.get()) {
    ASSERT_EQ(node->left, nullptr);
    ++depth;
  }
  EXPECT_EQ(depth, kKeys);
  EXPECT_THAT(index.search(keys.back()), ElementsAre("id-" + keys.back()));
  EXPECT_EQ(keys_of(index.to_dict()), keys);
}

TEST(BSTIndexTest, DescendingInsertsFormALeftChainListedInInsertionOrder) {
  std::vector<std::string> keys = sorted_keys(2000);
  BSTIndex index;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) index.insert(*key, "x");
  EXPECT_EQ(index.root()->right, nullptr);
  EXPECT_EQ(index.root()->left->key, keys[keys.size() - 2]);
  EXPECT_THAT(index.search(keys.front()), ElementsAre("x"));
  // On a left chain, node-first order runs from the root down, so the keys come out from largest
  // to smallest, just as they were inserted.
  EXPECT_EQ(keys_of(index.to_dict()), std::vector<std::string>(keys.rbegin(), keys.rend()));
}

// ---- FlowNode ----

TEST(FlowNodeTest, MapFormAndParentLinks) {
  FlowNode root("start", "File: a.py", 1, {}, "root0001");
  // The parent takes ownership and add_child returns a reference to the node it now holds, so the
  // reference is good while root lives.
  FlowNode& first = root.add_child(std::make_unique<FlowNode>(
      "processing", "x = 1", 3, std::vector<std::string>{"x"}, "kid00001"));
  root.add_child(
      std::make_unique<FlowNode>("end", "End of File", 4, std::vector<std::string>{}, "kid00002"));
  EXPECT_EQ(root.parent_id(), std::nullopt);
  EXPECT_EQ(first.parent_id(), "root0001");
  // The link to the parent is kept on the node but left out of the map form, where nesting already
  // shows it.
  EXPECT_EQ(
      common::dumps(root.to_dict()),
      R"({"id": "root0001", "type": "start", "content": "File: a.py", "line": 1, "scope": [], )"
      R"("children": [{"id": "kid00001", "type": "processing", "content": "x = 1", "line": 3, )"
      R"("scope": ["x"], "children": []}, {"id": "kid00002", "type": "end", "content": )"
      R"("End of File", "line": 4, "scope": [], "children": []}]})");
  EXPECT_THROW(root.add_child(nullptr), common::ValueError);
}

TEST(FlowNodeTest, RandomIdsAreEightLowerHexDigits) {
  // Without an id argument the node draws its own.
  FlowNode node("start", "", 1);
  EXPECT_THAT(node.id(), ::testing::MatchesRegex("[0-9a-f]{8}"));
  // Eight hexadecimal digits allow about 4.3 billion ids, so two draws agreeing by chance is very
  // unlikely.
  EXPECT_NE(FlowNode("start", "", 1).id(), node.id());
}

// A chain 20,000 deep: to_dict, path search and destruction must not recurse.
TEST(FlowNodeTest, DeepChainSerialisesAndIsSearched) {
  constexpr int kDepth = 20000;
  auto root = std::make_unique<FlowNode>("start", "root", 0, std::vector<std::string>{}, "n0");
  FlowNode* tip = root.get();
  for (int i = 1; i < kDepth; ++i) {
    // Moves the tip to the node just added. The pointer stays good because nodes are held on the
    // heap by their parents.
    tip = &tip->add_child(std::make_unique<FlowNode>(
        "processing", "", i, std::vector<std::string>{}, "n" + std::to_string(i)));
  }
  Json tree = root->to_dict();
  // Destroys the whole chain before the map form is used, so the checks below also show that the
  // map form does not lean on the nodes.
  root.reset();

  const Json* deepest = &tree;
  // One step down for each i from 1 to 19,999 ends on the last node, whose id and line both carry
  // 19,999.
  for (int i = 1; i < kDepth; ++i) deepest = &(*deepest)["children"][0];
  EXPECT_EQ((*deepest)["id"], "n" + std::to_string(kDepth - 1));
  EXPECT_EQ((*deepest)["line"], kDepth - 1);

  Json path = ostrel::find_path_to_node(tree, "n" + std::to_string(kDepth - 1));
  // The path holds both the root and the node looked for, so its length equals the depth.
  ASSERT_EQ(path.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(path.back()["line"], kDepth - 1);
  // A node that is not found gives null, which sets it apart from a list of steps.
  EXPECT_TRUE(ostrel::find_path_to_node(tree, "absent").is_null());
}

// ---- ContextTreeBuilder ----

const char* const kThreeChunks = R"json([
  {"type": "import", "content": "import os\nimport sys", "start_line": 1, "end_line": 2,
   "keywords": ["os", "sys"], "name": null},
  {"type": "function", "content": "def load(path):\n    \"\"\"Read the file.\"\"\"\n    return open(path).read()",
   "start_line": 4, "end_line": 6, "keywords": ["load", "path", "open"], "name": "load"},
  {"type": "class", "content": "class Config:\n    pass", "summary": "Config holder \u2014 caf\u00e9",
   "start_line": 8, "end_line": 9.0, "keywords": ["Config"], "name": "Config"}
])json";

TEST(ContextTreeBuilderTest, GoldenSkeletonOfThreeChunks) {
  ContextTreeBuilder builder(counting_ids());
  Json skeleton = builder.build(common::loads(kThreeChunks), "src/app/main.py");
  EXPECT_EQ(
      common::dumps(skeleton),
      R"({"tree": {"id": "00000001", "type": "start", "content": "File: main.py", "line": 1, "scope": [], )"
      R"("children": [{"id": "00000002", "type": "processing", "content": "import os", "line": 1, )"
      R"("scope": [], "children": []}, {"id": "00000003", "type": "processing", "content": )"
      R"("def load(path): \"\"\"Read the file.\"\"\"", "line": 4, "scope": [], "children": []}, )"
      R"({"id": "00000004", "type": "processing", "content": "Config holder \u2014 caf\u00e9", )"
      R"("line": 8, "scope": [], "children": []}, {"id": "00000005", "type": "end", "content": )"
      R"("End of File", "line": 9, "scope": [], "children": []}]}, "index": {"os": ["00000002"], )"
      R"("load": ["00000003"], "Config": ["00000004"], "open": ["00000003"], "sys": ["00000002"], )"
      R"("path": ["00000003"]}})");
  // The root and the chunk nodes are kept by id; the end node is not.
  EXPECT_EQ(builder.node_map().size(), 4u);
  EXPECT_EQ(builder.node_map().at("00000003")->content(),
            R"(def load(path): """Read the file.""")");
  // The end node exists in the tree alone, so an id lookup in the map does not reach it.
  EXPECT_FALSE(builder.node_map().contains("00000005"));
}

TEST(ContextTreeBuilderTest, EmptyChunkListAndDefaults) {
  ContextTreeBuilder builder(counting_ids());
  EXPECT_EQ(
      common::dumps(builder.build(Json::array(), "")),
      R"({"tree": {"id": "00000001", "type": "start", "content": "File: ", "line": 1, "scope": [], )"
      R"("children": [{"id": "00000002", "type": "end", "content": "End of File", "line": 1, )"
      R"("scope": [], "children": []}]}, "index": {}})");

  // No start_line, end_line, summary, content, keywords or name.
  Json tree = builder.build(common::loads(R"([{}])"), "dir/")["tree"];
  // A path ending in a slash has no file name, so nothing follows "File: ".
  EXPECT_EQ(tree["content"], "File: ");
  EXPECT_EQ(tree["children"][0]["content"], "");
  EXPECT_EQ(tree["children"][0]["line"], 0);
  EXPECT_EQ(tree["children"][1]["line"], 0);
}

TEST(ContextTreeBuilderTest, LineValues) {
  struct Case {
    Json line;
    std::int64_t expected;
  };
  // Fractions are cut towards zero, so -2.5 gives -2 and not -3, and booleans count as 1 and 0.
  // The smallest 64-bit value is written as a subtraction because its digits without the sign do
  // not fit the signed type.
  const Case cases[] = {{7, 7},
                        {3.9, 3},
                        {-2.5, -2},
                        {true, 1},
                        {false, 0},
                        {-9223372036854775807LL - 1, INT64_MIN},
                        {1e18, 1000000000000000000LL}};
  for (const Case& c : cases) {
    ContextTreeBuilder builder;
    // The same value is used for both fields, so that the chunk's line and the end node's line go
    // through the same cases.
    Json chunks = Json::array({Json{{"start_line", c.line}, {"end_line", c.line}}});
    Json tree = builder.build(chunks, "f.py")["tree"];
    EXPECT_EQ(tree["children"][0]["line"], c.expected) << c.line.dump();
    EXPECT_EQ(tree["children"][1]["line"], c.expected) << c.line.dump();
  }
}

TEST(ContextTreeBuilderTest, ChunkFaultsGiveTheFailureMap) {
  struct Case {
    const char* what;
    Json chunks;
    const char* message_part;
  };
  // Null is not the same as missing: an absent start_line becomes 0, but a null one is a fault.
  // Numbers without a 64-bit signed value are faults too, such as 1e19 against a maximum of about
  // 9.2e18. The message names the field and, where that is checked, the chunk's position counted
  // from 0.
  const Case cases[] = {
      {"not a list", Json::object(), "chunks"},
      {"chunk not a map", Json::array({"text"}), "chunk 0"},
      {"content null without summary", Json::array({{{"content", nullptr}}}), "\"content\""},
      {"summary set, not text", Json::array({{{"summary", 5}}}), "\"summary\""},
      {"start_line text", Json::array({{{"start_line", "3"}}}), "\"start_line\""},
      {"start_line null", Json::array({{{"start_line", nullptr}}}), "\"start_line\""},
      {"start_line NaN", Json::array({{{"start_line", std::nan("")}}}), "\"start_line\""},
      {"start_line infinite", Json::array({{{"start_line", HUGE_VAL}}}), "\"start_line\""},
      {"start_line beyond int64", Json::array({{{"start_line", 1e19}}}), "\"start_line\""},
      {"start_line beyond int64 (unsigned)",
       Json::array({{{"start_line", std::numeric_limits<std::uint64_t>::max()}}}),
       "\"start_line\""},
      {"last end_line list", Json::array({{{"end_line", 1}}, {{"end_line", Json::array()}}}),
       "chunk 1 \"end_line\""},
      {"keywords null", Json::array({{{"keywords", nullptr}}}), "\"keywords\""},
      {"keywords number", Json::array({{{"keywords", 3}}}), "\"keywords\""},
      {"keyword not text", common::loads(R"([{"keywords": ["ok", 1]}])"), "\"keywords\""},
      {"name set, not text", Json::array({{{"name", Json::array({"f"})}}}), "\"name\""},
  };
  for (const Case& c : cases) {
    ContextTreeBuilder builder;
    Json result = builder.build(c.chunks, "f.py");
    // A failed build yields no partial result: tree and index are both null, and the keys stay in
    // place so callers can look at them without testing for presence.
    EXPECT_THAT(keys_of(result), ElementsAre("error", "tree", "index")) << c.what;
    EXPECT_THAT(result.value("error", ""), HasSubstr(c.message_part)) << c.what;
    EXPECT_TRUE(result["tree"].is_null()) << c.what;
    EXPECT_TRUE(result["index"].is_null()) << c.what;
  }
}

TEST(ContextTreeBuilderTest, SymbolsFromKeywordsAndNames) {
  ContextTreeBuilder builder(counting_ids());
  // The root takes id 1, so the three chunks are 2, 3 and 4. "run" ends up with ids from the first
  // and third chunks, and "Run" stays a symbol of its own.
  Json chunks = common::loads(R"([
    {"keywords": ["", "run"], "name": "run"},
    {"keywords": "ab\u00e9", "name": ""},
    {"keywords": {"Run": 1, "run": 2}, "name": "Run", "summary": null}
  ])");
  // The empty keyword is a symbol, the empty name is not; a text is walked by code
  // point, a map by its keys; a name equal to a keyword adds no second id.
  EXPECT_EQ(common::dumps(builder.build(chunks)["index"]),
            R"({"": ["00000002"], "run": ["00000002", "00000004"], "a": ["00000003"], )"
            R"("Run": ["00000004"], "b": ["00000003"], "\u00e9": ["00000003"]})");
}

TEST(ContextTreeBuilderTest, SecondBuildKeepsEarlierSymbols) {
  ContextTreeBuilder builder(counting_ids());
  builder.build(common::loads(R"([{"name": "first"}])"), "a.py");
  Json second = builder.build(common::loads(R"([{"name": "second"}])"), "b.py");
  // The first build draws ids 1 to 3 for root, chunk and end, so the second starts at 4 and its
  // chunk is 5. The index goes on growing across builds, while each tree covers its own file; a
  // caller who wants one file's symbols alone needs a new builder.
  EXPECT_EQ(common::dumps(second["index"]), R"({"first": ["00000002"], "second": ["00000005"]})");
  EXPECT_EQ(second["tree"]["id"], "00000004");
  EXPECT_EQ(second["tree"]["children"].size(), 2u);
}

TEST(ContextTreeBuilderTest, RepeatedIdsAreDrawnAgain) {
  // The root takes the first draw. "f" draws that id again and moves on to bbbbbbbb; "g" meets
  // both used ids before cccccccc; the end node takes dddddddd. That uses up all seven, and a
  // further draw would make at() throw.
  std::vector<std::string> ids = {"aaaaaaaa", "aaaaaaaa", "bbbbbbbb", "aaaaaaaa",
                                  "bbbbbbbb", "cccccccc", "dddddddd"};
  std::size_t next = 0;
  ContextTreeBuilder builder([&] { return ids.at(next++); });
  Json skeleton = builder.build(common::loads(R"([{"name": "f"}, {"name": "g"}])"));
  const Json& children = skeleton["tree"]["children"];
  EXPECT_EQ(skeleton["tree"]["id"], "aaaaaaaa");
  EXPECT_EQ(children[0]["id"], "bbbbbbbb");
  EXPECT_EQ(children[1]["id"], "cccccccc");
  EXPECT_EQ(children[2]["id"], "dddddddd");
  EXPECT_EQ(common::dumps(skeleton["index"]), R"({"f": ["bbbbbbbb"], "g": ["cccccccc"]})");

  // A source that never gives a new id must not hang the build: it gives up and returns the
  // failure map.
  ContextTreeBuilder stuck([] { return std::string("aaaaaaaa"); });
  Json failed = stuck.build(common::loads(R"([{"name": "f"}])"));
  EXPECT_THAT(failed.value("error", ""), HasSubstr("id"));
  EXPECT_TRUE(failed["tree"].is_null());
}

TEST(ContextTreeBuilderTest, TruncateContent) {
  // Longer than the default limit of 500, so the cut shows.
  const std::string long_line(600, 'x');
  const std::string long_accented = [] {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "é";
    return text;
  }();
  struct Case {
    std::string content;
    std::string expected;
  };
  // The first line is trimmed and cut at 500 code points, not bytes. "..." appears when that line
  // was cut and more text follows, not for a long line alone. The second line is appended if it
  // holds three double quotes; single quotes do not count, nor does a third line. A vertical tab
  // and U+2028 end a line just as a newline does.
  const Case cases[] = {
      {"", ""},
      {"\n", ""},
      {"  x = 1  ", "x = 1"},
      {long_line, long_line.substr(0, 500)},
      {long_line + "\nmore", long_line.substr(0, 500) + "..."},
      {long_accented, long_accented.substr(0, 1000)},  // 500 code points, 2 bytes each
      {"def f():\n    \"\"\"Doc.\"\"\"\n    return 1", "def f(): \"\"\"Doc.\"\"\""},
      {"def f():\r\n  x = \"\"\"s\"\"\" \r\n", "def f(): x = \"\"\"s\"\"\""},
      {"def f():\n    '''Doc.'''", "def f():"},
      {"a\x0b\"\"\"b\nc", "a \"\"\"b"},
      {"first\u2028\"\"\"second", "first \"\"\"second"},
      {"one\ntwo\n\"\"\"three", "one"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContextTreeBuilder::truncate_content(c.content), c.expected) << c.content;
  }
  // Once the first line is cut, the docstring line is not appended, and "..." stands for it.
  EXPECT_EQ(ContextTreeBuilder::truncate_content("abcdef\n\"\"\"", 3), "abc...");
  EXPECT_EQ(ContextTreeBuilder::truncate_content("abcdef", 3), "abc");
}

// ---- Path retrieval ----

// root r1 with children c1 (holding grandchild g1) and c2; a second node also has id c1.
const char* const kTree = R"({"id": "r1", "type": "start", "content": "File: m.py", "line": 1,
  "scope": [], "children": [
    {"id": "c1", "type": "processing", "content": "class A", "line": 2, "scope": ["s"],
     "children": [{"id": "g1", "type": "processing", "content": "def f", "line": 3}]},
    {"id": "c2", "type": "processing", "content": "def g", "line": 5, "children": [
      {"id": "c1", "type": "processing", "content": "shadow", "line": 6, "children": []}]}]})";

// "m" at the root, "A" to its left, "z" to its right.
const char* const kNestedIndex = R"({"key": "m", "value": ["r1"],
  "left": {"key": "A", "value": ["g1", "missing", "c1", "g1"], "left": null, "right": null},
  "right": {"key": "z", "value": ["c2"], "left": null, "right": null}})";

TEST(RetrievePathTest, NestedIndex) {
  Json tree = common::loads(kTree);
  Json index = common::loads(kNestedIndex);
  // Recognised as a nested index by its node form; the search then compares keys and goes left or
  // right.
  EXPECT_EQ(common::dumps(ostrel::retrieve_path(tree, index, "m")),
            R"([[{"type": "start", "content": "File: m.py", "line": 1}]])");
  // One path for each id in the list, in its order: "missing" is passed over and the repeated g1
  // gives its path twice. c1 resolves to "class A", the first node with that id when the tree is
  // walked from the top, not to the one under c2.
  EXPECT_EQ(common::dumps(ostrel::retrieve_path(tree, index, "A")),
            R"([[{"type": "start", "content": "File: m.py", "line": 1}, )"
            R"({"type": "processing", "content": "class A", "line": 2}, )"
            R"({"type": "processing", "content": "def f", "line": 3}], )"
            R"([{"type": "start", "content": "File: m.py", "line": 1}, )"
            R"({"type": "processing", "content": "class A", "line": 2}], )"
            R"([{"type": "start", "content": "File: m.py", "line": 1}, )"
            R"({"type": "processing", "content": "class A", "line": 2}, )"
            R"({"type": "processing", "content": "def f", "line": 3}]])");
  EXPECT_EQ(ostrel::retrieve_path(tree, index, "z")[0].size(), 2u);
  // "q" sorts after "m" and before "z", so the search ends at the null left branch of "z". A
  // symbol that is not there gives an empty list, not an error.
  EXPECT_EQ(ostrel::retrieve_path(tree, index, "q"), Json::array());
  EXPECT_EQ(ostrel::retrieve_path(tree, Json::object(), "m"), Json::array());
}

TEST(RetrievePathTest, OverStoredSkeleton) {
  ContextTreeBuilder builder(counting_ids());
  // Goes through text and back, so the retrieval works on parsed data, as it would on a skeleton
  // read from storage.
  std::string stored = common::dumps(builder.build(common::loads(kThreeChunks), "src/app/main.py"));
  Json skeleton = common::loads(stored);

  EXPECT_EQ(
      common::dumps(ostrel::retrieve_path(skeleton["tree"], skeleton["index"], "load")),
      R"([[{"type": "start", "content": "File: main.py", "line": 1}, )"
      R"({"type": "processing", "content": "def load(path): \"\"\"Read the file.\"\"\"", "line": 4}]])");
  // The first index picks the path and the second the step: step 0 is the root, step 1 the chunk's
  // node.
  EXPECT_EQ(ostrel::retrieve_path(skeleton["tree"], skeleton["index"], "sys")[0][1]["line"], 1);
  EXPECT_EQ(ostrel::retrieve_path(skeleton["tree"], skeleton["index"], "absent"), Json::array());

  // A flat index whose symbol is "key" maps it to a list and stays flat.
  Json flat = common::loads(R"({"key": ["00000004"], "other": ["00000002"]})");
  // In a nested node "key" holds text, whereas here it holds a list of ids. Looking at the mere
  // presence of "key" would take this flat index for a tree node.
  EXPECT_EQ(ostrel::retrieve_path(skeleton["tree"], flat, "key")[0][1]["line"], 8);
  EXPECT_EQ(ostrel::retrieve_path(skeleton["tree"], flat, "other")[0][1]["line"], 1);
}

TEST(RetrievePathTest, FindPathKeepsCallersPrefix) {
  Json tree = common::loads(kTree);
  Json prefix = Json::array({{{"type", "outer"}, {"content", ""}, {"line", 0}}});
  Json path = ostrel::find_path_to_node(tree, "c2", prefix);
  // The caller's one step comes first, then the root and c2.
  EXPECT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0]["type"], "outer");
  // The prefix is extended in a copy; the caller's list still has its single step.
  EXPECT_EQ(prefix.size(), 1u);
}

TEST(RetrievePathTest, MalformedInputsThrow) {
  Json tree = common::loads(kTree);
  auto nested = [](const char* text) { return common::loads(text); };
  struct Case {
    const char* what;
    Json tree;
    Json index;
    const char* query;
    // A required field that is absent is a key error; one that is present but of the wrong kind is
    // a type error.
    bool key_error;  // else a type error
  };
  // The query "a" sorts before "m" and so steers the search into the left branch, where the damage
  // is. An absent branch is an error although a null one simply ends the search. In the last two
  // cases the id "x" matches no node, which forces the search down into the children.
  const Case cases[] = {
      {"node without key", tree, nested(R"({"key": "m", "value": [], "left": {"value": []}})"), "a",
       true},
      {"branch missing", tree, nested(R"({"key": "m", "value": []})"), "a", true},
      {"found without value", tree, nested(R"({"key": "m", "left": null, "right": null})"), "m",
       true},
      {"key not text", tree, nested(R"({"key": 3, "value": [], "left": null, "right": null})"), "m",
       false},
      {"child not a map", tree, nested(R"({"key": "m", "value": [], "left": 4, "right": null})"),
       "a", false},
      {"value not a list", tree,
       nested(R"({"key": "m", "value": "r1", "left": null, "right": null})"), "m", false},
      {"value null", tree, nested(R"({"key": "m", "value": null, "left": null, "right": null})"),
       "m", false},
      {"flat value null", tree, nested(R"({"m": null})"), "m", false},
      {"id not text", tree, nested(R"({"m": [7]})"), "m", false},
      {"index not a map", tree, Json::array(), "m", false},
      {"tree not a map", Json::array(), nested(R"({"m": ["r1"]})"), "m", false},
      {"flow node without line", nested(R"({"id": "r1", "type": "start", "content": ""})"),
       nested(R"({"m": ["r1"]})"), "m", true},
      {"flow node without id", nested(R"({"type": "start", "content": "", "line": 1})"),
       nested(R"({"m": ["r1"]})"), "m", true},
      {"flow child not a map",
       nested(R"({"id": "r", "type": "", "content": "", "line": 1, "children": [1]})"),
       nested(R"({"m": ["x"]})"), "m", false},
      {"children not a list",
       nested(R"({"id": "r", "type": "", "content": "", "line": 1, "children": 1})"),
       nested(R"({"m": ["x"]})"), "m", false},
  };
  for (const Case& c : cases) {
    if (c.key_error) {
      EXPECT_THROW(ostrel::retrieve_path(c.tree, c.index, c.query), common::KeyError) << c.what;
    } else {
      EXPECT_THROW(ostrel::retrieve_path(c.tree, c.index, c.query), common::TypeError) << c.what;
    }
  }
  // The prefix has to be a list, even though the node looked for is the root and would be found at
  // once.
  EXPECT_THROW(ostrel::find_path_to_node(tree, "r1", "not a list"), common::TypeError);
  EXPECT_THROW(ostrel::search_bst_dict("text", "m"), common::TypeError);
}

TEST(SkeletonDetectLanguageTest, SmallTableOnly) {
  // Case is ignored and the last extension decides, so "a.tar.py" is Python. Leading dots belong
  // to the name and do not start an extension: ".py" and "..py" have none, while ".hidden.ts" has
  // one. A dot in a directory name does not count, and extensions outside the small table give
  // "other".
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/main.py", "python"},
      {"app.JS", "javascript"},
      {"x.TS", "typescript"},
      {"index.html", "html"},
      {"comp.tsx", "other"},
      {"Main.java", "other"},
      {".py", "other"},
      {"dir/..py", "other"},
      {"dir.py/Makefile", "other"},
      {"a.tar.py", "python"},
      {"", "other"},
      {"dir/.hidden.ts", "typescript"},
  };
  for (const auto& [path, language] : cases) {
    EXPECT_EQ(ostrel::detect_language(path), language) << path;
  }
}

}  // namespace
}  // namespace vexil_coding
