#include "common/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/word_scan.h"

namespace common {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed; an invalid sequence consumes its maximal subpart
  bool valid;
};

// One code point of UTF-8 at text[pos]. With allow_surrogates, the generalised form of a
// lone surrogate (ED A0..BF xx) is accepted, as our texts may hold one read from JSON;
// Python's decoder rejects it.
Decoded decode_at(std::string_view text, std::size_t pos, bool allow_surrogates) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  int continuation_count;
  char32_t code_point;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the next continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && !allow_surrogates) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t next = pos + 1;
  for (int i = 0; i < continuation_count; ++i, ++next) {
    if (next >= text.size()) return {kReplacement, next - pos, false};
    const auto byte = static_cast<unsigned char>(text[next]);
    if (byte < low || byte > high) return {kReplacement, next - pos, false};
    code_point = (code_point << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, next - pos, true};
}

// Calls visit(code_point, byte_offset, byte_length) for each code point of a text; bytes
// that are not UTF-8 come as U+FFFD.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos, /*allow_surrogates=*/true);
    visit(d.code_point, pos, d.length);
    pos += d.length;
  }
}

// Byte offset of the code point at `index` (counted from the start), or text.size().
std::size_t byte_offset_of(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (; pos < text.size() && index > 0; --index) {
    pos += decode_at(text, pos, /*allow_surrogates=*/true).length;
  }
  return pos;
}

// The byte length of the line break at text[pos], or 0 when there is none.
std::size_t line_break_length(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  switch (byte) {
    case '\r':
      return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:  // U+0085
      return pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x85 ? 2 : 0;
    case 0xE2:  // U+2028, U+2029
      return pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[pos + 2]) & 0xFE) == 0xA8
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

// Byte range [begin, end) left after dropping leading and/or trailing code points for
// which drop(code_point) holds.
template <typename Drop>
std::string_view trim(std::string_view text, bool leading, bool trailing, Drop&& drop) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin, /*allow_surrogates=*/true);
    if (!drop(d.code_point)) break;
    begin += d.length;
  }
  if (begin == text.size()) return {};
  // Backwards, only as far as the last kept code point: an ASCII byte always stands for
  // itself, so a run of other bytes is decoded forward from just after the ASCII byte
  // before it (or from `begin`), in step with a decoding of the whole text.
  std::size_t end = text.size();
  while (trailing) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!drop(last)) break;
      --end;
      continue;
    }
    std::size_t run = end - 1;
    while (run > begin && static_cast<unsigned char>(text[run - 1]) >= 0x80) --run;
    std::size_t kept_end = 0;
    for (std::size_t pos = run; pos < end;) {
      const Decoded d = decode_at(text, pos, /*allow_surrogates=*/true);
      pos += d.length;
      if (!drop(d.code_point)) kept_end = pos;
    }
    if (kept_end != 0) {
      end = kept_end;
      break;
    }
    end = run;  // the code point at `begin` is kept, so this stops before it
  }
  if (!leading) begin = 0;
  return text.substr(begin, end - begin);
}

void append_hex(std::string& out, unsigned long value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void append_repr(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      out += repr_code_points(to_code_points(value.get_ref<const std::string&>()));
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += repr_code_points(to_code_points(key));
        out += ": ";
        append_repr(out, item);
      }
      out += '}';
      return;
    }
    default:
      out += display_text(value);
  }
}

}  // namespace

// ---- Decoding and code points ----

