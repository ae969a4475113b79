// Regular expressions with the semantics of Python's re module over str patterns,
// built on PCRE2 in UTF and UCP mode (\w, \d, \s and \b are Unicode-aware, as in
// Python). A Regex is compiled once and is safe to share between threads; keep
// the ones a module uses as function-level statics.
//
// Python syntax is accepted as written: (?P<name>...), (?P=name), \Z for the very
// end of the text, \uXXXX, \UXXXXXXXX, \N{name}, \v, a{,n}, and \s as Python's
// whitespace (str.isspace()). "$" without kMultiline matches at the end or before a
// final newline; with it, "^" also matches after a final newline, as in Python. Offsets
// in a Match are byte offsets into the searched text.
//
// Known differences from Python: group names are ASCII; \S inside a character class is
// PCRE's (it treats U+001C..U+001F and U+0085 as non-space and U+180E as space);
// kIgnoreCase does not equate i/I with the Turkish dotless and dotted i; bytes that are
// not UTF-8 (and lone surrogates) are never matched by anything, though the text
// around them is searched; a bounded repeat of a group that can match empty may go on
// after an empty pass where Python stops, so captures can differ (in finditer of
// "(?:(|a)){0,2}" over "a", Python's second match has group 1 empty at 1, ours "a").
#ifndef VEXIL_COMMON_REGEX_H_
#define VEXIL_COMMON_REGEX_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// One match. It refers to the searched text, which must outlive it.
class Match {
 public:
  // The text of group n (0 is the whole match); "" for a group that did not take part.
  // An unknown group number or name throws KeyError.
  std::string group(int n = 0) const;
  std::string group(std::string_view name) const;
  // Whether group n took part in the match (Python gives None when it did not).
  bool matched(int n) const;
  // Byte offsets of group n; npos when it did not take part.
  std::size_t start(int n = 0) const;
  std::size_t end(int n = 0) const;
  // Python's m.groups(): groups 1..N, "" for those that did not take part.
  std::vector<std::string> groups() const;
  int group_count() const;

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::size_t> offsets_;   // start, end for each group
  std::shared_ptr<const void> names_;  // name table of the pattern
};

class Regex {
 public:
  enum Flags : int { kNone = 0, kIgnoreCase = 1, kMultiline = 2, kDotAll = 4 };

  // Throws ValueError naming the pattern when Python would not compile it, also where
  // PCRE alone accepts it (escapes such as \z or \Q, a reference to a group that is open
  // or comes later, global flags after the start); for those the reason is Python's.
  explicit Regex(std::string_view pattern, int flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // re.search, re.match (anchored at pos), re.fullmatch.
  std::optional<Match> search(std::string_view text, std::size_t pos = 0) const;
  std::optional<Match> match(std::string_view text, std::size_t pos = 0) const;
  std::optional<Match> fullmatch(std::string_view text) const;
  bool contains_match(std::string_view text) const { return search(text).has_value(); }

  // re.finditer: non-overlapping matches, left to right, empty matches included as
  // Python 3.7+ includes them.
  std::vector<Match> finditer(std::string_view text) const;

  // re.findall for a pattern with no group (whole matches) or one group (that group).
  // Throws ValueError for a pattern with more groups; use findall_groups.
  std::vector<std::string> findall(std::string_view text) const;
  // re.findall for a pattern with groups: one tuple of groups per match ("" for a group
  // that did not take part). For a pattern with no group each tuple is the whole match.
  std::vector<std::vector<std::string>> findall_groups(std::string_view text) const;

  // re.sub with a template ("\1", "\g<1>", "\g<name>", "\n" and other escapes as
  // Python expands them) or a callback; count 0 replaces all, a negative count none. A
  // bad template (unknown group, bad escape) throws ValueError, even when nothing matches.
  std::string sub(std::string_view replacement, std::string_view text, int count = 0) const;
  std::string sub(const std::function<std::string(const Match&)>& replace, std::string_view text,
                  int count = 0) const;

  // re.split: groups of the pattern are kept between the pieces, as Python does ("" where
  // Python gives None). maxsplit 0 splits at every match, a negative one nowhere.
  std::vector<std::string> split(std::string_view text, int maxsplit = 0) const;

  int group_count() const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::optional<Match> run(std::string_view text, std::size_t pos, unsigned options) const;
  // Calls visit for each match in finditer's order: all of them for limit 0, at most
  // limit of them, none for a negative limit (as Python's count and maxsplit).
  void scan(std::string_view text, int limit, const std::function<void(const Match&)>& visit) const;

  std::string pattern_;
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// re.escape(text): a backslash before each character that is special in a pattern.
std::string regex_escape(std::string_view text);

}  // namespace common

#endif  // VEXIL_COMMON_REGEX_H_
