// Numbers as Python formats and rounds them.
#ifndef VEXIL_COMMON_NUMBERS_H_
#define VEXIL_COMMON_NUMBERS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace common {

// repr(x) for a float: shortest round-trip digits, positional for decimal exponents
// -4 <= e < 16 ("0.0001", "123.0"), otherwise "1e-05", "1.5e+16"; "nan", "inf", "-inf".
std::string float_repr(double x);

// round(x, ndigits): the exactly rounded result, ties to even on the binary value.
double py_round(double x, int ndigits);
// round(x) with no digits: ties to even, as an integer.
std::int64_t py_round(double x);

// f"{x:.{digits}f}"
std::string format_fixed(double x, int digits);

// bool(value) for the Python value a Json holds: false for null, false, 0, 0.0, "",
// [] and {}.
bool truthy(const Json& value);

// int(value) for a Json number or boolean: integers as they are, floats cut toward
// zero, booleans as 1 and 0. Nothing for any other kind, and for a value no 64-bit
// integer holds (an unsigned above INT64_MAX; a float not finite or, once cut,
// outside [-2^63, 2^63)).
std::optional<std::int64_t> int_value(const Json& value);

namespace detail {
// The room write_float_repr needs: the longest text ("-2.2250738585072014e-308") plus
// the overrun of its block copies.
inline constexpr int kFloatReprMax = 48;
// Writes float_repr(x) at out (kFloatReprMax bytes of room, of which the bytes past the
// returned end may be overwritten) and returns its end; the allocation-free form the
// JSON writer uses.
char* write_float_repr(char* out, double x);
}  // namespace detail

}  // namespace common

#endif  // VEXIL_COMMON_NUMBERS_H_
