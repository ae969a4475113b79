/*
 * Checks the date type, its durations and the clock functions against fixed texts and numbers,
 * with Python's datetime as the model. A table drives the ISO parser through isoformat, so parser
 * and formatter are tested as a pair; later tests build values from fields and check limits,
 * arithmetic and comparison. The last tests read the running clocks, or put a FixedClock in place
 * of now() for the length of a block.
 */
#include "common/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace common {
namespace {

// Texts and what Python 3.11's datetime.fromisoformat(text).isoformat() gives for
// them; nullptr where it raises ValueError.
struct IsoCase {
  const char* text;
  const char* parsed;
};
// Some rows look wrong but follow from the rules. Week 1 of 2026 starts on Monday 2025-12-29,
// because 1 January 2026 is a Thursday. One character of any kind separates date and time, so in
// "2026-12-31112:00" the separator is the "1" before "12:00", and in "2026-W01-1234" it is the
// last dash. Offset minutes may exceed 59: "+05:70" comes to 6 h 10 min. "9999-W52-7" is refused
// because that Sunday falls in the year 10000.
constexpr IsoCase kIsoCases[] = {
    {"2026-12-31", "2026-12-31T00:00:00"},
    {"20261231", "2026-12-31T00:00:00"},
    {"2026-W01-1", "2025-12-29T00:00:00"},
    {"2026W011", "2025-12-29T00:00:00"},
    {"2026-W01", "2025-12-29T00:00:00"},
    {"2026W01", "2025-12-29T00:00:00"},
    {"2020-W53-7", "2021-01-03T00:00:00"},
    {"2026-W53-1", "2026-12-28T00:00:00"},
    {"2026-12-31T09:44", "2026-12-31T09:44:00"},
    {"2026-12-31 09:44:34", "2026-12-31T09:44:34"},
    {"2026-12-31T09:44:34.5", "2026-12-31T09:44:34.500000"},
    {"2026-12-31T09:44:34.123456", "2026-12-31T09:44:34.123456"},
    {"2026-12-31T09:44:34.1234567", "2026-12-31T09:44:34.123456"},
    {"2026-12-31T09:44:34,25", "2026-12-31T09:44:34.250000"},
    {"2026-12-31T09", "2026-12-31T09:00:00"},
    {"2026-12-31T0944", "2026-12-31T09:44:00"},
    {"2026-12-31T094434", "2026-12-31T09:44:34"},
    {"2026-12-31T094434.5", "2026-12-31T09:44:34.500000"},
    {"20261231T094434", "2026-12-31T09:44:34"},
    {"2026-12-31x09:44", "2026-12-31T09:44:00"},
    {"2026-12-31\xc3\xa9"
     "09:44",
     "2026-12-31T09:44:00"},
    {"2026-12-31T12.5", "2026-12-31T12:00:00.500000"},
    {"2026-12-31T09:44:34+01:00", "2026-12-31T09:44:34+01:00"},
    {"2026-12-31T09:44:34-0530", "2026-12-31T09:44:34-05:30"},
    {"2026-12-31T09:44:34+01", "2026-12-31T09:44:34+01:00"},
    {"2026-12-31T09:44:34Z", "2026-12-31T09:44:34+00:00"},
    {"2026-12-31T09:44:34+01:00:30", "2026-12-31T09:44:34+01:00:30"},
    {"2026-12-31T09:44:34+01:00:30.25", "2026-12-31T09:44:34+01:00:30.250000"},
    {"2026-12-31T09:44:34-00:00", "2026-12-31T09:44:34+00:00"},
    {"2026-12-31T09:44:34.5+01:00", "2026-12-31T09:44:34.500000+01:00"},
    {"2026-12-31T09:44:34.+01:00", "2026-12-31T09:44:34+01:00"},
    {"2026-12-31T123456789", "2026-12-31T12:34:56.789000"},
    {"2026-12-31T12:34:56:789", "2026-12-31T12:34:56.789000"},
    {"2026-W01-1234", "2025-12-29T12:34:00"},
    {"2026-12-31112:00", "2026-12-31T12:00:00"},
    {"2026-12-31T12:00+05:70", "2026-12-31T12:00:00+06:10"},
    {"", nullptr},
    {"2026", nullptr},
    {"2026-12", nullptr},
    {"202612", nullptr},
    {"2026-1-01", nullptr},
    {"2026-12-1", nullptr},
    {" 2026-12-31", nullptr},
    {"2026-12-31 ", nullptr},
    {"2026-12-31T", nullptr},
    {"2026-12-31T9", nullptr},
    {"2026-12-31T09:4", nullptr},
    {"2026-12-31T09:44:3", nullptr},
    {"2026-12-31T09:44:", nullptr},
    {"2026-12-31T09:44:34.", nullptr},
    {"2026-12-31T09:4434", nullptr},
    {"2026-12-3109:44", nullptr},
    {"2026-12-31T09:44Zx", nullptr},
    {"2026-12-31T09:44+01:00Z", nullptr},
    {"2026-12-31T09:44+", nullptr},
    {"2026-12-31T09:44+1", nullptr},
    {"2026-12-31T09:44:34 +01:00", "2026-12-31T09:44:34+01:00"},
    {"2026-12-31\xc3\xa9\xc3\xa9"
     "09:44",
     nullptr},
    {"2026-W01-", nullptr},
    {"2026-W00-1", nullptr},
    {"2026-W54-1", nullptr},
    {"2026-W01-8", nullptr},
    {"2026-W01-0", nullptr},
    {"2026-W53-1x", nullptr},
    {"2025-W53-1", nullptr},
    {"2026-001", nullptr},
    {"2026001", nullptr},
    {"202612311230", nullptr},
    {"2026/12/31", nullptr},
    {"2026-12-31T09:44:34.123abc", nullptr},
    {"2026-12-31T09h44", nullptr},
    {"2026-13-01", nullptr},
    {"2026-02-29", nullptr},
    {"2024-02-29", "2024-02-29T00:00:00"},
    {"0000-01-01", nullptr},
    {"2026-12-31T24:00", nullptr},
    {"2026-12-31T23:60", nullptr},
    {"2026-12-31T23:59:60", nullptr},
    {"2026-12-31T09:44+24:00", nullptr},
    {"2026-12-31T09:44-23:59", "2026-12-31T09:44:00-23:59"},
    {"9999-W52-7", nullptr},
};

TEST(FromIsoformat, AcceptsAndRejectsWhatPythonDoes) {
  for (const IsoCase& c : kIsoCases) {
    if (c.parsed != nullptr) {
      // Catching the refusal here records it with its text and lets the loop go on; an escaping
      // exception would end the test and hide the remaining rows.
      try {
        EXPECT_EQ(DateTime::fromisoformat(c.text).isoformat(), c.parsed) << '"' << c.text << '"';
      } catch (const ValueError& e) {
        ADD_FAILURE() << '"' << c.text << "\" rejected: " << e.what();
      }
    } else {
      EXPECT_THROW(DateTime::fromisoformat(c.text), ValueError) << '"' << c.text << '"';
    }
  }
}

TEST(FromIsoformat, MessageQuotesTheText) {
  try {
    // The shape of this text is valid, so the refusal comes from the range check of the hour and
    // names the field instead of quoting the text.
    DateTime::fromisoformat("2026-12-31T25");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "hour must be in 0..23");
  }
  try {
    DateTime::fromisoformat("yesterday");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid isoformat string: 'yesterday'");
  }
  // An offset out of range names the timedelta it came to, as the timezone constructor does.
  const std::pair<const char*, const char*> offsets[] = {
      {"2026-12-31T09:44+24:00",
       "offset must be a timedelta strictly between -timedelta(hours=24) and "
       "timedelta(hours=24), not datetime.timedelta(days=1)."},
      {"2026-12-31T09:-44:34.5",
       "offset must be a timedelta strictly between -timedelta(hours=24) and "
       "timedelta(hours=24), not datetime.timedelta(days=-2, seconds=12359, "
       "microseconds=500000)."},
  };
  // The second text is split at its minus sign, which leaves an offset of 44 h 34 min 0.5 s, or
  // -160440.5 s. A timedelta keeps only its days negative, so this becomes -2 days (-172800 s)
  // plus 12359.5 s, as the message shows.
  for (const auto& [text, message] : offsets) {
    try {
      DateTime::fromisoformat(text);
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), message) << text;
    }
  }
}

