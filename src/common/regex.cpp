/*
 * Runs Python regular expressions on PCRE2. The constructor has translate_pattern rewrite the
 * pattern into PCRE syntax, rejecting along the way constructs PCRE would accept but Python would
 * not, then compiles the result and reads its group names. Searching goes through Regex::run,
 * which borrows the calling thread's match buffers and copies the offsets into a Match. The
 * iterating operations (finditer, findall, sub, split) are callbacks over Regex::scan, which
 * decides where the next match may start. A Match views the caller's text but shares ownership of
 * the compiled pattern.
 */
#include "common/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "common/errors.h"
#include "common/text.h"

namespace common {

using NameTable = std::map<std::string, int, std::less<>>;

// The result of one compilation, unchanged once the constructor has stored it. It owns code, so it
// is held through a shared_ptr and not copied; each Match from run() shares it as well.
struct Regex::Compiled {
  pcre2_code* code = nullptr;
  int group_count = 0;
  NameTable names;

  ~Compiled() { pcre2_code_free(code); }
};

namespace {

bool is_hex_digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    // The cast matters: isxdigit is undefined for negative values, which bytes of non-ASCII
    // characters have where char is signed.
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Python's \s: the str.isspace() characters, spelled out because PCRE's Unicode \s
// differs (it lacks U+001C..U+001F and U+0085 and has U+180E).
constexpr std::string_view kPythonSpaces =
    "\\t-\\r\\x1c-\\x20\\x85\\xa0\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}";

// The character named in "\N{name}", as Python's unicodedata.lookup finds it.
char32_t character_named(const std::string& name, std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UChar32 c = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
  if (U_FAILURE(status)) {
    // ICU functions return at once when status already holds a failure, so it must be reset before
    // the alias lookup.
    status = U_ZERO_ERROR;
    c = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &status);
  }
  if (U_FAILURE(status)) {
    throw ValueError("undefined character name '" + name + "' in regular expression '" +
                     std::string(pattern) + "'");
  }
  return static_cast<char32_t>(c);
}

void append_code_point_escape(std::string& out, std::string_view hex) {
  out += "\\x{";
  out += hex;
  out += '}';
}

// The groups seen so far while a pattern is read, to reject back references as Python
// does: PCRE accepts references to groups that come later or are still open.
class GroupTracker {
 public:
  // At "(" outside a class: records a capturing group ("(" or "(?P<name>").
  void open(std::string_view pattern, std::size_t at) {
    // The text after "(" decides the kind. "(a)(?:b)(?P<n>c)" pushes 1, 0 and 2, and n maps to 2.
    // Lookarounds and "(?P=name)" also start with "?" and push 0, so that every ")" has an entry
    // to pop.
    const std::string_view rest = pattern.substr(at + 1);
    const bool named = rest.substr(0, 3) == "?P<";
    if (!named && !rest.empty() && rest[0] == '?') {
      open_.push_back(0);  // a group that captures nothing
      return;
    }
    open_.push_back(++count_);
    if (named) {
      const std::size_t close = rest.find('>');
      if (close != std::string_view::npos) names_.emplace(rest.substr(3, close - 3), count_);
    }
  }
  void close() {
    // An unmatched ")" finds the stack empty and is ignored here; PCRE reports it when the pattern
    // is compiled.
    if (!open_.empty()) open_.pop_back();
  }
  // Python's verdict on a reference to group `number`, or "" when it may be used.
  std::string check(int number) const {
    // count_ includes only groups whose "(" has been read, so a reference to a later group fails
    // here. The zeros in open_ cannot match a reference, because numbered_escape starts from a
    // digit 1..9.
    if (number > count_) return "invalid group reference " + std::to_string(number);
    if (std::find(open_.begin(), open_.end(), number) != open_.end()) {
      return "cannot refer to an open group";
    }
    return "";
  }
  std::string check(std::string_view name) const {
    const auto found = names_.find(name);
    if (found == names_.end()) return "unknown group name '" + std::string(name) + "'";
    return check(found->second);
  }

