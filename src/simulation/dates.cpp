/*
 * Turns calendar days into "%Y-%m-%d" texts and back, moves days within [min_date, max_date],
 * makes clock-based identifiers and finds a NAV by date. Parsing chains two cursor helpers, digits
 * and dash. Each advances a shared position and, on failure, sets an error text that parse_date
 * wraps. Each id maker reads the system clock once and passes that reading to its _at variant,
 * which formats it through timestamp_id. Both nav_on_or_before overloads share one binary-search
 * template; they differ only in which date member it reads.
 */
#include "simulation/dates.h"

#include <fmt/format.h>

#include <ctime>

#include "platform/platform.h"

namespace nuvek::sim {
namespace {

using namespace std::chrono;

// The local calendar day; the one platform call here, as <chrono> of this compiler has no time
// zones.
year_month_day local_today() {
  auto local = platform::local_time(std::time(nullptr));
  // Without a local time, the UTC day from the system clock is used, so near midnight it can
  // differ from the local calendar day.
  if (!local) return year_month_day{floor<days>(system_clock::now())};
  const std::tm& tm = local->tm;
  // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1.
  return year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
         day{static_cast<unsigned>(tm.tm_mday)};
}

std::string format_ymd(const year_month_day& ymd) {
  // The year is padded to at least four digits, so year 5 prints as "0005", while a five-digit
  // year prints in full and parse_date accepts it back.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// Reads exactly `min`..`max` ASCII digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max, int& out,
            const char*& err) {
  std::size_t start = pos;
  int v = 0;
  // Stops at the end, at the first non-digit or after `max` digits; with at most five digits v
  // stays at or below 99999, so it cannot overflow.
  while (pos < s.size() && pos - start < max && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos++] - '0');
  }
  // Digits beyond `max` are left for the next step: a six-digit year reads five, then dash sees a
  // digit and reports invalid characters.
  if (pos - start >= min) {
    out = v;
    return true;
  }
  // The error text depends only on whether the scan stopped at the end of the input.
  err = pos == s.size() ? "premature end of input" : "input contains invalid characters";
  return false;
}

bool dash(std::string_view s, std::size_t& pos, const char*& err) {
  if (pos == s.size()) {
    err = "premature end of input";
    return false;
  }
  if (s[pos] != '-') {
    err = "input contains invalid characters";
    return false;
  }
  ++pos;
  return true;
}

Result<std::string> timestamp_id(std::string_view prefix, system_clock::time_point now,
                                 bool micro) {
  auto since = now.time_since_epoch();
  if (since < system_clock::duration::zero()) {
    return fail(fmt::format(
        "failed to get timestamp: the system clock is {} ns before 1970-01-01 00:00:00 UTC",
        0 - static_cast<uint64_t>(duration_cast<nanoseconds>(since).count())));
  }
  // `since` is not negative, so the cast truncates downward: project ids count milliseconds, lot
  // and trade ids microseconds.
  auto n = micro ? duration_cast<microseconds>(since).count()
                 : duration_cast<milliseconds>(since).count();
  return fmt::format("{}{}", prefix, static_cast<uint64_t>(n));
}

template <class P>
std::optional<double> nav_lookup(std::span<const P> points, std::string_view date,
                                 std::string P::*key) noexcept {
  if (points.empty()) return std::nullopt;
  auto on_or_before = [&](std::size_t i) { return std::string_view(points[i].*key) <= date; };
  std::size_t start = 0;
  std::size_t length = points.size();
  // Halving search: `start` moves to each probed index whose date is on or before `date`. For
  // dates a,b,c,d with `date` between b and c: probe 2 fails, probe 1 passes, start ends at 1.
  // Because the test is <=, a run of equal dates moves start to its last member.
  while (length > 1) {
    std::size_t half = length / 2;
    if (on_or_before(start + half)) start += half;
    length -= half;
  }
  // One more test resolves the final candidate: in the example index 1 passes, k is 2 and
  // points[1] is answered; when every date is later, start stays 0, the test fails, k is 0 and
  // nothing is found.
  std::size_t k = on_or_before(start) ? start + 1 : start;
  if (k == 0) return std::nullopt;
  return points[k - 1].nav;
}

}  // namespace

std::string today_string() {
  return format_ymd(local_today());
}

Result<Date> parse_date(std::string_view text) {
  auto invalid = [&](std::string_view err) {
    return fail(fmt::format("invalid date {}: {}", text, err));
  };
  const char* err = nullptr;
  std::size_t pos = 0;
  int y = 0;
  int m = 0;
  int d = 0;
  // Checked in order: a four- or five-digit year, dash, two-digit month, dash, two-digit day; the
  // first failing step's error is reported.
  if (!digits(text, pos, 4, 5, y, err) || !dash(text, pos, err) ||
      !digits(text, pos, 2, 2, m, err) || !dash(text, pos, err) ||
      !digits(text, pos, 2, 2, d, err)) {
    return invalid(err);
  }
  if (pos != text.size()) return invalid("trailing input");
  // Five digits allow up to 99999, past year::max() (32767, also max_date's year); this is checked
  // before year{y} is built.
  if (y > static_cast<int>(year::max())) return invalid("input is out of range");
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // ok() rejects month 0 or 13, day 0 and days a month lacks, such as day 31 of month 4.
  if (!ymd.ok()) return invalid("input is out of range");
  return Date{ymd};
}

std::string format_date(Date date) {
  return format_ymd(year_month_day{date});
}

Date add_days(Date date, int64_t n) noexcept {
  int64_t from = date.time_since_epoch().count();
  int64_t lo = min_date.time_since_epoch().count();
  int64_t hi = max_date.time_since_epoch().count();
  // Compare before adding: from + n could overflow.
  if (n > 0 && n > hi - from) return max_date;
  if (n < 0 && n < lo - from) return min_date;
  return Date{days{from + n}};
}

// Dates stay within [min_date, max_date], so the product cannot overflow.
int64_t holding_seconds(Date from, Date to) noexcept {
  return (to - from).count() * seconds_per_day;
}

Result<std::string> make_project_id() {
  return project_id_at(system_clock::now());
}
Result<std::string> make_lot_id() {
  return lot_id_at(system_clock::now());
}
Result<std::string> make_trade_id() {
  return trade_id_at(system_clock::now());
}

Result<std::string> project_id_at(system_clock::time_point now) {
  return timestamp_id("sim-", now, false);
}
Result<std::string> lot_id_at(system_clock::time_point now) {
  return timestamp_id("lot-", now, true);
}
Result<std::string> trade_id_at(system_clock::time_point now) {
  return timestamp_id("trade-", now, true);
}

std::optional<double> nav_on_or_before(std::span<const model::PricePoint> points,
                                       std::string_view date) noexcept {
  return nav_lookup(points, date, &model::PricePoint::date);
}

std::optional<double> nav_on_or_before(std::span<const model::NavPoint> points,
                                       std::string_view date) noexcept {
  return nav_lookup(points, date, &model::NavPoint::trade_date);
}

}  // namespace nuvek::sim
