/*
 * Puts calendar arithmetic on one scale, microseconds since 0001-01-01: a DateTime's fields are
 * turned into that count, shifted or compared, and turned back through day ordinals. Parsed text
 * takes another route, through a cursor that fills plain integers, and both routes meet in the
 * constructor, which checks the ranges. An offset is stored beside the fields and enters the count
 * only when instants are compared or subtracted. The current time comes from the system clock
 * unless a process-wide override under a mutex is set; FixedClock objects stack by remembering the
 * value they replaced.
 */
#include "common/clock.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/errors.h"

namespace common {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
constexpr int kMaxYear = 9999;

// Both tables are indexed by month 1..12, with slot 0 as filler, and hold the values of a common
// year; the leap day is added by the code that reads them.
constexpr int kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool is_leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
  return month == 2 && is_leap(year) ? 29 : kDaysInMonth[month];
}

// Days in the proleptic Gregorian calendar before January 1 of `year`.
std::int64_t days_before_year(std::int64_t year) {
  // Adds the leap days of the completed years to 365 for each: for 2001, y is 2000 and the sum is
  // 730000 + 500 - 20 + 5 = 730485.
  std::int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

// 0001-01-01 is day 1, as date.toordinal().
std::int64_t ymd_to_ordinal(int year, int month, int day) {
  return days_before_year(year) + kDaysBeforeMonth[month] + (month > 2 && is_leap(year)) + day;
}

// The inverse of ymd_to_ordinal, by 400-, 100-, 4- and 1-year cycles as Python does it.
void ordinal_to_ymd(std::int64_t ordinal, int& year, int& month, int& day) {
  constexpr std::int64_t kDays400 = 146'097, kDays100 = 36'524, kDays4 = 1'461;
  std::int64_t n = ordinal - 1;
  std::int64_t n400 = n / kDays400;
  n %= kDays400;
  std::int64_t n100 = n / kDays100;
  n %= kDays100;
  std::int64_t n4 = n / kDays4;
  n %= kDays4;
  std::int64_t n1 = n / 365;
  n %= 365;
  year = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
  // The last day of a leap cycle overshoots: day 1460 of a 4-year cycle gives 1460 / 365 = 4, and
  // day 146096 of a 400-year cycle gives n100 = 4. Both were counted into the following year, so
  // the year is stepped back to December 31.
  if (n1 == 4 || n100 == 4) {  // the last day of a leap cycle
    year -= 1;
    month = 12;
    day = 31;
    return;
  }
  // The fourth year of a 4-year cycle is leap, except in the last such cycle of a century (n4 ==
  // 24), unless that century closes the 400-year cycle.
  bool leap = n1 == 3 && (n4 != 24 || n100 == 3);
  // The shift estimates the month, either exactly or one too high, and the test below corrects it.
  // In a common year, day index 58 gives 108 >> 5 = 3; March is preceded by 59 days, more than 58,
  // so the month drops to 2, preceding to 31, and the day is 28.
  month = static_cast<int>((n + 50) >> 5);
  int preceding = kDaysBeforeMonth[month] + (month > 2 && leap);
  if (preceding > n) {
    month -= 1;
    preceding -= days_in_month(year, month);
  }
  day = static_cast<int>(n - preceding + 1);
}

// C++ division cuts toward zero, so a quotient with a remainder and operands of unlike sign is
// lowered by one: -7 / 2 becomes -4, and floor_mod then gives 1. With a positive divisor the
// modulus is never negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// timedelta(days=n) and the like for a float n, as CPython computes it: the whole part
// exactly, the fraction scaled in floating point and its leftover rounded half to even
// against the parity of the sum so far.
Duration scaled(double n, std::int64_t unit_micros) {
  // 2^63 microseconds is some 292,000 years: far beyond any date, short of timedelta's
  // own limit.
  if (!(std::fabs(n * static_cast<double>(unit_micros)) < 9.2e18)) {
    // The test above is negated so that NaN, which fails every ordered comparison, ends here too,
    // before the casts to integer below.
    throw ValueError("Duration out of range");
  }
  double whole;
  const double fraction = std::modf(n, &whole);
  double scaled_whole;
  const double leftover = std::modf(static_cast<double>(unit_micros) * fraction, &scaled_whole);
  std::int64_t micros =
      static_cast<std::int64_t>(whole) * unit_micros + static_cast<std::int64_t>(scaled_whole);
  double rounded = std::round(leftover);
  // std::round moves ties away from zero, so a tie is redone by parity. With leftover 0.5 and
  // micros 2, odd is 0 and the sum stays 2; with micros 3, odd is 1, round(0.75) is 1, 2 - 1 adds
  // 1 and the sum is 4.
  if (std::fabs(rounded - leftover) == 0.5) {
    const int odd = static_cast<int>(floor_mod(micros, 2));
    rounded = 2.0 * std::round((leftover + odd) * 0.5) - odd;
  }
  return Duration{micros + static_cast<std::int64_t>(rounded)};
}

// a / b correctly rounded, as Python divides integers: exact for |a| below 2^53, and by
// 128-bit long division with a sticky bit above it, where converting a first would
// round twice.
double divide_rounded(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
  // Below 2^53 the dividend converts to double exactly, so the division is the only step that
  // rounds.
  if (a > -kExactLimit && a < kExactLimit) return static_cast<double>(a) / static_cast<double>(b);
  // Negating in unsigned arithmetic also works for the smallest 64-bit integer, whose magnitude
  // has no signed form.
  const std::uint64_t magnitude =
      a < 0 ? ~static_cast<std::uint64_t>(a) + 1 : static_cast<std::uint64_t>(a);
  const unsigned __int128 numerator = static_cast<unsigned __int128>(magnitude) << 64;
  const unsigned __int128 quotient = numerator / static_cast<std::uint64_t>(b);
  // Records whether the long division left a remainder, which decides later if an apparent half is
  // a true tie.
  const bool sticky = numerator % static_cast<std::uint64_t>(b) != 0;
  // The quotient has at least 97 bits (2^53 * 2^64 / b for b below 2^20).
  const int bits = 128 - __builtin_clzll(static_cast<std::uint64_t>(quotient >> 64));
  // Keeps the 53 bits a double's mantissa holds. At least 97 quotient bits leave 44 or more to
  // drop, so the shift by dropped - 1 is valid.
  const int dropped = bits - 53;
  auto mantissa = static_cast<std::uint64_t>(quotient >> dropped);
  const unsigned __int128 rest = quotient & ((static_cast<unsigned __int128>(1) << dropped) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (dropped - 1);
  // Rounds to nearest with ties to even. A rest equal to half with the sticky bit set really lies
  // above half and goes up.
  if (rest > half || (rest == half && (sticky || (mantissa & 1) != 0))) ++mantissa;
  // A mantissa rounded up to 2^53 is still exact as a double. The -64 undoes the shift applied to
  // the numerator.
  const double result = std::ldexp(static_cast<double>(mantissa), dropped - 64);
  return a < 0 ? -result : result;
}

void check_fields(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  if (year < 1 || year > kMaxYear)
    throw ValueError("year " + std::to_string(year) + " is out of range");
  if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
  // The month has to be checked first, because days_in_month uses it as a table index.
  if (day < 1 || day > days_in_month(year, month))
    throw ValueError("day is out of range for month");
  if (hour < 0 || hour > 23) throw ValueError("hour must be in 0..23");
  if (minute < 0 || minute > 59) throw ValueError("minute must be in 0..59");
  if (second < 0 || second > 59) throw ValueError("second must be in 0..59");
  if (microsecond < 0 || microsecond > 999'999)
    throw ValueError("microsecond must be in 0..999999");
}

// repr(timedelta(microseconds=us)): "datetime.timedelta(days=-1, seconds=86399)".
std::string timedelta_repr(std::int64_t us) {
  // Flooring puts the sign on the days alone: the seconds come out as 0..86399 and the
  // microseconds as 0..999999, even for a negative span.
  const std::int64_t days = floor_div(us, kMicrosPerDay);
  const std::int64_t seconds = floor_mod(us, kMicrosPerDay) / kMicrosPerSecond;
  const std::int64_t micros = floor_mod(us, kMicrosPerSecond);
  std::string fields;
  auto add = [&](const char* name, std::int64_t value) {
    if (value == 0) return;
    if (!fields.empty()) fields += ", ";
    fields += name + std::string("=") + std::to_string(value);
  };
  add("days", days);
  add("seconds", seconds);
  add("microseconds", micros);
  // A zero span adds no field and is written as datetime.timedelta(0).
  return "datetime.timedelta(" + (fields.empty() ? "0" : fields) + ")";
}

// Both bounds are exclusive: one microsecond short of a day is accepted in either direction, a
// whole day is not.
void check_offset(std::int64_t offset_us) {
  if (offset_us <= -kMicrosPerDay || offset_us >= kMicrosPerDay) {
    throw ValueError(
        "offset must be a timedelta strictly between -timedelta(hours=24) and "
        "timedelta(hours=24), not " +
        timedelta_repr(offset_us) + ".");
  }
}

std::string two_digits(std::int64_t value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02d", static_cast<int>(value));
  return buffer;
}

std::string six_digits(std::int64_t value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%06d", static_cast<int>(value));
  return buffer;
}

// "+HH:MM", with ":SS" and ".ffffff" only when present, as datetime prints offsets.
std::string format_offset(std::int64_t offset_us) {
  // The sign is written first and then removed, so the divisions work on a magnitude: -19800
  // seconds prints as -05:30.
  std::string out(1, offset_us < 0 ? '-' : '+');
  std::int64_t magnitude = offset_us < 0 ? -offset_us : offset_us;
  std::int64_t seconds = magnitude / kMicrosPerSecond;
  std::int64_t micros = magnitude % kMicrosPerSecond;
  out += two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60);
  if (seconds % 60 != 0 || micros != 0) {
    out += ":" + two_digits(seconds % 60);
    if (micros != 0) out += "." + six_digits(micros);
  }
  return out;
}

// ---- fromisoformat, following CPython 3.11's parser step by step ----

// The text with '\0' past its end, as the C parser sees a NUL-terminated buffer.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  // Reading past the end gives a character that is no digit, so the parsers can look ahead and
  // step forward without length checks of their own.
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  std::size_t size() const { return text_.size(); }

 private:
  std::string_view text_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos` into `value`; false if one is not a digit.
bool parse_digits(const Cursor& s, std::size_t& pos, int& value, std::size_t count) {
  // Digits are appended to what `value` already holds, so callers pass it as zero. After a failure
  // `pos` is one past the offending character.
  for (std::size_t i = 0; i < count; ++i) {
    char c = s.at(pos++);
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Where the date ends and the separator begins; the date forms differ in length.
// Returns -1 when no form fits.
long find_datetime_separator(const Cursor& s) {
  const std::size_t len = s.size();
  // Seven characters have room only for YYYYWww. A text such as 2026-12 also returns here, and
  // parse_date then turns it down.
  if (len == 7) return 7;
  if (s.at(4) == '-') {
    if (s.at(5) != 'W') return 10;  // YYYY-MM-DD
    if (len < 8) return -1;
    if (len > 8 && s.at(8) == '-') {
      if (len == 9) return -1;
      // "YYYY-Www-##": a hyphen separator before a time is likelier than a digit one.
      if (len > 10 && is_digit(s.at(10))) return 8;
      return 10;  // YYYY-Www-D
    }
    return 8;  // YYYY-Www
  }
  if (s.at(4) == 'W') {  // YYYYWww or YYYYWwwD
    std::size_t idx = 7;
    while (idx < len && is_digit(s.at(idx))) ++idx;
    if (idx < 9) return static_cast<long>(idx);
    // The digit run goes on past the date, so the separator is itself a digit. A compact time has
    // an even number of digits: a run ending at 12 is 7 + separator + HHMM, one ending at 13 is 8
    // + separator + HHMM.
    return idx % 2 == 0 ? 7 : 8;
  }
  return 8;  // YYYYMMDD
}

// The Monday of ISO week 1, as an ordinal.
std::int64_t iso_week1_monday(int year) {
  std::int64_t first_day = ymd_to_ordinal(year, 1, 1);
  std::int64_t first_weekday = (first_day + 6) % 7;  // 0 for Monday
  std::int64_t monday = first_day - first_weekday;
  // Week 1 is the week that holds the year's first Thursday. If January 1 falls on Friday or
  // later, it belongs to the week before: in 2021 it was a Friday, so week 1 starts on January 4.
  return first_weekday > 3 ? monday + 7 : monday;
}

bool iso_to_ymd(int iso_year, int week, int weekday, int& year, int& month, int& day) {
  if (iso_year < 1) return false;  // no ordinal before 0001-01-01
  if (week <= 0 || week >= 53) {
    bool long_year = false;
    if (week == 53) {
      std::int64_t first_weekday = (ymd_to_ordinal(iso_year, 1, 1) + 6) % 7;
      // A year has 53 weeks when January 1 is a Thursday, or a Wednesday in a leap year, as in
      // 2020.
      long_year = first_weekday == 3 || (first_weekday == 2 && is_leap(iso_year));
    }
    if (!long_year) return false;
  }
  if (weekday <= 0 || weekday >= 8) return false;
  std::int64_t ordinal = iso_week1_monday(iso_year) + (week - 1) * 7 + weekday - 1;
  // The calendar year can differ from the ISO year: 2026-W01-1 is 2025-12-29. A result past year
  // 9999 is left to the DateTime constructor to refuse.
  ordinal_to_ymd(ordinal, year, month, day);
  return true;
}

bool parse_date(const Cursor& s, std::size_t len, int& year, int& month, int& day) {
  std::size_t pos = 0;
  if (!parse_digits(s, pos, year, 4)) return false;
  // The character after the year fixes the style: hyphens must then stand between all parts or
  // none, so 2026-1231 fails.
  const bool uses_separator = s.at(pos) == '-';
  if (uses_separator) ++pos;
  if (s.at(pos) == 'W') {
    ++pos;
    int week = 0, weekday = 0;
    if (!parse_digits(s, pos, week, 2)) return false;
    if (pos < len) {
      if (uses_separator && s.at(pos++) != '-') return false;
      if (!parse_digits(s, pos, weekday, 1)) return false;
    } else {
      // A week without a day means its Monday.
      weekday = 1;
    }
    return iso_to_ymd(year, week, weekday, year, month, day);
  }
  if (!parse_digits(s, pos, month, 2)) return false;
  if (uses_separator && s.at(pos++) != '-') return false;
  return parse_digits(s, pos, day, 2);
}

// "HH[:MM[:SS[.fff]]]" or the compact "HHMMSS" between begin and end. Returns -1 on
// failure, 0 when the text ends at `end`, 1 when something (an offset) follows.
int parse_hh_mm_ss_ff(const Cursor& s, std::size_t begin, std::size_t end, int fields[4]) {
  fields[0] = fields[1] = fields[2] = fields[3] = 0;
  std::size_t pos = begin;
  bool has_separator = true;
  for (int i = 0; i < 3; ++i) {
    if (!parse_digits(s, pos, fields[i], 2)) return -1;
    char c = s.at(pos++);
    // The character after the hour settles the form for the remaining fields: colons throughout,
    // or none.
    if (i == 0) has_separator = c == ':';
    // At the end, NUL means the text is over and another character is left for the caller to
    // judge. For "12:" that character is the colon, and parse_time refuses the result because no
    // offset follows.
    if (pos >= end) return c != '\0' ? 1 : 0;
    if (has_separator && c == ':') continue;
    if (c == '.' || c == ',') break;
    if (has_separator) return -1;
    // In the compact form the character just read is the first digit of the next field, so it is
    // put back.
    --pos;
  }
  // Fractional seconds: up to six digits count, further ones are dropped.
  std::size_t digits = end - pos < 6 ? end - pos : 6;
  // The loop has returned if `pos` reached `end`, so end - pos is at least 1 and cannot wrap.
  if (!parse_digits(s, pos, fields[3], digits)) return -1;
  // Scales a short fraction to microseconds: ".5" is read as 5 and multiplied by ten five times,
  // giving 500000.
  for (std::size_t i = digits; i < 6; ++i) fields[3] *= 10;
  while (is_digit(s.at(pos))) ++pos;
  return s.at(pos) != '\0' ? 1 : 0;
}

// The defaults mean midnight; an empty offset_us marks a text without an offset and makes the
// result naive.
struct ParsedTime {
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  std::optional<std::int64_t> offset_us;
};

bool parse_time(const Cursor& s, std::size_t begin, ParsedTime& out) {
  const std::size_t end = s.size();
  std::size_t tz = begin;
  // Finds where the offset starts, or stops at the end of the text. The body runs once even when
  // nothing follows the separator; the missing hour digits then make the parse fail.
  do {
    char c = s.at(tz);
    if (c == 'Z' || c == '+' || c == '-') break;
  } while (++tz < end);

  int fields[4];
  int rv = parse_hh_mm_ss_ff(s, begin, tz, fields);
  if (rv < 0) return false;
  out.hour = fields[0];
  out.minute = fields[1];
  out.second = fields[2];
  out.microsecond = fields[3];
  // Without an offset the time has to use up the text.
  if (tz >= end) return rv == 0;

  if (s.at(tz) == 'Z') {
    out.offset_us = 0;
    return s.at(tz + 1) == '\0';
  }
  const int sign = s.at(tz) == '-' ? -1 : 1;
  int tz_fields[4];
  // Only 0 is accepted, since nothing may follow the offset. Its fields are combined into one
  // total, whose range fromisoformat checks.
  if (parse_hh_mm_ss_ff(s, tz + 1, end, tz_fields) != 0) return false;
  std::int64_t seconds = tz_fields[0] * 3600 + tz_fields[1] * 60 + tz_fields[2];
  // A zero offset is UTC whatever its microseconds, as Python has it.
  out.offset_us = seconds == 0 ? 0 : sign * (seconds * kMicrosPerSecond + tz_fields[3]);
  return true;
}

// The byte length of the UTF-8 sequence led by `lead`: the separator is one character.
std::size_t utf8_sequence_length(unsigned char lead) {
  // A byte that cannot lead a sequence, such as 0x80 or 0xFF, counts as one byte long.
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

[[noreturn]] void invalid_isoformat(std::string_view text) {
  throw ValueError("Invalid isoformat string: '" + std::string(text) + "'");
}

// Guards fixed_now, the override shared by the whole process; an empty value means that the system
// clock is used.
std::mutex fixed_mutex;
std::optional<DateTime> fixed_now;

DateTime system_now() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Seconds and microseconds are both floored, so an instant before 1970 still gets a microsecond
  // part in 0..999999.
  time_t seconds = static_cast<time_t>(floor_div(since_epoch, kMicrosPerSecond));
  int micros = static_cast<int>(floor_mod(since_epoch, kMicrosPerSecond));
  struct tm local;
  // localtime_r fills the caller's buffer, unlike localtime with its shared one, so concurrent
  // calls do not disturb each other.
  if (localtime_r(&seconds, &local) == nullptr)
    throw ValueError("timestamp out of range for platform");
  // A leap second reads as :59, as Python clamps it.
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return DateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, second, micros);
}

}  // namespace

// ---- Duration ----

Duration Duration::days(double n) { return scaled(n, kMicrosPerDay); }
Duration Duration::hours(double n) { return scaled(n, 3600 * kMicrosPerSecond); }
Duration Duration::minutes(double n) { return scaled(n, 60 * kMicrosPerSecond); }
Duration Duration::seconds(double n) { return scaled(n, kMicrosPerSecond); }

double Duration::total_seconds() const { return divide_rounded(microseconds, kMicrosPerSecond); }

// Flooring makes a span of minus one microsecond count as -1 days.
std::int64_t Duration::whole_days() const { return floor_div(microseconds, kMicrosPerDay); }

// ---- DateTime ----

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int microsecond,
                   std::optional<int> utc_offset_seconds)
    : year_(year),
      month_(month),
      day_(day),
      hour_(hour),
      minute_(minute),
      second_(second),
      microsecond_(microsecond) {
  check_fields(year, month, day, hour, minute, second, microsecond);
  if (utc_offset_seconds) {
    // Widened to 64 bits before multiplying, because an offset of an hour in microseconds already
    // exceeds a 32-bit integer.
    offset_us_ = std::int64_t{*utc_offset_seconds} * kMicrosPerSecond;
    check_offset(*offset_us_);
  }
}

std::optional<int> DateTime::utc_offset_seconds() const {
  if (!offset_us_) return std::nullopt;
  // The division cuts toward zero: an offset of -30.25 seconds reads as -30.
  return static_cast<int>(*offset_us_ / kMicrosPerSecond);
}

std::string DateTime::date_isoformat() const {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year_, month_, day_);
  return buffer;
}

std::string DateTime::isoformat() const {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02d", hour_, minute_, second_);
  std::string out = date_isoformat() + buffer;
  if (microsecond_ != 0) out += "." + six_digits(microsecond_);
  if (offset_us_) out += format_offset(*offset_us_);
  return out;
}

std::string DateTime::strftime(std::string_view format) const {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    // A lone "%" at the end gives NUL, which matches no case and so throws like an unknown
    // directive.
    char directive = i + 1 < format.size() ? format[++i] : '\0';
    switch (directive) {
      case 'Y':
        out += std::to_string(year_);
        break;
      case 'm':
        out += two_digits(month_);
        break;
      case 'd':
        out += two_digits(day_);
        break;
      case 'H':
        out += two_digits(hour_);
        break;
      case 'M':
        out += two_digits(minute_);
        break;
      case 'S':
        out += two_digits(second_);
        break;
      case 'f':
        out += six_digits(microsecond_);
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        throw ValueError("unsupported strftime directive in '" + std::string(format) + "'");
    }
  }
  return out;
}

DateTime DateTime::fromisoformat(std::string_view text) {
  const Cursor s(text);
  // The shortest accepted form, YYYYWww, has seven characters.
  if (text.size() < 7) invalid_isoformat(text);
  const long separator = find_datetime_separator(s);
  if (separator < 0) invalid_isoformat(text);
  const std::size_t date_end = static_cast<std::size_t>(separator);

  int year = 0, month = 0, day = 0;
  if (!parse_date(s, date_end, year, month, day)) invalid_isoformat(text);
  ParsedTime time;
  // A text that ends with the date keeps the defaults: midnight and no offset.
  if (text.size() > date_end) {
    std::size_t time_begin =
        date_end + utf8_sequence_length(static_cast<unsigned char>(text[date_end]));
    if (!parse_time(s, time_begin, time)) invalid_isoformat(text);
  }

  // The offset is assigned directly below, bypassing the constructor's check, so it is checked
  // here. When both the offset and a field are out of range, the offset's error is the one thrown.
  if (time.offset_us) check_offset(*time.offset_us);
  DateTime result(year, month, day, time.hour, time.minute, time.second, time.microsecond);
  // Assigned after construction because the constructor takes whole seconds and would lose an
  // offset's microseconds.
  result.offset_us_ = time.offset_us;
  return result;
}

std::int64_t DateTime::naive_microseconds() const {
  // Ordinals start at 1 but the scale at 0, so one day is taken off; from_naive_microseconds adds
  // it back.
  std::int64_t days = ymd_to_ordinal(year_, month_, day_) - 1;
  std::int64_t seconds = hour_ * 3600 + minute_ * 60 + second_;
  return days * kMicrosPerDay + seconds * kMicrosPerSecond + microsecond_;
}

// A naive value counts as if its offset were zero, so callers first make sure that both operands
// are of the same kind. Near the start of year 1 a positive offset makes the result negative.
std::int64_t DateTime::utc_microseconds() const {
  return naive_microseconds() - offset_us_.value_or(0);
}

DateTime DateTime::from_naive_microseconds(std::int64_t us, std::optional<std::int64_t> offset_us) {
  // The exclusive end of the scale: day indexes are ordinals less one, so the ordinal of
  // 9999-12-31 is the index of the day after it.
  static const std::int64_t kEnd = ymd_to_ordinal(kMaxYear, 12, 31) * kMicrosPerDay;
  if (us < 0 || us >= kEnd) throw ValueError("date value out of range");
  int year, month, day;
  ordinal_to_ymd(us / kMicrosPerDay + 1, year, month, day);
  std::int64_t in_day = us % kMicrosPerDay;
  std::int64_t seconds = in_day / kMicrosPerSecond;
  DateTime result(year, month, day, static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(in_day % kMicrosPerSecond));
  result.offset_us_ = offset_us;
  return result;
}

DateTime DateTime::operator+(Duration d) const {
  std::int64_t sum;
  // A Duration can hold any 64-bit count, and signed overflow is undefined in C++, so the overflow
  // is caught before the range check sees the sum.
  if (__builtin_add_overflow(naive_microseconds(), d.microseconds, &sum)) {
    throw ValueError("date value out of range");
  }
  return from_naive_microseconds(sum, offset_us_);
}

DateTime DateTime::operator-(Duration d) const {
  std::int64_t difference;
  if (__builtin_sub_overflow(naive_microseconds(), d.microseconds, &difference)) {
    throw ValueError("date value out of range");
  }
  return from_naive_microseconds(difference, offset_us_);
}

Duration DateTime::operator-(const DateTime& other) const {
  if (is_aware() != other.is_aware()) {
    throw TypeError("can't subtract offset-naive and offset-aware datetimes");
  }
  // Instants stay within about 3.2e17 microseconds of zero, so the difference fits 64 bits.
  return Duration{utc_microseconds() - other.utc_microseconds()};
}

bool DateTime::operator==(const DateTime& other) const {
  if (is_aware() != other.is_aware()) return false;
  // Compares instants, not fields: 10:00+02:00 equals 08:00+00:00.
  return utc_microseconds() == other.utc_microseconds();
}

bool DateTime::operator<(const DateTime& other) const {
  if (is_aware() != other.is_aware()) {
    throw TypeError("can't compare offset-naive and offset-aware datetimes");
  }
  return utc_microseconds() < other.utc_microseconds();
}

// ---- now ----

DateTime now() {
  {
    // The inner block releases the lock before the system clock is read; the fixed value is copied
    // out while it is held.
    std::lock_guard<std::mutex> lock(fixed_mutex);
    if (fixed_now) return *fixed_now;
  }
  return system_now();
}

std::string now_iso() { return now().isoformat(); }

FixedClock::FixedClock(const DateTime& at) {
  std::lock_guard<std::mutex> lock(fixed_mutex);
  // Saved under the same lock as the replacement, so no other change can slip in between. An empty
  // value is saved as well.
  previous_ = fixed_now;
  fixed_now = at;
}

FixedClock::~FixedClock() {
  std::lock_guard<std::mutex> lock(fixed_mutex);
  // For the outermost clock this restores the empty value, and now() follows the system clock
  // again.
  fixed_now = previous_;
}

void FixedClock::set(const DateTime& at) {
  std::lock_guard<std::mutex> lock(fixed_mutex);
  // Leaves previous_ alone, so the destructor still restores what was there before this object.
  fixed_now = at;
}

void FixedClock::advance(Duration by) {
  std::lock_guard<std::mutex> lock(fixed_mutex);
  // Relies on the constructor having filled fixed_now and on clocks ending in reverse order. If
  // the sum leaves the calendar, the exception comes before the assignment and the fixed time
  // stays as it was.
  fixed_now = *fixed_now + by;
}

double monotonic_seconds() {
  // The steady clock's starting point is unspecified, so only differences between two readings
  // mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace common
