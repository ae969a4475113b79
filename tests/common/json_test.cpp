/*
 * Holds the JSON writer and reader to the behaviour of Python's json module, down to the byte and
 * the error offset. One golden value is printed under several option sets and read back, fixtures
 * add more Python results, and the other tests cover numbers, escapes, nesting and files. Objects
 * keep insertion order, so key order is part of what is compared. Strings are bytes in which a
 * lone surrogate may appear as a three-byte sequence. For other invalid UTF-8 the two sides
 * differ: the writer puts U+FFFD in its place, the reader refuses the text.
 */
#include "common/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "common/errors.h"
#include "support/test_support.h"

namespace common {
namespace {

using ::testing::HasSubstr;

// The golden value, one of each kind of JSON value, built in its key order; below, the
// texts Python 3.11's json.dumps prints for it. "d" holds
// "\u00e9\u007f\U0001F600\"\\/\n\t\u0001".
Json golden_value() {
  Json value = Json::object();
  // "b" comes before "a", so insertion order and sorted order give different texts.
  value["b"] = 1.0;
  value["a"] = 1e-05;
  value["c"] = 1e+16;
  value["d"] = "\xC3\xA9\x7F\xF0\x9F\x98\x80\"\\/\n\t\x01";
  value["e"] = Json::array({1, 2.5});
  value["f"] = Json::object();
  value["g"] = Json::array();
  value["h"] = nullptr;
  value["i"] = true;
  value["j"] = std::numeric_limits<double>::quiet_NaN();
  value["k"] = -std::numeric_limits<double>::infinity();
  // The sum is not the double nearest to 0.3, so it takes 17 digits to print: 0.30000000000000004.
  value["l"] = 0.1 + 0.2;
  value["m"] = 123456789012345678;
  // 1e15 is still written out in full, while "c", at 1e16, already takes an exponent.
  value["n"] = 1000000000000000.0;
  value["o"] = -0.0;
  return value;
}

// Python 3.11: json.dumps(value)
constexpr const char* kGoldenOneLine =
    R"({"b": 1.0, "a": 1e-05, "c": 1e+16, "d": "\u00e9\u007f\ud83d\ude00\"\\/\n\t\u0001", )"
    R"("e": [1, 2.5], "f": {}, "g": [], "h": null, "i": true, "j": NaN, "k": -Infinity, )"
    R"("l": 0.30000000000000004, "m": 123456789012345678, "n": 1000000000000000.0, "o": -0.0})";

// Python 3.11: json.dumps(value, indent=2)
constexpr const char* kGoldenIndented = R"({
  "b": 1.0,
  "a": 1e-05,
  "c": 1e+16,
  "d": "\u00e9\u007f\ud83d\ude00\"\\/\n\t\u0001",
  "e": [
    1,
    2.5
  ],
  "f": {},
  "g": [],
  "h": null,
  "i": true,
  "j": NaN,
  "k": -Infinity,
  "l": 0.30000000000000004,
  "m": 123456789012345678,
  "n": 1000000000000000.0,
  "o": -0.0
})";

// Python 3.11: json.dumps(value, sort_keys=True)
constexpr const char* kGoldenSorted =
    R"({"a": 1e-05, "b": 1.0, "c": 1e+16, "d": "\u00e9\u007f\ud83d\ude00\"\\/\n\t\u0001", )"
    R"("e": [1, 2.5], "f": {}, "g": [], "h": null, "i": true, "j": NaN, "k": -Infinity, )"
    R"("l": 0.30000000000000004, "m": 123456789012345678, "n": 1000000000000000.0, "o": -0.0})";

// Python 3.11: json.dumps(value, ensure_ascii=False), as UTF-8 bytes.
constexpr const char* kGoldenRaw =
    "{\"b\": 1.0, \"a\": 1e-05, \"c\": 1e+16, \"d\": \"\xC3\xA9\x7F\xF0\x9F\x98\x80\\\"\\\\/"
    "\\n\\t\\u0001\", \"e\": [1, 2.5], \"f\": {}, \"g\": [], \"h\": null, \"i\": true, "
    "\"j\": NaN, \"k\": -Infinity, \"l\": 0.30000000000000004, \"m\": 123456789012345678, "
    "\"n\": 1000000000000000.0, \"o\": -0.0}";

DumpOptions indent(int n) {
  DumpOptions options;
  options.indent = n;
  return options;
}

