#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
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
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e-05", "5e-324", "0e+00".
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* s = sci;
  if (*s == '-') {
    *out++ = '-';
    ++s;
  }
  char digits[20];
  int count = 0;
  digits[count++] = *s++;
  if (*s == '.') {
    ++s;
    while (*s != 'e') digits[count++] = *s++;
  }
  ++s;  // 'e'
  const bool negative_exponent = *s == '-';
  ++s;
  int exponent = 0;
  while (s < end) exponent = exponent * 10 + (*s++ - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      const int integral = exponent + 1;
      for (int i = 0; i < integral; ++i) *out++ = i < count ? digits[i] : '0';
      *out++ = '.';
      if (count > integral) {
        for (int i = integral; i < count; ++i) *out++ = digits[i];
      } else {
        *out++ = '0';
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
      for (int i = 0; i < count; ++i) *out++ = digits[i];
    }
    return out;
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    for (int i = 1; i < count; ++i) *out++ = digits[i];
  }
  *out++ = 'e';
  int magnitude = exponent;
  if (exponent < 0) {
    *out++ = '-';
    magnitude = -exponent;
  } else {
    *out++ = '+';
  }
  if (magnitude >= 100) {
    *out++ = static_cast<char>('0' + magnitude / 100);
    magnitude %= 100;
    *out++ = static_cast<char>('0' + magnitude / 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
  } else {
    *out++ = static_cast<char>('0' + magnitude / 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
  }
  return out;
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
  const auto result = std::to_chars(text.data(), text.data() + text.size(), x,
                                    std::chars_format::fixed, digits);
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

}  // namespace

double py_round(double x, int ndigits) {
  if (!std::isfinite(x) || ndigits > kRoundDigitsMax) return x;
  if (ndigits < kRoundDigitsMin) return 0.0 * x;
  if (ndigits >= 0) return parse_double(fixed_text(x, ndigits));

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
  if (high.empty()) high = "0";
  std::string text = (x < 0 || std::signbit(x)) ? "-" : "";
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

}  // namespace common
