// Expected values are what Python 3.11 gives for the same input.
#include "common/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "common/errors.h"
#include "support/test_support.h"

namespace common {
namespace {

using namespace std::string_literals;

using Lines = std::vector<std::string>;

TEST(DecodeUtf8ReplaceTest, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string bytes, text;
  };
  // A sequence cut short gives one U+FFFD for all its bytes, as in \360\220\200 before A. Where
  // the second byte can never follow the first, as in \340\200\257, each byte gets its own, here
  // three.
  const Case cases[] = {
      {"café 😀", "café 😀"},         {"a\342\202", "a�"},  // truncated sequence: one replacement
      {"\340\200\257", "���"},                            // overlong
      {"\355\240\200", "���"},                            // encoded surrogate
      {"\364\220\200\200", "����"},                       // above U+10FFFF
      {"\300\257", "��"},           {"\200\277", "��"},   // lone continuation bytes
      {"\360\220\200A", "�A"},      {"\377\376", "��"},  {"€\342", "€�"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_replace(c.bytes), c.text) << c.bytes;
    // Each case, alone and at every place in a run of ASCII, is valid exactly when
    // decoding leaves it as it is.
    for (std::size_t at = 0; at < 17; ++at) {
      // Offsets 0 to 16 place the bytes at every position within a block of sixteen, and the nine
      // letters after them mean that a cut sequence is also tested away from the end of the text.
      const std::string bytes = std::string(at, 'a') + c.bytes + std::string(9, 'b');
      EXPECT_EQ(is_valid_utf8(bytes), decode_utf8_replace(bytes) == bytes) << c.bytes << at;
    }
  }
}

TEST(ReadTextFileTest, TranslatesNewlinesKeepsBomReplacesBadBytes) {
  test_support::TempDir dir;
  const auto path = dir / "in.txt";
  // Binary mode keeps the stream from translating the line ends itself. The temporary stream is
  // closed at the end of the statement, so the file is complete before it is read. The literal is
  // in two pieces because the "a" would otherwise be taken as a further hex digit of \xBF.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF"
                                           "a\r\nb\rc\n\r\r\nd\xFF\r";
  // After "c" come \n, \r and \r\n, which make three line ends; the \r at the very end becomes one
  // too.
  EXPECT_EQ(read_text_file(path),
            "\xEF\xBB\xBF"
            "a\nb\nc\n\n\nd\xEF\xBF\xBD\n");
}

TEST(ReadTextFileTest, MissingFileIsIoErrorNamingThePath) {
  test_support::TempDir dir;
  const auto path = dir / "absent.txt";
  // Caught by hand, because the message has to be looked at and not just the type.
  try {
    read_text_file(path);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr(path.string()));
  }
}

TEST(CodePointsTest, RoundTripIncludingLoneSurrogate) {
  const std::string text = "aé😀\xED\xA0\x80z";  // \xED\xA0\x80 is a lone U+D800
  const std::u32string code_points = {U'a', U'é', U'😀', 0xD800, U'z'};
  EXPECT_EQ(to_code_points(text), code_points);
  EXPECT_EQ(from_code_points(code_points), text);
  // The five code points take 1, 2, 4, 3 and 1 bytes, so a count of bytes would give 11.
  EXPECT_EQ(code_point_length(text), 5u);
  EXPECT_EQ(code_point_length(""), 0u);
  // 0x110000 is the first number past the last code point, U+10FFFF, and is written as U+FFFD.
  EXPECT_EQ(from_code_points(std::u32string(1, 0x110000)), "\xEF\xBF\xBD");
}

TEST(SliceTest, PythonSlicingSemantics) {
  struct Case {
    // An empty optional is a bound left out, as in Python's [1:].
    std::optional<long> start, stop;
    std::string expected;
  };
  // Bounds count code points, of which the text has four. Negative ones count from the end, so -2
  // is index 2; those out of range are clamped, -10 to 0 and 100 to 4; a start past the stop gives
  // an empty text.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "aé😀b"},
      {1, std::nullopt, "é😀b"},
      {-2, std::nullopt, "😀b"},
      {std::nullopt, -1, "aé😀"},
      {1, 3, "é😀"},
      {2, 1, ""},
      {-10, 2, "aé"},
      {3, 100, "b"},
      {10, std::nullopt, ""},
      {-1, std::nullopt, "b"},
  };
  for (const Case& c : cases) {
    // 999 only marks an omitted bound in the failure message; no case uses it as a real one.
    EXPECT_EQ(slice("aé😀b", c.start, c.stop), c.expected)
        << c.start.value_or(999) << ":" << c.stop.value_or(999);
  }
}

