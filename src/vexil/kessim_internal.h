// Helpers shared by the parts of the local memory store (kessim*.cpp). Not installed.
#ifndef VEXIL_VEXIL_KESSIM_INTERNAL_H_
#define VEXIL_VEXIL_KESSIM_INTERNAL_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/stored_json.h"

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

// The fields of a memory that the keyword search reads, lower-cased. A field that is
// missing or null counts as not given; a field of another kind is common::TypeError
// naming it. Imports check every memory with this before they write, so no imported
// memory can make a later search fail.
struct SearchFields {
  std::string text;  // the restatement when not empty, else the content, else ""
  std::vector<std::string> keywords;
  std::string topic;
  std::vector<std::string> persons;
  double importance = 0.5;
};
SearchFields search_fields(const common::Json& memory);

// The search fields of every record of a list, in order.
struct AllSearchFields {
  // Record i's fields; common::TypeError as search_fields gave it for a record it could
  // not read.
  const SearchFields& of(std::size_t i) const;

  std::vector<SearchFields> fields;
  std::vector<std::string> errors;  // "" for a record that was read
};

// One agent file's list as the store caches it, with what the keyword search derives
// from it.
struct AgentRecords {
  explicit AgentRecords(common::StoredJson list) : list(std::move(list)) {}
  // A copy of the list; what was derived from it is made again when asked for.
  AgentRecords(const AgentRecords& other) : list(other.list) {}

  // The search fields of every record, made at the first call.
  std::shared_ptr<const AllSearchFields> fields() const;

  common::StoredJson list;

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const AllSearchFields> fields_;
};

}  // namespace vexil::kessim_internal

#endif  // VEXIL_VEXIL_KESSIM_INTERNAL_H_
