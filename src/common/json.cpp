// The JSON writer and reader. Both follow CPython 3.11's json module (the C encoder
// and scanner in Modules/_json.c), byte for byte on output and message for message on
// errors; offsets are byte offsets into the text.
#include "common/json.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/word_scan.h"

namespace common {
namespace {

// ===================================================================================
// Writer
// ===================================================================================

// What the string writer does with each byte.
enum : std::uint8_t {
  kCopy = 0,     // written as it is
  kShort = 1,    // a two-character escape: \" \\ \b \f \n \r \t
  kControl = 2,  // \u00XX
  kHigh = 3,     // first byte of a multi-byte sequence (or an invalid byte)
};

constexpr std::array<std::uint8_t, 256> make_escape_table(bool ensure_ascii) {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kControl;
  table['"'] = table['\\'] = table['\b'] = table['\f'] = table['\n'] = table['\r'] = table['\t'] =
      kShort;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kHigh;
  if (ensure_ascii) table[0x7f] = kControl;
  return table;
}

constexpr std::array<std::uint8_t, 256> kAsciiEscapes = make_escape_table(true);
constexpr std::array<std::uint8_t, 256> kRawEscapes = make_escape_table(false);

constexpr char kHexDigits[] = "0123456789abcdef";

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one generalised UTF-8 (WTF-8) sequence at s[0..n): surrogate code points
// (ED A0 80 to ED BF BF) are accepted. Returns the code point and sets `length`; an
// invalid sequence gives kInvalidUtf8 over its maximal valid prefix in UTF-8 proper
// (at least one byte), which is what Python's errors="replace" turns into one U+FFFD.
constexpr char32_t kInvalidUtf8 = 0x110000;

inline char32_t decode_wtf8(const unsigned char* s, std::size_t n, std::size_t& length) {
  const unsigned char c = s[0];
  unsigned char low = 0x80, high = 0xBF;
  std::size_t need;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    length = 1;
    return kInvalidUtf8;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n) break;
    const unsigned char d = s[i];
    if (i == 1 ? (d < low || d > high) : !is_continuation(d)) break;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (i <= need) {
    // Only a whole surrogate is taken as one: ED A0 cut short is no prefix of UTF-8
    // proper, of whose decoding each byte then becomes a U+FFFD.
    length = c == 0xED && i > 1 && s[1] > 0x9F ? 1 : i;
    return kInvalidUtf8;
  }
  length = need + 1;
  return cp;
}

// The text being written: a std::string grown in chunks, into which the writer puts
// bytes through a raw pointer. The string's size runs ahead of the text by the room
// left; finish() cuts it to the text.
class Output {
 public:
  explicit Output(std::string& text) : text_(text) {}

  // A pointer with room for n bytes at the end of the text; advance() past what was put.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void advance(char* p) { p_ = p; }

  void push_back(char c) {
    room(1);
    *p_++ = c;
  }
  void append(const char* data, std::size_t n) {
    if (n == 0) return;  // (an empty separator; p_ may still be null)
    room(n);
    std::memcpy(p_, data, n);
    p_ += n;
  }
  void append(const std::string& data) { append(data.data(), data.size()); }
  void append(const std::string& data, std::size_t pos, std::size_t n) {
    append(data.data() + pos, n);
  }
  void append(std::size_t n, char c) {
    if (n == 0) return;
    room(n);
    std::memset(p_, c, n);
    p_ += n;
  }

  void finish() { text_.resize(p_ ? static_cast<std::size_t>(p_ - text_.data()) : 0); }

 private:
  void grow(std::size_t n) {
    constexpr std::size_t kChunk = 64 * 1024;
    const std::size_t used = p_ ? static_cast<std::size_t>(p_ - text_.data()) : 0;
    // Within the reserved capacity this only zero-fills a chunk, and never more than
    // that capacity: a small text keeps the small allocation reserved for it. Beyond it
    // the string reallocates, doubling its capacity.
    std::size_t size = text_.size() + kChunk;
    if (text_.capacity() >= used + n) size = std::min(size, text_.capacity());
    text_.resize(std::max(used + n, size));
    p_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }

