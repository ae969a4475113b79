// Helpers shared by the parts of the local memory store (kessim*.cpp). Not installed.
#ifndef VEXIL_VEXIL_KESSIM_INTERNAL_H_
#define VEXIL_VEXIL_KESSIM_INTERNAL_H_

#include <string>
#include <string_view>

#include "common/json.h"

namespace vexil::kessim_internal {

// What sets one kind of record apart in the query family.
struct RecordKind {
  std::string_view data_type;
  std::string_view filter_field;
  std::string_view resource_type;
  // Who a delete is logged for; empty when deletes are not logged.
  std::string_view delete_actor;
};

// Argument checks: common::TypeError naming `what` unless the value has the kind asked
// for. Null stands for "not given" where the name says "optional".
void check_optional_list(const common::Json& value, std::string_view what);
void check_optional_text_list(const common::Json& value, std::string_view what);
void check_optional_map(const common::Json& value, std::string_view what);

// The value when it is a non-empty list or map, else a new empty one of that kind.
common::Json list_or_empty(const common::Json& value);
common::Json map_or_empty(const common::Json& value);

// The text of a record field, or "" when the field is missing or not text.
std::string_view text_or_empty(const common::Json& record, std::string_view key);

}  // namespace vexil::kessim_internal

#endif  // VEXIL_VEXIL_KESSIM_INTERNAL_H_