 private:
  int count_ = 0;
  std::vector<int> open_;  // group numbers of the open parentheses, 0 for non-capturing
  std::map<std::string, int, std::less<>> names_;
};

[[noreturn]] void reject_pattern(std::string_view pattern, const std::string& reason) {
  throw ValueError("invalid regular expression '" + std::string(pattern) + "': " + reason);
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Python rejects an escaped ASCII letter it gives no meaning, where PCRE has many more
// (\e, \h, \K, \p, \Q, \z ...); \8 and \9 are no octal digits in a class.
void check_escape_is_known(std::string_view pattern, char escaped, bool in_class) {
  // The two lists differ because \A, \B and \Z are assertions, which have no meaning inside a
  // class. Digits outside a class pass this check and are left to numbered_escape.
  const std::string_view known = in_class ? "abdDfnrsStuUvwWxN" : "aAbBdDfnrsStuUvwWxZN";
  const bool letter = (escaped >= 'a' && escaped <= 'z') || (escaped >= 'A' && escaped <= 'Z');
  const bool bad_digit = in_class && (escaped == '8' || escaped == '9');
  if ((letter && known.find(escaped) == std::string_view::npos) || bad_digit) {
    reject_pattern(pattern, std::string("bad escape \\") + escaped);
  }
}

// The length of the global flags group "(?imsx)" that starts at `at`, 0 for anything else.
std::size_t global_flags_length(std::string_view pattern, std::size_t at) {
  if (pattern.substr(at, 2) != "(?") return 0;
  // For "(?im)a" at 0, end is 4 and the length 5. "(?i:a)" gives 0 because ":" follows the
  // letters, and "(?)" gives 0 because there are no letters.
  const std::size_t end = pattern.find_first_not_of("aiLmsux", at + 2);
  if (end == std::string_view::npos || end == at + 2 || pattern[end] != ')') return 0;
  return end + 1 - at;
}

// "\N..." outside a class with pattern[i] the first digit, 1..9: three octal digits are a
// character, as Python reads them, and otherwise one or two digits name a group. Leaves i
// on the last digit used.
std::string numbered_escape(std::string_view pattern, std::size_t& i, const GroupTracker& groups) {
  const auto digit_at = [&](std::size_t at) { return at < pattern.size() ? pattern[at] : '\0'; };
  // "\101" is 1*64 + 0*8 + 1 = 65 and becomes "\x{41}", while "\18" is group 18 because 8 is not
  // octal. "\400" would be 256 and is rejected.
  if (is_octal(pattern[i]) && is_octal(digit_at(i + 1)) && is_octal(digit_at(i + 2))) {
    const int value = (pattern[i] - '0') * 64 + (pattern[i + 1] - '0') * 8 + (pattern[i + 2] - '0');
    if (value > 0377) {
      reject_pattern(pattern, "octal escape value \\" + std::string(pattern.substr(i, 3)) +
                                  " outside of range 0-0o377");
    }
    i += 2;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(value));
    return "\\x{" + std::string(hex) + "}";
  }
  int number = pattern[i] - '0';
  const char next = digit_at(i + 1);
  // At most two digits are taken: "\199" is group 19 followed by a literal 9. A two-digit number
  // is not cut back to one digit when that group is missing; the check below rejects it.
  if (next >= '0' && next <= '9') {
    number = number * 10 + (next - '0');
    ++i;
  }
  const std::string reason = groups.check(number);
  if (!reason.empty()) reject_pattern(pattern, reason);
  return "\\g{" + std::to_string(number) + "}";  // braces: a digit after it stays a literal
}

// Whether the pattern starts with global flags that include verbose mode, "(?x)".
bool is_verbose(std::string_view pattern) {
  const std::size_t length = global_flags_length(pattern, 0);
  return length != 0 && pattern.substr(0, length).find('x') != std::string_view::npos;
}

// Rewrites the Python syntax PCRE reads differently: \Z, \v, \s, \S, \u, \U, \N{...}, \B,
// numbered escapes (a group reference of one or two digits, or an octal escape of three) and
// the quantifier {,n}.
std::string translate_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  // Verbose mode must be known before the loop, since it decides whether "#" starts a comment and
  // whether white space counts as an item.
  const bool verbose = is_verbose(pattern);
  bool in_class = false;
  bool class_start = false;  // just after "[" or "[^", where "]" is a literal
  GroupTracker groups;
  bool seen_item = false;  // whether anything but global flags and comments came yet
  // Each branch leaves i on the last character it used, and the loop's increment steps past it. A
  // new branch must do the same, or characters are skipped or read twice.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (verbose && !in_class && c == '#') {  // a comment runs to the end of the line
      // The comment is copied whole, so brackets, parentheses and backslashes in it do not disturb
      // in_class or groups. The newline itself is read in the next round.
      const std::size_t line_end = std::min(pattern.find('\n', i), pattern.size());
      out += pattern.substr(i, line_end - i);
      i = line_end - 1;
      continue;
    }
    if (c == '(' && !in_class && pattern.substr(i + 1, 2) == "?#") {  // a comment group
      // Without a ")" the rest of the pattern is copied, and PCRE reports the unterminated
      // comment.
      const std::size_t close = std::min(pattern.find(')', i), pattern.size() - 1);
      out += pattern.substr(i, close + 1 - i);
      i = close;
      continue;
    }
    if (c == '(' && !in_class) {
      if (const std::size_t length = global_flags_length(pattern, i); length != 0) {
        // "(?i)a" passes, and so does "(?#note)(?i)a", since a comment does not set seen_item.
        // "a(?i)" is rejected, although PCRE would apply the flags from that point on.
        if (seen_item) reject_pattern(pattern, "global flags not at the start of the expression");
        out += pattern.substr(i, length);
        i += length - 1;
        continue;
      }
    }
    if (!(verbose && !in_class && std::isspace(static_cast<unsigned char>(c)))) seen_item = true;
    // A lone backslash at the end of the pattern skips this block and is copied below, which makes
    // compilation fail.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[++i];
      class_start = false;
      check_escape_is_known(pattern, escaped, in_class);
      switch (escaped) {
        // Outside a class PCRE's \Z also matches before a final newline; its \z matches at the
        // very end only, which is what Python means by \Z.
        case 'Z':
          out += in_class ? "\\Z" : "\\z";
          continue;
        case 'v':
          // PCRE reads \v as any vertical white space, Python as the single character U+000B.
          out += "\\x0b";
          continue;
        case 'B':  // Python's \B never matches in an empty text
          // The lookahead fails only where the start of the text is also its end, so \B is ruled
          // out for an empty text and unchanged elsewhere.
          out += in_class ? "\\B" : "(?!\\A\\z)\\B";
          continue;
        case 's':
          if (in_class) {
            // Inside a class the ranges go in without brackets of their own: "[\s,]" becomes one
            // class holding the spaces and the comma.
            out += kPythonSpaces;
          } else {
            out += '[';
            out += kPythonSpaces;
            out += ']';
          }
          continue;
        case 'S':
          if (!in_class) {
            out += "[^";
            out += kPythonSpaces;
            out += ']';
            continue;
          }
          // Inside a class \S is copied as it stands, because a negated set cannot be spliced into
          // the list of another class.
          break;
        case 'x':
        case 'u':
        case 'U': {  // exactly 2, 4 or 8 hex digits, as Python requires
          const std::size_t digits = escaped == 'x' ? 2 : escaped == 'u' ? 4 : 8;
          std::size_t present = 0;
          while (present < digits && is_hex_digits(pattern, i + 1 + present, 1)) ++present;
          // The message shows the digits that were found: "\x4g" gives "incomplete escape \x4".
          if (present < digits) {
            reject_pattern(pattern,
                           "incomplete escape \\" + std::string(pattern.substr(i, 1 + present)));
          }
          append_code_point_escape(out, pattern.substr(i + 1, digits));
          i += digits;
          continue;
        }
        case 'N': {
          if (i + 1 >= pattern.size() || pattern[i + 1] != '{')
            reject_pattern(pattern, "missing {");
          const std::size_t close = pattern.find('}', i);
          if (close == std::string_view::npos) {
            reject_pattern(pattern, "missing }, unterminated name");
          }
          // i is on the "N", so the name starts two characters on. "\N{EM DASH}" becomes
          // "\x{2014}"; going through a number keeps PCRE from having to know any names.
          const std::string name(pattern.substr(i + 2, close - i - 2));
          const char32_t named = character_named(name, pattern);
          char hex[16];
          std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(named));
          append_code_point_escape(out, hex);
          i = close;
          continue;
        }
        default:
          break;
      }
      // In a class these digits are never group references. \1 to \7 are copied for PCRE to read
      // as octal there, and \8 and \9 have been rejected above.
      if (!in_class && escaped >= '1' && escaped <= '9') {
        out += numbered_escape(pattern, i, groups);
        continue;
      }
      // Both characters are copied together, so an escaped "[", "(" or "{" never reaches the
      // structural checks below.
      out += c;
      out += escaped;
      continue;
    }
    out += c;
    if (in_class) {
      // In "[]a]" the first "]" is a member and the second closes the class. In "[^]a]"
      // class_start survives the "^" because "[" comes just before it, but a second "^" clears it.
      // Getting this wrong would make the rest of the pattern be read in the wrong state.
      if (c == ']' && !class_start) in_class = false;
      class_start = class_start && c == '^' && pattern[i - 1] == '[';
      continue;
    }
    if (c == '[') {
      in_class = true;
      class_start = true;
    } else if (c == '(') {
      // The name is checked before open() is called. The construct then counts as a non-capturing
      // group, which its own ")" closes. A missing ")" is left for PCRE to report.
      if (pattern.substr(i + 1, 3) == "?P=") {
        const std::size_t close = pattern.find(')', i);
        if (close != std::string_view::npos) {
          const std::string reason = groups.check(pattern.substr(i + 4, close - i - 4));
          if (!reason.empty()) reject_pattern(pattern, reason);
        }
      }
      groups.open(pattern, i);
    } else if (c == ')') {
      groups.close();
    } else if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == ',') {
      std::size_t digits_end = i + 2;
      while (digits_end < pattern.size() &&
             std::isdigit(static_cast<unsigned char>(pattern[digits_end]))) {
        ++digits_end;
      }
      // The "{" is already in out, so adding "0" turns "a{,3}" into "a{0,3}" and "a{,}" into
      // "a{0,}". Anything else after the comma, as in "{,x}", stays literal text.
      if (digits_end < pattern.size() && pattern[digits_end] == '}') out += '0';
    }
  }
  return out;
}