  std::string& text_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

class Writer {
 public:
  Writer(const DumpOptions& options, std::string& out)
      : out_(out),
        indent_(options.indent ? std::max(*options.indent, 0) : 0),
        indenting_(options.indent.has_value()),
        sort_keys_(options.sort_keys),
        ensure_ascii_(options.ensure_ascii),
        item_separator_(options.item_separator ? *options.item_separator
                        : indenting_           ? ","
                                               : ", "),
        key_separator_(options.key_separator ? *options.key_separator : ": "),
        escapes_(options.ensure_ascii ? kAsciiEscapes : kRawEscapes) {}

  // About the size of the text value() writes: exact but for floats (counted at their
  // longest) and escapes (not counted).
  std::size_t estimate(const Json& v, int depth) const {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::boolean:
        return 5;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
        return 20;
      case Json::value_t::number_float:
        return 24;  // the longest repr, "-2.2250738585072014e-308"
      case Json::value_t::string:
        return v.get_ptr<const std::string*>()->size() + 2;
      case Json::value_t::array: {
        if (depth >= kMaxJsonDepth) return 0;  // value() will refuse it
        const auto& items = *v.get_ptr<const Json::array_t*>();
        std::size_t size = 2 + items.size() * (item_separator_.size() + line(depth + 1));
        for (const Json& item : items) size += estimate(item, depth + 1);
        return size;
      }
      case Json::value_t::object: {
        if (depth >= kMaxJsonDepth) return 0;
        const auto& members = *v.get_ptr<const Json::object_t*>();
        std::size_t size = 2 + members.size() * (item_separator_.size() + line(depth + 1) +
                                                 key_separator_.size() + 2);
        for (const auto& m : members) size += m.first.size() + estimate(m.second, depth + 1);
        return size;
      }
      default:
        return 0;
    }
  }

