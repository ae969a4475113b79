/*
 * Checks that a StoredJson, however it was built or changed, dumps exactly what dumps_indented
 * gives for its value. It is built either from a Json alone or from a Json with the shared source
 * text and the per-item views that loads fills in, so that unchanged items can be written from
 * that text. Fixed cases pin down which spellings count as printed. The random tests build a value
 * with random_value, spell it with AnyForm, read it back and compare, for maps through StoredMap
 * too. The last tests cover what callers see besides the dump: how long the text is shared, item
 * stamps and versions.
 */
#include "common/stored_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "common/stored_map.h"
#include "support/test_support.h"

namespace common {
namespace {

TEST(StoredJson, DumpsAsTheIndentedFormThroughEveryChange) {
  StoredJson list(loads(R"([{"a": [1, {"b": "\u00e9"}]}, 2.5, [], "x"])"));
  EXPECT_EQ(list.dump(), dumps_indented(list.value()));
  // The change is made three levels down through the reference item() returns, and "c" is a new
  // key there; the next dump must still show it.
  list.item(0)["a"][1]["c"] = Json::array({1e-05, nullptr});
  list.push_back(Json::object());
  // The list has five items by now, and this removes 2.5, which leaves the map, [], "x" and {}.
  list.erase(1);
  EXPECT_EQ(list.dump(), dumps_indented(list.value()));
  // The literal pins the form itself; the comparison above would also hold if both printers were
  // wrong in the same way.
  EXPECT_EQ(list.dump(),
            "[\n  {\n    \"a\": [\n      1,\n      {\n        \"b\": \"\\u00e9\",\n"
            "        \"c\": [\n          1e-05,\n          null\n        ]\n      }\n    ]\n"
            "  },\n  [],\n  \"x\",\n  {}\n]");

  StoredJson map(loads(R"({"k1": {"x": 1}, "\u00fc": [true]})"));
  EXPECT_EQ(map.dump(), dumps_indented(map.value()));
  map.push_back("k3", Json::array({"three"}));
  EXPECT_EQ(map.position("k3"), 2u);
  map.erase(0);
  // Erasing a member moves the later ones down, so the index kept for each key must follow: "k3"
  // goes from 2 to 1.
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
  // The dump shows the order: k10 must come after k9, where sorting by key would put it before k2.
  EXPECT_EQ(map.dump(), dumps_indented(expected));
}

// A file read with its items' texts dumps as the indented form of its value, whatever
// form each item was in: a text is kept only where it is that form already.
TEST(StoredJson, ReadFromAFileDumpsAsTheIndentedFormOfItsValue) {
  struct Case {
    std::string text;
    // Counts the items of the value read, so a repeated key has one entry here; true means loads
    // must give a non-empty view for it.
    std::vector<bool> kept;  // per item
  };
  // An item is kept only if its own bytes, indentation included, equal the printed form at its
  // level. So 1.50 is not kept, as it prints as 1.5, while 0.1, -0.0 and 1e+16 are.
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
    // The views in `printed` point into this string, so the same string must be parsed here and
    // handed to StoredJson below, which shares its ownership.
    const auto text = std::make_shared<const std::string>(c.text);
    std::vector<std::string_view> printed;
    const Json value = loads(*text, printed);
    EXPECT_EQ(value, loads(c.text)) << c.text;
    // This must stop the test on a mismatch, since the loop below uses the indexes of `printed` on
    // c.kept.
    ASSERT_EQ(printed.size(), c.kept.size()) << c.text;
    for (std::size_t i = 0; i < printed.size(); ++i) {
      EXPECT_EQ(!printed[i].empty(), c.kept[i]) << c.text << " item " << i;
    }
    StoredJson stored(value, text, printed);
    EXPECT_EQ(stored.dump(), dumps_indented(value)) << c.text;
    // Changed items are printed anew beside the ones still read from the text.
    stored.item(0) = Json::array({"changed"});
    // The smallest cases have two items, so the item just changed is never the one erased here.
    stored.erase(stored.size() - 1);
    // A map's push_back needs a key as well, so only lists grow here.
    if (stored.is_list()) stored.push_back(Json(7));
    EXPECT_EQ(stored.dump(), dumps_indented(stored.value())) << c.text;
  }
}

// Writes `value` at nesting level `depth` in its printed form but for a few places, picked
// at random, where it takes another form JSON allows: other whitespace, escapes and
// number spellings.
class AnyForm {
 public:
  explicit AnyForm(unsigned seed) : random_(seed) {}