TEST(FromIsoformat, KeepsNaiveAndAwareApart) {
  DateTime naive = DateTime::fromisoformat("2026-12-31T09:44:34");
  DateTime aware = DateTime::fromisoformat("2026-12-31T09:44:34Z");
  EXPECT_FALSE(naive.is_aware());
  EXPECT_EQ(aware.utc_offset_seconds(), 0);
  // The sign covers hours and minutes together: -(5 * 3600 + 30 * 60) = -19800. Applying it to the
  // hours alone would give -16200.
  EXPECT_EQ(DateTime::fromisoformat("2026-12-31T09:44-05:30").utc_offset_seconds(), -19800);
  // 1 h 0 min 30.25 s is reported in whole seconds, so the quarter second is left out.
  EXPECT_EQ(DateTime::fromisoformat("2026-12-31T09:44+01:00:30.25").utc_offset_seconds(), 3630);
}

TEST(DateTime, IsoformatAndStrftime) {
  const DateTime t(2026, 1, 2, 3, 4, 5, 6);
  // Microseconds are written with six digits when they are not zero and left out otherwise, as the
  // next check shows.
  EXPECT_EQ(t.isoformat(), "2026-01-02T03:04:05.000006");
  EXPECT_EQ(DateTime(2026, 1, 2, 3, 4, 5).isoformat(), "2026-01-02T03:04:05");
  EXPECT_EQ(t.date_isoformat(), "2026-01-02");
  // The eighth argument is the UTC offset in seconds; leaving it out makes a naive value with no
  // offset in its text.
  EXPECT_EQ(DateTime(2026, 1, 1, 0, 0, 0, 0, -19800).isoformat(), "2026-01-01T00:00:00-05:30");
  EXPECT_EQ(DateTime(2026, 1, 1, 0, 0, 0, 0, 30).isoformat(), "2026-01-01T00:00:00+00:00:30");
  // The sign belongs to the whole offset and must survive even though hours and minutes are both
  // zero. Seconds appear in an offset only when they are not zero.
  EXPECT_EQ(DateTime(2026, 1, 1, 0, 0, 0, 0, -30).isoformat(), "2026-01-01T00:00:00-00:00:30");
  EXPECT_EQ(DateTime(12, 3, 4).isoformat(), "0012-03-04T00:00:00");

  EXPECT_EQ(t.strftime("%Y%m%d_%H%M%S|%H%M%S|%f|%%"), "20260102_030405|030405|000006|%");
  EXPECT_EQ(DateTime(5, 1, 1).strftime("%Y"), "5");  // the C library does not pad %Y
  EXPECT_THROW(t.strftime("%a"), ValueError);
  // A percent sign at the end has no directive after it and is refused like an unsupported one.
  EXPECT_THROW(t.strftime("100%"), ValueError);
}

