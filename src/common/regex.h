// Regular expressions with the semantics of Python's re module over str patterns,
// built on PCRE2 in UTF and UCP mode (\w, \d, \s and \b are Unicode-aware, as in
// Python). A Regex is compiled once and is safe to share between threads; keep
// the ones a module uses as function-level statics.
//
// Python syntax is accepted as written: (?P<name>...), (?P=name), \Z for the very
// end of the text. Offsets in a Match are byte offsets into the searched text.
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

class Match {
 public:
  // The text of group n (0 is the whole match); "" for a group that did not take part.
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
  std::vector<std::size_t> offsets_;  // start, end for each group
  std::shared_ptr<const void> names_;  // name table of the pattern
};

class Regex {
 public:
  enum Flags : int { kNone = 0, kIgnoreCase = 1, kMultiline = 2, kDotAll = 4 };

  // Throws ValueError naming the pattern when it does not compile.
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
  // re.findall for a pattern with groups: one tuple of groups per match.
  std::vector<std::vector<std::string>> findall_groups(std::string_view text) const;

  // re.sub with a template ("\1", "\g<1>", "\g<name>", "\n" and other escapes as
  // Python expands them) or a callback; count 0 replaces all.
  std::string sub(std::string_view replacement, std::string_view text, int count = 0) const;
  std::string sub(const std::function<std::string(const Match&)>& replace, std::string_view text,
                  int count = 0) const;

  // re.split: groups of the pattern are kept between the pieces, as Python does.
  std::vector<std::string> split(std::string_view text, int maxsplit = 0) const;

  int group_count() const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::optional<Match> run(std::string_view text, std::size_t pos, unsigned options) const;
  // Calls visit for each match in finditer's order: all of them for limit 0, at most
  // limit of them, none for a negative limit (as Python's count and maxsplit).
  void scan(std::string_view text, int limit,
            const std::function<void(const Match&)>& visit) const;

  std::string pattern_;
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// re.escape(text)
std::string regex_escape(std::string_view text);

}  // namespace common

#endif  // VEXIL_COMMON_REGEX_H_
