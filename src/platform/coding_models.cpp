/*
 * Builds a chunk record, rejecting optional fields it does not know, and turns it into a map. The
 * constructor and to_dict() share one list of optional names, which decides both what is accepted
 * and the order in which it is written.
 */
#include "platform/coding_models.h"

#include <array>
#include <utility>

#include "common/errors.h"

namespace platform {

namespace {

// A name added here is at once accepted by the constructor and written by to_dict(); the order is
// that of the output.
constexpr std::array<std::string_view, 5> kOptionalFields = {
    "signature", "parameters", "return_type", "calls", "external_imports"};

}  // namespace

CodeChunk::CodeChunk(std::string hash_id, std::string content, std::string type, std::string name,
                     std::int64_t start_line, std::int64_t end_line, std::string language,
                     std::int64_t token_count, common::Json optional_fields)
    : hash_id(std::move(hash_id)),
      content(std::move(content)),
      type(std::move(type)),
      name(std::move(name)),
      start_line(start_line),
      end_line(end_line),
      language(std::move(language)),
      token_count(token_count),
      optional_fields(std::move(optional_fields)) {
  // `this->` matters: the parameter of the same name has already been moved from.
  if (!this->optional_fields.is_object()) {
    throw common::TypeError("CodeChunk optional fields must be a map");
  }
  // The fixed fields' names are not in the list either, so an optional "name" throws here and
  // cannot overwrite the fixed one in to_dict().
  for (const auto& [key, value] : this->optional_fields.items()) {
    bool known = false;
    for (std::string_view field : kOptionalFields) known = known || key == field;
    if (!known) {
      throw common::TypeError("CodeChunk got an unexpected keyword argument '" + key + "'");
    }
  }
}

common::Json CodeChunk::to_dict() const {
  common::Json map = common::Json::object();
  map["hash_id"] = hash_id;
  map["content"] = content;
  map["type"] = type;
  map["name"] = name;
  map["start_line"] = start_line;
  map["end_line"] = end_line;
  map["language"] = language;
  map["token_count"] = token_count;
  for (std::string_view field : kOptionalFields) {
    auto found = optional_fields.find(field);
    // A field that was not given leaves no key, rather than a null.
    if (found != optional_fields.end()) map[std::string(field)] = *found;
  }
  return map;
}

}  // namespace platform
