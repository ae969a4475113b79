#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "common/errors.h"

namespace common {

namespace detail {

char* write_float_repr(char* out, double x) {
  if (std::isnan(x)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  if (std::isinf(x)) {
    if (x < 0) {
      std::memcpy(out, "-inf", 4);
      return out + 4;
    }
    std::memcpy(out, "inf", 3);
    return out + 3;
  }
  if (std::signbit(x)) {
    *out++ = '-';
    x = -x;
  }
  if (x == 0.0) {  // most components of a sparse vector
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  // Shortest round-trip digits in scientific form: "1.2345e-05", "5e-324", "0e+00".
  // Outside -4 <= e < 16 that is already Python's form (at least two exponent digits).
  char sci[48];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* e_at = end - 4;  // "e+XX"
  if (*e_at != 'e') --e_at;    // "e+XXX"
  int exponent = 0;
  for (const char* d = e_at + 2; d < end; ++d) exponent = exponent * 10 + (*d - '0');
  if (e_at[1] == '-') exponent = -exponent;
  if (exponent < -4 || exponent >= 16) {
    const std::size_t length = static_cast<std::size_t>(end - sci);
    std::memcpy(out, sci, length);
    return out + length;
  }
  // The digits: sci[0] and, after the ".", sci[2..e_at).
  // Copies below move fixed 16-byte blocks (at most 16 digits follow the first one);
  // the room asked of the caller covers the overrun.
  const char* rest = sci + 2;
  const int rest_count = e_at > sci + 1 ? static_cast<int>(e_at - rest) : 0;
  if (exponent < 0) {
    // 0.000ddd
    std::memcpy(out, "0.000", 5);
    out += 1 - exponent;
    *out++ = sci[0];
    std::memcpy(out, rest, 16);
    return out + rest_count;
  }
  *out++ = sci[0];
  if (rest_count > exponent) {
    // ddd.ddd
    std::memcpy(out, rest, 16);
    out += exponent;
    *out++ = '.';
    std::memcpy(out, rest + exponent, 16);
    return out + (rest_count - exponent);
  }
  // ddd000.0
  std::memcpy(out, rest, 16);
  out += rest_count;
  std::memset(out, '0', 16);
  out += exponent - rest_count;
  std::memcpy(out, ".0", 2);
  return out + 2;
}

}  // namespace detail

std::string float_repr(double x) {
  char buffer[detail::kFloatReprMax];
  return std::string(buffer, detail::write_float_repr(buffer, x));
}

namespace {

// CPython's limits in float.__round__: beyond them the result is x itself or a zero.
constexpr int kRoundDigitsMax = 323;
constexpr int kRoundDigitsMin = -308;

// The decimal text of x with `digits` places, exactly rounded (ties to even) on the
// binary value. std::to_chars with a precision is exact and ignores the locale.
std::string fixed_text(double x, int digits) {
  std::string text(static_cast<std::size_t>(digits) + 330, '\0');
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed, digits);
  text.resize(static_cast<std::size_t>(result.ptr - text.data()));
  return text;
}

double parse_double(const std::string& text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    throw ValueError("rounded value too large to represent");
  }
  return value;
}

// round(x, ndigits) without printing. Halves of integers below 2^52 are doubles and
// rounding is monotonic, so x × 10^ndigits rounded lies on the same side of every half
// as the exact product, or on the half itself, where the exact product may lie on
// either side. Off the half its nearest integer n is the exact product's, and
// n / 10^ndigits, one correctly rounded division of exact operands, is the double
// nearest the decimal that fixed_text would print. Nothing on a half, or when the
// product is too large to keep a fraction.
std::optional<double> round_without_printing(double x, int ndigits) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (ndigits >= static_cast<int>(std::size(kPowersOfTen))) return std::nullopt;
  const double scale = kPowersOfTen[ndigits];  // exact up to 10^22
  const double scaled = x * scale;
  if (!(std::fabs(scaled) < 0x1p52)) return std::nullopt;
  const double whole = std::nearbyint(scaled);
  if (std::fabs(scaled - whole) == 0.5) return std::nullopt;  // the difference is exact
  return whole / scale;
}

}  // namespace

double py_round(double x, int ndigits) {
  if (!std::isfinite(x) || ndigits > kRoundDigitsMax) return x;
  if (ndigits < kRoundDigitsMin) return 0.0 * x;
  if (ndigits >= 0) {
    if (const std::optional<double> rounded = round_without_printing(x, ndigits)) return *rounded;
    return parse_double(fixed_text(x, ndigits));
  }

  // Round to a multiple of 10^k on the exact value: the integral digits of |x| decide,
  // and a non-zero fraction makes a half digit-string more than half.
  const std::size_t k = static_cast<std::size_t>(-ndigits);
  const double magnitude = std::fabs(x);
  const double whole = std::trunc(magnitude);
  const bool sticky = magnitude != whole;
  std::string digits = fixed_text(whole, 0);
  if (digits.size() < k) digits.insert(0, k - digits.size(), '0');
  std::string high = digits.substr(0, digits.size() - k);
  const std::string low = digits.substr(digits.size() - k);
  bool round_up;
  if (low[0] != '5') {
    round_up = low[0] > '5';
  } else {
    const bool rest_zero = low.find_first_not_of('0', 1) == std::string::npos;
    if (!rest_zero || sticky) {
      round_up = true;
    } else {
      const int last = high.empty() ? 0 : high.back() - '0';
      round_up = last % 2 == 1;
    }
  }
  if (round_up) {
    int i = static_cast<int>(high.size()) - 1;
    while (i >= 0 && high[static_cast<std::size_t>(i)] == '9') {
      high[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      high.insert(high.begin(), '1');
    } else {
      ++high[static_cast<std::size_t>(i)];
    }
  }
  if (high.empty()) high.push_back('0');
  std::string text = std::signbit(x) ? "-" : "";
  text += high;
  text += 'e';
  text += std::to_string(k);
  return parse_double(text);
}

std::int64_t py_round(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw ValueError("cannot convert float infinity to integer");
  double rounded = std::round(x);
  if (std::fabs(x - rounded) == 0.5) rounded = 2.0 * std::round(x / 2.0);
  // 2^63 is exact as a double; the int64 range is [-2^63, 2^63).
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
    throw ValueError("rounded value does not fit in 64 bits: " + float_repr(x));
  }
  return static_cast<std::int64_t>(rounded);
}

std::string format_fixed(double x, int digits) {
  if (digits < 0) throw ValueError("format_fixed: negative precision");
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  return fixed_text(x, digits);
}

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    case Json::value_t::binary:
      return !value.get_binary().empty();
  }
  return false;
}

std::optional<std::int64_t> int_value(const Json& value) {
  // nlohmann counts unsigned values as integers too, so they are taken first.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // 2^63 is exact as a double; every cut value in [-2^63, 2^63) fits.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(number) || number < -kLimit || number >= kLimit) return {};
    return static_cast<std::int64_t>(number);
  }
  return {};
}

}  // namespace common