DumpOptions raw() {
  DumpOptions options;
  options.ensure_ascii = false;
  return options;
}

TEST(JsonDumpsGolden, OneLineDefaultSeparators) {
  EXPECT_EQ(dumps(golden_value()), kGoldenOneLine);
}

TEST(JsonDumpsGolden, TwoSpaceIndent) {
  EXPECT_EQ(dumps(golden_value(), indent(2)), kGoldenIndented);
  EXPECT_EQ(dumps_indented(golden_value()), kGoldenIndented);
}

TEST(JsonDumpsGolden, IndentedMembersJoinIntoTheIndentedMap) {
  const Json golden = golden_value();
  std::string joined = "{\n  ";
  for (const auto& [key, value] : golden.items()) {
    // The opening "{\n  " is 4 characters long, so anything longer means a member is already there
    // and a comma is due.
    if (joined.size() > 4) joined += ",\n  ";
    joined += dumps_indented_member(key, value);
  }
  joined += "\n}";
  EXPECT_EQ(joined, kGoldenIndented);
  // The member's text has no indent before its key and no comma after it, but its inner lines are
  // indented as if inside the outer map: "x" by 4 spaces, the 1 by 6.
  EXPECT_EQ(dumps_indented_member("\u00e9", Json::object({{"x", Json::array({1})}})),
            "\"\\u00e9\": {\n    \"x\": [\n      1\n    ]\n  }");
}

TEST(JsonDumpsGolden, SortKeys) {
  DumpOptions options;
  options.sort_keys = true;
  EXPECT_EQ(dumps(golden_value(), options), kGoldenSorted);
}

TEST(JsonDumpsGolden, WithoutEnsureAscii) { EXPECT_EQ(dumps(golden_value(), raw()), kGoldenRaw); }

TEST(JsonDumpsGolden, ReadBackWritesTheSameBytes) {
  // Texts are compared, not values, because the NaN in "j" is not equal to itself.
  EXPECT_EQ(dumps(loads(kGoldenOneLine)), kGoldenOneLine);
  EXPECT_EQ(dumps_indented(loads(kGoldenIndented)), kGoldenIndented);
}

struct FloatCase {
  double value;
  const char* text;
};

TEST(JsonDumpsGolden, FloatTable) {
  // Python 3.11: json.dumps(x)
  const FloatCase cases[] = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e22, "1e+22"},
      {123456789.0, "123456789.0"},
      {1e-7, "1e-07"},
      {0.0001, "0.0001"},
      {0.001, "0.001"},
      {0.00001234, "1.234e-05"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {-2.5e-100, "-2.5e-100"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e100, "1e+100"},
      {6.02214076e23, "6.02214076e+23"},
  };
  // The writer picks the fewest digits that read back as the same double. Exponents begin at 1e16
  // and below 0.0001, with at least two digits: 0.0001 stays as it is, 1e-7 becomes "1e-07", and
  // 9999999999999998.0 is written in full.
  for (const FloatCase& c : cases) {
    EXPECT_EQ(dumps(Json(c.value)), c.text) << c.text;
    // Reading the text gives the same double back.
    EXPECT_EQ(loads(c.text).get<double>(), c.value) << c.text;
  }
}

TEST(JsonDumps, NonFiniteFloatsBare) {
  EXPECT_EQ(dumps(Json(std::numeric_limits<double>::quiet_NaN())), "NaN");
  // The sign bit of a NaN is not printed.
  EXPECT_EQ(dumps(Json(-std::numeric_limits<double>::quiet_NaN())), "NaN");
  EXPECT_EQ(dumps(Json(std::numeric_limits<double>::infinity())), "Infinity");
  EXPECT_EQ(dumps(Json(-std::numeric_limits<double>::infinity())), "-Infinity");
}

