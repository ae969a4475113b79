// Text helpers that behave as Python's str does. Texts are UTF-8 std::strings;
// "code point" means one Unicode scalar value (or one lone surrogate, kept in its
// generalised UTF-8 form, see json.h). Offsets and lengths named "code points" count
// what Python's len() and slicing count; everything else counts bytes.
#ifndef VEXIL_COMMON_TEXT_H_
#define VEXIL_COMMON_TEXT_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace common {

// ---- Decoding and code points ----

// The bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD, exactly
// as Python's bytes.decode("utf-8", errors="replace") does (maximal-subpart rule).
std::string decode_utf8_replace(std::string_view bytes);
// Whether the bytes are UTF-8 throughout: decode_utf8_replace(bytes) == bytes.
bool is_valid_utf8(std::string_view bytes);

// A file read as Python's open(path, encoding="utf-8", errors="replace").read():
// undecodable bytes become U+FFFD, CRLF and lone CR become LF, a BOM stays U+FEFF.
// Throws IoError naming the path when the file cannot be read.
std::string read_text_file(const std::filesystem::path& path);
// The text read_text_file gives for a file holding `bytes`.
std::string text_of_file_bytes(std::string_view bytes);

// The code points of a UTF-8 text, and back.
std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view code_points);
void append_code_point(std::string& out, char32_t code_point);

// len(text) in Python.
std::size_t code_point_length(std::string_view text);

// text[start:stop] in Python: indices in code points, negative ones count from the
// end, nullopt is an open end, out-of-range indices are clamped.
std::string slice(std::string_view text, std::optional<long> start, std::optional<long> stop = {});

// ---- Lines and words ----

// str.splitlines(keepends): breaks at LF, CR, CRLF, VT, FF, U+001C-U+001E, U+0085,
// U+2028 and U+2029.
std::vector<std::string> splitlines(std::string_view text, bool keepends = false);

// str.split() with no separator: runs of Python whitespace, no empty items.
std::vector<std::string> split_whitespace(std::string_view text);

// str.split(separator, maxsplit); separator must not be empty (ValueError).
std::vector<std::string> split(std::string_view text, std::string_view separator,
                               int maxsplit = -1);

// separator.join(items)
std::string join(const std::vector<std::string>& items, std::string_view separator);

// str.strip(), lstrip(), rstrip() with no argument: Python whitespace.
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// str.strip(chars): any of the code points in chars.
std::string strip(std::string_view text, std::string_view chars);

// str.replace(old, new) for every occurrence; an empty old inserts new between code points.
std::string replace_all(std::string_view text, std::string_view old_text,
                        std::string_view new_text);

// str.count(part): non-overlapping occurrences; an empty part counts len(text) + 1.
std::size_t count(std::string_view text, std::string_view part);

// `part in text`
bool contains(std::string_view text, std::string_view part);
// text.find(part, from), by a search that stays fast on long texts and common letters;
// short texts are searched by find itself, which has nothing to set up.
std::size_t find_text(std::string_view text, std::string_view part, std::size_t from = 0);

// ---- Case ----

// str.lower() and str.upper() with Unicode's full mappings ("İ" -> "i̇", "ß" -> "SS").
std::string lower(std::string_view text);
std::string upper(std::string_view text);

// ---- Character classes, as Python's str methods ----
// From ICU's Unicode data, which may be a newer Unicode version than the Python the
// stores were written with; the two differ only on characters that version added or
// reclassified.

bool is_space(char32_t c);      // str.isspace() for one code point
bool is_alpha(char32_t c);      // categories Lu, Ll, Lt, Lm, Lo
bool is_digit(char32_t c);      // Numeric_Type Decimal or Digit
bool is_decimal(char32_t c);    // Numeric_Type Decimal
bool is_numeric(char32_t c);    // Numeric_Type Decimal, Digit or Numeric
bool is_alnum(char32_t c);      // is_alpha, or Numeric_Type Decimal, Digit or Numeric
bool is_upper(char32_t c);      // cased and uppercase
bool is_lower(char32_t c);      // cased and lowercase
bool is_printable(char32_t c);  // str.isprintable(): not C*, Z* other than the space

// The str methods over a whole text: false for an empty text; isupper() and islower()
// need at least one cased character and no character of the other case.
bool is_space(std::string_view text);
bool is_alpha(std::string_view text);
bool is_digit(std::string_view text);
bool is_alnum(std::string_view text);
bool is_upper(std::string_view text);
bool is_lower(std::string_view text);
// str.isascii(): no byte past 0x7F, so true for an empty text too.
bool is_ascii(std::string_view text);

// ---- Python's str() and repr() of JSON values ----

// str(value) for the Python value a Json holds: texts as they are, numbers as Python
// writes them, true/false/null as "True"/"False"/"None", lists and maps as repr.
std::string display_text(const Json& value);

// repr() of a str given as its code points: quoted with ' unless it holds ' and no ",
// printable characters as they are, the rest escaped ('\n', '\x7f', '\u2028'). With
// `bytes`, repr() of a bytes value whose code points are its bytes (b'\xff').
std::string repr_code_points(std::u32string_view code_points, bool bytes = false);

// repr(value): texts quoted as Python quotes them ('it\'s' -> "it's"), maps as
// {'key': value}, lists as [a, b].
std::string repr_text(const Json& value);

}  // namespace common

#endif  // VEXIL_COMMON_TEXT_H_
