#include "common/stored_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "support/test_support.h"

namespace common {
namespace {

std::string dump(StoredMap& map) {
  std::string out;
  for (std::string_view piece : map.pieces()) out += piece;
  return out;
}

StoredMap read(const std::string& text) {
  return StoredMap(std::make_shared<const std::string>(text), "the map");
}

TEST(LoadsMemberTexts, GivesEachMembersTextAndWhetherItIsPrinted) {
  std::vector<MemberText> members;
  const std::string printed = "{\n  \"a\": 1,\n  \"b\": [\n    2.5,\n    \"\\u00e9\"\n  ]\n}";
  EXPECT_EQ(loads_member_texts(printed, members), Json::object());
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[0].value, "1");
  EXPECT_EQ(members[0].printed, "\"a\": 1");
  EXPECT_EQ(members[1].value, "[\n    2.5,\n    \"\\u00e9\"\n  ]");
  EXPECT_EQ(members[1].printed, "\"b\": [\n    2.5,\n    \"\\u00e9\"\n  ]");

  // Another layout, and a repeated key: its first place, its last value, not as printed.
  EXPECT_EQ(loads_member_texts(R"({"x\/y": {"k": [1,2]}, "b": 2, "x/y": 3})", members),
            Json::object());
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].key, "x/y");
  EXPECT_EQ(members[0].value, "3");
  EXPECT_EQ(members[0].printed, "");
  EXPECT_EQ(members[1].value, "2");
  EXPECT_EQ(members[1].printed, "\"b\": 2");  // a member's text leaves out the layout around it

  // Any other value is given whole.
  EXPECT_EQ(loads_member_texts(R"([{"a": 1}])", members), loads(R"([{"a": 1}])"));
  EXPECT_TRUE(members.empty());
}

TEST(LoadsMemberTexts, RefusesWhatLoadsRefuses) {
  std::vector<std::string> bad = {
      "",
      R"({"a": 1,})",
      R"({"a" 1})",
      R"({"a": [1, 2}})",
      R"({"a": "\q"})",
      "{\"a\": \"\x01\"}",
      R"({"a": 1} x)",
      "{\"a\": \"\xff\"}",
      // Deep in a member's value, which is checked but not kept.
      R"({"a": [1, {"b": [true, "x\u12"]}]})",
      R"({"a": {"b": {"c": 1,}}})",
      R"({"a": [[], [tru]]})",
      R"({"a": {"b" "c"}})",
      R"({"a": [1 2]})",
      R"({"a": -})",
  };
  bad.push_back("{\"a\": " + std::string(kMaxJsonDepth + 1, '[') +
                std::string(kMaxJsonDepth + 1, ']') + "}");
  for (const std::string& text : bad) {
    std::string expected;
    std::size_t offset = 0;
    try {
      loads(text);
      ADD_FAILURE() << "loads took " << text;
    } catch (const JsonError& error) {
      expected = error.what();
      offset = error.offset();
    }
    std::vector<MemberText> members;
    try {
      loads_member_texts(text, members);
      ADD_FAILURE() << "loads_member_texts took " << text;
    } catch (const JsonError& error) {
      EXPECT_EQ(std::string(error.what()), expected) << text;
      EXPECT_EQ(error.offset(), offset) << text;
    }
  }
}

// Texts a few bytes away from a map in the printed form, most of them no JSON at all:
// refused with the message loads gives, and otherwise read into a map that dumps as the
// indented form of loads' value.
TEST(LoadsMemberTexts, NearlyPrintedTextsAreJudgedAsLoadsJudgesThem) {
  std::mt19937 random(23);
  const std::string alphabet = "{}[]\":, 0123456789.e-\\nux\x7f\xc3\xa9\n";
  const std::string base = dumps_indented(
      loads(R"({"a": [1, 2.5, "x\ny"], "b": {"c": null, "d": "\u00e9"}, "e": true})"));
  for (int round = 0; round < 20000; ++round) {
    const std::string text = test_support::edited_nearby(base, alphabet, random);
    std::optional<std::string> refused;
    Json value;
    try {
      value = loads(text);
    } catch (const JsonError& error) {
      refused = error.what();
    }
    std::vector<MemberText> members;
    try {
      loads_member_texts(text, members);
      ASSERT_FALSE(refused.has_value()) << text;
    } catch (const JsonError& error) {
      ASSERT_EQ(refused, std::string(error.what())) << text;
    }
    if (!refused && value.is_object()) {
      StoredMap map = read(text);
      ASSERT_EQ(dump(map), dumps_indented(value)) << text;
    }
  }
}

TEST(StoredMap, DumpsAsTheIndentedFormOfItsValue) {
  // Text already in the printed form is written back as it was read.
  const std::string printed =
      "{\n  \"h1\": {\n    \"name\": \"f\",\n    \"line\": 3\n  },\n"
      "  \"h2\": [\n    1e-05\n  ]\n}";
  StoredMap map = read(printed);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.position("h2"), 1u);
  EXPECT_EQ(map.position("h3"), std::nullopt);
  EXPECT_EQ(map.value(0), loads(R"({"name": "f", "line": 3})"));
  EXPECT_EQ(dump(map), printed);

  map.push_back("h3", Json::object({{"name", "\xc3\xa9"}}));
  EXPECT_EQ(map.position("h3"), 2u);
  EXPECT_EQ(map.value(2), Json::object({{"name", "\xc3\xa9"}}));
  EXPECT_EQ(dump(map), printed.substr(0, printed.size() - 2) +
                           ",\n  \"h3\": {\n    \"name\": \"\\u00e9\"\n  }\n}");

  // Any other form JSON allows is printed afresh, member by member.
  const std::string loose = R"({"b":{"x":[1,2.50]},"a":"\/\u00E9","b":-0})";
  StoredMap other = read(loose);
  EXPECT_EQ(other.size(), 2u);
  EXPECT_EQ(other.value(0), loads("-0"));
  EXPECT_EQ(dump(other), dumps_indented(loads(loose)));

  StoredMap empty = read(" {} ");
  EXPECT_EQ(dump(empty), "{}");
  empty.push_back("k", nullptr);
  EXPECT_EQ(dump(empty), "{\n  \"k\": null\n}");
  StoredMap fresh;
  EXPECT_EQ(dump(fresh), "{}");
}

TEST(StoredMap, ACopyChangesAlone) {
  StoredMap map = read(R"({"a": 1})");
  StoredMap copy = map;
  copy.push_back("b", 2);
  EXPECT_EQ(dump(map), "{\n  \"a\": 1\n}");
  EXPECT_EQ(dump(copy), "{\n  \"a\": 1,\n  \"b\": 2\n}");
  EXPECT_EQ(map.position("b"), std::nullopt);
}

TEST(StoredMap, RefusesTextThatHoldsNoMap) {
  EXPECT_THROW(read("[1]"), TypeError);
  try {
    read("\"x\"");
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "the map must be a map, not string");
  }
  EXPECT_THROW(read(R"({"a": })"), JsonError);
}

}  // namespace
}  // namespace common
