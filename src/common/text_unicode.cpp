// Case mapping and character classes, from ICU's Unicode data.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "common/errors.h"
#include "common/text.h"

namespace common {
namespace {

bool has_numeric_type(char32_t c, bool digit, bool numeric) {
  const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return type == U_NT_DECIMAL || (digit && type == U_NT_DIGIT) ||
         (numeric && (type == U_NT_DIGIT || type == U_NT_NUMERIC));
}

bool is_title(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_TITLECASE_LETTER; }

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// UTF-16 for ICU, of code points that hold no surrogate.
std::u16string to_utf16(std::u32string_view code_points) {
  std::u16string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD7C0 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_code_point(out, c);
  }
  return out;
}

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Full case mapping in the root locale; Python applies no locale's rules either.
std::string map_case_utf16(const std::u16string& source, CaseMapping mapping) {
  std::u16string mapped(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        mapping(reinterpret_cast<UChar*>(mapped.data()), static_cast<int32_t>(mapped.size()),
                reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      mapped.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status))
      throw ValueError(std::string("case mapping failed: ") + u_errorName(status));
    mapped.resize(static_cast<std::size_t>(length));
    return from_utf16(mapped);
  }
  throw ValueError("case mapping failed");
}

// A lone surrogate is no letter and stays as it is. Python's str holds each on its own,
// where UTF-16 would join a high one followed by a low one into one character: the text
// is mapped in pieces between them. A surrogate is neither cased nor case-ignorable, so
// a final sigma's context ends at one as it does at a piece's end.
std::string map_case(std::string_view text, CaseMapping mapping) {
  const std::u32string code_points = to_code_points(text);
  const std::u32string_view all(code_points);
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !is_surrogate(all[i])) continue;
    if (i > start) out += map_case_utf16(to_utf16(all.substr(start, i - start)), mapping);
    if (i < all.size()) append_code_point(out, all[i]);
    start = i + 1;
  }
  return out;
}

template <typename Test>
bool all_code_points(std::string_view text, Test&& test) {
  if (text.empty()) return false;
  for (char32_t c : to_code_points(text)) {
    if (!test(c)) return false;
  }
  return true;
}

// isupper()/islower(): no character of the other case or titlecase, at least one cased.
bool all_cased_as(std::string_view text, bool (*wanted)(char32_t), bool (*other)(char32_t)) {
  bool cased = false;
  for (char32_t c : to_code_points(text)) {
    if (other(c) || is_title(c)) return false;
    cased = cased || wanted(c);
  }
  return cased;
}

}  // namespace

// ---- Case ----

namespace {

// Maps the letters `first` to `first` + 25 to the other case in one pass over `text`
// (which the compiler vectorises); false, with `out` of no use, when the text is not
// ASCII.
bool map_ascii_case(std::string_view text, unsigned char first, std::string& out) {
  out.resize(text.size());
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* mapped = reinterpret_cast<unsigned char*>(out.data());
  unsigned char seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = in[i];
    seen |= c;
    mapped[i] = c ^ (static_cast<unsigned char>(c - first) < 26 ? 0x20 : 0);
  }
  return seen < 0x80;
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  if (map_ascii_case(text, 'A', out)) return out;
  return map_case(text, u_strToLower);
}

std::string upper(std::string_view text) {
  std::string out;
  if (map_ascii_case(text, 'a', out)) return out;
  return map_case(text, u_strToUpper);
}

// ---- Character classes ----

bool is_space(char32_t c) {
  // Python's set: bidirectional class WS, B or S, or category Zs.
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alpha(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return has_numeric_type(c, /*digit=*/true, /*numeric=*/false);
}

bool is_decimal(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return has_numeric_type(c, /*digit=*/false, /*numeric=*/false);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return has_numeric_type(c, /*digit=*/true, /*numeric=*/true);
}

bool is_alnum(char32_t c) { return is_alpha(c) || is_numeric(c); }

bool is_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

bool is_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

bool is_printable(char32_t c) {
  if (c == ' ') return true;
  constexpr uint32_t kUnprintable = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK |
                                    U_GC_CN_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_ZS_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kUnprintable) == 0;
}

bool is_space(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return is_space(c); });
}

bool is_alpha(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return is_alpha(c); });
}

bool is_digit(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return is_digit(c); });
}

bool is_alnum(std::string_view text) {
  return all_code_points(text, [](char32_t c) { return is_alnum(c); });
}

bool is_upper(std::string_view text) {
  return all_cased_as(text, static_cast<bool (*)(char32_t)>(is_upper),
                      static_cast<bool (*)(char32_t)>(is_lower));
}

bool is_lower(std::string_view text) {
  return all_cased_as(text, static_cast<bool (*)(char32_t)>(is_lower),
                      static_cast<bool (*)(char32_t)>(is_upper));
}

}  // namespace common
