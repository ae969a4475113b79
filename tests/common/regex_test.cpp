// Expected values are what Python 3.11's re module gives for the same pattern and text.
#include "common/regex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "common/errors.h"

namespace common {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;
using Span = std::pair<std::size_t, std::size_t>;

// Keeps a failed match apart from an empty one: the first gives nullopt, the second "", as the
// empty pattern does on "abc".
std::optional<std::string> whole(const std::optional<Match>& match) {
  if (!match) return std::nullopt;
  return match->group();
}

// search looks anywhere, match is tied to the start, and fullmatch must also reach the end. With
// a|ab on "ab" the first two stop at "a", but fullmatch goes on to the second branch and takes
// "ab". "x$" finds the "x" before a final newline, yet fullmatch fails because the newline is left
// over.
TEST(RegexTest, SearchMatchFullmatch) {
  struct Case {
    std::string pattern;
    int flags;
    // Octal escapes spell raw bytes: \302\205 is U+0085 in UTF-8, which counts as whitespace here,
    // as does the control character \034.
    std::string text;
    std::optional<std::string> search, match, fullmatch;
  };
  const Case cases[] = {
      {"b+", 0, "abbbc", "bbb", std::nullopt, std::nullopt},
      {"a|ab", 0, "ab", "a", "a", "ab"},
      {"a.c", 0, "a\nc", std::nullopt, std::nullopt, std::nullopt},
      {"a.c", Regex::kDotAll, "a\nc", "a\nc", "a\nc", "a\nc"},
      {"^b", Regex::kMultiline, "a\nb", "b", std::nullopt, std::nullopt},
      {"^b", 0, "a\nb", std::nullopt, std::nullopt, std::nullopt},
      {"x$", 0, "x\n", "x", "x", std::nullopt},
      {"x\\Z", 0, "x\n", std::nullopt, std::nullopt, std::nullopt},
      {"x$", Regex::kMultiline, "x\ny", "x", "x", std::nullopt},
      {"straße", Regex::kIgnoreCase, "STRAßE", "STRAßE", "STRAßE", "STRAßE"},
      {"\\w+", 0, "héllo_1 wörld", "héllo_1", "héllo_1", std::nullopt},
      {"\\d+", 0, "x٣4", "٣4", std::nullopt, std::nullopt},
      {"\\bé", 0, "café é", "é", std::nullopt, std::nullopt},
      {"\\s+", 0, "a\034\302\205b", "\034\302\205", std::nullopt, std::nullopt},
      {"\\S+", 0, "\302\205ab\302\240", "ab", std::nullopt, std::nullopt},
      {"[\\s,]+", 0, "a,\037 b", ",\037 ", std::nullopt, std::nullopt},
      {"\\u00e9\\U0001F600", 0, "é😀", "é😀", "é😀", "é😀"},
      {"\\N{LATIN SMALL LETTER E WITH ACUTE}", 0, "café", "é", std::nullopt, std::nullopt},
      {"a{,2}", 0, "aaa", "aa", "aa", std::nullopt},
      {"[]a]+", 0, "]a]b", "]a]", "]a]", std::nullopt},
      {"[^]a]+", 0, "]a]bc", "bc", std::nullopt, std::nullopt},
      {"\\v", 0, "a\013b\nc", "\013", std::nullopt, std::nullopt},
      {"(?i)ǅ", 0, "ǆ", "ǆ", "ǆ", "ǆ"},
      {"k", Regex::kIgnoreCase, "\342\204\252", "\342\204\252", "\342\204\252",
       "\342\204\252"},  // KELVIN SIGN
      {"(?P<w>o)(?P=w)", 0, "foo", "oo", std::nullopt, std::nullopt},
      {"(?<=a)b", 0, "ab", "b", std::nullopt, std::nullopt},
      {"\\x41\\101", 0, "AA", "AA", "AA", "AA"},
      {"", 0, "abc", "", "", std::nullopt},
      {"\\B", 0, "", std::nullopt, std::nullopt, std::nullopt},  // never in an empty text
      {"\\B", 0, "ab", "", std::nullopt, std::nullopt},
      // One or two digits name a group, three octal digits a character.
      {"(a)\\1\\101", 0, "aaA", "aaA", "aaA", "aaA"},
      {"(?i)(?#c)(?m)a", 0, "A", "A", "A", "A"},
      // Verbose mode: a "[" in a comment opens no class.
      {"(?x) a # [ comment\n \\s+ b [#\\s]+ # end", 0, "a\034 b# \302\205", "a\034 b# \302\205",
       "a\034 b# \302\205", "a\034 b# \302\205"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Regex regex(c.pattern, c.flags);
    EXPECT_EQ(whole(regex.search(c.text)), c.search);
    EXPECT_EQ(whole(regex.match(c.text)), c.match);
    EXPECT_EQ(whole(regex.fullmatch(c.text)), c.fullmatch);
  }
}

TEST(RegexTest, PositionsGroupsAndNames) {
  const Regex regex(R"((?P<key>\w+)=(\d+)?)");
  const std::string text = "é x= ab=12";
  // "é" takes two bytes and the space one, so "x" stands at byte 3.
  const std::optional<Match> found = regex.search(text, 3);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->group(), "x=");
  EXPECT_EQ(found->start(), 3u);  // byte offsets
  EXPECT_EQ(found->end(), 5u);
  EXPECT_EQ(found->group("key"), "x");
  // An unmatched group has npos as its start but an empty text in groups(), so matched() or
  // start() is needed to tell it from a group that matched nothing.
  EXPECT_FALSE(found->matched(2));
  EXPECT_EQ(found->start(2), std::string::npos);
  EXPECT_EQ(found->groups(), (Strings{"x", ""}));
  EXPECT_EQ(found->group_count(), 2);
  EXPECT_THROW(found->group(3), KeyError);
  EXPECT_THROW(found->group("nope"), KeyError);

  // match() is anchored at pos; "^" still means the start of the text, as in Python.
  EXPECT_EQ(whole(regex.match(text, 6)), "ab=12");
  // Byte 5 is a space, where \w+ cannot start, and match() does not look further.
  EXPECT_FALSE(regex.match(text, 5));
  EXPECT_FALSE(Regex("^ab").search(text, 6));
  // A position past the end acts as the end, where an empty pattern still matches.
  EXPECT_EQ(whole(Regex("").search("abc", 10)), "");
}

TEST(RegexTest, FinditerEmptyMatchesAsPython) {
  struct Case {
    std::string pattern, text;
    std::vector<Span> spans;
  };
  // An empty match may directly follow a longer one: x* on "abxd" gives 2-3 for the "x" and then
  // 3-3. A longer match may also begin where an empty one was just found, as 1-1 and 1-2 in the
  // last case show.
  const Case cases[] = {
      {"x*", "abxd", {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}},
      {"\\b", "a bc", {{0, 0}, {1, 1}, {2, 2}, {4, 4}}},
      {"a|", "baac", {{0, 0}, {1, 2}, {2, 3}, {3, 3}, {4, 4}}},
      {"(?m)^", "a\nb\n", {{0, 0}, {2, 2}, {4, 4}}},
      {"(?m)$", "a\nb\n", {{1, 1}, {3, 3}, {4, 4}}},
      {"$", "a\n", {{1, 1}, {2, 2}}},
      {"\\w*", "ab cd", {{0, 2}, {2, 2}, {3, 5}, {5, 5}}},
      {"(?<=a)|b", "ab", {{1, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<Span> spans;
    for (const Match& m : Regex(c.pattern).finditer(c.text)) spans.emplace_back(m.start(), m.end());
    EXPECT_EQ(spans, c.spans) << c.pattern;
  }
}

TEST(RegexTest, Findall) {
  struct Case {
    std::string pattern, text;
    Strings found;
  };
  // Without groups the items are whole matches; with one group they are that group's text, or ""
  // where it took no part: (x)?y on "xyy" gives "x" and "".
  const Case cases[] = {
      {"\\d+", "a1b22c333", {"1", "22", "333"}},
      {"(\\w)=", "a=1 b=2", {"a", "b"}},
      {"(x)?y", "xyy", {"x", ""}},
      {"é(.)", "éaéb", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Regex(c.pattern).findall(c.text), c.found) << c.pattern;

  EXPECT_EQ(Regex(R"((\w)=(\d)?)").findall_groups("a=1 b="),
            (std::vector<Strings>{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(Regex("(a)|(b)").findall_groups("ab"), (std::vector<Strings>{{"a", ""}, {"", "b"}}));
  // Without groups, a row holds the whole match as its single item.
  EXPECT_EQ(Regex("a.").findall_groups("abac"), (std::vector<Strings>{{"ab"}, {"ac"}}));
  // Two groups do not fit a flat list of strings, so findall throws; findall_groups is the call
  // for them.
  EXPECT_THROW(Regex("(a)(b)").findall("ab"), ValueError);
}

TEST(RegexTest, SubWithTemplate) {
  struct Case {
    std::string pattern, replacement, text;
    // 0 replaces without limit, 2 stops after two matches, and -1 replaces nothing.
    int count;
    std::string expected;
  };
  // x* on "abxd" matches empty at 0 and 1, takes the "x" at 2, then matches empty at 3 and 4,
  // which yields "-a-b--d-". In \0601 the octal escape ends after \060, the character 0, and the 1
  // stays literal. The NUL case needs the s suffix, as a plain literal would be cut at the NUL.
  const Case cases[] = {
      {"(\\w+) (\\w+)", "\\2 \\1", "hello world", 0, "world hello"},
      {"(?P<k>\\w+)=(\\d+)", "\\g<k>:\\g<2>;\\g<0>", "a=1 b=2", 0, "a:1;a=1 b:2;b=2"},
      {"a", "\\n\\t\\\\-", "a", 0, "\n\t\\-"},
      {"x*", "-", "abxd", 0, "-a-b--d-"},
      {"a", "b", "aaaa", 2, "bbaa"},
      {"(a)|b", "[\\1]", "ab", 0, "[a][]"},
      {"o", "\\0", "fo", 0, "f\000"s},
      {"o", "\\101\\0601", "fo", 0, "fA01"},
      {"(o)", "\\1\\1", "foo", 0, "foooo"},
      {"é", "e", "été", 0, "ete"},
      {"", "-", "ab", 0, "-a-b-"},
      {"\\s+", " ", "a \t\n b", 0, "a b"},
      {"a", "b", "aaa", -1, "aaa"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Regex(c.pattern).sub(c.replacement, c.text, c.count), c.expected) << c.replacement;
  }
}

TEST(RegexTest, BadTemplatesAreValueErrors) {
  const Regex regex("(?P<a>x)");
  for (const char* replacement :
       {R"(\2)", R"(\g<b>)", R"(\g<2>)", R"(\g<a)", R"(\g)", R"(\q)", "x\\", R"(\400)"}) {
    // The text holds no "x", so the template has to be checked even when nothing is replaced.
    EXPECT_THROW(regex.sub(replacement, "no match here"), ValueError) << replacement;
  }
}

TEST(RegexTest, SubWithCallback) {
  const Regex number(R"(\d+)");
  const auto doubled = [](const Match& m) { return std::to_string(2 * std::stoi(m.group())); };
  EXPECT_EQ(number.sub(doubled, "a1 b22 c3"), "a2 b44 c6");
  EXPECT_EQ(number.sub(doubled, "a1 b22 c3", 1), "a2 b22 c3");
  // A callback may run other expressions on the same thread.
  const Regex letters("[a-z]+");
  // The callback gets "ab", builds "ab1" and has number turn it into "ab#". The outer substitution
  // must keep its own match state through that inner run.
  EXPECT_EQ(letters.sub([&](const Match& m) { return number.sub("#", m.group() + "1"); }, "ab 3"),
            "ab# 3");
}

TEST(RegexTest, SplitKeepsGroups) {
  struct Case {
    std::string pattern, text;
    int maxsplit;
    Strings pieces;
  };
  // Group texts go between the pieces, an unmatched group as "": (a)|(b) on "xaybz" adds "a" and
  // "" at the first cut, "" and "b" at the second. Empty matches cut too, hence the "" at both
  // ends for the empty pattern. For maxsplit, 0 means no limit and -1 no cut.
  const Case cases[] = {
      {",", "a,b,,c", 0, {"a", "b", "", "c"}},
      {"(,)", "a,b", 0, {"a", ",", "b"}},
      {"(a)|(b)", "xaybz", 0, {"x", "a", "", "y", "", "b", "z"}},
      {"\\s+", " a b ", 0, {"", "a", "b", ""}},
      {",", "a,b,c", 1, {"a", "b,c"}},
      {"x*", "axbc", 0, {"", "a", "", "b", "c", ""}},
      {"\\b", "a b", 0, {"", "a", " ", "b", ""}},
      {"", "ab", 0, {"", "a", "b", ""}},
      {",", "a,b", -1, {"a,b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Regex(c.pattern).split(c.text, c.maxsplit), c.pieces) << c.pattern;
  }
}

TEST(RegexTest, BadPatternIsValueErrorNamingIt) {
  for (const char* pattern : {"(", "a)", "[a", "*", R"(\N{NO SUCH NAME})", "(?P<a>x)(?P<a>y)"}) {
    try {
      Regex regex(pattern);
      // Reached when the constructor did not throw; without it, an accepted pattern would pass
      // unnoticed.
      ADD_FAILURE() << "compiled: " << pattern;
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(pattern));
    }
  }
  // Patterns PCRE would accept but Python rejects, with Python's reason.
  const std::pair<const char*, const char*> python_rejects[] = {
      {R"((a\1))", "cannot refer to an open group"},
      {R"(\1(a))", "invalid group reference 1"},
      {R"((a)\10)", "invalid group reference 10"},
      {R"((?P<n>(?P=n)))", "cannot refer to an open group"},
      {R"((?P=m)(?P<m>a))", "unknown group name 'm'"},
      {R"(\777)", R"(octal escape value \777 outside of range 0-0o377)"},
      {R"(\z)", R"(bad escape \z)"},
      {R"(\Q.\E)", R"(bad escape \Q)"},
      {R"([\A])", R"(bad escape \A)"},
      {R"([\8])", R"(bad escape \8)"},
      {R"(\x4)", R"(incomplete escape \x4)"},
      {R"(\x{41})", R"(incomplete escape \x)"},
      {R"(\u12)", R"(incomplete escape \u12)"},
      {R"(a\Nb)", "missing {"},
      {R"(a(?i))", "global flags not at the start of the expression"},
  };
  // The message must contain the reason, so a pattern refused for another cause still fails. For
  // example, (a)\10 has to be read as group 10, not as group 1 followed by a 0.
  for (const auto& [pattern, reason] : python_rejects) {
    try {
      Regex regex(pattern);
      ADD_FAILURE() << "compiled: " << pattern;
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(reason)) << pattern;
    }
  }
}

TEST(RegexTest, TextThatIsNotUtf8StillMatches) {
  // A lone surrogate kept from JSON, and a stray byte: neither is matched by ".", the
  // rest of the text is.
  const Regex word(R"(\w+)");
  // The literals are split because a hex escape runs on over the hex digits after it: \x80cd would
  // be read as one escape.
  EXPECT_EQ(word.findall("ab\xED\xA0\x80"
                         "cd\xFF"
                         "ef"),
            (Strings{"ab", "cd", "ef"}));
  // After the first "b" the dot cannot take the stray byte, so the match is the later "bc" and
  // \xFF is copied through unchanged.
  EXPECT_EQ(Regex("b.").sub("-",
                            "ab\xFF"
                            "bc"),
            "ab\xFF"
            "-");
}

TEST(RegexTest, SharedAcrossThreads) {
  const Regex regex(R"((\w+)@(\w+))");
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (int t = 0; t < 4; ++t) {
    // The threads share the Regex but write different elements of results, whose size is fixed
    // beforehand, so results needs no lock. t is copied because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        results[t] = regex.sub(R"(\2@\1)", "a@b c" + std::to_string(t) + "@d");
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], "b@a d@c" + std::to_string(t));
}

TEST(RegexEscapeTest, EscapesWhatPythonEscapes) {
  const std::string text = "a.b*c?d+e(f)[g]{h}^$|\\/ \t\n-#&~_é!\"%',:;<=>@`";
  EXPECT_EQ(
      regex_escape(text),
      "a\\.b\\*c\\?d\\+e\\(f\\)\\[g\\]\\{h\\}\\^\\$\\|\\\\/\\ \\\t\\\n\\-\\#\\&\\~_é!\"%',:;<=>@`");
  // Round trip: the escaped text has to compile and match the text it came from to the end,
  // whichever characters were escaped.
  EXPECT_TRUE(Regex(regex_escape(text)).fullmatch(text));
}

}  // namespace
}  // namespace common