TEST(SplitlinesTest, PythonLineBoundaries) {
  struct Case {
    std::string text;
    Lines lines, with_ends;
  };
  // A line end closes a line and does not open another, so "end\n" is one line and "" none. \r\n
  // is a single end, but in "a\r\r\nb" the first \r stands alone, which gives an empty line
  // between "a" and "b".
  const Case cases[] = {
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}, {"a\n", "b\r\n", "c\r", "d"}},
      // U+001F is no line boundary.
      {"a\013b\014c\034d\035e\036f\037g",
       {"a", "b", "c", "d", "e", "f\037g"},
       {"a\013", "b\014", "c\034", "d\035", "e\036", "f\037g"}},
      {"a\302\205b\342\200\250c\342\200\251d",
       {"a", "b", "c", "d"},
       {"a\302\205", "b\342\200\250", "c\342\200\251", "d"}},
      {"end\n", {"end"}, {"end\n"}},
      {"\n\nx", {"", "", "x"}, {"\n", "\n", "x"}},
      {"", {}, {}},
      {"a\r\r\nb", {"a", "", "b"}, {"a\r", "\r\n", "b"}},
      {"no break", {"no break"}, {"no break"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitlines(c.text), c.lines) << c.text;
    EXPECT_EQ(splitlines(c.text, /*keepends=*/true), c.with_ends) << c.text;
  }
}

TEST(WhitespaceTest, SplitAndStripUsePythonWhitespace) {
  struct Case {
    std::string text;
    Lines words;
    std::string stripped, left, right;
  };
  // Whitespace is a wider set than line boundaries: U+001F, which splitlines leaves inside a line,
  // is stripped from the end in the case that finishes with \037.
  const Case cases[] = {
      {"  a b\tc\n", {"a", "b", "c"}, "a b\tc", "a b\tc\n", "  a b\tc"},
      // U+00A0, U+2003 and U+3000 separate words.
      {"x\302\240y\342\200\203z\343\200\200w",
       {"x", "y", "z", "w"},
       "x\302\240y\342\200\203z\343\200\200w",
       "x\302\240y\342\200\203z\343\200\200w",
       "x\302\240y\342\200\203z\343\200\200w"},
      // U+001C and U+0085 do; U+200B does not.
      {"p\034q\302\205r\342\200\213s",
       {"p", "q", "r\342\200\213s"},
       "p\034q\302\205r\342\200\213s",
       "p\034q\302\205r\342\200\213s",
       "p\034q\302\205r\342\200\213s"},
      {"\302\205\342\200\250x y\343\200\200\037",
       {"x", "y"},
       "x y",
       "x y\343\200\200\037",
       "\302\205\342\200\250x y"},
      {"", {}, "", "", ""},
      {"   ", {}, "", "", ""},
      {"one", {"one"}, "one", "one", "one"},
  };
  for (const Case& c : cases) {
    // Runs of whitespace count as one separator and those at the ends give no empty words, so a
    // blank text has no words at all.
    EXPECT_EQ(split_whitespace(c.text), c.words) << c.text;
    EXPECT_EQ(strip(c.text), c.stripped) << c.text;
    EXPECT_EQ(lstrip(c.text), c.left) << c.text;
    EXPECT_EQ(rstrip(c.text), c.right) << c.text;
  }
}

TEST(StripCharsTest, StripsAnyGivenCodePoint) {
  // Only the ends are stripped; the é between "a" and "y" stays.
  EXPECT_EQ(strip("éxaéyé", "é"), "xaéy");
  // The second argument is a set and not a prefix: every character of the text is in it, so
  // nothing is left.
  EXPECT_EQ(strip("--a-b--", "-ab"), "");
  // An empty set strips nothing; it does not fall back to whitespace.
  EXPECT_EQ(strip("xyz", ""), "xyz");
  // A set of ASCII characters beside text that is not ASCII, valid or not.
  EXPECT_EQ(strip("!?\303\251!x?!", "!?"), "\303\251!x");
  // Bytes that are no valid UTF-8 match nothing in the set, so they end the stripping and are
  // kept, the cut sequence \343\200 included.
  EXPECT_EQ(strip(".\377.\343\200.", "."), "\377.\343\200");
}

