// Text, bytes and numeric literals: decoded as Python evaluates them; numbers written
// back as its repr() writes them (texts are written by common::repr_code_points).
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cstdlib>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/python_syntax_internal.h"

namespace platform::python {

// A numeric literal as Python's repr() writes its value (ast.unparse's form).
std::string number_repr(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  bool imaginary = !digits.empty() && (digits.back() == 'j' || digits.back() == 'J');
  if (imaginary) digits.pop_back();
  int base = 10;
  std::size_t start = 0;
  if (digits.size() > 1 && digits[0] == '0' &&
      std::isalpha(static_cast<unsigned char>(digits[1]))) {
    base = std::tolower(digits[1]) == 'x' ? 16 : std::tolower(digits[1]) == 'o' ? 8 : 2;
    start = 2;
  }
  bool is_float = base == 10 && digits.find_first_of(".eE") != std::string::npos;
  if (is_float || imaginary) {
    std::string repr = common::float_repr(std::strtod(digits.c_str(), nullptr));
    if (imaginary && repr.size() > 2 && repr.compare(repr.size() - 2, 2, ".0") == 0) {
      repr.resize(repr.size() - 2);
    }
    std::size_t inf = repr.find("inf");
    if (inf != std::string::npos) repr.replace(inf, 3, "1e309");
    return imaginary ? repr + "j" : repr;
  }
  // An integer of any size, in base 10^9 limbs, least significant first.
  std::vector<std::uint32_t> limbs = {0};
  for (std::size_t i = start; i < digits.size(); ++i) {
    char c = static_cast<char>(std::tolower(digits[i]));
    std::uint64_t carry = static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    for (std::uint32_t& limb : limbs) {
      std::uint64_t value = static_cast<std::uint64_t>(limb) * base + carry;
      limb = static_cast<std::uint32_t>(value % 1000000000);
      carry = value / 1000000000;
    }
    if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  std::string repr = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    repr += std::string(9 - part.size(), '0') + part;
  }
  return repr;
}

// The prefix and quotes of a literal's text; `body` gets the part between the quotes.
StringLiteral split_literal(std::string_view text, std::string_view& body) {
  StringLiteral literal;
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] != '\'' && text[pos] != '"') {
    char c = static_cast<char>(std::tolower(text[pos++]));
    literal.bytes = literal.bytes || c == 'b';
    literal.raw = literal.raw || c == 'r';
    literal.formatted = literal.formatted || c == 'f';
    literal.unicode_prefix = literal.unicode_prefix || c == 'u';
  }
  int kinds = literal.bytes + literal.formatted + literal.unicode_prefix;
  literal.valid_prefix =
      pos <= 1 || (pos == 2 && literal.raw && kinds == 1 && !literal.unicode_prefix);
  std::size_t quote =
      text.size() - pos >= 6 && text[pos + 1] == text[pos] && text[pos + 2] == text[pos] ? 3 : 1;
  if (text.size() < pos + 2 * quote) {
    body = {};
  } else {
    body = text.substr(pos + quote, text.size() - pos - 2 * quote);
  }
  return literal;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(c));
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

}  // namespace

