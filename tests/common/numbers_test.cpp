/*
 * Checks number printing, rounding and conversion against the results Python gives. Tables pin the
 * edge cases, a seeded random run compares py_round with format_fixed read back as a double, and a
 * fixture covers float_repr, py_round and format_fixed together. The fixture compares rounded
 * values through float_repr, so a printing error can show up there as a rounding failure. The last
 * tests take Json values, for truthiness and for conversion to a 64-bit integer.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "common/errors.h"
#include "support/test_support.h"

namespace common {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The expected texts below are what Python 3.11 prints.

TEST(FloatRepr, PythonForms) {
  // Plain notation holds from 0.0001 to just below 1e16, and exponents have at least two digits:
  // 1e15 prints as 1000000000000000.0, 1e16 as 1e+16 and 1e-7 as 1e-07.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e22, "1e+22"},
      {123456789.0, "123456789.0"},
      {1e-7, "1e-07"},
      {0.0001, "0.0001"},
      {0.00011, "0.00011"},
      {0.00009999, "9.999e-05"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e15, "1000000000000000.0"},
      {-1.0, "-1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-100, "1e-100"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {kNan, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_repr(c.value), c.text) << c.text;
}

TEST(PyRound, HalfEvenOnTheBinaryValue) {
  // A tie is judged on the stored double, not on the decimal typed: 0.15 lies just below the half
  // and gives 0.1, while 0.25 is an exact tie and goes to the even 0.2. Negative digits round left
  // of the point, so 25.0 at -1 is a tie between 20 and 30 and gives 20.
  const struct {
    double value;
    int digits;
    double rounded;
  } cases[] = {
      {2.675, 2, 2.67},  // 2.67499999... in binary
      {0.125, 2, 0.12},  // an exact tie: to even
      {0.375, 2, 0.38},  // an exact tie: to even
      {2.5, 0, 2.0},         {3.5, 0, 4.0},          {-2.5, 0, -2.0},
      {0.05, 1, 0.1},        {0.15, 1, 0.1},         {0.25, 1, 0.2},
      {0.35, 1, 0.3},        {1234.5678, 1, 1234.6}, {1.0000000000000002, 15, 1.0},
      {0.1, 20, 0.1},        {15.0, -1, 20.0},       {25.0, -1, 20.0},
      {35.0, -1, 40.0},      {9.5, -1, 10.0},        {5.0, -1, 0.0},
      {50.0, -2, 0.0},       {123.456, -2, 100.0},   {1.5e22, -22, 2e22},
      {2.5e22, -22, 2e22},   {1e22, -21, 1e22},      {0.5, 400, 0.5},
      {5e-324, 324, 5e-324}, {5e-324, 323, 0.0},     {1e300, -400, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_round(c.value, c.digits), c.rounded) << c.value << " " << c.digits;
  }
}

// Most values are rounded without printing them; each must come out as the exact
// decimal would: values a few ulps from a half of the last place kept, and values
// anywhere, over many magnitudes.
TEST(PyRound, AgreesWithTheExactDecimal) {
  std::mt19937_64 bits(7);
  // The reference result: x printed to the wanted places from its exact value, then read back as
  // the nearest double.
  auto decimal = [](double x, int digits) {
    const std::string text = format_fixed(x, digits);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  for (int i = 0; i < 200000; ++i) {
    const int digits = static_cast<int>(bits() % 10);
    const double units = static_cast<double>(bits() % 2000000) - 1000000.0;
    // A half of the last place kept: units 267 with 2 digits gives 2.675, up to the error of the
    // division.
    double x = (units + 0.5) / std::pow(10.0, digits);
    const int ulps = static_cast<int>(bits() % 7) - 3;  // away from the half
    for (int n = 0; n < std::abs(ulps); ++n) x = std::nextafter(x, ulps > 0 ? kInf : -kInf);
    // Odd passes drop that value for a random 53-bit integer scaled by 2^-110 to 2^9. These are
    // not negative, so half of them are negated below.
    if (i % 2)
      x = std::ldexp(static_cast<double>(bits() >> 11), static_cast<int>(bits() % 120) - 110);
    if (i % 4 == 1) x = -x;
    const double expected = decimal(x, digits);
    // Bits are compared because == treats -0.0 and 0.0 as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(py_round(x, digits)),
              std::bit_cast<std::uint64_t>(expected))
        << float_repr(x) << " to " << digits << " places";
  }
}

TEST(PyRound, SignsAndSpecialValues) {
  EXPECT_TRUE(std::signbit(py_round(-0.4, 0)));
  EXPECT_TRUE(std::signbit(py_round(-4.0, -1)));
  EXPECT_TRUE(std::signbit(py_round(-0.001, 2)));
  EXPECT_TRUE(std::signbit(py_round(-1e300, -400)));
  EXPECT_TRUE(std::isnan(py_round(kNan, 2)));
  EXPECT_EQ(py_round(kInf, 2), kInf);
  EXPECT_EQ(py_round(-kInf, -2), -kInf);
  // Rounding up gives 2e308, which no finite double can hold.
  EXPECT_THROW(py_round(1.7976931348623157e308, -308), ValueError);
}

TEST(PyRound, ToInteger) {
  EXPECT_EQ(py_round(0.5), 0);
  EXPECT_EQ(py_round(1.5), 2);
  EXPECT_EQ(py_round(2.5), 2);
  EXPECT_EQ(py_round(-0.5), 0);
  EXPECT_EQ(py_round(-1.5), -2);
  EXPECT_EQ(py_round(-2.5), -2);
  EXPECT_EQ(py_round(-7.5), -8);
  // The largest double below 0.5. Adding 0.5 and taking the floor would give 1, since the sum
  // rounds to 1.0.
  EXPECT_EQ(py_round(0.49999999999999994), 0);
  // 2^52 + 1 is already whole, but adding 0.5 to it would round to 2^52 + 2.
  EXPECT_EQ(py_round(4503599627370497.0), 4503599627370497);
  EXPECT_EQ(py_round(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW(py_round(9223372036854775808.0), ValueError);  // Python: a big int
  EXPECT_THROW(py_round(kNan), ValueError);
  EXPECT_THROW(py_round(kInf), ValueError);
}

TEST(FormatFixed, AsPythonFormatsIt) {
  const struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {2.675, 2, "2.67"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {1.0 / 3.0, 5, "0.33333"},
      {-0.001, 2, "-0.00"},
      {1e22, 0, "10000000000000000000000"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {123.456, 0, "123"},
      {1e-10, 3, "0.000"},
      {-0.0, 1, "-0.0"},
      {0.1, 30, "0.100000000000000005551115123126"},
      {kNan, 2, "nan"},
      {-kNan, 2, "nan"},
      {kInf, 0, "inf"},
      {-kInf, 3, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.value, c.digits), c.text) << c.text;
  const std::string huge = format_fixed(1.7976931348623157e308, 2);
  // 309 digits, the point and two places. The digits are those of the exact value, not the 17 of
  // the repr padded with zeros.
  EXPECT_EQ(huge.size(), 312u);
  EXPECT_EQ(huge.substr(0, 20), "17976931348623157081");
  EXPECT_EQ(huge.substr(huge.size() - 6), "368.00");
  // The smallest double is really 4.940656...e-324, so its digits start at place 324 and seven of
  // them fit into 330 places.
  const std::string tiny = format_fixed(5e-324, 330);
  EXPECT_EQ(tiny.substr(tiny.size() - 8), "04940656");
  EXPECT_THROW(format_fixed(1.0, -1), ValueError);
}

// 2000 random doubles with Python's repr, round and fixed-point texts (see
// tests/fixtures/json/make_fixtures.py).
TEST(NumbersFixture, MatchesPythonOnRandomDoubles) {
  std::istringstream lines(test_support::read_fixture("json/number_cases.txt"));
  std::string bits_hex, repr, rounded, fixed;
  int ndigits = 0;
  int count = 0;
  // A field that cannot be read ends the loop quietly; the count check below turns that into a
  // failure.
  while (lines >> bits_hex >> repr >> ndigits >> rounded >> fixed) {
    const double x = std::bit_cast<double>(std::stoull(bits_hex, nullptr, 16));
    EXPECT_EQ(float_repr(x), repr) << bits_hex;
    if (rounded == "OverflowError") {
      EXPECT_THROW(py_round(x, ndigits), ValueError) << bits_hex;
    } else {
      EXPECT_EQ(float_repr(py_round(x, ndigits)), rounded) << bits_hex << " " << ndigits;
    }
    // format_fixed throws on negative digits, so those cases are checked with 0 places.
    EXPECT_EQ(format_fixed(x, ndigits < 0 ? 0 : ndigits), fixed) << bits_hex << " " << ndigits;
    ++count;
  }
  EXPECT_EQ(count, 2000);
}

// For strings and containers emptiness decides, not content: "0", [0] and {"a": null} are true.
// NaN is true because it differs from zero.
TEST(Truthy, AsPythonBool) {
  EXPECT_FALSE(truthy(Json()));
  EXPECT_FALSE(truthy(Json(false)));
  EXPECT_TRUE(truthy(Json(true)));
  EXPECT_FALSE(truthy(Json(0)));
  EXPECT_FALSE(truthy(Json(0u)));
  EXPECT_TRUE(truthy(Json(-1)));
  EXPECT_TRUE(truthy(Json(3u)));
  EXPECT_FALSE(truthy(Json(0.0)));
  EXPECT_FALSE(truthy(Json(-0.0)));
  EXPECT_TRUE(truthy(Json(kNan)));
  EXPECT_TRUE(truthy(Json(1e-300)));
  EXPECT_FALSE(truthy(Json("")));
  EXPECT_TRUE(truthy(Json("0")));
  EXPECT_FALSE(truthy(Json::array()));
  EXPECT_TRUE(truthy(Json::array({0})));
  EXPECT_FALSE(truthy(Json::object()));
  EXPECT_TRUE(truthy(Json::object({{"a", nullptr}})));
  EXPECT_FALSE(truthy(Json::binary({})));
  EXPECT_TRUE(truthy(Json::binary({1})));
}

TEST(IntValue, AsPythonIntWithinSixtyFourBits) {
  struct Case {
    Json value;
    // Empty when no 64-bit integer results: out of range, not finite, or neither number nor
    // boolean. Fractions are cut towards zero, so -2.9 gives -2.
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {Json(true), 1},
      {Json(false), 0},
      {Json(-7), -7},
      {Json(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
      {Json(std::uint64_t{9223372036854775807u}), std::numeric_limits<std::int64_t>::max()},
      {Json(std::uint64_t{9223372036854775808u}), std::nullopt},
      {Json(2.9), 2},
      {Json(-2.9), -2},
      {Json(-0.5), 0},
      {Json(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
      {Json(9223372036854774784.0), 9223372036854774784},  // the last double below 2^63
      {Json(9223372036854775808.0), std::nullopt},
      {Json(-9223372036854777856.0), std::nullopt},  // the first double below -2^63
      {Json(kInf), std::nullopt},
      {Json(kNan), std::nullopt},
      {Json("3"), std::nullopt},
      {Json(), std::nullopt},
      {Json::array({1}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(int_value(c.value), c.expected) << c.value.dump();
}

}  // namespace
}  // namespace common