  void finish() { out_.finish(); }

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null:
        out_.append("null", 4);
        return;
      case Json::value_t::boolean:
        if (v.get<bool>()) {
          out_.append("true", 4);
        } else {
          out_.append("false", 5);
        }
        return;
      case Json::value_t::number_integer:
        integer(*v.get_ptr<const Json::number_integer_t*>());
        return;
      case Json::value_t::number_unsigned:
        integer(*v.get_ptr<const Json::number_unsigned_t*>());
        return;
      case Json::value_t::number_float:
        floating(*v.get_ptr<const Json::number_float_t*>());
        return;
      case Json::value_t::string:
        string(*v.get_ptr<const std::string*>());
        return;
      case Json::value_t::array:
        array(*v.get_ptr<const Json::array_t*>(), depth);
        return;
      case Json::value_t::object:
        object(*v.get_ptr<const Json::object_t*>(), depth);
        return;
      case Json::value_t::binary:
        throw TypeError("Object of type bytes is not JSON serializable");
      case Json::value_t::discarded:
        throw TypeError("a discarded JSON value cannot be written");
    }
  }

 private:
  template <typename Int>
  void integer(Int n) {
    char* p = out_.room(24);
    out_.advance(std::to_chars(p, p + 24, n).ptr);
  }

  void floating(double x) {
    if (std::isnan(x)) {
      out_.append("NaN", 3);
    } else if (std::isinf(x)) {
      if (x > 0) {
        out_.append("Infinity", 8);
      } else {
        out_.append("-Infinity", 9);
      }
    } else {
      out_.advance(detail::write_float_repr(out_.room(detail::kFloatReprMax), x));
    }
  }

  // The bytes of a line break and the indent of a level.
  std::size_t line(int level) const {
    return indenting_ ? 1 + static_cast<std::size_t>(indent_) * static_cast<std::size_t>(level) : 0;
  }

  void newline(int level) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(level), ' ');
  }

  void enter(int depth) {
    if (depth >= kMaxJsonDepth) {
      throw ValueError("maximum nesting depth exceeded while encoding a JSON value");
    }
  }

  void array(const Json::array_t& items, int depth) {
    if (items.empty()) {
      out_.append("[]", 2);
      return;
    }
    enter(depth);
    out_.push_back('[');
    if (indenting_) newline(depth + 1);
    bool first = true;
    for (const Json& item : items) {
      if (!first) {
        out_.append(item_separator_);
        if (indenting_) newline(depth + 1);
      }
      first = false;
      value(item, depth + 1);
    }
    if (indenting_) newline(depth);
    out_.push_back(']');
  }

  using Member = Json::object_t::value_type;

  void member(const Member& m, int depth, bool first) {
    if (!first) {
      out_.append(item_separator_);
      if (indenting_) newline(depth + 1);
    }
    string(m.first);
    out_.append(key_separator_);
    value(m.second, depth + 1);
  }

  void object(const Json::object_t& members, int depth) {
    if (members.empty()) {
      out_.append("{}", 2);
      return;
    }
    enter(depth);
    out_.push_back('{');
    if (indenting_) newline(depth + 1);
    if (sort_keys_) {
      // Python sorts str keys by code point; byte order of (generalised) UTF-8 is the
      // same order, and std::string compares bytes as unsigned char.
      std::vector<const Member*> sorted;
      sorted.reserve(members.size());
      for (const Member& m : members) sorted.push_back(&m);
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const Member* a, const Member* b) { return a->first < b->first; });
      bool first = true;
      for (const Member* m : sorted) {
        member(*m, depth, first);
        first = false;
      }
    } else {
      bool first = true;
      for (const Member& m : members) {
        member(m, depth, first);
        first = false;
      }
    }
    if (indenting_) newline(depth);
    out_.push_back('}');
  }

  void unicode_escape(unsigned code) {
    char buffer[6] = {'\\',
                      'u',
                      kHexDigits[(code >> 12) & 0xF],
                      kHexDigits[(code >> 8) & 0xF],
                      kHexDigits[(code >> 4) & 0xF],
                      kHexDigits[code & 0xF]};
    out_.append(buffer, 6);
  }

  void string(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    out_.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet written
    std::size_t i = 0;
    while (i < n) {
      const std::uint8_t action = escapes_[s[i]];
      if (action == kCopy) {
        ++i;
        continue;
      }
      std::size_t length = 1;
      char32_t cp = 0;
      if (action == kHigh) {
        cp = decode_wtf8(s + i, n - i, length);
        if (!ensure_ascii_ && cp != kInvalidUtf8) {
          i += length;  // valid UTF-8 (surrogates stay as WTF-8): copied as it is
          continue;
        }
      }
      out_.append(text, run, i - run);
      const unsigned char c = s[i];
      if (action == kShort) {
        char pair[2] = {'\\', static_cast<char>(c)};
        switch (c) {
          case '\b':
            pair[1] = 'b';
            break;
          case '\f':
            pair[1] = 'f';
            break;
          case '\n':
            pair[1] = 'n';
            break;
          case '\r':
            pair[1] = 'r';
            break;
          case '\t':
            pair[1] = 't';
            break;
          default:
            break;
        }
        out_.append(pair, 2);
        ++i;
      } else if (action == kControl) {
        unicode_escape(c);
        ++i;
      } else if (!ensure_ascii_) {
        out_.append("\xEF\xBF\xBD", 3);  // U+FFFD for an invalid sequence
        i += length;
      } else {
        if (cp == kInvalidUtf8) cp = 0xFFFD;
        if (cp >= 0x10000) {
          const char32_t v = cp - 0x10000;
          unicode_escape(0xD800 | static_cast<unsigned>(v >> 10));
          unicode_escape(0xDC00 | static_cast<unsigned>(v & 0x3FF));
        } else {
          unicode_escape(static_cast<unsigned>(cp));
        }
        i += length;
      }
      run = i;
    }
    out_.append(text, run, n - run);
    out_.push_back('"');
  }

  Output out_;
  const int indent_;
  const bool indenting_;
  const bool sort_keys_;
  const bool ensure_ascii_;
  const std::string item_separator_;
  const std::string key_separator_;
  const std::array<std::uint8_t, 256>& escapes_;
};

// ===================================================================================
// Reader
// ===================================================================================

struct ParseFailure {
  const char* message;
  std::size_t offset;
};

// Byte classes inside a string.
enum : std::uint8_t {
  kPlain = 0,
  kQuote = 1,
  kBackslash = 2,
  kBadControl = 3,
  kMultiByte = 4,
  kDelete = 5,  // plain, but escaped by the writer
};

constexpr std::array<std::uint8_t, 256> make_string_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kBadControl;
  table['"'] = kQuote;
  table['\\'] = kBackslash;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kMultiByte;
  table[0x7f] = kDelete;
  return table;
}

constexpr std::array<std::uint8_t, 256> kStringTable = make_string_table();

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string being read whose text is checked but not kept.
struct DiscardedText {
  void push_back(char) {}
  void append(const char*, std::size_t) {}
};