// Decodes the body of a (not formatted) literal into code points, as Python evaluates
// it; returns an error message, or empty when the literal is sound.
std::string decode_literal(std::string_view body, const StringLiteral& literal,
                           std::u32string* out) {
  // An escape does not make a character ASCII: b"\é" is refused as b"é" is.
  if (literal.bytes && !common::is_ascii(body)) {
    return "bytes can only contain ASCII literal characters";
  }
  // Only checking, and no escape: decoding every literal to code points cost more than
  // the checks that can fail here.
  if (!out && body.find('\\') == std::string_view::npos) return "";
  std::u32string code_points = common::to_code_points(body);
  auto emit = [&](char32_t c) {
    if (out) out->push_back(c);
  };
  // The character at `at`, a line end inside a literal read as "\n" (CRLF moves `at`
  // past its LF).
  auto unescaped = [&](std::size_t& at) -> char32_t {
    if (code_points[at] != '\r') return code_points[at];
    if (at + 1 < code_points.size() && code_points[at + 1] == '\n') ++at;
    return '\n';
  };
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    char32_t c = code_points[i];
    if (c != '\\' || literal.raw) {
      emit(unescaped(i));
      // A raw literal's backslash keeps what follows it, a line end too.
      if (c == '\\' && i + 1 < code_points.size()) emit(unescaped(++i));
      continue;
    }
    if (++i >= code_points.size()) return "unterminated string literal";
    char32_t e = code_points[i];
    auto fixed_hex = [&](int digits, const char* name) -> std::string {
      char32_t value = 0;
      for (int k = 0; k < digits; ++k) {
        if (i + 1 >= code_points.size() || code_points[i + 1] > 0x7f ||
            hex_value(static_cast<char>(code_points[i + 1])) < 0) {
          return std::string("(unicode error) truncated ") + name + " escape";
        }
        value = value * 16 + hex_value(static_cast<char>(code_points[++i]));
      }
      if (value > 0x10ffff) return "(unicode error) illegal Unicode character";
      emit(value);
      return "";
    };
    switch (e) {
      case '\n':
        break;
      case '\r':
        if (i + 1 < code_points.size() && code_points[i + 1] == '\n') ++i;
        break;
      case 'a':
        emit(7);
        break;
      case 'b':
        emit(8);
        break;
      case 'f':
        emit(12);
        break;
      case 'n':
        emit('\n');
        break;
      case 'r':
        emit('\r');
        break;
      case 't':
        emit('\t');
        break;
      case 'v':
        emit(11);
        break;
      case '\\':
      case '\'':
      case '"':
        emit(e);
        break;
      case 'x': {
        std::string error = fixed_hex(2, "\\xXX");
        if (!error.empty()) return error;
        break;
      }
      case 'u':
      case 'U':
      case 'N':
        if (literal.bytes) {
          emit('\\');
          emit(e);
          break;
        }
        if (e == 'u' || e == 'U') {
          std::string error = fixed_hex(e == 'u' ? 4 : 8, e == 'u' ? "\\uXXXX" : "\\UXXXXXXXX");
          if (!error.empty()) return error;
          break;
        }
        {
          std::size_t close = i + 1 < code_points.size() && code_points[i + 1] == '{'
                                  ? code_points.find('}', i + 2)
                                  : std::u32string::npos;
          if (close == std::u32string::npos)
            return "(unicode error) malformed \\N character escape";
          std::string name = common::from_code_points(code_points.substr(i + 2, close - i - 2));
          UErrorCode status = U_ZERO_ERROR;
          UChar32 named = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
          if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            named = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &status);
          }
          if (U_FAILURE(status) || name.empty())
            return "(unicode error) unknown Unicode character name";
          emit(static_cast<char32_t>(named));
          i = close;
        }
        break;
      default:
        if (e >= '0' && e <= '7') {
          char32_t value = e - '0';
          for (int k = 0; k < 2 && i + 1 < code_points.size() && code_points[i + 1] >= '0' &&
                          code_points[i + 1] <= '7';
               ++k) {
            value = value * 8 + (code_points[++i] - '0');
          }
          // Python keeps the low byte of a bytes escape beyond \377: b"\777" is b"\xff".
          emit(literal.bytes ? value & 0xFF : value);
        } else {  // an unknown escape keeps its backslash
          emit('\\');
          emit(e);
        }
    }
  }
  return "";
}

std::string python_name(std::string_view name) {
  if (common::is_ascii(name)) return std::string(name);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw common::Error("the Unicode NFKC normaliser is not available");
  icu::UnicodeString normalised =
      nfkc->normalize(icu::UnicodeString::fromUTF8(
                          icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))),
                      status);
  if (U_FAILURE(status)) throw common::Error("a name could not be NFKC-normalised");
  std::string out;
  normalised.toUTF8String(out);
  return out;
}

}  // namespace platform::python
