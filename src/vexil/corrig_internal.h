// Argument checks shared by the context manager's operations and its by-name table.
// Kinds are named as the host's scripting side names them ("str", "dict", "NoneType").
#ifndef VEXIL_VEXIL_CORRIG_INTERNAL_H_
#define VEXIL_VEXIL_CORRIG_INTERNAL_H_

#include <cstdint>
#include <string_view>

#include "common/errors.h"
#include "common/json.h"

namespace vexil::corrig_internal {

// "str", "int", "float", "bool", "NoneType", "list", "dict" or "bytes".
std::string_view kind_name(const common::Json& value);

// TypeError("Argument '<name>' has incorrect type (expected <expected>, got <kind>)").
[[noreturn]] void refuse(std::string_view name, std::string_view expected,
                         const common::Json& given);

void require_text(const common::Json& value, std::string_view name);
void require_list(const common::Json& value, std::string_view name);
void require_map(const common::Json& value, std::string_view name);
void require_list_or_null(const common::Json& value, std::string_view name);
void require_map_or_null(const common::Json& value, std::string_view name);
void require_text_or_null(const common::Json& value, std::string_view name);

// A number as an integer, cut toward zero; TypeError for any other kind, ValueError
// for a value no 64-bit integer holds.
std::int64_t to_integer(const common::Json& value, std::string_view name);

// A count argument: ValueError("<name> must not be negative") below zero.
void require_not_negative(std::int64_t value, std::string_view name);

// Python's truth value: false for null, false, 0, 0.0, "", [] and {}.
bool truth_value(const common::Json& value);

}  // namespace vexil::corrig_internal

#endif  // VEXIL_VEXIL_CORRIG_INTERNAL_H_
