// Dates and times as Python's datetime module handles them: naive local wall-clock
// values for the stores' timestamps, optional UTC offsets for parsed texts, and a
// monotonic clock for timings.
//
// Timestamps are written as datetime.isoformat() does, "2026-12-31T09:44:34" or
// "2026-12-31T09:44:34.123456" (microseconds only when non-zero). Arithmetic on a
// naive value works on its calendar fields, as Python's does, so a daylight-saving
// change never shifts the wall time.
#ifndef VEXIL_COMMON_CLOCK_H_
#define VEXIL_COMMON_CLOCK_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// A span of time in microseconds, as datetime.timedelta.
struct Duration {
  std::int64_t microseconds = 0;

  static Duration days(double n);
  static Duration hours(double n);
  static Duration minutes(double n);
  static Duration seconds(double n);

  // timedelta.total_seconds() and timedelta.days (floored, as Python floors).
  double total_seconds() const;
  std::int64_t whole_days() const;

  auto operator<=>(const Duration&) const = default;
};

class DateTime {
 public:
  // Throws ValueError for out-of-range fields.
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
           int microsecond = 0, std::optional<int> utc_offset_seconds = std::nullopt);

  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  int second() const { return second_; }
  int microsecond() const { return microsecond_; }
  // nullopt for a naive value. A parsed offset may carry microseconds
  // ("+01:00:30.25"); they are kept for formatting and comparison but dropped here.
  std::optional<int> utc_offset_seconds() const;
  bool is_aware() const { return offset_us_.has_value(); }

  // datetime.isoformat(): "+HH:MM" appended for an aware value ("+HH:MM:SS" and
  // "+HH:MM:SS.ffffff" when the offset has seconds or microseconds).
  std::string isoformat() const;
  // datetime.strftime for the directives %Y %m %d %H %M %S %f %%; any other
  // directive throws ValueError, and so does a lone "%" at the end, which Python keeps.
  // %Y is not padded, as the C library writes it.
  std::string strftime(std::string_view format) const;
  // date.isoformat() of the date part: "2026-12-31".
  std::string date_isoformat() const;

  // datetime.fromisoformat() of Python 3.11: "2026-12-31", "2026-12-31T09:44",
  // "2026-12-31 09:44:34.5", "...+01:00", "...Z" and the other forms it accepts.
  // Throws ValueError("Invalid isoformat string: '<text>'") otherwise, and ValueError
  // with the field's message for out-of-range fields ("hour must be in 0..23").
  static DateTime fromisoformat(std::string_view text);

  // Calendar arithmetic; an aware value keeps its offset. Throws ValueError("date
  // value out of range") when the result leaves years 1..9999.
  DateTime operator+(Duration d) const;
  DateTime operator-(Duration d) const;
  // Throws TypeError when one value is naive and the other aware, as Python does.
  Duration operator-(const DateTime& other) const;

  // Python's ordering: naive with naive by fields, aware with aware by UTC instant;
  // mixing the two throws TypeError. Equality across kinds is false, never a throw.
  bool operator==(const DateTime& other) const;
  bool operator<(const DateTime& other) const;
  bool operator<=(const DateTime& other) const { return !(other < *this); }
  bool operator>(const DateTime& other) const { return other < *this; }
  bool operator>=(const DateTime& other) const { return !(*this < other); }

 private:
  std::int64_t naive_microseconds() const;  // fields as microseconds since 0001-01-01
  std::int64_t utc_microseconds() const;    // naive_microseconds() less the offset
  static DateTime from_naive_microseconds(std::int64_t us, std::optional<std::int64_t> offset_us);

  int year_, month_, day_, hour_, minute_, second_, microsecond_;
  std::optional<std::int64_t> offset_us_;
};

// datetime.now(): the local wall-clock time, naive. Fixed while a FixedClock lives.
DateTime now();
// now().isoformat()
std::string now_iso();

// Fixes now() for the lifetime of the object (tests). now() may be called from any
// thread meanwhile. A nested FixedClock takes over and restores the outer value when
// it goes; clocks must end in the reverse order of their start.
class FixedClock {
 public:
  explicit FixedClock(const DateTime& at);
  ~FixedClock();
  void set(const DateTime& at);
  void advance(Duration by);
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  std::optional<DateTime> previous_;
};

// A monotonic high-resolution clock in seconds (time.perf_counter()), for timings.
double monotonic_seconds();

}  // namespace common

#endif  // VEXIL_COMMON_CLOCK_H_