std::string decode_utf8_replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t valid_from = 0;  // start of the valid bytes not yet copied
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {  // ASCII needs no decoding
      ++pos;
      continue;
    }
    const Decoded d = decode_at(bytes, pos, /*allow_surrogates=*/false);
    if (!d.valid) {
      out.append(bytes.substr(valid_from, pos - valid_from));
      append_code_point(out, kReplacement);
      valid_from = pos + d.length;
    }
    pos += d.length;
  }
  out.append(bytes.substr(valid_from));
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Store files are nearly all ASCII: eight bytes at a time while they are.
    if (bytes.size() - pos >= 8 && word_scan::high(word_scan::load(bytes.data() + pos)) == 0) {
      pos += 8;
      continue;
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode_at(bytes, pos, /*allow_surrogates=*/false);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string read_text_file(const std::filesystem::path& path) {
  return text_of_file_bytes(read_file(path));
}

std::string text_of_file_bytes(std::string_view bytes) {
  std::string text = decode_utf8_replace(bytes);
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', copied)) {
    out.append(text, copied, cr - copied).push_back('\n');
    copied = cr + 1;
    if (copied < text.size() && text[copied] == '\n') ++copied;
  }
  out.append(text, copied);
  return out;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c, std::size_t, std::size_t) { out += c; });
  return out;
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_code_point(out, c);
  return out;
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {  // surrogates too, in their generalised form
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    append_code_point(out, kReplacement);
  }
}

std::size_t code_point_length(std::string_view text) {
  std::size_t length = 0;
  for (std::size_t pos = 0; pos < text.size(); ++length) {
    pos += decode_at(text, pos, /*allow_surrogates=*/true).length;
  }
  return length;
}

std::string slice(std::string_view text, std::optional<long> start, std::optional<long> stop) {
  const bool needs_length = (start && *start < 0) || (stop && *stop < 0);
  const long length = needs_length ? static_cast<long>(code_point_length(text)) : 0;
  auto resolve = [&](std::optional<long> index, long open_value) -> long {
    if (!index) return open_value;
    if (*index < 0) return std::max(0L, *index + length);
    return *index;
  };
  const long begin = resolve(start, 0);
  const long end = resolve(stop, -1);  // -1: to the end
  if (end != -1 && end <= begin) return {};
  const std::size_t begin_byte = byte_offset_of(text, static_cast<std::size_t>(begin));
  const std::string_view rest = text.substr(begin_byte);
  if (end == -1) return std::string(rest);
  return std::string(rest.substr(0, byte_offset_of(rest, static_cast<std::size_t>(end - begin))));
}

// ---- Lines and words ----

std::vector<std::string> splitlines(std::string_view text, bool keepends) {
  std::vector<std::string> lines;
  std::size_t line_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t break_length = line_break_length(text, pos);
    if (break_length == 0) {
      ++pos;
      continue;
    }
    const std::size_t line_end = keepends ? pos + break_length : pos;
    lines.emplace_back(text.substr(line_start, line_end - line_start));
    pos += break_length;
    line_start = pos;
  }
  if (line_start < text.size()) lines.emplace_back(text.substr(line_start));
  return lines;
}

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for_each_code_point(text, [&](char32_t c, std::size_t pos, std::size_t) {
    const bool space = is_space(c);
    if (space && in_word) words.emplace_back(text.substr(word_start, pos - word_start));
    if (!space && !in_word) word_start = pos;
    in_word = !space;
  });
  if (in_word) words.emplace_back(text.substr(word_start));
  return words;
}