std::string pcre_error_text(int code) {
  PCRE2_UCHAR buffer[256];
  // A negative result means that PCRE has no message for the code or that the message does not fit
  // the buffer; the bare number is used then.
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
    return "error " + std::to_string(code);
  }
  return reinterpret_cast<const char*>(buffer);
}

// Match data and a JIT stack for this thread, reused by every match it runs. Results are
// copied out before the next match, so a callback that runs another regex is safe.
class ThreadMatchState {
 public:
  // The PCRE2 free functions accept null, so a thread that stopped before creating all three
  // objects needs no checks here.
  ~ThreadMatchState() {
    pcre2_match_data_free(data_);
    pcre2_match_context_free(context_);
    pcre2_jit_stack_free(jit_stack_);
  }

  pcre2_match_data* data(uint32_t pairs) {
    // The block only grows. One left by a pattern with more groups serves a smaller pattern too,
    // since run() reads no more pairs than the match reports.
    if (pairs > pairs_) {
      pcre2_match_data_free(data_);
      data_ = pcre2_match_data_create(pairs, nullptr);
      if (data_ == nullptr) throw std::bad_alloc();
      pairs_ = pairs;
    }
    return data_;
  }

  pcre2_match_context* context() {
    if (context_ == nullptr) {
      context_ = pcre2_match_context_create(nullptr);
      // The stack starts at 32 KiB and may grow to 4 MiB. If it cannot be created, matching goes
      // on with the small default stack of the JIT code. The context itself is required.
      jit_stack_ = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
      if (context_ == nullptr) throw std::bad_alloc();
      if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
    return context_;
  }

  static ThreadMatchState& get() {
    thread_local ThreadMatchState state;
    return state;
  }

 private:
  pcre2_match_data* data_ = nullptr;
  uint32_t pairs_ = 0;
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jit_stack_ = nullptr;
};

// A sub() template: literal pieces and group references, parsed as Python parses it.
struct TemplatePiece {
  // Text that comes before the group's text. One piece can hold both: "a\1b" gives {"a", 1} and
  // {"b", -1}.
  std::string literal;
  int group = -1;  // -1 for a literal piece
};

// Tells names from numbers in "\g<...>": a digit is no XID_START character, so "1" fails here and
// is then tried as a group number.
bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  const std::u32string code_points = to_code_points(name);
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const auto c = static_cast<UChar32>(code_points[i]);
    const bool ok = i == 0 ? (c == '_' || u_hasBinaryProperty(c, UCHAR_XID_START))
                           : u_hasBinaryProperty(c, UCHAR_XID_CONTINUE);
    if (!ok) return false;
  }
  return true;
}

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

