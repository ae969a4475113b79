#include "common/stored_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace common {
namespace {

TEST(StoredJson, DumpsAsTheIndentedFormThroughEveryChange) {
  StoredJson list(loads(R"([{"a": [1, {"b": "\u00e9"}]}, 2.5, [], "x"])"));
  EXPECT_EQ(list.dump(), dumps_indented(list.value()));
  list.item(0)["a"][1]["c"] = Json::array({1e-05, nullptr});
  list.push_back(Json::object());
  list.erase(1);
  EXPECT_EQ(list.dump(), dumps_indented(list.value()));
  EXPECT_EQ(list.dump(),
            "[\n  {\n    \"a\": [\n      1,\n      {\n        \"b\": \"\\u00e9\",\n"
            "        \"c\": [\n          1e-05,\n          null\n        ]\n      }\n    ]\n"
            "  },\n  [],\n  \"x\",\n  {}\n]");

  StoredJson map(loads(R"({"k1": {"x": 1}, "\u00fc": [true]})"));
  EXPECT_EQ(map.dump(), dumps_indented(map.value()));
  map.push_back("k3", Json::array({"three"}));
  EXPECT_EQ(map.position("k3"), 2u);
  map.erase(0);
  EXPECT_EQ(map.position("k3"), 1u);
  EXPECT_EQ(map.position("k1"), std::nullopt);
  map.item(*map.position("\xc3\xbc")).push_back(false);
  EXPECT_EQ(map.dump(), dumps_indented(map.value()));
  EXPECT_EQ(map.dump(),
            "{\n  \"\\u00fc\": [\n    true,\n    false\n  ],\n  \"k3\": [\n    \"three\"\n  ]\n}");
}

TEST(StoredJson, AMapGrownMemberByMemberKeepsEveryValueInOrder) {
  StoredJson map(Json::object());
  Json expected = Json::object();
  for (int i = 0; i < 100; ++i) {
    const std::string key = "k" + std::to_string(i);
    const Json value = {{"n", i}, {"list", Json::array({i, "x"})}};
    map.push_back(key, value);
    expected[key] = value;
  }
  EXPECT_EQ(map.value(), expected);
  EXPECT_EQ(map.position("k99"), 99u);
  EXPECT_EQ(map.dump(), dumps_indented(expected));
}

// A file read with its items' texts dumps as the indented form of its value, whatever
// form each item was in: a text is kept only where it is that form already.
TEST(StoredJson, ReadFromAFileDumpsAsTheIndentedFormOfItsValue) {
  struct Case {
    std::string text;
    std::vector<bool> kept;  // per item
  };
  const std::vector<Case> cases = {
      {"[\n  {\n    \"a\": [\n      1,\n      -2.5e-05,\n      \"\\u00e9\\n\\\"\"\n    ],\n"
       "    \"b\": {},\n    \"c\": []\n  },\n  true,\n  null,\n  -Infinity,\n  \"\\u007f\"\n]",
       {true, true, true, true, true}},
      // Top-level layout is the container's own, not the items'.
      {"[1,2 ,\n\n 3]", {true, true, true}},
      {"[\n  {\"a\": 1},\n  {\n     \"a\": 1\n  },\n  {\n    \"a\":1\n  },\n  {\n    \"a\": 1\n   "
       "}\n]",
       {false, false, false, false}},
      {"[\n  [ ],\n  { },\n  [\n    1 ,\n    2\n  ]\n]", {false, false, false}},
      {"[\n  \"\\/\",\n  \"\\u00E9\",\n  \"\\u0041\",\n  \"\\u000a\",\n  \"\xc3\xa9\",\n  "
       "\"\x7f\",\n"
       "  \"\\ud83d\\ude00\",\n  \"\\u0001\"\n]",
       {false, false, false, false, false, false, false, true}},
      {"[\n  -0,\n  1E5,\n  1.50,\n  1e400,\n  100000000000000000000,\n  0.1,\n  -0.0,\n  1e+16\n]",
       {false, false, false, false, false, true, true, true}},
      // A repeated key: the first place holds the last value.
      {"{\n  \"k\": 1,\n  \"j\": {\n    \"x\": 1,\n    \"x\": 2\n  },\n  \"k\": 3\n}",
       {false, false}},
      {"{\n  \"k\": [\n    1\n  ],\n  \"\\u00fc\": 2\n}", {true, true}},
  };
  for (const Case& c : cases) {
    const auto text = std::make_shared<const std::string>(c.text);
    std::vector<std::string_view> printed;
    const Json value = loads(*text, printed);
    EXPECT_EQ(value, loads(c.text)) << c.text;
    ASSERT_EQ(printed.size(), c.kept.size()) << c.text;
    for (std::size_t i = 0; i < printed.size(); ++i) {
      EXPECT_EQ(!printed[i].empty(), c.kept[i]) << c.text << " item " << i;
    }
    StoredJson stored(value, text, printed);
    EXPECT_EQ(stored.dump(), dumps_indented(value)) << c.text;
    // Changed items are printed anew beside the ones still read from the text.
    stored.item(0) = Json::array({"changed"});
    stored.erase(stored.size() - 1);
    if (stored.is_list()) stored.push_back(Json(7));
    EXPECT_EQ(stored.dump(), dumps_indented(stored.value())) << c.text;
  }
}

TEST(StoredJson, HoldsTheTextReadWhileAnItemIsWrittenFromIt) {
  const auto text = std::make_shared<const std::string>("[\n  1,\n  [\n    2\n  ]\n]");
  std::vector<std::string_view> printed;
  const Json value = loads(*text, printed);
  StoredJson list(value, text, printed);
  EXPECT_EQ(text.use_count(), 2);
  list.item(0) = 10;
  EXPECT_EQ(text.use_count(), 2);
  list.erase(1);
  EXPECT_EQ(text.use_count(), 1);
  EXPECT_EQ(list.dump(), "[\n  10\n]");
  StoredJson none(loads("[1,2]"), std::make_shared<const std::string>("[1,2]"), {{}, {}});
  EXPECT_EQ(none.dump(), "[\n  1,\n  2\n]");
}

TEST(StoredJson, EmptyContainersAndScalarsAreWrittenWhole) {
  StoredJson list(Json::array());
  EXPECT_EQ(list.dump(), "[]");
  list.push_back(1);
  list.erase(0);
  EXPECT_EQ(list.dump(), "[]");
  EXPECT_EQ(StoredJson(Json::object()).dump(), "{}");
  EXPECT_EQ(StoredJson(Json("text")).dump(), "\"text\"");
  EXPECT_EQ(StoredJson(Json(nullptr)).size(), 0u);
}

TEST(StoredJson, AnItemGetsANewStampWhenChangedAndCopiesKeepThem) {
  StoredJson list(loads("[1, 2, 3]"));
  EXPECT_NE(list.stamp(0), list.stamp(1));
  const StoredJson before = list;
  list.item(1) = 20;
  list.erase(0);
  list.push_back(4);
  EXPECT_EQ(list.stamp(1), before.stamp(2));  // untouched, moved down by the erase
  EXPECT_NE(list.stamp(0), before.stamp(1));  // changed
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(list.stamp(2), before.stamp(i));
  const StoredJson reloaded(loads("[1, 2, 3]"));
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(reloaded.stamp(i), before.stamp(i));
}

TEST(StoredJson, EveryChangeGivesTheWholeValueANewVersionThatCopiesKeep) {
  StoredJson list(loads("[1, 2]"));
  StoredJson map(loads(R"({"a": 1})"));
  const std::vector<std::pair<StoredJson*, std::function<void()>>> changes = {
      {&list, [&] { list.item(0) = 10; }}, {&list, [&] { list.push_back(3); }},
      {&list, [&] { list.erase(0); }},     {&list, [&] { list.assign(loads("[5]")); }},
      {&map, [&] { map.item(0) = 2; }},    {&map, [&] { map.push_back("b", 3); }},
      {&map, [&] { map.erase(0); }},       {&map, [&] { map.assign(Json::object()); }},
  };
  std::set<std::uint64_t> seen = {list.version(), map.version()};
  for (const auto& [changed, change] : changes) {
    change();
    EXPECT_TRUE(seen.insert(changed->version()).second);
  }
  const StoredJson copy = list;
  EXPECT_EQ(copy.version(), list.version());
}

}  // namespace
}  // namespace common
