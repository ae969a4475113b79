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
#include "vexil/silvane.h"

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
// Refuses a value that is not a map or null, or that check_record_depth refuses one level
// below a record (a record's metadata or details).
void check_optional_map(const common::Json& value, std::string_view what);

// The deepest nesting a record may have: the deepest replies and documents that carry
// records, an export ({"memories": [record, ...]}) and a search reply ({"results":
// [record, ...]}), put two levels above each, and common::dumps prints at most
// common::kMaxJsonDepth; so whatever is stored can be listed, searched, exported and
// imported again.
inline constexpr int kMaxRecordDepth = common::kMaxJsonDepth - 2;

// Refuses, with common::ValueError, a value `level` levels below a record (0: the
// record, or a map of its fields) that would make the record nest deeper than
// kMaxRecordDepth.
void check_record_depth(const common::Json& value, std::string_view what, int level);

// The value when it is a non-empty list or map, else a new empty one of that kind.
common::Json list_or_empty(const common::Json& value);
common::Json map_or_empty(const common::Json& value);

// The text of a record field, or "" when the field is missing or not text.
std::string_view text_or_empty(const common::Json& record, std::string_view key);

// The fields of a memory that the store's keyword search reads, lower-cased: the
// restatement when not empty, else the content, else "". A field that is missing or
// null counts as not given; a field of another kind is common::TypeError naming it.
// Imports check every memory with this before they write, so no imported memory can
// make a later search fail.
MemoryTerms search_fields(const common::Json& memory);

// One agent file's list as the store caches it, with what the searches derive from it.
struct AgentRecords {
  explicit AgentRecords(common::StoredJson list) : list(std::move(list)) {}
  // A copy of the list, or the list moved (the cache takes a parsed list so); what
  // was derived from it is made again when asked for.
  AgentRecords(const AgentRecords& other) : list(other.list) {}
  AgentRecords(AgentRecords&& other) noexcept : list(std::move(other.list)) {}

  // The terms of every record for the store's keyword search (search_fields) and for
  // the vector store's (keyword_terms), each made at its first call.
  std::shared_ptr<const MemoryListTerms> search_terms() const;
  std::shared_ptr<const MemoryListTerms> vector_search_terms() const;

  // Changes of the list that keep what was derived from it true: an appended record's
  // terms are added to those already made; removing a record drops them.
  void push_back(common::Json record);
  void erase(std::size_t i);

  common::StoredJson list;  // changed only through the two calls above

 private:
  std::shared_ptr<const MemoryListTerms> terms(std::shared_ptr<const MemoryListTerms>& made,
                                               MemoryListTerms::Rule rule) const;

  mutable std::mutex mutex_;
  mutable std::shared_ptr<const MemoryListTerms> search_terms_;
  mutable std::shared_ptr<const MemoryListTerms> vector_search_terms_;
};

}  // namespace vexil::kessim_internal

#endif  // VEXIL_VEXIL_KESSIM_INTERNAL_H_
