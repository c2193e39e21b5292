/*
 * Covers the date helpers under the simulation: strict YYYY-MM-DD parsing with a reason in each
 * error, clamped day arithmetic, holding time in whole-day seconds, zero-padded formatting,
 * today's local date, identifiers built from the clock, and lookup of the last price point at or
 * before a date text. The date helper reports a bad parse as a test failure but still returns a
 * value, so the other checks keep running.
 */
#include "simulation/dates.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <random>

#include "platform/platform.h"

namespace nuvek::sim {
namespace {

using namespace std::chrono;

// Falls back to a default Date after recording the failure, so the caller can go on.
Date date(std::string_view text) {
  auto d = parse_date(text);
  EXPECT_TRUE(d) << d.error();
  return d.value_or(Date{});
}

TEST(Dates, ParseAcceptsOnlyRealDaysInTheStrictForm) {
  // These cases show min_date is 0000-01-01 and max_date is 32767-12-31; 2000 is a leap year,
  // being divisible by 400, while 1900 is not.
  EXPECT_EQ(parse_date("2024-02-29"), Date{2024y / 2 / 29});
  EXPECT_EQ(parse_date("0000-01-01"), min_date);
  EXPECT_EQ(parse_date("32767-12-31"), max_date);
  EXPECT_EQ(parse_date("2000-02-29"), Date{2000y / 2 / 29});

  // Each error reads "invalid date <text>: <reason>"; the rows cover impossible days, text that
  // ends too soon, wrong digits or separators, and extra text after a valid date.
  struct Case {
    std::string_view text;
    std::string_view reason;
  } cases[] = {
      {"2023-02-29", "input is out of range"},
      {"1900-02-29", "input is out of range"},
      {"2024-13-01", "input is out of range"},
      {"2024-00-10", "input is out of range"},
      {"2024-04-31", "input is out of range"},
      {"2024-01-00", "input is out of range"},
      {"32768-01-01", "input is out of range"},
      {"", "premature end of input"},
      {"2024", "premature end of input"},
      {"2024-01-0", "premature end of input"},
      {"2024-1-05", "input contains invalid characters"},
      {"24-01-05", "input contains invalid characters"},
      {"202401-05", "input contains invalid characters"},
      {"2024/01/05", "input contains invalid characters"},
      {" 2024-01-05", "input contains invalid characters"},
      {"-2024-01-05", "input contains invalid characters"},
      {"+2024-01-05", "input contains invalid characters"},
      {"2024-01-05 ", "trailing input"},
      {"2024-01-05T00:00:00", "trailing input"},
      {"2024-01-05Z", "trailing input"},
      {"2024-01-055", "trailing input"},
  };
  for (const auto& c : cases) {
    auto d = parse_date(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error(), "invalid date " + std::string(c.text) + ": " + std::string(c.reason));
  }
}

// add_days clamps to min_date and max_date instead of wrapping: the int64 extremes land on the
// range ends, and 32767-12-31 plus one day stays put.
TEST(Dates, AddDaysMovesByCalendarDays) {
  struct Case {
    std::string_view from;
    int64_t days;
    std::string_view want;
  } cases[] = {
      {"2024-02-28", 1, "2024-02-29"},
      {"2023-02-28", 1, "2023-03-01"},
      {"2023-12-31", 1, "2024-01-01"},
      {"2024-01-31", 30, "2024-03-01"},
      {"2024-03-01", -1, "2024-02-29"},
      {"2024-03-08", 0, "2024-03-08"},
      {"2024-01-01", 366, "2025-01-01"},
      {"0000-01-01", -1, "0000-01-01"},
      {"2024-03-08", std::numeric_limits<int64_t>::max(), "32767-12-31"},
      {"2024-03-08", std::numeric_limits<int64_t>::min(), "0000-01-01"},
      {"32767-12-31", 1, "32767-12-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_date(add_days(date(c.from), c.days)), c.want) << c.from << " + " << c.days;
  }
}

// The result is the signed day difference times 86,400: 1 March to 8 March is 7 days, or 604,800
// s, and the reverse order gives the negative.
TEST(Dates, HoldingSecondsAreWholeDays) {
  EXPECT_EQ(holding_seconds(date("2024-03-01"), date("2024-03-08")), 604'800);
  EXPECT_EQ(holding_seconds(date("2024-03-08"), date("2024-03-01")), -604'800);
  EXPECT_EQ(holding_seconds(date("2024-02-28"), date("2024-03-01")), 2 * 86'400);
  EXPECT_EQ(holding_seconds(date("2024-03-01"), date("2024-03-01")), 0);
  EXPECT_EQ(holding_seconds(min_date, max_date), (max_date - min_date).count() * seconds_per_day);
}

TEST(Dates, FormatPadsAndEveryFormattedDateParsesBack) {
  EXPECT_EQ(format_date(Date{2024y / 3 / 5}), "2024-03-05");
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(format_date(Date{year{33} / 1 / 9}), "0033-01-09");
  // A fixed seed keeps the 20,000 sampled days the same on every run.
  std::mt19937_64 rng(20240229);
  // Day counts are drawn across the whole supported range, so both ends and leap days can come up.
  std::uniform_int_distribution<int64_t> day(min_date.time_since_epoch().count(),
                                             max_date.time_since_epoch().count());
  for (int i = 0; i < 20000; ++i) {
    Date d{days{day(rng)}};
    auto back = parse_date(format_date(d));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(*back, d) << format_date(d);
  }
}

TEST(Dates, TodayIsTheLocalDate) {
  // today_string is read between two strftime readings of the local date and checked against them;
  // if they differ, midnight passed during the call and the loop runs again.
  std::string before;
  std::string after;
  std::string today;
  // Retry across a midnight between the reads.
  do {
    std::time_t t = std::time(nullptr);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &platform::local_time(t)->tm);
    before = buf;
    today = today_string();
    t = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &platform::local_time(t)->tm);
    after = buf;
  } while (before != after);
  EXPECT_EQ(today, before);
  EXPECT_TRUE(parse_date(today));
}

TEST(Identifiers, CountTimeSinceTheEpochTruncated) {
  // 1,700,000,000 s plus 123,456,789 ns: the project id keeps milliseconds (…123), the lot and
  // trade ids keep microseconds (…123456), and the rest is cut off.
  auto at = system_clock::time_point{seconds{1'700'000'000} + nanoseconds{123'456'789}};
  EXPECT_EQ(project_id_at(at), "sim-1700000000123");
  EXPECT_EQ(lot_id_at(at), "lot-1700000000123456");
  EXPECT_EQ(trade_id_at(at), "trade-1700000000123456");
  // The epoch itself gives "sim-0", not an error.
  EXPECT_EQ(project_id_at(system_clock::time_point{}), "sim-0");

  // Times before the epoch fail, and the message gives the distance in nanoseconds, here 1500.
  auto early = system_clock::time_point{} - nanoseconds{1'500};
  for (const auto& id : {project_id_at(early), lot_id_at(early), trade_id_at(early)}) {
    ASSERT_FALSE(id);
    EXPECT_EQ(
        id.error(),
        "failed to get timestamp: the system clock is 1500 ns before 1970-01-01 00:00:00 UTC");
  }
  EXPECT_FALSE(project_id_at(system_clock::time_point::min()));
}

TEST(Identifiers, FromTheSystemClockHaveTheProjectIdForm) {
  auto id = make_project_id();
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->starts_with("sim-"));
  EXPECT_GT(id->size(), 4u);
  // After the four-character "sim-" prefix there are only digits.
  EXPECT_EQ(id->find_first_not_of("0123456789", 4), std::string::npos) << *id;
  auto lot = make_lot_id();
  auto trade = make_trade_id();
  ASSERT_TRUE(lot && trade);
  EXPECT_TRUE(lot->starts_with("lot-"));
  EXPECT_TRUE(trade->starts_with("trade-"));
  // Read in that order, the microseconds never go back (on a clock that is not set back).
  EXPECT_LE(std::stoull(lot->substr(4)), std::stoull(trade->substr(6)));
}

// nav_on_or_before compares texts, not parsed dates, and returns the nav of the last point whose
// date text is at most the wanted one: "2024-01-03x" sorts between 03 and 05, so it gives 1.1;
// "2024-01-0" sorts before every point, so it gives nothing.
TEST(NavLookup, LastPointOnOrBeforeTheWantedText) {
  std::vector<model::PricePoint> points{
      {"2024-01-02", 1.0}, {"2024-01-03", 1.1}, {"2024-01-05", 1.3}};
  struct Case {
    std::string_view wanted;
    std::optional<double> nav;
  } cases[] = {
      {"2024-01-04", 1.1}, {"2024-01-05", 1.3},  {"2024-01-01", std::nullopt}, {"2025-01-01", 1.3},
      {"2024-01-02", 1.0}, {"2024-01-03x", 1.1}, {"2024-01-0", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nav_on_or_before(points, c.wanted), c.nav) << c.wanted;
  // An empty list has no point to return.
  EXPECT_EQ(nav_on_or_before(std::span<const model::PricePoint>{}, "2024-01-01"), std::nullopt);

  // Texts, not dates: "2024-01-06" sorts before "2024-1-5" ('0' < '1') and "2024-10-01" after it
  // ('-' < '0'), though as dates both lie after 5 January.
  std::vector<model::PricePoint> unpadded{{"2024-01-06", 1.6}, {"2024-10-01", 2.0}};
  EXPECT_EQ(nav_on_or_before(unpadded, "2024-1-5"), 1.6);

  // With equal dates the later point wins, as in the scan of the next test.
  std::vector<model::NavPoint> navs{{"2024-01-02", 1.0}, {"2024-01-02", 1.1}};
  EXPECT_EQ(nav_on_or_before(navs, "2024-01-02"), 1.1);
  EXPECT_EQ(nav_on_or_before(navs, "2024-01-01"), std::nullopt);
}

// Compares the lookup with a plain scan for lists of 0 to 39 points with many repeated dates;
// wanted days 00 to 22 fall before, among and after the points.
TEST(NavLookup, AgreesWithAScanOnEveryLengthAndDuplicates) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 40; ++n) {
    std::vector<model::NavPoint> points;
    for (std::size_t i = 0; i < n; ++i) {
      points.push_back({fmt::format("2024-01-{:02}", 1 + rng() % 20), static_cast<double>(i)});
    }
    // The stable sort keeps insertion order among equal dates, so "the later point wins" has one
    // meaning; the lookup is only checked on sorted input.
    std::ranges::stable_sort(points, {}, &model::NavPoint::trade_date);
    for (int d = 0; d <= 22; ++d) {
      std::string wanted = fmt::format("2024-01-{:02}", d);
      std::optional<double> scan;
      for (const auto& p : points) {
        if (p.trade_date <= wanted) scan = p.nav;
      }
      ASSERT_EQ(nav_on_or_before(points, wanted), scan) << n << " " << wanted;
    }
  }
}

}  // namespace
}  // namespace nuvek::sim