TEST(DateTime, RejectsOutOfRangeFields) {
  struct Fields {
    int y, mo, d, h, mi, s, us;
  };
  // Each row breaks one field and keeps the others valid. 1900 is no leap year, as it divides by
  // 100 but not by 400; 2000 does divide by 400, so its 29 February is accepted below.
  const Fields bad[] = {
      {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0}, {2026, 0, 1, 0, 0, 0, 0},
      {2026, 13, 1, 0, 0, 0, 0}, {2026, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0},
      {2026, 4, 31, 0, 0, 0, 0}, {2026, 1, 0, 0, 0, 0, 0},  {2026, 1, 1, 24, 0, 0, 0},
      {2026, 1, 1, 0, 60, 0, 0}, {2026, 1, 1, 0, 0, 60, 0}, {2026, 1, 1, 0, 0, 0, 1000000},
      {2026, 1, 1, -1, 0, 0, 0},
  };
  for (const Fields& f : bad) {
    EXPECT_THROW(DateTime(f.y, f.mo, f.d, f.h, f.mi, f.s, f.us), ValueError)
        << f.y << "-" << f.mo << "-" << f.d << " " << f.h << ":" << f.mi << ":" << f.s;
  }
  EXPECT_NO_THROW(DateTime(2000, 2, 29));
  // An offset must stay strictly inside one day either way, so exactly 86400 seconds is already
  // too much.
  EXPECT_THROW(DateTime(2026, 1, 1, 0, 0, 0, 0, 86400), ValueError);
  EXPECT_THROW(DateTime(2026, 1, 1, 0, 0, 0, 0, -86400), ValueError);
}