std::vector<TemplatePiece> parse_template(std::string_view source, int group_count,
                                          const NameTable& names) {
  // The last piece is always the one being filled. add_group completes it and starts a new one, so
  // there is never an empty vector for literal() to look into.
  std::vector<TemplatePiece> pieces(1);
  auto error = [&](const std::string& what) {
    return ValueError(what + " in replacement template '" + std::string(source) + "'");
  };
  auto add_group = [&](int index) {
    // Index 0 is allowed and stands for the whole match. It can only come from "\g<0>", since "\0"
    // starts an octal escape.
    if (index > group_count) throw error("invalid group reference " + std::to_string(index));
    pieces.back().group = index;
    pieces.emplace_back();
  };
  auto literal = [&]() -> std::string& { return pieces.back().literal; };
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\\') {
      literal() += source[i];
      continue;
    }
    if (i + 1 >= source.size()) throw error("bad escape (end of pattern)");
    const char c = source[++i];
    auto next_is = [&](bool (*test)(char)) { return i + 1 < source.size() && test(source[i + 1]); };
    if (c == 'g') {
      const std::size_t close = source.find('>', i);
      if (i + 1 >= source.size() || source[i + 1] != '<') throw error("missing <");
      if (close == std::string_view::npos) throw error("missing >, unterminated name");
      const std::string_view name = source.substr(i + 2, close - i - 2);
      i = close;
      if (is_identifier(name)) {
        const auto found = names.find(name);
        if (found == names.end()) throw error("unknown group name '" + std::string(name) + "'");
        add_group(found->second);
        continue;
      }
      // Nine digits at most keep std::stoi in range: 999999999 fits a 32-bit int, while ten digits
      // might not.
      if (name.empty() || name.size() > 9 ||
          name.find_first_not_of("0123456789") != std::string_view::npos) {
        throw error("bad character in group name '" + std::string(name) + "'");
      }
      add_group(std::stoi(std::string(name)));
    } else if (c == '0') {
      int value = 0;
      // Takes up to two more octal digits: "\012" is 1*8 + 2 = 10, a newline, and "\08" is a NUL
      // followed by a literal 8.
      for (int digits = 0; digits < 2 && next_is(is_octal); ++digits)
        value = value * 8 + (source[++i] - '0');
      append_code_point(literal(), static_cast<char32_t>(value));
    } else if (is_digit_char(c)) {
      int value = c - '0';
      if (next_is(is_digit_char)) {
        const char second = source[++i];
        // Three octal digits make a character, so "\101" is "A" (65). Otherwise one or two digits
        // name a group: "\18" is group 18, and "\108" is group 10 followed by a literal 8.
        if (is_octal(c) && is_octal(second) && next_is(is_octal)) {
          const int octal = (c - '0') * 64 + (second - '0') * 8 + (source[++i] - '0');
          if (octal > 0377) throw error("octal escape value outside of range 0-0o377");
          append_code_point(literal(), static_cast<char32_t>(octal));
          continue;
        }
        value = value * 10 + (second - '0');
      }
      add_group(value);
    } else {
      // Pairs of an escape letter and the character it stands for, hence the test for an even
      // index: "n" is at 6 and its newline at 7. A raw newline after a backslash is found at 7, so
      // it does not count as an escape and both characters are kept.
      static constexpr std::string_view kEscapes = "a\ab\bf\fn\nr\rt\tv\v\\\\";
      const std::size_t found = kEscapes.find(c);
      if (found != std::string_view::npos && found % 2 == 0) {
        literal() += kEscapes[found + 1];
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        throw error(std::string("bad escape \\") + c);
      } else {
        literal() += '\\';
        literal() += c;
      }
    }
  }
  return pieces;
}

}  // namespace