  // Appends to `out`. `depth` is the level of the value itself: its items go one level deeper and
  // its closing bracket returns to `depth`. A branch that loses its draw falls through, down to
  // the plain dumps() at the end.
  void write(const Json& value, int depth, std::string& out) {
    if (chance(4)) {  // the printed form throughout
      DumpOptions options;
      options.indent = 2;
      // The level makes the inner lines of a nested value line up with where it stands; without it
      // they would be indented as at the top and would not be in the printed form.
      options.level = depth;
      out += dumps(value, options);
      return;
    }
    if (value.is_string()) return text(value.get_ref<const std::string&>(), out);
    if (value.is_number_integer() && value.get<std::int64_t>() == 0 && chance(3)) {
      out += "-0";
      return;
    }
    // Infinities and NaN are left to dumps(), because printf would write them as inf or nan.
    if (value.is_number_float() && std::isfinite(value.get<double>()) && chance(3)) {
      char spelled[64];
      // Both formats give at least 17 significant digits, enough to read the same double back: 0.1
      // becomes 0.10000000000000001 with the first.
      std::snprintf(spelled, sizeof spelled, chance(2) ? "%.17g" : "%.20E", value.get<double>());
      std::string number = spelled;
      // %.17g writes 1e16 as 10000000000000000 and -0.0 as -0, which would be read as integers;
      // the added .0 keeps them floats.
      if (number.find_first_of(".eE") == std::string::npos) number += ".0";
      out += number;
      return;
    }
    if (value.is_array() && !value.empty()) {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        space(depth + 1, out);
        write(value[i], depth + 1, out);
      }
      space(depth, out);
      out += ']';
      return;
    }
    if (value.is_object() && !value.empty()) {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        space(depth + 1, out);
        if (chance(8)) {  // a repeated key: its first place, its last value
          text(key, out);
          out += ": null,";
          space(depth + 1, out);
        }
        text(key, out);
        out += chance(8) ? " :" : ": ";
        write(member, depth + 1, out);
      }
      space(depth, out);
      out += '}';
      return;
    }
    if ((value.is_array() || value.is_object()) && chance(4)) {
      out += value.is_array() ? "[ ]" : "{ }";
      return;
    }
    out += dumps(value);
  }

 private:
  bool chance(int one_in) { return std::uniform_int_distribution<int>(1, one_in)(random_) == 1; }

  // Writes the layout before an item or a closing bracket. One time in eight it is spaces only, 7
  // in 64 nothing, and otherwise the printed line break and indent; then one time in eight a space
  // and a tab follow. At depth 1 the first gives three spaces, as many bytes as "\n" and two
  // spaces.
  void space(int depth, std::string& out) {
    const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
    if (chance(8)) {
      out += ' ' + indent;  // as long as the printed form, without its line break
    } else if (!chance(8)) {
      out += '\n' + indent;
    }
    if (chance(8)) out += " \t";
  }

  void text(const std::string& raw, std::string& out) {
    // Drawn once per string, so its characters past ASCII are either all raw or all escaped.
    const bool raw_past_ascii = chance(2);
    out += '"';
    for (std::size_t i = 0; i < raw.size();) {
      const auto byte = static_cast<unsigned char>(raw[i]);
      // The lead byte gives the length of the UTF-8 sequence, so that a character is never split;
      // this relies on `raw` being valid UTF-8.
      const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
      const std::string one = raw.substr(i, length);
      i += length;
      if (one == "/" && chance(2)) {
        out += "\\/";
      } else if (length == 1 && byte >= 0x20 && byte < 0x7f && one != "\"" && one != "\\" &&
                 chance(8)) {
        // Six characters and the terminating null need seven bytes.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, chance(2) ? "\\u%04x" : "\\u%04X", byte);
        out += escaped;
      } else if ((length > 1 || byte == 0x7f) && raw_past_ascii) {
        out += one;  // raw, where the printed form escapes it
      } else {
        // Quotes, backslashes, control characters and the rest take the escape dumps() chooses.
        // The substr drops the quotes around it: a line break is printed as four characters, of
        // which the middle two are used.
        const std::string printed = dumps(Json(one));
        out += printed.substr(1, printed.size() - 2);
      }
    }
    out += '"';
  }

  // Every draw advances this, so the text written depends on the seed and on all earlier writes of
  // the same object.
  std::mt19937 random_;
};