TEST(DateTime, ArithmeticOnCalendarFieldsAsPython) {
  struct Case {
    DateTime start;
    Duration delta;
    const char* expected;
  };
  // Duration{1} is one microsecond, enough to carry from the last instant of 2000 through every
  // field into 2001. The span of 365 * 400 + 97 days is one full Gregorian cycle with its 97 leap
  // days, so it lands on the same date 400 years earlier.
  const Case cases[] = {
      {DateTime(2024, 2, 28), Duration::days(1), "2024-02-29T00:00:00"},
      {DateTime(2023, 2, 28), Duration::days(1), "2023-03-01T00:00:00"},
      {DateTime(1900, 2, 28), Duration::days(1), "1900-03-01T00:00:00"},
      {DateTime(2000, 12, 31, 23, 59, 59, 999999), Duration{1}, "2001-01-01T00:00:00"},
      // No daylight-saving shift: wall time moves by exactly the delta.
      {DateTime(2026, 3, 29, 1, 30), Duration::hours(1), "2026-03-29T02:30:00"},
      {DateTime(2026, 1, 1), Duration::days(-(365 * 400 + 97)), "1626-01-01T00:00:00"},
      {DateTime(2026, 1, 1), Duration::days(-0.5), "2025-12-31T12:00:00"},
      {DateTime(2026, 1, 1, 12, 0, 0, 0, 3600), Duration::days(1), "2026-01-02T12:00:00+01:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((c.start + c.delta).isoformat(), c.expected) << c.start.isoformat();
    // Taking the delta away again must return the exact start, which covers subtraction with the
    // same rows.
    EXPECT_EQ((c.start + c.delta) - c.delta, c.start) << c.start.isoformat();
  }
  // One microsecond past either end of the years 1 to 9999 is refused.
  EXPECT_THROW(DateTime(1, 1, 1) - Duration{1}, ValueError);
  EXPECT_THROW(DateTime(9999, 12, 31, 23, 59, 59, 999999) + Duration{1}, ValueError);
  // This many microseconds is about 292,000 years, and adding anything positive to it overflows a
  // signed 64-bit integer, so the range check must not depend on a wrapped sum.
  EXPECT_THROW(DateTime(2026, 1, 1) + Duration{INT64_MAX}, ValueError);
}

TEST(DateTime, DifferencesAndDurations) {
  Duration back = DateTime(2026, 1, 1) - DateTime(2026, 1, 2, 0, 0, 1);
  EXPECT_EQ(back.total_seconds(), -86401.0);
  // -86401 s is one day and one second back; rounding toward zero would give -1.
  EXPECT_EQ(back.whole_days(), -2);  // floored, as timedelta.days
  Duration leap_year = DateTime(2024, 3, 1) - DateTime(2023, 3, 1);
  // The span crosses 29 February 2024, hence 366 days, or 366 * 86400 = 31622400 s.
  EXPECT_EQ(leap_year.whole_days(), 366);
  EXPECT_EQ(leap_year.total_seconds(), 31622400.0);
  // Beyond 2^53 microseconds the quotient is rounded once, as Python divides integers.
  EXPECT_EQ(Duration{9'007'199'254'740'993}.total_seconds(), 9007199254.740993);
  // Doubles of this size lie 32 apart, so converting the count first and dividing afterwards would
  // round twice and could miss the last digit.
  EXPECT_EQ(Duration{252'426'585'485'833'642}.total_seconds(), 252426585485.83365);
  EXPECT_EQ(Duration{-252'426'585'485'833'642}.total_seconds(), -252426585485.83365);

  // timedelta rounds to the microsecond, half to even.
  EXPECT_EQ(Duration::seconds(0.0000005).microseconds, 0);
  // 1.5 microseconds goes up to the even 2, while the 0.5 above goes down to the even 0.
  EXPECT_EQ(Duration::seconds(0.0000015).microseconds, 2);
  EXPECT_EQ(Duration::days(1.5).microseconds, 129'600'000'000);
  EXPECT_EQ(Duration::minutes(0.1).microseconds, 6'000'000);
  // The whole part is scaled exactly and only the fraction in floating point.
  EXPECT_EQ(Duration::days(4077.176864953455).microseconds, 352'268'081'131'979);
  // 930558 whole days are exactly 80,400,211,200,000,000 microseconds and the fraction adds
  // 58,218,609,325. The sum is odd, while doubles of this size are multiples of 16, so a single
  // floating-point product could not reach it.
  EXPECT_EQ(Duration::days(930558.6738264968).microseconds, 80'400'269'418'609'325);
  EXPECT_EQ(Duration::hours(-1).whole_days(), -1);
  // 1e12 days are 8.64e22 microseconds, more than 64 bits can hold.
  EXPECT_THROW(Duration::days(1e12), ValueError);
  EXPECT_THROW(Duration::seconds(std::numeric_limits<double>::quiet_NaN()), ValueError);
}

TEST(DateTime, ComparesNaiveByFieldsAndAwareByInstant) {
  const DateTime naive(2026, 1, 1, 12);
  // 12:00 at +01:00 is 11:00 UTC, the same instant as the next value although the fields differ.
  const DateTime plus_one(2026, 1, 1, 12, 0, 0, 0, 3600);
  const DateTime utc(2026, 1, 1, 11, 0, 0, 0, 0);
  EXPECT_TRUE(naive < DateTime(2026, 1, 1, 12, 0, 0, 1));
  EXPECT_TRUE(naive == DateTime::fromisoformat("2026-01-01T12:00"));
  EXPECT_TRUE(plus_one == utc);
  EXPECT_FALSE(plus_one < utc);
  EXPECT_TRUE(plus_one <= utc);
  EXPECT_TRUE(DateTime(2026, 1, 1, 11, 30, 0, 0, 0) > plus_one);
  EXPECT_EQ((plus_one - utc).total_seconds(), 0.0);

  // Between naive and aware values equality answers false without an error, but ordering and
  // subtraction throw, since no instant is known for the naive side.
  EXPECT_FALSE(naive == utc);
  EXPECT_TRUE(naive != utc);
  EXPECT_THROW((void)(naive < utc), TypeError);
  EXPECT_THROW((void)(utc >= naive), TypeError);
  EXPECT_THROW(naive - utc, TypeError);
}

TEST(Now, IsLocalWallClockTime) {
  // From the clock now() reads: time() reads a coarser one, which may still show the
  // second before.
  auto seconds_now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  // The three reads must keep this order, so that the two outer ones bracket the value under test.
  time_t before = seconds_now();
  DateTime t = now();
  time_t after = seconds_now();
  EXPECT_FALSE(t.is_aware());
  struct tm local;
  ::localtime_r(&before, &local);
  // struct tm counts years from 1900 and months from 0. A leap second may be reported as 60, which
  // DateTime refuses, so it is held at 59.
  DateTime low(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
               local.tm_sec > 59 ? 59 : local.tm_sec);
  EXPECT_LE(low, t);
  // Both outer reads are cut to whole seconds while t keeps its fraction, so t may lie up to one
  // second beyond their difference.
  EXPECT_LE((t - low).total_seconds(), static_cast<double>(after - before) + 1.0);
  // The text form is what the parser reads back.
  EXPECT_EQ(DateTime::fromisoformat(now_iso()).is_aware(), false);
}

TEST(FixedClock, FixesNowAcrossThreadsAndRestores) {
  const DateTime start(2026, 12, 31, 9, 44, 34);
  {
    FixedClock clock(start);
    EXPECT_EQ(now_iso(), "2026-12-31T09:44:34");
    std::string seen_in_thread;
    // Joining before the comparison makes the thread's write to the string visible and free of a
    // race.
    std::thread([&] { seen_in_thread = now_iso(); }).join();
    EXPECT_EQ(seen_in_thread, "2026-12-31T09:44:34");

    clock.advance(Duration::seconds(0.5));
    EXPECT_EQ(now_iso(), "2026-12-31T09:44:34.500000");
    {
      // Clocks nest: when the inner one ends, the outer time returns with its half-second advance
      // kept, not its starting value.
      FixedClock inner(DateTime(2020, 1, 1));
      EXPECT_EQ(now_iso(), "2020-01-01T00:00:00");
    }
    EXPECT_EQ(now_iso(), "2026-12-31T09:44:34.500000");
    clock.set(DateTime(2027, 1, 1));
    EXPECT_EQ(now(), DateTime(2027, 1, 1));
  }
  EXPECT_GT(now(), DateTime(2024, 1, 1));  // the real clock again
}

TEST(MonotonicSeconds, NeverGoesBack) {
  double last = monotonic_seconds();
  for (int i = 0; i < 1000; ++i) {
    double next = monotonic_seconds();
    // Equal readings are allowed, as two calls may fall within one tick. ASSERT stops at the first
    // step back instead of reporting up to a thousand.
    ASSERT_GE(next, last);
    last = next;
  }
}

}  // namespace
}  // namespace common