TEST(JsonDumps, IntegersInFull) {
  EXPECT_EQ(dumps(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(dumps(Json(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  // Above the signed range, so the value must be printed as unsigned; as a signed number it would
  // come out as -1.
  EXPECT_EQ(dumps(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(dumps(Json(0)), "0");
  EXPECT_EQ(dumps(Json(-7)), "-7");
}

TEST(JsonDumps, StringEscapes) {
  EXPECT_EQ(dumps(Json("\"\\/\b\f\n\r\t")), R"("\"\\/\b\f\n\r\t")");
  EXPECT_EQ(dumps(Json(std::string("\x00\x01\x1f", 3))), R"("\u0000\u0001\u001f")");
  // DEL: escaped under ensure_ascii, raw without it.
  EXPECT_EQ(dumps(Json("\x7f")), R"("\u007f")");
  EXPECT_EQ(dumps(Json("\x7f"), raw()), "\"\x7f\"");
  // Control characters are escaped either way.
  EXPECT_EQ(dumps(Json("\x1f\n"), raw()), R"("\u001f\n")");
  // Lower-case hex, astral characters as surrogate pairs.
  EXPECT_EQ(dumps(Json("\xEF\xBF\xBF\xE2\x82\xAC\xF4\x8F\xBF\xBF")),
            R"("\uffff\u20ac\udbff\udfff")");
  EXPECT_EQ(dumps(Json("\xC3\xA9\xF0\x9F\x98\x80"), raw()), "\"\xC3\xA9\xF0\x9F\x98\x80\"");
}

TEST(JsonDumps, LoneSurrogatesAsEscapes) {
  // Generalised UTF-8 of U+D800 and U+DFFF.
  const Json value("a\xED\xA0\x80z\xED\xBF\xBF");
  // The bytes ED A0 80 carry the bits 1101, 100000 and 000000, which together are D800.
  EXPECT_EQ(dumps(value), R"("a\ud800z\udfff")");
  // Without ensure_ascii the surrogate stays in the text, as in Python's str result.
  EXPECT_EQ(dumps(value, raw()), "\"a\xED\xA0\x80z\xED\xBF\xBF\"");
}

TEST(JsonDumps, InvalidUtf8AsReplacementCharacter) {
  // One U+FFFD per maximal invalid subpart, as bytes.decode("utf-8", "replace").
  EXPECT_EQ(dumps(Json("a\x80z")), R"("a\ufffdz")");
  // E2 82 is the start of a longer character, so the two bytes make one replacement, and the "x"
  // that breaks it off is kept.
  EXPECT_EQ(dumps(Json("\xE2\x82x")), R"("\ufffdx")");
  // 80 cannot follow F0, so the two bytes do not belong together and each is replaced.
  EXPECT_EQ(dumps(Json("\xF0\x80")), R"("\ufffd\ufffd")");
  // Three bytes of a valid four-byte character, cut short: one replacement for all.
  EXPECT_EQ(dumps(Json("\xF0\x9F\x98")), R"("\ufffd")");
  EXPECT_EQ(dumps(Json("\xC0\xAF")), R"("\ufffd\ufffd")");
  // After E0 the second byte must be at least A0, as anything lower would be an overlong form, so
  // no two bytes join.
  EXPECT_EQ(dumps(Json("\xE0\x80\x80")), R"("\ufffd\ufffd\ufffd")");
  // F4 90 would lie beyond U+10FFFF, so all four bytes are replaced singly.
  EXPECT_EQ(dumps(Json("\xF4\x90\x80\x80")), R"("\ufffd\ufffd\ufffd\ufffd")");
  EXPECT_EQ(dumps(Json("\xFF")), R"("\ufffd")");
  // A surrogate cut short is no prefix of UTF-8 proper: a U+FFFD for each byte.
  EXPECT_EQ(dumps(Json("\xED\xA0z\xED\xBF")), R"("\ufffd\ufffdz\ufffd\ufffd")");
  // Two bytes of a broken surrogate are replaced one by one; the complete surrogate after them is
  // kept.
  EXPECT_EQ(dumps(Json("\xED\xA0\xED\xA0\x80"), raw()),
            "\"\xEF\xBF\xBD\xEF\xBF\xBD\xED\xA0\x80\"");
  EXPECT_EQ(dumps(Json("a\xFFz"), raw()), "\"a\xEF\xBF\xBDz\"");
  // A U+FFFD that was already in the text passes through unchanged.
  EXPECT_EQ(dumps(Json("\xEF\xBF\xBD"), raw()), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(dumps(Json("\xC3\xA9\xFF\xE4\xB8\xAD\xF0\x9F"), raw()),
            "\"\xC3\xA9\xEF\xBF\xBD\xE4\xB8\xAD\xEF\xBF\xBD\"");
}

TEST(JsonDumps, IndentForms) {
  const Json value = Json::parse(R"({"a": [], "b": {}, "c": [1, {"d": []}]})");
  // Zero still breaks lines, just without spaces, and empty containers stay on one line.
  EXPECT_EQ(dumps(value, indent(0)),
            "{\n\"a\": [],\n\"b\": {},\n\"c\": [\n1,\n{\n\"d\": []\n}\n]\n}");
  // A negative indent counts as zero.
  EXPECT_EQ(dumps(value, indent(-3)), dumps(value, indent(0)));
  EXPECT_EQ(dumps(Json::array(), indent(2)), "[]");
  EXPECT_EQ(dumps(Json::object(), indent(2)), "{}");
  EXPECT_EQ(dumps(Json::array({1}), indent(3)), "[\n   1\n]");
}

TEST(JsonDumps, Separators) {
  const Json value = Json::parse(R"({"a": [1, 2], "b": null})");
  DumpOptions compact;
  compact.item_separator = ",";
  compact.key_separator = ":";
  EXPECT_EQ(dumps(value, compact), R"({"a":[1,2],"b":null})");
  DumpOptions indented_spaced = indent(1);
  // With an indent the default item separator leaves no space at the line's end. One given
  // explicitly is used as it stands, so a space appears before each line break.
  indented_spaced.item_separator = ", ";
  EXPECT_EQ(dumps(value, indented_spaced), "{\n \"a\": [\n  1, \n  2\n ], \n \"b\": null\n}");
}

TEST(JsonDumps, SortKeysByCodePoint) {
  // U+00E9, "z", U+1F600, U+FF5A and the lone surrogate U+D800: code point order is
  // z < é < U+D800 < U+FF5A < U+1F600.
  Json value = Json::object();
  // Inserted out of order. Comparing UTF-16 units, as some writers do, would put U+1F600 (first
  // unit D83D) before U+FF5A; comparing UTF-8 bytes gives the code point order expected here.
  value["\xF0\x9F\x98\x80"] = 1;
  value["\xEF\xBD\x9A"] = 2;
  value["\xED\xA0\x80"] = 3;
  value["\xC3\xA9"] = 4;
  value["z"] = 5;
  value["Z"] = 6;
  value[""] = 7;
  DumpOptions options;
  options.sort_keys = true;
  EXPECT_EQ(dumps(value, options),
            R"({"": 7, "Z": 6, "z": 5, "\u00e9": 4, "\ud800": 3, "\uff5a": 2, "\ud83d\ude00": 1})");
  // The value itself keeps its order.
  EXPECT_EQ(value.begin().key(), "\xF0\x9F\x98\x80");
}

TEST(JsonDumps, TooDeepIsAnErrorNotACrash) {
  Json value = Json::array();
  // Far beyond the limit, since the refusal has to come before the stack runs out; the exact
  // boundary is tested next.
  for (int i = 0; i < 20 * kMaxJsonDepth; ++i) value = Json::array({std::move(value)});
  EXPECT_THROW(dumps(value), ValueError);
}

TEST(JsonDumps, TheDeepestValueWrittenIsReadBack) {
  // kMaxJsonDepth lists that hold something, then one empty list deeper still.
  Json value = Json::array();
  // The limit counts lists that hold something. If it were 3, [[[[]]]] would pass with its empty
  // fourth list, and [[[[[]]]]] would not.
  for (int i = 0; i < kMaxJsonDepth; ++i) value = Json::array({std::move(value)});
  const std::string written = dumps(value);
  EXPECT_EQ(loads(written), value);
  EXPECT_EQ(loads(dumps_indented(value)), value);
  // One level more is refused by both.
  value = Json::array({std::move(value)});
  EXPECT_THROW(dumps(value), ValueError);
  // The text is put together by hand, as the writer would not produce it.
  EXPECT_THROW(loads("[" + written + "]"), JsonError);
}

// ---- The stored fixture: Python's output on varied values and option sets ----

DumpOptions options_from(const Json& option_set) {
  // A key missing from the option set leaves the default of DumpOptions in force.
  DumpOptions options;
  if (option_set.contains("indent")) options.indent = option_set["indent"].get<int>();
  if (option_set.contains("separators")) {
    // The pair is in Python's order: item separator first, key separator second.
    options.item_separator = option_set["separators"][0].get<std::string>();
    options.key_separator = option_set["separators"][1].get<std::string>();
  }
  if (option_set.contains("sort_keys")) options.sort_keys = option_set["sort_keys"].get<bool>();
  if (option_set.contains("ensure_ascii"))
    options.ensure_ascii = option_set["ensure_ascii"].get<bool>();
  return options;
}

TEST(JsonDumpsFixture, MatchesPythonOnEveryCase) {
  const Json cases = load_file(test_support::fixture_path("json/dumps_cases.json"));
  // Without the minimum counts here and at the end, an empty or shortened fixture would pass with
  // nothing checked.
  ASSERT_GE(cases.size(), 30u);
  std::size_t checked = 0;
  for (const Json& c : cases) {
    for (const Json& output : c["outputs"]) {
      EXPECT_EQ(dumps(c["value"], options_from(output["options"])),
                output["text"].get<std::string>())
          << c["name"] << " with " << dumps(output["options"]);
      ++checked;
    }
  }
  EXPECT_GE(checked, 300u);
}

// ---- Reader ----

TEST(JsonLoadsFixture, AcceptsWhatPythonAccepts) {
  const Json cases = load_file(test_support::fixture_path("json/loads_cases.json"));
  ASSERT_GE(cases["accepted"].size(), 40u);
  for (const Json& c : cases["accepted"]) {
    const std::string text = c["text"].get<std::string>();
    // Caught per case, so one refused text is reported and the rest still run.
    try {
      // Comparing the printed form also tells 1 from 1.0 and works for NaN.
      EXPECT_EQ(dumps(loads(text)), c["dumps"].get<std::string>()) << text;
    } catch (const JsonError& error) {
      ADD_FAILURE() << text << ": " << error.what();
    }
  }
}

TEST(JsonLoadsFixture, RejectsWhatPythonRejectsAtTheSameOffset) {
  const Json cases = load_file(test_support::fixture_path("json/loads_cases.json"));
  ASSERT_GE(cases["rejected"].size(), 40u);
  for (const Json& c : cases["rejected"]) {
    const std::string text = c["text"].get<std::string>();
    try {
      loads(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const JsonError& error) {
      // The offset counts bytes from the start of the text. The message is matched as a part
      // because what() adds the position after it.
      EXPECT_EQ(error.offset(), c["offset"].get<std::size_t>()) << text;
      EXPECT_THAT(error.what(), HasSubstr(c["message"].get<std::string>())) << text;
    }
  }
}

TEST(JsonLoads, NumberKinds) {
  // An integer without a minus sign is stored as unsigned, yet can be read as signed when it fits.
  EXPECT_TRUE(loads("5").is_number_unsigned());
  EXPECT_EQ(loads("5").get<std::int64_t>(), 5);
  EXPECT_TRUE(loads("-5").is_number_integer());
  EXPECT_EQ(loads("-9223372036854775808").get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(loads("18446744073709551615").get<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
  // Beyond 64 bits: a double (Python would keep the integer exact).
  EXPECT_TRUE(loads("18446744073709551616").is_number_float());
  // The number is 2 to the power of 64, which a double holds exactly.
  EXPECT_EQ(loads("18446744073709551616").get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(loads("-9223372036854775809").is_number_float());
  EXPECT_TRUE(loads("1.0").is_number_float());
  EXPECT_TRUE(loads("1e2").is_number_float());
  // -0.0 equals 0.0 in a comparison, so the sign has to be looked at by itself.
  EXPECT_TRUE(std::signbit(loads("-0.0").get<double>()));
  EXPECT_TRUE(std::isnan(loads("NaN").get<double>()));
  EXPECT_EQ(loads("-Infinity").get<double>(), -std::numeric_limits<double>::infinity());
  // Out-of-range numbers are not errors: too large gives infinity, too small gives a zero that
  // keeps its sign, and 4e-324 rounds to the smallest positive double.
  EXPECT_EQ(loads("1e400").get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(loads("-1e-400").get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(loads("-1e-400").get<double>()));
  EXPECT_EQ(loads("4e-324").get<double>(), 5e-324);
}

TEST(JsonLoads, RepeatedKeyKeepsFirstPositionAndLastValue) {
  const Json value = loads(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(dumps(value), R"({"a": 3, "b": 2})");
  // Also in an object large enough to index its keys.
  std::string text = "{";
  // The 100 members share 40 keys, so k0 is set to 0, 40 and 80, while k25 is set to 25 and 65.
  for (int i = 0; i < 100; ++i)
    text += "\"k" + std::to_string(i % 40) + "\": " + std::to_string(i) + ", ";
  text += "\"last\": true}";
  const Json large = loads(text);
  ASSERT_EQ(large.size(), 41u);
  auto it = large.begin();
  for (int i = 0; i < 40; ++i, ++it) {
    EXPECT_EQ(it.key(), "k" + std::to_string(i));
    // The last value wins: 80 + i for keys up to k19 (k5 gives 85), and 40 + i from k20 on (k25
    // gives 65), because 80 + i would pass the final 99.
    EXPECT_EQ(it.value().get<int>(), 80 + i < 100 ? 80 + i : 40 + i);
  }
  EXPECT_EQ(it.key(), "last");
}

TEST(JsonLoads, SurrogateEscapes) {
  // A pair is one code point; a lone surrogate is kept as generalised UTF-8.
  EXPECT_EQ(loads(R"("\ud83d\ude00")").get<std::string>(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(loads(R"("\ud800")").get<std::string>(), "\xED\xA0\x80");
  // A low surrogate followed by a high one is no pair, so both stay single.
  EXPECT_EQ(loads(R"("\udc00\ud800x")").get<std::string>(), "\xED\xB0\x80\xED\xA0\x80x");
  // The first high surrogate has no low one after it and is kept alone; the second forms a pair
  // with what follows.
  EXPECT_EQ(loads(R"("\ud83d\ud83d\ude00")").get<std::string>(), "\xED\xA0\xBD\xF0\x9F\x98\x80");
  EXPECT_EQ(dumps(loads(R"(["\ud800", "\udfff", "\ude00\ud83d"])")),
            R"(["\ud800", "\udfff", "\ude00\ud83d"])");
}

TEST(JsonLoads, RawUtf8InStrings) {
  // Valid UTF-8 and raw surrogates (as Python's json.loads(bytes) decodes with
  // surrogatepass) are read; other bytes are not UTF-8 and are rejected.
  EXPECT_EQ(loads("\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"").get<std::string>(),
            "\xC3\xA9\xF0\x9F\x98\x80\x7F");
  EXPECT_EQ(loads("\"\xED\xA0\x80\"").get<std::string>(), "\xED\xA0\x80");
  for (const char* bad :
       {"\"\xFF\"", "\"a\x80\"", "\"\xC0\xAF\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\""}) {
    try {
      loads(bad);
      ADD_FAILURE() << "accepted invalid UTF-8";
    } catch (const JsonError& error) {
      EXPECT_THAT(error.what(), HasSubstr("Invalid UTF-8"));
    }
  }
  try {
    loads("[\"ok\", \"ab\xFF\"]");
    ADD_FAILURE() << "accepted invalid UTF-8";
  } catch (const JsonError& error) {
    // The offset is that of the bad byte: the second string opens at 7, "a" is at 8, "b" at 9 and
    // FF at 10.
    EXPECT_EQ(error.offset(), 10u);
  }
}

// A string reads alike wherever its special bytes lie (strings are looked through
// several bytes at a time): its value, the place of its fault, and whether it is as the
// writer prints it.
TEST(JsonLoads, StringsReadAlikeWhereverTheirSpecialBytesLie) {
  struct Case {
    std::string text;   // within the string
    std::string value;  // read; "" when refused
    bool printed;
  };
  const std::vector<Case> cases = {
      {"\\n", "\n", true},         {"\\u00e9", "\xC3\xA9", true},
      {"\\\"", "\"", true},        {"\x7F", "\x7F", false},
      {"\xC3\xA9", "\xC3\xA9", false}, {"~ ", "~ ", true},
      {"\x1F", "", false},          {"\xFF", "", false},
  };
  for (const Case& special : cases) {
    // Twenty successive positions put the special byte at every place within a block of 8 or 16
    // bytes.
    for (std::size_t before = 0; before < 20; ++before) {
      const std::string head = "[\"" + std::string(before, 'a');
      const std::string text = head + special.text + std::string(9, 'b') + "\"]";
      std::vector<std::string_view> printed;
      try {
        // This form of loads() also fills `printed` with one entry for each string, empty when the
        // writer would have printed that string differently. An escaped é gives an entry that is
        // not empty; the raw bytes of é give an empty one, as the writer escapes them.
        const Json value = loads(text, printed);
        EXPECT_EQ(value[0].get<std::string>(),
                  std::string(before, 'a') + special.value + std::string(9, 'b'))
            << text;
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(!printed[0].empty(), special.printed) << text;
      } catch (const JsonError& error) {
        // An empty `value` marks the cases meant to be refused, so an error in another case fails
        // here.
        EXPECT_TRUE(special.value.empty()) << text << ": " << error.what();
        // The bad byte comes right after `head`, so its offset is the length of `head`.
        EXPECT_EQ(error.offset(), head.size()) << text;
      }
    }
  }
}

TEST(JsonLoads, DepthLimit) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_NO_THROW(loads(nested(kMaxJsonDepth + 1)));  // the innermost list is empty
  try {
    // The innermost list now holds something and so counts against the limit. The opening brackets
    // lie at offsets 0 to kMaxJsonDepth, and the error points at the last of them, the one that
    // goes too deep.
    loads(std::string(kMaxJsonDepth + 1, '[') + "0" + std::string(kMaxJsonDepth + 1, ']'));
    ADD_FAILURE() << "accepted nesting beyond the limit";
  } catch (const JsonError& error) {
    EXPECT_EQ(error.offset(), static_cast<std::size_t>(kMaxJsonDepth));
  }
  // Far deeper input is an error, not a stack overflow.
  EXPECT_THROW(loads(std::string(1000000, '[')), JsonError);
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  // The limit holds for objects too; these are never closed, so the depth has to be checked on the
  // way in.
  EXPECT_THROW(loads(objects), JsonError);
}

TEST(JsonLoads, ErrorKinds) {
  try {
    loads("[1, 2,]");
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_NE(dynamic_cast<const JsonError*>(&error), nullptr);
    // Bad text is a JsonError and not a ValueError, so a handler for ValueError does not catch it.
    EXPECT_EQ(dynamic_cast<const ValueError*>(&error), nullptr);
    // Offset 6 is the closing bracket, found where the value after the comma should be.
    EXPECT_STREQ(error.what(), "Expecting value (at byte 6)");
  }
}

TEST(JsonLoads, EmbeddedNulInText) {
  // The length comes from the view, so the NUL is a stray byte after the value and not the end of
  // the text.
  EXPECT_THROW(loads(std::string_view("1\0", 2)), JsonError);
  EXPECT_EQ(loads(R"("a\u0000b")").get<std::string>(), std::string("a\0b", 3));
}

// ---- Files ----

TEST(JsonLoadFile, StoreFileWithLoneSurrogatesRewritesToTheSameBytes) {
  const std::string bytes = test_support::read_fixture("json/store_surrogates.json");
  const Json value = load_file(test_support::fixture_path("json/store_surrogates.json"));
  EXPECT_EQ(value["memories"][0]["text"].get<std::string>(),
            "lone high \xED\xA0\x80 and low \xED\xB0\x80 surrogates");
  // Reading and rewriting a store must change no byte, even where its strings are not valid
  // Unicode.
  EXPECT_EQ(dumps_indented(value), bytes);
}

TEST(JsonLoadFile, MissingFileIsAnIoErrorNamingThePath) {
  test_support::TempDir dir;
  const auto path = dir / "absent.json";
  try {
    load_file(path);
    ADD_FAILURE();
  } catch (const IoError& error) {
    EXPECT_EQ(error.path(), path);
    EXPECT_THAT(error.what(), HasSubstr(path.string()));
  }
}

TEST(JsonLoadFile, BadJsonIsAJsonErrorNamingThePath) {
  test_support::TempDir dir;
  const auto path = dir / "bad.json";
  // The stream is a temporary that closes at the end of this statement, so the text is on file
  // before it is loaded.
  std::ofstream(path) << "{\"a\": 1,\n}";
  try {
    load_file(path);
    ADD_FAILURE();
  } catch (const JsonError& error) {
    // The newline is byte 8 and the closing brace byte 9, where the key after the comma should
    // begin.
    EXPECT_EQ(error.offset(), 9u);
    EXPECT_THAT(error.what(), HasSubstr(path.string()));
    EXPECT_THAT(error.what(), HasSubstr("Expecting property name enclosed in double quotes"));
  }
}

TEST(JsonLoadFile, ReadsAFile) {
  test_support::TempDir dir;
  const auto path = dir / "ok.json";
  std::ofstream(path) << kGoldenIndented;
  // Read from the indented form and printed on one line: the layout of the file is no part of the
  // value.
  EXPECT_EQ(dumps(load_file(path)), kGoldenOneLine);
}

}  // namespace
}  // namespace common
