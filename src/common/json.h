// JSON values, and a reader and writer that behave as Python's json module does.
//
// Records cross the system as common::Json, an insertion-ordered map/list/scalar
// value. Stored files are read by other programs, so their bytes are fixed: dumps()
// reproduces Python's json.dumps() byte for byte for the options below, and loads()
// accepts what Python's json.loads() accepts.
//
// Strings are held as UTF-8. A lone UTF-16 surrogate read from a "\udXXX" escape is
// kept as its generalised UTF-8 form (three bytes, ED A0 80 to ED BF BF), as Python
// keeps it in a str, and written back as the same escape, so a store that reads and
// rewrites a file changes no byte. Bytes that are not UTF-8 at all are written as
// U+FFFD, which is what Python's decoding with errors="replace" would have made of them.
//
// Numbers: integers are int64 or uint64; an integer literal beyond that range is read
// as a double (Python would keep it exact), so it is written back in float form. As
// nlohmann's own parser does, loads() gives non-negative integers as number_unsigned
// and negative ones as number_integer (they compare equal to any Json of the same
// value). Floats are written in Python's repr form (shortest round-trip digits: "0.1",
// "1e-05", "1e+16", "100.0"); NaN and the infinities are written bare as "NaN",
// "Infinity" and "-Infinity", as Python does.
//
// Without ensure_ascii, dumps() writes non-ASCII characters as UTF-8 and a lone
// surrogate as its generalised UTF-8 bytes (the str Python returns holds it as is).
//
// Values JSON cannot hold do not exist in a Json; where a Python store would write an
// object "as its text", the caller stores the text (see common::display_text).
#ifndef VEXIL_COMMON_JSON_H_
#define VEXIL_COMMON_JSON_H_

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

using Json = nlohmann::ordered_json;

struct DumpOptions {
  // Spaces per nesting level; nullopt writes everything on one line. As in Python,
  // indent 0 still breaks lines.
  std::optional<int> indent;
  // Between items and between a key and its value. nullopt gives Python's defaults:
  // ", " and ": " on one line, "," and ": " when indenting.
  std::optional<std::string> item_separator;
  std::optional<std::string> key_separator;
  // Keys ordered by code point of the raw key, as Python's sort_keys.
  bool sort_keys = false;
  // Every non-ASCII character as a lower-case "\uXXXX" escape (astral characters as
  // surrogate pairs); DEL is escaped too. Without it they are written raw.
  bool ensure_ascii = true;
  // The nesting level the value is written at: its inner lines are indented as they
  // would be inside that many enclosing lists or maps (the value's own first line is
  // not). The printed form of a member of a larger document.
  int level = 0;
};

// Python's json.dumps(value, ...) for the given options. Throws ValueError for nesting
// deeper than kMaxJsonDepth (Python's RecursionError) and TypeError for binary or
// discarded values, which JSON cannot hold.
std::string dumps(const Json& value, const DumpOptions& options = {});

// The form of the record stores' files: json.dumps(value, indent=2) with ASCII escapes.
std::string dumps_indented(const Json& value);
// The text of the member `key` of a map that dumps_indented writes at the top level:
// the key, ": " and the value with its inner lines indented one level. A whole map is
// "{\n  " + its members' texts joined by ",\n  " + "\n}" ("{}" when it has none).
std::string dumps_indented_member(std::string_view key, const Json& value);

// Python's json.loads(text). Accepts NaN, Infinity and -Infinity; a repeated key keeps
// its first position and its last value; whitespace is space, tab, LF and CR only; raw
// control characters inside strings are refused (Python's strict=True). Throws
// JsonError with the byte offset on bad input, including nesting deeper than
// kMaxJsonDepth. The
// message is Python's JSONDecodeError.msg ("Expecting value", "Extra data", ...), with
// the offset where Python reports its position. Text is UTF-8: a leading BOM is refused
// as Python refuses it in a str, raw surrogate bytes (ED A0 80 ...) are taken as the
// surrogates (as Python's json.loads(bytes) does), and other bytes that are not UTF-8
// are refused ("Invalid UTF-8 byte"; Python would fail to decode the text at all).
Json loads(std::string_view text);
// loads(text), also giving the printed text of each item of a top-level list or map:
// one view into `text` per item (a member's with its key) where its text is exactly
// what dumps_indented prints for it, else an empty view.
Json loads(std::string_view text, std::vector<std::string_view>& printed_items);

// A member of a top-level map as loads_member_texts gives it: views into the text read.
struct MemberText {
  std::string key;
  std::string_view value;    // the text of its value
  std::string_view printed;  // the member's text when exactly as printed, else empty
};
// loads(text) for a text that holds a map, without building its members' values: gives
// an empty map, and `members` gets each member in order (a repeated key keeps its first
// position and its last value's text, and is not as printed). The text is checked as
// loads() checks it, with the same errors. Any other value is given whole, and
// `members` is left empty.
Json loads_member_texts(std::string_view text, std::vector<MemberText>& members);

// The deepest nesting of lists and maps that dumps() writes and loads() reads, counting
// only those that hold something (an empty one is written without descending into it).
// One limit for both, so that whatever a store has written it can read back; deeper
// values are refused before any file is touched, well before the stack (even a
// sanitizer build's) would run out. Python's own limit, its recursion limit, lies near
// 1000.
inline constexpr int kMaxJsonDepth = 2000;

// Whether the value nests more than `depth` lists and maps that hold something, counted
// as kMaxJsonDepth counts them (a scalar or an empty list nests none). Looks no deeper
// than `depth` + 1 levels.
bool nests_deeper_than(const Json& value, int depth);

// Reads a whole UTF-8 file and parses it as loads() does. Throws IoError when it
// cannot be read and JsonError (whose message names the path, and whose offset is
// into the file) when it is not JSON.
Json load_file(const std::filesystem::path& path);
// The same for the bytes already read from `path`.
Json load_file_text(const std::filesystem::path& path, std::string_view text);
// The same, giving the printed items as loads(text, printed_items) does.
Json load_file_text(const std::filesystem::path& path, std::string_view text,
                    std::vector<std::string_view>& printed_items);

}  // namespace common

#endif  // VEXIL_COMMON_JSON_H_