template <typename Text>
void append_utf8(Text& out, char32_t cp) {
  // Surrogate code points come out as their generalised UTF-8 form (ED A0 80...).
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

// Strict C-locale strtod, for the rare literal std::from_chars reports out of range.
double strtod_c(const char* begin, const char* end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string text(begin, end);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

using Member = std::pair<std::string, Json>;

// Finds repeated keys among the members of one large object in constant time.
class KeyIndex {
 public:
  // Returns the index of an earlier member with the key of members.back(), or inserts
  // members.back() and returns npos.
  std::size_t find_or_insert(const std::vector<Member>& members) {
    const std::size_t index = members.size() - 1;
    if (slots_.empty()) {
      slots_.assign(64, Slot{});
      for (std::size_t i = 0; i < index; ++i) insert(hash(members[i].first), i);
    } else if ((count_ + 1) * 2 > slots_.size()) {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(old.size() * 2, Slot{});
      count_ = 0;
      for (const Slot& slot : old) {
        if (slot.index_plus_one != 0) insert(slot.hash, slot.index_plus_one - 1);
      }
    }
    const std::string& key = members[index].first;
    const std::size_t h = hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.index_plus_one == 0) break;
      if (slot.hash == h && members[slot.index_plus_one - 1].first == key) {
        return slot.index_plus_one - 1;
      }
    }
    insert(h, index);
    return std::string::npos;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t index_plus_one = 0;
  };

  static std::size_t hash(const std::string& key) { return std::hash<std::string>{}(key); }

  void insert(std::size_t h, std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = h & mask;
    while (slots_[at].index_plus_one != 0) at = (at + 1) & mask;
    slots_[at] = Slot{h, index + 1};
    ++count_;
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Objects with more members than this look up repeated keys through a KeyIndex.
constexpr std::size_t kLinearKeySearch = 16;

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Makes parse() also give, for a top-level list or map, the text of each item that is
  // in the form dumps_indented prints it in (else an empty view).
  void keep_printed_items(std::vector<std::string_view>& texts) {
    printed_items_ = &texts;
    printed_items_->clear();
  }

  // Makes parse() of a top-level map give its members' texts instead of their values
  // (needs keep_printed_items too, whose views go with each member).
  void keep_member_texts(std::vector<MemberText>& members) {
    member_texts_ = &members;
    member_texts_->clear();
  }

  Json parse() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", p_);
    }
    Json result;
    skip_whitespace();
    value(result, 0);
    skip_whitespace();
    if (p_ != end_) fail("Extra data", p_);
    return result;
  }

 private:
  [[noreturn]] void fail(const char* message, const char* at) const {
    throw ParseFailure{message, static_cast<std::size_t>(at - begin_)};
  }

  void skip_whitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Whether the text of the item being read so far is as printed; checked only when
  // printed items are kept. `level` < 0: no whitespace at all.
  void skip_layout(int level) {
    const char* start = p_;
    skip_whitespace();
    if (printed_items_ != nullptr) check_layout(start, level);
  }
  void check_layout(const char* start, int level) {
    const auto length = static_cast<std::size_t>(p_ - start);
    if (level < 0) {
      if (length != 0) printed_form_ = false;
      return;
    }
    if (length != 1 + 2 * static_cast<std::size_t>(level) || *start != '\n' ||
        std::any_of(start + 1, p_, [](char c) { return c != ' '; })) {
      printed_form_ = false;
    }
  }
  void not_printed_form() { printed_form_ = false; }

  // Starts and ends an item of the top-level container.
  void begin_item(int depth) {
    if (depth == 0 && printed_items_ != nullptr) printed_form_ = true;
  }
  void end_item(int depth, const char* start) {
    if (depth != 0 || printed_items_ == nullptr) return;
    printed_items_->push_back(printed_form_
                                  ? std::string_view(start, static_cast<std::size_t>(p_ - start))
                                  : std::string_view());
  }

  bool literal(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end_ - p_) >= length && std::memcmp(p_, word, length) == 0) {
      p_ += length;
      return true;
    }
    return false;
  }

  void value(Json& out, int depth) {
    if (p_ == end_) fail("Expecting value", p_);
    switch (*p_) {
      case '"':
        if (discarding_) {
          DiscardedText text;
          string(text);
          return;
        }
        out = Json::value_t::string;
        string(*out.get_ptr<std::string*>());
        return;
      case '{':
        object(out, depth);
        return;
      case '[':
        array(out, depth);
        return;
      case 'n':
        if (literal("null", 4)) {
          out = nullptr;  // out may hold the value of a repeated key
          return;
        }
        break;
      case 't':
        if (literal("true", 4)) {
          out = true;
          return;
        }
        break;
      case 'f':
        if (literal("false", 5)) {
          out = false;
          return;
        }
        break;
      case 'N':
        if (literal("NaN", 3)) {
          out = std::numeric_limits<double>::quiet_NaN();
          return;
        }
        break;
      case 'I':
        if (literal("Infinity", 8)) {
          out = std::numeric_limits<double>::infinity();
          return;
        }
        break;
      case '-':
        if (literal("-Infinity", 9)) {
          out = -std::numeric_limits<double>::infinity();
          return;
        }
        number(out);
        return;
      default:
        if (*p_ >= '0' && *p_ <= '9') {
          number(out);
          return;
        }
        break;
    }
    fail("Expecting value", p_);
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Python's number pattern: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
  void number(Json& out) {
    const char* start = p_;
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_ || !digit(*q)) fail("Expecting value", start);
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*q == '0') {
      ++q;
    } else {
      while (q < end_ && digit(*q)) {
        const unsigned d = static_cast<unsigned>(*q - '0');
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        magnitude = magnitude * 10 + d;
        ++q;
      }
    }
    bool integral = true;
    if (end_ - q >= 2 && *q == '.' && digit(q[1])) {
      integral = false;
      q += 2;
      while (q < end_ && digit(*q)) ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      const char* e = q + 1;
      if (e < end_ && (*e == '+' || *e == '-')) ++e;
      if (e < end_ && digit(*e)) {
        integral = false;
        q = e + 1;
        while (q < end_ && digit(*q)) ++q;
      }
    }
    p_ = q;
    if (integral && !overflow) {
      if (negative && magnitude == 0) not_printed_form();  // written as 0
      if (!negative) {
        out = static_cast<Json::number_unsigned_t>(magnitude);
        return;
      }
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = static_cast<Json::number_integer_t>(0 - magnitude);
        return;
      }
    }
    // A float, or an integer beyond 64 bits (which Python would keep exact).
    double d = 0.0;
    const auto result = std::from_chars(start, q, d);
    if (result.ec == std::errc::result_out_of_range) d = strtod_c(start, q);
    out = d;
    if (printed_items_ != nullptr &&
        !written_as(d, std::string_view(start, static_cast<std::size_t>(q - start)))) {
      not_printed_form();
    }
  }

  // Whether the writer writes d as `text`.
  static bool written_as(double d, std::string_view text) {
    char printed[detail::kFloatReprMax];
    const char* end = detail::write_float_repr(printed, d);
    return std::string_view(printed, static_cast<std::size_t>(end - printed)) == text;
  }

  // Reads the string whose opening quote is at p_ into out.
  template <typename Text>
  void string(Text& out) {
    const char* quote = p_;
    const auto* s = reinterpret_cast<const unsigned char*>(p_ + 1);
    const auto* end = reinterpret_cast<const unsigned char*>(end_);
    const unsigned char* run = s;  // start of the bytes not yet copied to out
    for (;;) {
      s = skip_plain(s, end);
      if (s == end) fail("Unterminated string starting at", quote);
      switch (kStringTable[*s]) {
        case kQuote:
          out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(s - run));
          p_ = reinterpret_cast<const char*>(s + 1);
          return;
        case kBadControl:
          fail("Invalid control character at", reinterpret_cast<const char*>(s));
        case kDelete:
          not_printed_form();
          ++s;
          break;
        case kMultiByte: {
          not_printed_form();  // the writer escapes every code point past ASCII
          std::size_t length;
          if (decode_wtf8(s, static_cast<std::size_t>(end - s), length) == kInvalidUtf8) {
            fail("Invalid UTF-8 byte", reinterpret_cast<const char*>(s));
          }
          s += length;
          break;
        }
        case kBackslash: {
          if constexpr (std::is_same_v<Text, std::string>) {
            // Read in pieces from here on: room for them all at once (an escape is never
            // shorter than what it stands for).
            if (run == reinterpret_cast<const unsigned char*>(quote + 1)) {
              out.reserve(out.size() + static_cast<std::size_t>(closing_quote(s, end) - run));
            }
          }
          out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(s - run));
          s = escape(out, s, end, quote);
          run = s;
          break;
        }
        default:
          break;
      }
    }
  }

  // The first byte from s on that is not plain in a string, looked for eight bytes at a
  // time; `end` when there is none.
  static const unsigned char* skip_plain(const unsigned char* s, const unsigned char* end) {
    namespace word_scan = common::word_scan;
    for (; end - s >= 8; s += 8) {
      const word_scan::Word word = word_scan::load(s);
      const word_scan::Word stops = word_scan::below(word, 0x20) | word_scan::high(word) |
                                    word_scan::equal(word, '"') | word_scan::equal(word, '\\') |
                                    word_scan::equal(word, 0x7f);
      if (stops != 0) return s + word_scan::first(stops);
    }
    while (s < end && kStringTable[*s] == kPlain) ++s;
    return s;
  }

  // Where the string that goes on at s ends: its closing quote, or `end`.
  static const unsigned char* closing_quote(const unsigned char* s, const unsigned char* end) {
    while ((s = skip_plain(s, end)) < end && *s != '"') s += *s == '\\' && end - s > 1 ? 2 : 1;
    return s;
  }

  // Reads four hex digits at s; -1 when they are not there.
  static int hex4(const unsigned char* s, const unsigned char* end) {
    if (end - s < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(s[i]);
      if (h < 0) return -1;
      value = (value << 4) | h;
    }
    return value;
  }

  // Whether the writer escapes the code unit `unit` as the four digits at `digits`: a
  // control character, DEL or a code point past ASCII, in small hex digits. Surrogates
  // count as not, whether paired or alone.
  static bool printed_escape(const unsigned char* digits, int unit) {
    if (std::any_of(digits, digits + 4, [](unsigned char c) { return c >= 'A' && c <= 'F'; })) {
      return false;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) return false;
    if (unit >= 0x20 && unit < 0x7f) return false;
    return unit != '\b' && unit != '\f' && unit != '\n' && unit != '\r' && unit != '\t';
  }

  // The escape whose backslash is at s; returns the byte after it.
  template <typename Text>
  const unsigned char* escape(Text& out, const unsigned char* s, const unsigned char* end,
                              const char* quote) {
    if (end - s < 2) fail("Unterminated string starting at", quote);
    const unsigned char c = s[1];
    switch (c) {
      case '"':
        out.push_back('"');
        return s + 2;
      case '\\':
        out.push_back('\\');
        return s + 2;
      case '/':
        not_printed_form();
        out.push_back('/');
        return s + 2;
      case 'b':
        out.push_back('\b');
        return s + 2;
      case 'f':
        out.push_back('\f');
        return s + 2;
      case 'n':
        out.push_back('\n');
        return s + 2;
      case 'r':
        out.push_back('\r');
        return s + 2;
      case 't':
        out.push_back('\t');
        return s + 2;
      case 'u':
        break;
      default:
        fail("Invalid \\escape", reinterpret_cast<const char*>(s));
    }
    // Python wants a byte after the four digits (in a whole string, the closing quote at
    // least); when there is none, the escape is what it reports as wrong.
    const int unit = end - s > 6 ? hex4(s + 2, end) : -1;
    if (unit < 0) fail("Invalid \\uXXXX escape", reinterpret_cast<const char*>(s + 1));
    if (printed_items_ != nullptr && !printed_escape(s + 2, unit)) not_printed_form();
    s += 6;
    char32_t cp = static_cast<char32_t>(unit);
    // A high surrogate followed by an escaped low surrogate is one code point; any
    // other surrogate stays alone (Python keeps it in the str).
    if (cp >= 0xD800 && cp <= 0xDBFF && end - s > 6 && s[0] == '\\' && s[1] == 'u') {
      const int second = hex4(s + 2, end);
      if (second < 0) fail("Invalid \\uXXXX escape", reinterpret_cast<const char*>(s + 1));
      if (second >= 0xDC00 && second <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
        s += 6;
      }
    }
    append_utf8(out, cp);
    return s;
  }

  // As the writer, which never descends into an empty list or map, only a container
  // that holds something counts towards the depth limit.
  void array(Json& out, int depth) {
    const char* open = p_++;
    const char* layout = p_;
    skip_whitespace();
    if (p_ < end_ && *p_ == ']') {
      if (printed_items_ != nullptr) check_layout(layout, -1);
      ++p_;
      if (!discarding_) out = Json::value_t::array;
      return;
    }
    if (printed_items_ != nullptr) check_layout(layout, depth + 1);
    if (depth >= kMaxJsonDepth) fail("Nesting deeper than kMaxJsonDepth", open);
    // Items are gathered in a vector kept for this depth and moved into a list of their
    // number at the end: one allocation a list, and no room left over.
    std::vector<Json>* items = nullptr;
    if (!discarding_) {
      items = &scratch_at(items_, depth);
      items->clear();
    }
    Json discarded;  // each item, while discarding
    for (;;) {
      const char* start = p_;
      begin_item(depth);
      if (items != nullptr) {
        items->emplace_back();
        value(items->back(), depth + 1);
      } else {
        value(discarded, depth + 1);
      }
      end_item(depth, start);
      if (separator(depth, ']')) break;
    }
    if (items == nullptr) return;
    out = Json::array_t(std::make_move_iterator(items->begin()),
                        std::make_move_iterator(items->end()));
    items->clear();
  }

  // The vector of `stack` kept for `depth`, so that a list or map at each depth gathers
  // its items in room it has had before.
  template <typename T>
  static std::vector<T>& scratch_at(std::vector<std::unique_ptr<std::vector<T>>>& stack,
                                    int depth) {
    while (stack.size() <= static_cast<std::size_t>(depth)) {
      stack.push_back(std::make_unique<std::vector<T>>());
    }
    return *stack[static_cast<std::size_t>(depth)];
  }

  // After an item of a container at `depth`: true at its closing bracket `close`,
  // false after a comma; anything else fails.
  bool separator(int depth, char close) {
    const char* layout = p_;
    skip_whitespace();
    if (p_ < end_ && *p_ == ',') {
      if (printed_items_ != nullptr) check_layout(layout, -1);
      ++p_;
      skip_layout(depth + 1);
      return false;
    }
    if (p_ < end_ && *p_ == close) {
      if (printed_items_ != nullptr) check_layout(layout, depth);
      ++p_;
      return true;
    }
    fail("Expecting ',' delimiter", p_);
  }

  void object(Json& out, int depth) {
    const char* open = p_++;
    const char* layout = p_;
    skip_whitespace();
    if (p_ < end_ && *p_ == '}') {
      if (printed_items_ != nullptr) check_layout(layout, -1);
      ++p_;
      out = Json::value_t::object;
      return;
    }
    if (printed_items_ != nullptr) check_layout(layout, depth + 1);
    if (depth >= kMaxJsonDepth) fail("Nesting deeper than kMaxJsonDepth", open);
    // Members are gathered in a vector of their own first: the object's own vector
    // holds pair<const std::string, Json>, which would be copied, not moved, each time
    // it grows.
    std::vector<Member>& members = scratch_at(members_, depth);
    members.clear();
    KeyIndex index;
    // A top-level member's value is only checked when its text is what is wanted.
    const bool texts_wanted = depth == 0 && member_texts_ != nullptr;
    for (;;) {
      if (p_ == end_ || *p_ != '"') fail("Expecting property name enclosed in double quotes", p_);
      const char* start = p_;
      begin_item(depth);
      members.emplace_back();
      string(members.back().first);
      std::size_t earlier = std::string::npos;
      if (members.size() > kLinearKeySearch) {
        earlier = index.find_or_insert(members);
      } else {
        const std::string& key = members.back().first;
        for (std::size_t i = 0; i + 1 < members.size(); ++i) {
          if (members[i].first == key) {
            earlier = i;
            break;
          }
        }
      }
      Json* slot = &members.back().second;
      if (earlier != std::string::npos) {
        // First position, last value: Python's dict assignment.
        members.pop_back();
        slot = &members[earlier].second;
        not_printed_form();
      }
      skip_layout(-1);
      if (p_ == end_ || *p_ != ':') fail("Expecting ':' delimiter", p_);
      const char* space = ++p_;
      skip_whitespace();
      if (printed_items_ != nullptr && (p_ - space != 1 || *space != ' ')) not_printed_form();
      const char* value_start = p_;
      if (texts_wanted) discarding_ = true;
      value(*slot, depth + 1);
      if (texts_wanted) discarding_ = false;
      if (earlier == std::string::npos) {
        end_item(depth, start);
      } else if (depth == 0 && printed_items_ != nullptr) {
        (*printed_items_)[earlier] = std::string_view();  // holds a later value now
      }
      if (texts_wanted) {
        const std::string_view value_text(value_start, static_cast<std::size_t>(p_ - value_start));
        if (earlier == std::string::npos) {
          member_texts_->push_back(MemberText{members.back().first, value_text, {}});
        } else {
          (*member_texts_)[earlier].value = value_text;
        }
      }
      if (separator(depth, '}')) break;
    }
    if (texts_wanted) {
      for (std::size_t i = 0; i < member_texts_->size(); ++i) {
        (*member_texts_)[i].printed = (*printed_items_)[i];
      }
    }
    if (discarding_ || texts_wanted) {
      members.clear();
      if (!discarding_) out = Json::value_t::object;
      return;
    }
    out = Json::value_t::object;
    auto& object = *out.get_ptr<Json::object_t*>();
    object.reserve(members.size());
    for (Member& m : members) {
      object.Json::object_t::Container::emplace_back(std::move(m.first), std::move(m.second));
    }
    members.clear();
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  std::vector<std::unique_ptr<std::vector<Member>>> members_;
  std::vector<std::unique_ptr<std::vector<Json>>> items_;
  std::vector<std::string_view>* printed_items_ = nullptr;  // see keep_printed_items
  std::vector<MemberText>* member_texts_ = nullptr;         // see keep_member_texts
  // While reading a value that is checked but not kept: nothing is built but the keys
  // of maps, which the printed form needs to tell repeated.
  bool discarding_ = false;
  // Whether the top-level item being read is, so far, in its printed form.
  bool printed_form_ = true;
};

}  // namespace

