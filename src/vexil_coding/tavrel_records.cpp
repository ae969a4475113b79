// Reading stored records: defaults for absent keys, number sums, file freshness.
#include <optional>
#include <system_error>

#include "common/errors.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/numbers.h"
#include "common/text.h"
#include "vexil_coding/tavrel.h"
#include "vexil_coding/tavrel_internal.h"

namespace vexil_coding::tavrel_internal {

namespace fs = std::filesystem;
using common::Json;

std::string quoted(std::string_view key) {
  std::string text;
  text.reserve(key.size() + 2);
  text += '"';
  text.append(key);
  text += '"';
  return text;
}

// Called before an agent's records are looked up, so an empty id ends in a ValueError and not in a
// file lookup.
void require_agent_id(std::string_view agent_id) {
  if (agent_id.empty()) throw common::ValueError("agent_id must not be empty");
}

// Hands back the same reference it was given, so a check can sit inside an expression. The caller
// must keep the value alive.
const Json& require_map(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw common::TypeError(std::string(what) + " must be a map, not " + value.type_name());
  }
  return value;
}

const Json& require_list(const Json& value, std::string_view what) {
  if (!value.is_array()) {
    throw common::TypeError(std::string(what) + " must be a list, not " + value.type_name());
  }
  return value;
}

// The fallback stands in for an absent key only: a key stored with null returns that null. The
// result is a copy, so it may outlive the record. A record that is not a map throws a TypeError.
Json get_or(const Json& map, std::string_view key, const Json& fallback) {
  require_map(map, "a stored record");
  const auto found = map.find(key);
  return found == map.end() ? fallback : *found;
}

// Stricter than get_or: a key that is present with anything but a string, null included, throws
// instead of giving the fallback.
std::string text_or(const Json& map, std::string_view key, std::string_view fallback) {
  require_map(map, "a stored record");
  const auto found = map.find(key);
  if (found == map.end()) return std::string(fallback);
  if (!found->is_string()) {
    throw common::TypeError(quoted(key) + " must be a text, not " + found->type_name());
  }
  return found->get<std::string>();
}

// Returns a reference either into `map` or to one shared empty array, so no list is copied. The
// map must outlive the result; passing a temporary would leave the reference dangling.
const Json& list_or_empty(const Json& map, std::string_view key) {
  static const Json kEmpty = Json::array();
  require_map(map, "a stored record");
  const auto found = map.find(key);
  if (found == map.end()) return kEmpty;
  return require_list(*found, quoted(key));
}

std::string record_path_key(const Json& record) {
  return source_path_key(text_or(record, "file_path", ""));
}

namespace {

enum class DiskState { kMissing, kUncheckable, kRegular };

// Only regular files are ever opened: reading a FIFO or a device could block the store.
DiskState disk_state(const std::string& path_key) {
  // A key that cannot name a file counts as missing without the file system being asked.
  if (!common::can_name_a_file(path_key)) return DiskState::kMissing;
  std::error_code error;
  const fs::file_status status = fs::status(path_key, error);
  // A failed status call counts as missing too, whatever its reason. Links are followed, so a
  // dangling link is missing and a link to a regular file is regular.
  if (error || !fs::exists(status)) return DiskState::kMissing;
  if (fs::is_regular_file(status)) return DiskState::kRegular;
  // Something does exist at a directory's path but it has no content to hash, so it is kept apart
  // from missing. The kinds left after this, such as FIFOs and devices, are reported as missing.
  if (fs::is_directory(status)) return DiskState::kUncheckable;
  return DiskState::kMissing;
}

// The digest covers the result of text_of_file_bytes, not the raw bytes, so hashes compared with
// it must be made the same way. It is the digest that goes through the cache, not the file's text.
// Read errors become nullopt, so one unreadable file does not fail a whole report.
std::optional<std::string> digest_of(const std::string& path_key, common::FileCache& cache) {
  try {
    const auto digest = cache.load<std::string>(
        path_key,
        [](std::string&& bytes) { return common::sha256_hex(common::text_of_file_bytes(bytes)); },
        /*cost_factor=*/1);
    if (digest == nullptr) return std::nullopt;  // gone since its state was taken
    return *digest;
  } catch (const common::Error&) {
    return std::nullopt;
  }
}

}  // namespace

// Answers "missing", "unknown", "fresh" or "stale". The state of the path is settled first, so the
// file is read only when it is regular. "unknown" covers both a directory and a regular file that
// gave no digest.
std::string freshness_of(const std::string& path_key, const Json& record,
                         common::FileCache& cache) {
  switch (disk_state(path_key)) {
    case DiskState::kMissing:
      return "missing";
    case DiskState::kUncheckable:
      return "unknown";
    case DiskState::kRegular:
      break;
  }
  const std::optional<std::string> digest = digest_of(path_key, cache);
  if (!digest) return "unknown";
  const auto stored = record.find("content_hash");
  // A record with no hash, or with one that is not a string, cannot be shown to match and so
  // counts as stale.
  const bool same = stored != record.end() && stored->is_string() && *stored == *digest;
  return same ? "fresh" : "stale";
}