// Containers are made only at depths 0 to 2; from depth 3 on the draw for `kind` can only be 0, a
// scalar, which ends the recursion.
Json random_value(std::mt19937& random, int depth) {
  const std::vector<Json> scalars = {nullptr,
                                     true,
                                     0,
                                     -7,
                                     123456789012LL,
                                     0.1,
                                     -0.0,
                                     1e-05,
                                     1e16,
                                     2.5,
                                     1.0 / 3,
                                     "",
                                     "plain",
                                     "a/b \"q\" \\ \n\x01\x7f",
                                     "\x7f",
                                     "/",
                                     "\xc3\xa9",
                                     "caf\xc3\xa9 \xf0\x9f\x98\x80"};
  const int kind = std::uniform_int_distribution<int>(0, depth > 2 ? 0 : 2)(random);
  if (kind == 0) {
    return scalars[std::uniform_int_distribution<std::size_t>(0, scalars.size() - 1)(random)];
  }
  Json value = kind == 1 ? Json::array() : Json::object();
  const int count = std::uniform_int_distribution<int>(0, 4)(random);
  for (int i = 0; i < count; ++i) {
    if (kind == 1) {
      value.push_back(random_value(random, depth + 1));
    } else {
      // With only six possible keys a later draw can replace an earlier member, so a map may end
      // up with fewer than `count`.
      value["k" + std::to_string(std::uniform_int_distribution<int>(0, 5)(random))] =
          random_value(random, depth + 1);
    }
  }
  return value;
}

// Any text read in any form dumps as the printed form of its value, and a map read as
// its members' texts gives the values loads() gives.
TEST(StoredJson, AFileInAnyFormDumpsAsTheIndentedFormOfItsValue) {
  std::mt19937 random(7);
  for (unsigned seed = 0; seed < 3000; ++seed) {
    Json value = random_value(random, 0);
    // A bare scalar has no items to keep texts for, so it is wrapped in a list.
    if (!value.is_array() && !value.is_object()) value = Json::array({value});
    // Every odd seed gives a map at the top, so at least half the rounds reach the StoredMap
    // checks below.
    if (seed % 2 == 1) value = Json::object({{"m", value}, {"n", random_value(random, 1)}});
    std::string text;
    AnyForm(seed).write(value, 0, text);
    const auto source = std::make_shared<const std::string>(text);
    std::vector<std::string_view> printed;
    const Json read = loads(*source, printed);
    StoredJson stored(read, source, printed);
    // The dump is held to the value read back, not to the one generated.
    ASSERT_EQ(stored.dump(), dumps_indented(read)) << text;
    if (!read.is_object()) continue;
    StoredMap map(source, "the value");
    std::string dumped;
    for (std::string_view piece : map.pieces()) dumped += piece;
    ASSERT_EQ(dumped, dumps_indented(read)) << text;
    ASSERT_EQ(map.size(), read.size());
    std::size_t i = 0;
    for (const auto& [key, member] : read.items()) {
      ASSERT_EQ(map.position(key), i) << text;
      // The increment here moves on to the next member; gtest evaluates each argument once.
      ASSERT_EQ(map.value(i++), member) << text;
    }
  }
}