std::vector<std::string> split(std::string_view text, std::string_view separator, int maxsplit) {
  if (separator.empty()) throw ValueError("empty separator");
  std::vector<std::string> pieces;
  std::size_t piece_start = 0;
  for (int splits = 0; maxsplit < 0 || splits < maxsplit; ++splits) {
    const std::size_t found = text.find(separator, piece_start);
    if (found == std::string_view::npos) break;
    pieces.emplace_back(text.substr(piece_start, found - piece_start));
    piece_start = found + separator.size();
  }
  pieces.emplace_back(text.substr(piece_start));
  return pieces;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string strip(std::string_view text) {
  return std::string(trim(text, true, true, [](char32_t c) { return is_space(c); }));
}

std::string lstrip(std::string_view text) {
  return std::string(trim(text, true, false, [](char32_t c) { return is_space(c); }));
}

std::string rstrip(std::string_view text) {
  return std::string(trim(text, false, true, [](char32_t c) { return is_space(c); }));
}

std::string strip(std::string_view text, std::string_view chars) {
  // Sets of ASCII characters (punctuation, most often) are looked up as they are.
  if (is_ascii(chars)) {
    return std::string(trim(text, true, true, [&](char32_t c) {
      return c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos;
    }));
  }
  const std::u32string set = to_code_points(chars);
  return std::string(
      trim(text, true, true, [&](char32_t c) { return set.find(c) != std::u32string::npos; }));
}

std::string replace_all(std::string_view text, std::string_view old_text,
                        std::string_view new_text) {
  std::string out;
  if (old_text.empty()) {
    for_each_code_point(text, [&](char32_t, std::size_t pos, std::size_t length) {
      out += new_text;
      out += text.substr(pos, length);
    });
    out += new_text;
    return out;
  }
  std::size_t pos = 0;
  for (std::size_t found; (found = text.find(old_text, pos)) != std::string_view::npos;) {
    out += text.substr(pos, found - pos);
    out += new_text;
    pos = found + old_text.size();
  }
  out += text.substr(pos);
  return out;
}

std::size_t count(std::string_view text, std::string_view part) {
  if (part.empty()) return code_point_length(text) + 1;
  std::size_t occurrences = 0;
  for (std::size_t pos = 0; (pos = text.find(part, pos)) != std::string_view::npos;
       pos += part.size()) {
    ++occurrences;
  }
  return occurrences;
}

bool contains(std::string_view text, std::string_view part) {
#if defined(__SSE2__)
  // Sixteen places at a time are tested for the part's first and last byte; only the
  // places where both match are compared in full. Short parts in short texts, what the
  // keyword searches test by the ten thousand, rarely get that far.
  const std::size_t n = part.size();
  if (n >= 2 && text.size() >= n + 15) {
    const char* at = text.data();
    // A block of 16 places that starts before `end` reads no byte past the text.
    const char* const end = at + text.size() - (n - 1) - 15;
    const __m128i first = _mm_set1_epi8(part.front());
    const __m128i last = _mm_set1_epi8(part.back());
    for (; at < end; at += 16) {
      const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n - 1));
      unsigned candidates = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
      for (; candidates != 0; candidates &= candidates - 1) {
        if (std::memcmp(at + std::countr_zero(candidates) + 1, part.data() + 1, n - 2) == 0) {
          return true;
        }
      }
    }
    text.remove_prefix(static_cast<std::size_t>(at - text.data()));
  }
#endif
  return text.find(part) != std::string_view::npos;
}

std::size_t find_text(std::string_view text, std::string_view part, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (part.empty()) return from;
  // memmem prepares the part before it searches, which a text of a few hundred bytes
  // (one file's chunk names, say) does not repay.
  constexpr std::size_t kShortText = 1024;
  if (text.size() - from < kShortText) return text.find(part, from);
  const void* found = ::memmem(text.data() + from, text.size() - from, part.data(), part.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// ---- Python's str() and repr() of JSON values ----

std::string display_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
      return "None";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return float_repr(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
      return repr_text(value);
    default:
      throw TypeError("value has no Python form");
  }
}

std::string repr_code_points(std::u32string_view code_points, bool bytes) {
  const bool has_single = code_points.find(U'\'') != std::u32string_view::npos;
  const bool has_double = code_points.find(U'"') != std::u32string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out = bytes ? "b" : "";
  out += quote;
  for (char32_t c : code_points) {
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F || (bytes && c > 0x7F)) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (c < 0x7F || is_printable(c)) {
      append_code_point(out, c);
    } else if (c <= 0xFF) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      append_hex(out, c, 4);
    } else {
      out += "\\U";
      append_hex(out, c, 8);
    }
  }
  out += quote;
  return out;
}

std::string repr_text(const Json& value) {
  std::string out;
  append_repr(out, value);
  return out;
}

}  // namespace common