// ---- Match ----

std::string Match::group(int n) const {
  // The check comes first because a group that took no part has npos for both offsets, which
  // substr would reject. Unknown numbers throw inside matched().
  if (!matched(n)) return {};
  return std::string(subject_.substr(start(n), end(n) - start(n)));
}

std::string Match::group(std::string_view name) const {
  const auto* names = static_cast<const NameTable*>(names_.get());
  // A default-constructed Match has no name table. The placeholder iterator is never compared,
  // because the null test below comes first.
  const auto found = names != nullptr ? names->find(name) : NameTable::const_iterator();
  if (names == nullptr || found == names->end()) {
    throw KeyError("no such group: '" + std::string(name) + "'");
  }
  return group(found->second);
}

bool Match::matched(int n) const { return start(n) != std::string::npos; }

std::size_t Match::start(int n) const {
  if (n < 0 || n > group_count()) throw KeyError("no such group: " + std::to_string(n));
  // Each group has two neighbouring entries, so group 2 has its start at index 4 and its end at 5.
  return offsets_[2 * static_cast<std::size_t>(n)];
}

std::size_t Match::end(int n) const {
  if (n < 0 || n > group_count()) throw KeyError("no such group: " + std::to_string(n));
  return offsets_[2 * static_cast<std::size_t>(n) + 1];
}

