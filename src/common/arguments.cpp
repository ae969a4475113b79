#include "common/arguments.h"

#include <cmath>
#include <string>

#include "common/errors.h"

namespace common {

std::string_view kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "str";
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
  // nlohmann counts unsigned values as integers too, so they are taken first.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) {
      throw ValueError("Argument '" + std::string(name) + "' is too large");
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // 2^63 is exactly representable; every double below it and at or above -2^63 fits.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 ||
        number < -9223372036854775808.0) {
      throw ValueError("Argument '" + std::string(name) + "' cannot be converted to an integer");
    }
    return static_cast<std::int64_t>(number);
  }
  refuse(name, "int", value);
}

void require_not_negative(std::int64_t value, std::string_view name) {
  if (value < 0) throw ValueError(std::string(name) + " must not be negative");
}

}  // namespace common
