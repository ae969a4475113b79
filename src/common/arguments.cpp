/*
 * Checks JSON values by kind before an operation uses them. The require functions return quietly
 * on a match and otherwise end in refuse, which words the TypeError with the name from kind_name.
 * The variants that accept null skip the check for a null value and hand the rest to their strict
 * counterpart.
 */
#include "common/arguments.h"

#include <optional>
#include <string>

#include "common/errors.h"
#include "common/numbers.h"

namespace common {

std::string_view kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "str";
    // Signed and unsigned storage count as one kind.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    case Json::value_t::binary:
      return "bytes";
    // Both kinds leave the switch for the final return; with no default label, the compiler can
    // warn about an unlisted kind.
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return "NoneType";
}

void refuse(std::string_view name, std::string_view expected, const Json& given) {
  // The parts are cut at 200 bytes, as the host's own message format cuts them.
  auto part = [](std::string_view text) { return std::string(text.substr(0, 200)); };
  throw TypeError("Argument '" + part(name) + "' has incorrect type (expected " + part(expected) +
                  ", got " + part(kind_name(given)) + ")");
}

void require_text(const Json& value, std::string_view name) {
  if (!value.is_string()) refuse(name, "str", value);
}

void require_list(const Json& value, std::string_view name) {
  if (!value.is_array()) refuse(name, "list", value);
}

void require_map(const Json& value, std::string_view name) {
  if (!value.is_object()) refuse(name, "dict", value);
}

void require_list_or_null(const Json& value, std::string_view name) {
  if (!value.is_null()) require_list(value, name);
}

void require_map_or_null(const Json& value, std::string_view name) {
  if (!value.is_null()) require_map(value, name);
}

void require_text_or_null(const Json& value, std::string_view name) {
  if (!value.is_null()) require_text(value, name);
}

std::int64_t to_integer(const Json& value, std::string_view name) {
  // A boolean is refused here, though int() would take it.
  if (!value.is_number()) refuse(name, "int", value);
  // An empty result means the number has no 64-bit form. An unsigned value, such as 2^63, is then
  // reported as too large; the other numbers get the conversion message.
  if (std::optional<std::int64_t> number = int_value(value)) return *number;
  throw ValueError(
      "Argument '" + std::string(name) +
      (value.is_number_unsigned() ? "' is too large" : "' cannot be converted to an integer"));
}

// Zero passes, so a count of nothing is a legal argument.
void require_not_negative(std::int64_t value, std::string_view name) {
  if (value < 0) throw ValueError(std::string(name) + " must not be negative");
}

}  // namespace common