std::vector<std::string> Match::groups() const {
  std::vector<std::string> out;
  for (int n = 1; n <= group_count(); ++n) out.push_back(group(n));
  return out;
}

// Group 0 has a pair but is not counted: six offsets mean two groups. A default-constructed Match
// gives -1, so start() and end() throw for every number, even 0.
int Match::group_count() const { return static_cast<int>(offsets_.size() / 2) - 1; }

// ---- Regex ----

Regex::Regex(std::string_view pattern, int flags) : pattern_(pattern) {
  const std::string translated = translate_pattern(pattern);
  // ALT_CIRCUMFLEX: with MULTILINE, "^" also matches after a final newline, as in Python.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;

  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) throw std::bad_alloc();
  // Fixes "\n" as the only line end for ".", "^" and "$", whatever default the PCRE2 library was
  // built with.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                   translated.size(), options, &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    // Quotes the pattern as the caller wrote it. error_offset counts in the translated text, so it
    // would not fit this message.
    throw ValueError("invalid regular expression '" + pattern_ +
                     "': " + pcre_error_text(error_code));
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->code = code;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves if JIT is unavailable

  uint32_t capture_count = 0, name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  compiled->group_count = static_cast<int>(capture_count);
  for (uint32_t i = 0; i < name_count; ++i) {
    PCRE2_SPTR entry = table + i * entry_size;
    // An entry of the name table is the group number in two bytes, high byte first, followed by
    // the name ending in NUL. Bytes 1 and 2 mean group 258.
    compiled->names.emplace(reinterpret_cast<const char*>(entry + 2), (entry[0] << 8) | entry[1]);
  }
  compiled_ = std::move(compiled);
}

Regex::~Regex() = default;
// A moved-from Regex has no compiled_, which run() and group_count() dereference, so it must be
// assigned again before it is used for matching.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

int Regex::group_count() const { return compiled_->group_count; }

std::optional<Match> Regex::run(std::string_view text, std::size_t pos, unsigned options) const {
  // A position past the end is moved to the end, where an empty match is still possible. PCRE gets
  // the whole text along with pos, so lookbehind and \b see what comes before it.
  pos = std::min(pos, text.size());
  const uint32_t pairs = static_cast<uint32_t>(compiled_->group_count) + 1;
  ThreadMatchState& state = ThreadMatchState::get();
  pcre2_match_data* data = state.data(pairs);
  static constexpr char kEmpty[] = "";
  // A default-constructed string_view has a null data pointer; PCRE is given an empty string
  // instead.
  const char* subject = text.data() != nullptr ? text.data() : kEmpty;
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(),
                             pos, options, data, state.context());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  // Failures such as reaching a match or JIT stack limit throw, so that they are not taken for "no
  // match".
  if (rc < 0) {
    throw ValueError("regular expression '" + pattern_ + "' failed: " + pcre_error_text(rc));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Match match;
  match.subject_ = text;
  match.offsets_.assign(2 * pairs, std::string::npos);
  // rc is one more than the highest group that was set, and PCRE does not count groups after it.
  // For "(a)|(b)" on "a" rc is 2, so group 2 keeps the npos assigned above. For "b" rc is 3 and
  // group 1 is PCRE2_UNSET.
  for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(rc); ++i) {
    match.offsets_[i] = ovector[i] == PCRE2_UNSET ? std::string::npos : ovector[i];
  }
  // This pointer leads to the names but shares ownership of the whole Compiled, so a Match can
  // still look up names after its Regex is gone.
  match.names_ = std::shared_ptr<const void>(compiled_, &compiled_->names);
  return match;
}