bool nests_deeper_than(const Json& value, int depth) {
  if (!value.is_structured() || value.empty()) return false;
  if (depth <= 0) return true;
  for (const Json& item : value) {
    if (nests_deeper_than(item, depth - 1)) return true;
  }
  return false;
}

std::string dumps(const Json& value, const DumpOptions& options) {
  std::string out;
  Writer writer(options, out);
  // Reserving the text's size up front spares the copies of a growing string; the
  // pages past the end are never touched.
  const int level = std::max(options.level, 0);
  const std::size_t size = writer.estimate(value, level);
  out.reserve(size + size / 16 + 16);
  writer.value(value, level);
  writer.finish();
  return out;
}

std::string dumps_indented(const Json& value) {
  DumpOptions options;
  options.indent = 2;
  return dumps(value, options);
}

std::string dumps_indented_member(std::string_view key, const Json& value) {
  DumpOptions options;
  options.indent = 2;
  options.level = 1;
  return dumps(Json(key)) + ": " + dumps(value, options);
}

namespace {

// The value of `text`, with the printed items and the member texts when asked for; a
// failure's message starts with `context` (a file's path and ": ", or nothing).
Json parse_text(std::string_view text, std::vector<std::string_view>* printed_items,
                const std::string& context, std::vector<MemberText>* member_texts = nullptr) {
  try {
    Parser parser(text);
    if (printed_items != nullptr) parser.keep_printed_items(*printed_items);
    if (member_texts != nullptr) parser.keep_member_texts(*member_texts);
    return parser.parse();
  } catch (const ParseFailure& failure) {
    throw JsonError(context + failure.message, failure.offset);
  }
}

}  // namespace

Json loads_member_texts(std::string_view text, std::vector<MemberText>& members) {
  std::vector<std::string_view> printed;
  Json value = parse_text(text, &printed, "", &members);
  if (!value.is_object()) members.clear();
  return value;
}

Json loads(std::string_view text) { return parse_text(text, nullptr, ""); }

Json loads(std::string_view text, std::vector<std::string_view>& printed_items) {
  return parse_text(text, &printed_items, "");
}

Json load_file(const std::filesystem::path& path) {
  return load_file_text(path, read_file(path));  // IoError naming the path
}

Json load_file_text(const std::filesystem::path& path, std::string_view data) {
  return parse_text(data, nullptr, path.string() + ": ");
}

Json load_file_text(const std::filesystem::path& path, std::string_view data,
                    std::vector<std::string_view>& printed_items) {
  return parse_text(data, &printed_items, path.string() + ": ");
}

}  // namespace common