// Texts a few bytes away from a list in the printed form, most of them no JSON at all:
// loads keeping the printed items refuses them as loads does, and a value it reads dumps
// as its indented form.
TEST(StoredJson, NearlyPrintedTextsAreJudgedAsLoadsJudgesThem) {
  std::mt19937 random(29);
  const std::string alphabet = "{}[]\":, 0123456789.e-\\nux\x7f\xc3\xa9\n";
  const std::string base = dumps_indented(loads(
      R"([{"file_path": "a.py", "chunks": [{"name": "f", "line": 3}, 2.5]}, "x\ny", [], {}])"));
  for (int round = 0; round < 20000; ++round) {
    const std::string text = test_support::edited_nearby(base, alphabet, random);
    // Stays empty when plain loads accepts the text; this is the verdict the second parse is held
    // to.
    std::optional<std::string> refused;
    try {
      loads(text);
    } catch (const JsonError& error) {
      refused = error.what();
    }
    const auto source = std::make_shared<const std::string>(text);
    std::vector<std::string_view> printed;
    Json read;
    try {
      read = loads(*source, printed);
      ASSERT_FALSE(refused.has_value()) << text;
    } catch (const JsonError& error) {
      // An empty optional equals no string, so a text refused only by the second parse fails here
      // too.
      ASSERT_EQ(refused, std::string(error.what())) << text;
      continue;
    }
    StoredJson stored(read, source, printed);
    ASSERT_EQ(stored.dump(), dumps_indented(read)) << text;
  }
}

TEST(StoredJson, HoldsTheTextReadWhileAnItemIsWrittenFromIt) {
  const auto text = std::make_shared<const std::string>("[\n  1,\n  [\n    2\n  ]\n]");
  std::vector<std::string_view> printed;
  const Json value = loads(*text, printed);
  StoredJson list(value, text, printed);
  // One owner is `text`, the other the list; the views own nothing.
  EXPECT_EQ(text.use_count(), 2);
  list.item(0) = 10;
  // Item 1 is still to be written from the text, so changing item 0 alone must not release it.
  EXPECT_EQ(text.use_count(), 2);
  list.erase(1);
  // The last item that relied on the text is gone, and the list must let go of it at once.
  EXPECT_EQ(text.use_count(), 1);
  EXPECT_EQ(list.dump(), "[\n  10\n]");
  // With both views empty nothing may be taken from the text, so its one-line layout must not show
  // in the dump.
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
  // After the three changes the list is [20, 3, 4]; index 2 is the appended item, whose stamp must
  // differ from all earlier ones.
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(list.stamp(2), before.stamp(i));
  const StoredJson reloaded(loads("[1, 2, 3]"));
  // Stamps do not follow from content: equal items loaded a second time get other stamps.
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(reloaded.stamp(i), before.stamp(i));
}

TEST(StoredJson, EveryChangeGivesTheWholeValueANewVersionThatCopiesKeep) {
  StoredJson list(loads("[1, 2]"));
  StoredJson map(loads(R"({"a": 1})"));
  // The changes run in this order on the same two objects, and each relies on those before it: the
  // map's erase(0), for instance, runs while "a" and "b" are in it.
  const std::vector<std::pair<StoredJson*, std::function<void()>>> changes = {
      {&list, [&] { list.item(0) = 10; }}, {&list, [&] { list.push_back(3); }},
      {&list, [&] { list.erase(0); }},     {&list, [&] { list.assign(loads("[5]")); }},
      {&map, [&] { map.item(0) = 2; }},    {&map, [&] { map.push_back("b", 3); }},
      {&map, [&] { map.erase(0); }},       {&map, [&] { map.assign(Json::object()); }},
  };
  std::set<std::uint64_t> seen = {list.version(), map.version()};
  for (const auto& [changed, change] : changes) {
    change();
    // insert reports false for a version already seen. Both objects share the set, so no change to
    // one may yield a version the other has had.
    EXPECT_TRUE(seen.insert(changed->version()).second);
  }
  const StoredJson copy = list;
  EXPECT_EQ(copy.version(), list.version());
}

}  // namespace
}  // namespace common