std::optional<Match> Regex::search(std::string_view text, std::size_t pos) const {
  return run(text, pos, 0);
}

std::optional<Match> Regex::match(std::string_view text, std::size_t pos) const {
  return run(text, pos, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::string_view text) const {
  // PCRE2_ENDANCHORED makes the matcher backtrack until the match ends with the text: "a|ab"
  // matches all of "ab". Testing the end of an ordinary match would see only "a" and fail.
  return run(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

void Regex::scan(std::string_view text, int limit,
                 const std::function<void(const Match&)>& visit) const {
  if (limit < 0) return;
  // After an empty match the next one may not be empty at the same place, though a
  // non-empty match may start there: Python 3.7's rule, which NOTEMPTY_ATSTART expresses.
  unsigned options = 0;
  std::size_t pos = 0;
  for (int found = 0; limit == 0 || found < limit; ++found) {
    const std::optional<Match> match = run(text, pos, options);
    if (!match) return;
    // "a*" over "baac" finds an empty match at 0, then "aa" from 1 to 3, then empty matches at 3
    // and 4. After each empty match the option keeps run() from returning the same one again,
    // which would loop forever when limit is 0.
    pos = match->end();
    options = match->start() == pos ? PCRE2_NOTEMPTY_ATSTART : 0;
    visit(*match);
  }
}

std::vector<Match> Regex::finditer(std::string_view text) const {
  std::vector<Match> matches;
  scan(text, 0, [&](const Match& match) { matches.push_back(match); });
  return matches;
}

std::vector<std::string> Regex::findall(std::string_view text) const {
  if (group_count() > 1) {
    throw ValueError("findall on '" + pattern_ + "' has several groups; use findall_groups");
  }
  // The count is also the group wanted: 0 is the whole match for a pattern without groups, and 1
  // is the single group.
  const int group = group_count();
  std::vector<std::string> found;
  scan(text, 0, [&](const Match& match) { found.push_back(match.group(group)); });
  return found;
}

std::vector<std::vector<std::string>> Regex::findall_groups(std::string_view text) const {
  std::vector<std::vector<std::string>> found;
  scan(text, 0, [&](const Match& match) {
    found.push_back(group_count() == 0 ? std::vector<std::string>{match.group()} : match.groups());
  });
  return found;
}

std::string Regex::sub(std::string_view replacement, std::string_view text, int count) const {
  const std::vector<TemplatePiece> pieces =
      parse_template(replacement, group_count(), compiled_->names);
  return sub(
      [&](const Match& match) {
        std::string expanded;
        // A piece's literal comes before its group, as parse_template stored them. A group that
        // took no part adds nothing.
        for (const TemplatePiece& piece : pieces) {
          expanded += piece.literal;
          if (piece.group >= 0) expanded += match.group(piece.group);
        }
        return expanded;
      },
      text, count);
}

std::string Regex::sub(const std::function<std::string(const Match&)>& replace,
                       std::string_view text, int count) const {
  std::string out;
  std::size_t copied = 0;
  // copied marks the end of the last match written out. Replacing "a" with "-" in "banana" with
  // count 2 writes "b-" and "n-", and the tail "na" is added after the scan. With no match the
  // tail is the whole text.
  scan(text, count, [&](const Match& match) {
    out += text.substr(copied, match.start() - copied);
    out += replace(match);
    copied = match.end();
  });
  out += text.substr(copied);
  return out;
}

std::vector<std::string> Regex::split(std::string_view text, int maxsplit) const {
  std::vector<std::string> pieces;
  std::size_t copied = 0;
  scan(text, maxsplit, [&](const Match& match) {
    pieces.emplace_back(text.substr(copied, match.start() - copied));
    // Each match adds one piece and one entry per group, even for groups that took no part, so the
    // result has matches * (groups + 1) + 1 entries. Splitting "a,b,c" at "(,)" gives five.
    for (int n = 1; n <= group_count(); ++n) pieces.push_back(match.group(n));
    copied = match.end();
  });
  pieces.emplace_back(text.substr(copied));
  return pieces;
}

std::string regex_escape(std::string_view text) {
  // White space and "#" are included so that the escaped text also stays literal in a verbose
  // pattern. No letter or digit is in the list, so the escapes made here pass
  // check_escape_is_known.
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace common
