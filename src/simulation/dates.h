#pragma once
// Date texts ("%Y-%m-%d"), calendar arithmetic, clock-made identifiers and the NAV look-up
// shared by the simulation and the actual holdings.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/fund.h"
#include "result.h"

namespace nuvek::sim {

// A day of the proleptic Gregorian calendar.
using Date = std::chrono::sys_days;

inline constexpr int64_t seconds_per_day = 86'400;

// The first and last day that dates reach: 0000-01-01 and 32767-12-31.
inline constexpr Date min_date{std::chrono::year{0} / 1 / 1};
inline constexpr Date max_date{std::chrono::year{32767} / 12 / 31};

// Today in the machine's local time zone, "%Y-%m-%d".
std::string today_string();

// Strict "%Y-%m-%d" (a year of four or five digits, two-digit month and day) naming a day that
// exists, and nothing after it: "invalid date {text}: {err}".
Result<Date> parse_date(std::string_view text);

// "%Y-%m-%d", the year zero-padded to four digits.
std::string format_date(Date date);

// `date` moved by `days` calendar days; stays within [min_date, max_date] whatever the count, so
// that a huge step lands on the far end instead of overflowing.
Date add_days(Date date, int64_t days) noexcept;

// The holding time from `from` to `to`: calendar days × 86,400, negative when `to` is earlier.
int64_t holding_seconds(Date from, Date to) noexcept;

// "sim-{ms}", "lot-{µs}", "trade-{µs}" since 1970-01-01 00:00:00 UTC from the system clock;
// a clock before 1970 gives "failed to get timestamp: {err}".
Result<std::string> make_project_id();
Result<std::string> make_lot_id();
Result<std::string> make_trade_id();
// The same from a given clock reading.
Result<std::string> project_id_at(std::chrono::system_clock::time_point now);
Result<std::string> lot_id_at(std::chrono::system_clock::time_point now);
Result<std::string> trade_id_at(std::chrono::system_clock::time_point now);

// The NAV of the last point dated on or before `date` in a list sorted by date text (the last of
// equal dates); none when every point is later. Texts compare byte by byte, not as dates.
std::optional<double> nav_on_or_before(std::span<const model::PricePoint> points,
                                       std::string_view date) noexcept;
std::optional<double> nav_on_or_before(std::span<const model::NavPoint> points,
                                       std::string_view date) noexcept;

}  // namespace nuvek::sim
