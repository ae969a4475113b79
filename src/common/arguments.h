// Checks of the arguments that reach an agent-facing operation as JSON values, as the
// operation tables of the coding API and the context manager take them. A refused
// argument is a common::TypeError whose message names the argument and the kinds as
// the host's scripting side names them ("str", "dict", "NoneType"):
//   Argument '<name>' has incorrect type (expected <kind>, got <kind>)
#ifndef VEXIL_COMMON_ARGUMENTS_H_
#define VEXIL_COMMON_ARGUMENTS_H_

#include <cstdint>
#include <string_view>

#include "common/json.h"

namespace common {

// "str", "int", "float", "bool", "NoneType", "list", "dict" or "bytes".
std::string_view kind_name(const Json& value);

// TypeError("Argument '<name>' has incorrect type (expected <expected>, got <kind>)").
[[noreturn]] void refuse(std::string_view name, std::string_view expected, const Json& given);

void require_text(const Json& value, std::string_view name);
void require_list(const Json& value, std::string_view name);
void require_map(const Json& value, std::string_view name);
void require_list_or_null(const Json& value, std::string_view name);
void require_map_or_null(const Json& value, std::string_view name);
void require_text_or_null(const Json& value, std::string_view name);

// A number as an integer, cut toward zero; TypeError for any other kind, ValueError
// for a value no 64-bit integer holds.
std::int64_t to_integer(const Json& value, std::string_view name);

// A count argument: ValueError("<name> must not be negative") below zero.
void require_not_negative(std::int64_t value, std::string_view name);

}  // namespace common

#endif  // VEXIL_COMMON_ARGUMENTS_H_