TEST(StripTest, KeepsEveryCodePointBetweenTheFirstAndLastKept) {
  // Other code points at the ends, whitespace among them, and bytes that are not UTF-8.
  EXPECT_EQ(strip(" \303\251 x\343\200\200\303\251\343\200\200 "),
            "\303\251 x\343\200\200\303\251");
  // Three whitespace characters of differing byte lengths, U+3000, U+00A0 and U+3000, come off in
  // a row along with the plain space.
  EXPECT_EQ(rstrip("a \343\200\200\302\240\343\200\200"), "a");
  // The é ends in a continuation byte just as the U+00A0 after it does, so stripping from the
  // right has to look at whole sequences.
  EXPECT_EQ(rstrip("\303\251\302\240"), "\303\251");
  EXPECT_EQ(strip("a \377"), "a \377");
  // These are the first two bytes of U+3000 without the third, so they are not whitespace, and the
  // space after them is no longer at the start.
  EXPECT_EQ(strip("\343\200 a"), "\343\200 a");
  EXPECT_EQ(strip("\343\200\200\343\200\200"), "");
  EXPECT_EQ(lstrip("\302\240\302\240x\302\240"), "x\302\240");
}

TEST(SplitTest, SeparatorAndMaxsplit) {
  struct Case {
    std::string text, separator;
    int maxsplit;
    Lines pieces;
  };
  // A maxsplit of -1 sets no limit; otherwise it bounds the cuts, not the pieces, so 1 gives two
  // pieces and 0 the whole text. Unlike split_whitespace, split keeps empty pieces, and an empty
  // text gives one.
  const Case cases[] = {
      {"a,b,,c", ",", -1, {"a", "b", "", "c"}},
      {"a,b,,c", ",", 1, {"a", "b,,c"}},
      {"a::b::", "::", -1, {"a", "b", ""}},
      {"abc", "x", -1, {"abc"}},
      {"", ",", -1, {""}},
      {"é|ü|ö", "|", 0, {"é|ü|ö"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text, c.separator, c.maxsplit), c.pieces) << c.text;
  EXPECT_THROW(split("abc", ""), ValueError);
  EXPECT_EQ(join({"a", "", "é"}, ", "), "a, , é");
  EXPECT_EQ(join({}, ","), "");
}

TEST(ReplaceAllTest, EveryOccurrenceAndEmptyOld) {
  struct Case {
    std::string text, old_text, new_text, expected;
  };
  // An empty old_text matches before each code point and at the end. "é😀" therefore gets three
  // dots, none of them between the bytes of a character.
  const Case cases[] = {
      {"aaa", "a", "bb", "bbbbbb"}, {"abc", "", "-", "-a-b-c-"}, {"", "", "-", "-"},
      {"é😀", "", ".", ".é.😀."},     {"abab", "ab", "", ""},      {"xyz", "q", "r", "xyz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_all(c.text, c.old_text, c.new_text), c.expected) << c.text;
  }
}

TEST(CountTest, NonOverlappingOccurrences) {
  // The search goes on after the end of a match, so "aa" is found at 0 and 2 but not at 1.
  EXPECT_EQ(count("aaaa", "aa"), 2u);
  EXPECT_EQ(count("é😀é", "é"), 2u);
  EXPECT_EQ(count("é😀", ""), 3u);  // as Python: len + 1
  EXPECT_EQ(count("", "x"), 0u);
  EXPECT_TRUE(contains("a😀b", "😀b"));
  EXPECT_TRUE(contains("ab", ""));
  EXPECT_FALSE(contains("ab", "ba"));
  // The length is given because the text holds a null byte, at which a plain literal would end.
  const std::string_view text("ab\0ab", 5);
  // Goes to 6, one past the size, where even an empty part is not found; at 5, the size itself, it
  // still is.
  for (std::size_t from = 0; from <= 6; ++from) {
    for (std::string_view part : {"ab", "b\0a", "", "x", "abab"}) {
      EXPECT_EQ(find_text(text, part, from), text.find(part, from)) << part << " " << from;
    }
  }
  EXPECT_EQ(find_text(text, std::string_view("\0", 1)), 2u);
  // Texts on both sides of the length from which the long-text search takes over.
  for (std::size_t size : {1000u, 1023u, 1024u, 1025u, 3000u}) {
    // "abc" occurs only in the last three bytes, so a search from near the start has to cross the
    // whole text. "aab" begins one byte earlier, so it is found from size / 2 but no longer from
    // size - 3.
    const std::string long_text = std::string(size - 3, 'a') + "abc";
    for (std::size_t from : {std::size_t{0}, size / 2, size - 3, size}) {
      for (std::string_view part : {"abc", "aab", "x", "aaaa"}) {
        EXPECT_EQ(find_text(long_text, part, from), long_text.find(part, from))
            << size << " " << from << " " << part;
      }
    }
  }
}

// contains tests most places sixteen at a time: it must agree with a plain search for
// every length of text and part, a match at every place, and near misses that share the
// part's first and last byte.
TEST(ContainsTest, AgreesWithAPlainSearch) {
  std::mt19937 random(3);
  const std::string alphabet = "ab\xff";  // few letters: many partial matches
  for (int i = 0; i < 20000; ++i) {
    // Texts have 0 to 69 bytes and parts 0 to 19, so either may be empty and a part may be longer
    // than its text.
    std::string text(random() % 70, 'a');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    std::string part(random() % 20, 'a');
    for (char& c : part) c = alphabet[random() % alphabet.size()];
    // Long parts rarely match by chance, so in every third round the part is written into the text
    // where it fits. The + 1 lets it land at the very end, and keeps the divisor above zero when
    // both have the same size.
    if (i % 3 == 0 && part.size() <= text.size()) {
      text.replace(random() % (text.size() - part.size() + 1), part.size(), part);
    }
    ASSERT_EQ(contains(text, part), text.find(part) != std::string::npos)
        << "\"" << text << "\" / \"" << part << "\"";
  }
}

TEST(CaseTest, FullUnicodeMappings) {
  struct Case {
    std::string text, lower, upper;
  };
  // One character may map to several: ß becomes SS, and İ becomes i with a combining dot, U+0307.
  // A capital sigma becomes ς at the end of a word and σ elsewhere. Literals are split after \x80
  // where the next letter, b, would be read as a hex digit.
  const Case cases[] = {
      {"Hello World", "hello world", "HELLO WORLD"},
      {"@AZ[`az{ 09~\x7f", "@az[`az{ 09~\x7f", "@AZ[`AZ{ 09~\x7f"},  // the letters' edges
      {"İstanbul", "i\314\207stanbul", "İSTANBUL"},
      {"straße", "straße", "STRASSE"},
      {"ΑΣ ΟΔΟΣ.", "ας οδος.", "ΑΣ ΟΔΟΣ."},  // final sigma
      {"ﬁ ŉ ǰ ᾳ", "ﬁ ŉ ǰ ᾳ", "FI ʼN J\314\214 ΑΙ"},
      {"ǅ", "ǆ", "Ǆ"},
      {"ÀÉÎ", "àéî", "ÀÉÎ"},
      {"A\xED\xA0\x80"
       "b😀",
       "a\xED\xA0\x80"
       "b😀",
       "A\xED\xA0\x80"
       "B😀"},  // lone surrogate kept
      // Two lone surrogates that UTF-16 would join into U+10400, which has a lower case.
      {"AΣ\xED\xA0\x81\xED\xB0\x80", "aς\xED\xA0\x81\xED\xB0\x80", "AΣ\xED\xA0\x81\xED\xB0\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lower(c.text), c.lower) << c.text;
    EXPECT_EQ(upper(c.text), c.upper) << c.text;
  }
}

TEST(CharacterClassTest, AsPythonStrMethods) {
  struct Case {
    char32_t c;
    bool space, alpha, digit, decimal, numeric, alnum, upper, lower, printable;
  };
  // The classes nest without being equal: 5 is decimal, digit and numeric, ² only the last two, ½
  // only numeric. Case does not follow from being a letter: ǅ is one but neither upper nor lower,
  // while Ⅷ is upper and U+0345 lower without being letters. A plain space is printable, other
  // whitespace is not.
  const Case cases[] = {
      {0x61, false, true, false, false, false, true, false, true, true},
      {0x5a, false, true, false, false, false, true, true, false, true},
      {0x20, true, false, false, false, false, false, false, false, true},
      {0x35, false, false, true, true, true, true, false, false, true},
      {0xa0, true, false, false, false, false, false, false, false, false},
      {0x2003, true, false, false, false, false, false, false, false, false},
      {0x1f, true, false, false, false, false, false, false, false, false},
      {0x85, true, false, false, false, false, false, false, false, false},
      {0x200b, false, false, false, false, false, false, false, false, false},
      {0xb2, false, false, true, false, true, true, false, false, true},    // ²
      {0xbd, false, false, false, false, true, true, false, false, true},   // ½
      {0x663, false, false, true, true, true, true, false, false, true},    // Arabic-Indic 3
      {0x4e00, false, true, false, false, true, true, false, false, true},  // 一
      {0x1c5, false, true, false, false, false, true, false, false, true},  // ǅ, titlecase
      {0xdf, false, true, false, false, false, true, false, true, true},
      {0xaa, false, true, false, false, false, true, false, true, true},  // ª
      {0x5f, false, false, false, false, false, false, false, false, true},
      {0x378, false, false, false, false, false, false, false, false, false},  // unassigned
      {0xd800, false, false, false, false, false, false, false, false, false},
      {0x1f600, false, false, false, false, false, false, false, false, true},
      {0x2167, false, false, false, false, true, true, true, false, true},  // Ⅷ
      {0x345, false, false, false, false, false, false, false, true,
       true},  // combining ypogegrammeni
  };
  for (const Case& c : cases) {
    // The cast makes the trace show the code point as a hex number and not as a character.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
    EXPECT_EQ(is_space(c.c), c.space);
    EXPECT_EQ(is_alpha(c.c), c.alpha);
    EXPECT_EQ(is_digit(c.c), c.digit);
    EXPECT_EQ(is_decimal(c.c), c.decimal);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_alnum(c.c), c.alnum);
    EXPECT_EQ(is_upper(c.c), c.upper);
    EXPECT_EQ(is_lower(c.c), c.lower);
    EXPECT_EQ(is_printable(c.c), c.printable);
  }
}

TEST(CharacterClassTest, WholeTexts) {
  struct Case {
    std::string text;
    bool space, alpha, digit, alnum, upper, lower, ascii;
  };
  // An empty text fails every test but ascii. The upper and lower tests need at least one cased
  // character and ignore the uncased ones, so "A1 " is upper and "123" is neither. The other tests
  // must hold for each character, so the space in "a b" makes alpha false.
  const Case cases[] = {
      {"ABC", false, true, false, true, true, false, true},
      {"ABc", false, true, false, true, false, false, true},
      {"A1 ", false, false, false, false, true, false, true},
      {"ǅA", false, true, false, true, false, false, false},  // a titlecase letter spoils isupper
      {"abc1", false, false, false, true, false, true, true},
      {"", false, false, false, false, false, false, true},
      {"123", false, false, true, true, false, false, true},
      {"½٣", false, false, false, true, false, false, false},
      {"a b", false, false, false, false, false, true, true},
      {" \t\302\240", true, false, false, false, false, false, false},
      {"\x7f", false, false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_space(c.text), c.space);
    EXPECT_EQ(is_alpha(c.text), c.alpha);
    EXPECT_EQ(is_digit(c.text), c.digit);
    EXPECT_EQ(is_alnum(c.text), c.alnum);
    EXPECT_EQ(is_upper(c.text), c.upper);
    EXPECT_EQ(is_lower(c.text), c.lower);
    EXPECT_EQ(is_ascii(c.text), c.ascii);
  }
}

TEST(PythonFormTest, StrAndReprOfJsonValues) {
  struct Case {
    Json value;
    std::string str, repr;
  };
  // Repr uses single quotes unless the text holds a single quote and no double one; with both, the
  // single ones are escaped. The s suffix on the expected str with \0 keeps what follows the null
  // byte. 18446744073709551615 is the largest unsigned 64-bit number and must not come out
  // negative.
  const Case cases[] = {
      {Json::parse(R"("plain")"), "plain", "'plain'"},
      {Json::parse(R"("it's")"), "it's", "\"it's\""},
      {Json::parse(R"("say \"hi\"")"), "say \"hi\"", "'say \"hi\"'"},
      {Json::parse(R"("both ' and \"")"), "both ' and \"", "'both \\' and \"'"},
      {Json::parse(R"("tab\tnl\ncr\r bs\\ nul\u0000 del\u007f")"),
       "tab\tnl\ncr\r bs\\ nul\0 del\177"s, "'tab\\tnl\\ncr\\r bs\\\\ nul\\x00 del\\x7f'"},
      // U+00E9 printable; U+00A0, U+00AD, U+2028, U+200B, U+FEFF, a lone surrogate and
      // U+E0001 are not.
      {Json("é\302\240\302\255\342\200\250\342\200\213\357\273\277\355\240\200 😀\363\240\200\201"),
       "é\302\240\302\255\342\200\250\342\200\213\357\273\277\355\240\200 😀\363\240\200\201",
       "'é\\xa0\\xad\\u2028\\u200b\\ufeff\\ud800 😀\\U000e0001'"},
      {Json("a\377b"), "a\377b", "'a�b'"},  // bytes that are not UTF-8 as U+FFFD
      {Json::parse("1.0"), "1.0", "1.0"},
      {Json::parse("1e16"), "1e+16", "1e+16"},
      {Json::parse("1e-05"), "1e-05", "1e-05"},
      {Json::parse("-0.0"), "-0.0", "-0.0"},
      {Json(NAN), "nan", "nan"},
      {Json::array({INFINITY, -INFINITY}), "[inf, -inf]", "[inf, -inf]"},
      {Json::parse("123456789012345678"), "123456789012345678", "123456789012345678"},
      {Json::parse("18446744073709551615"), "18446744073709551615", "18446744073709551615"},
      {Json::parse("-7"), "-7", "-7"},
      {Json(true), "True", "True"},
      {Json(false), "False", "False"},
      {Json(nullptr), "None", "None"},
      {Json::array(), "[]", "[]"},
      {Json::object(), "{}", "{}"},
      {Json::parse(R"([1, "a", null, [true]])"), "[1, 'a', None, [True]]",
       "[1, 'a', None, [True]]"},
      {Json::parse(R"({"k": "v", "n": {"x": [1.5, false]}, "q'": 2})"),
       "{'k': 'v', 'n': {'x': [1.5, False]}, \"q'\": 2}",
       "{'k': 'v', 'n': {'x': [1.5, False]}, \"q'\": 2}"},
  };
  for (const Case& c : cases) {
    // The two forms differ only for a string at the top. Inside a list or map, strings are quoted
    // in both, so ["a"] is ['a'] either way.
    EXPECT_EQ(display_text(c.value), c.str);
    EXPECT_EQ(repr_text(c.value), c.repr);
  }
}

TEST(PythonFormTest, ReprOfCodePointsAsStrOrBytes) {
  struct Case {
    std::u32string code_points;
    // When true, each code point stands for one byte value, and the result takes Python's b
    // prefix.
    bool bytes;
    std::string repr;
  };
  // The same é, 0xE9, is printed as itself in a str and as \xe9 in bytes; the choice of quotes is
  // the same for both.
  const Case cases[] = {
      {U"café", false, "'café'"},
      {U"café", true, "b'caf\\xe9'"},  // a byte above 0x7f is always escaped
      {U"\u0085ÿ", false, "'\\x85ÿ'"},
      {{0x00, 0x7F, 0x80, 0xFF}, true, "b'\\x00\\x7f\\x80\\xff'"},
      {U"it's", true, "b\"it's\""},
      {U"both ' and \"", true, "b'both \\' and \"'"},
  };
  for (const Case& c : cases) EXPECT_EQ(repr_code_points(c.code_points, c.bytes), c.repr);
}

}  // namespace
}  // namespace common