std::string content_hash_of(const std::string& path_key, common::FileCache& cache) {
  if (disk_state(path_key) != DiskState::kRegular) return "";
  return digest_of(path_key, cache).value_or("");
}

// The sum stays an exact int64 until the first float arrives, then moves to double for good.
// Adding 2, 3 and 0.5 holds integer 5, turns it into 5.0 and ends at 5.5. Only the integer form
// checks for overflow.
void NumberSum::add(const Json& value, std::string_view what) {
  if (value.is_number_float()) {
    if (!is_float_) float_ = static_cast<double>(integer_);
    is_float_ = true;
    float_ += value.get<double>();
    return;
  }
  const std::optional<std::int64_t> amount = common::int_value(value);
  if (!amount) {
    // An unsigned value that int_value could not return is a number of the right type but too
    // large, hence a range error and not a type error.
    if (value.is_number_unsigned())
      throw common::ValueError(std::string(what) + " is out of range");
    throw common::TypeError(std::string(what) + " must be a number, not " + value.type_name());
  }
  if (is_float_) {
    float_ += static_cast<double>(*amount);
  } else if (__builtin_add_overflow(integer_, *amount, &integer_)) {
    throw common::ValueError(std::string(what) + ": the sum is out of range");
  }
}

Json NumberSum::value() const { return is_float_ ? Json(float_) : Json(integer_); }

double NumberSum::as_double() const { return is_float_ ? float_ : static_cast<double>(integer_); }

// A missing counter is an error here, whereas the reports read it as 0. Both additions finish
// before the record is written, so a wrong type or an overflow leaves the stored counter as it
// was.
void add_to_counter(Json& record, std::string_view key, std::int64_t amount) {
  const auto found = record.find(key);
  if (found == record.end()) {
    throw common::KeyError("the session record has no \"" + std::string(key) + "\"");
  }
  NumberSum sum;
  sum.add(*found, key);
  sum.add(amount, key);
  *found = sum.value();
}

// A percentage with two decimals: 1 hit and 2 misses give 33.33. With nothing counted the result
// is integer 0, which avoids dividing by zero; the negated test also catches a NaN total.
Json hit_rate(const NumberSum& hits, const NumberSum& misses) {
  const double total = hits.as_double() + misses.as_double();
  if (!(total > 0)) return 0;
  return common::py_round(hits.as_double() / total * 100, 2);
}

std::int64_t chunk_count(const Json& record) {
  return static_cast<std::int64_t>(list_or_empty(record, "chunks").size());
}

// `positions` must be ascending. Erasing from the back keeps the smaller positions valid: for 1
// and 3, erasing 1 first would move the record at 3 down to 2.
void erase_positions(common::StoredJson& records, const std::vector<std::size_t>& positions) {
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) records.erase(*it);
}

Json read_json_file(const fs::path& path) { return parse_json_text(path, common::read_file(path)); }

namespace {

// The UTF-8 check comes before the parse, so `parse` only ever sees valid text. The return type is
// whatever `parse` returns, which lets the three parsers below share the error handling.
template <typename Parse>
auto parse_checked(const fs::path& path, const std::string& data, Parse parse) {
  if (!common::is_valid_utf8(data)) {
    throw common::ValueError(path.string() + ": the file is not valid UTF-8");
  }
  try {
    return parse(data);
  } catch (const common::JsonError& error) {
    // Adds the path to the message and keeps the byte position of the error. Other exceptions pass
    // through unchanged.
    throw common::JsonError(path.string() + ": not valid JSON", error.offset());
  }
}

}  // namespace

Json parse_json_text(const fs::path& path, const std::string& data) {
  return parse_checked(path, data, [](const std::string& text) { return common::loads(text); });
}

// The text is put on the heap under shared ownership before parsing because `printed` holds views
// into it. The StoredJson is given that same pointer together with the views, so they refer to
// text that it can keep alive.
common::StoredJson parse_stored_text(const fs::path& path, std::string data) {
  const auto text = std::make_shared<const std::string>(std::move(data));
  return parse_checked(path, *text, [&text](const std::string& held) {
    std::vector<std::string_view> printed;  // views into `held`, which is *text
    Json value = common::loads(held, printed);
    return common::StoredJson(std::move(value), text, printed);
  });
}

common::StoredMap parse_stored_map(const fs::path& path, std::string data, std::string_view what) {
  const auto text = std::make_shared<const std::string>(std::move(data));
  // The lambda ignores its argument because that is the same string as *text, and StoredMap takes
  // the shared pointer instead.
  return parse_checked(path, *text,
                       [&](const std::string&) { return common::StoredMap(text, what); });
}

}  // namespace vexil_coding::tavrel_internal
