/*
 * Exercises one advancing step of a simulated project. next_simulation_date moves the current date
 * forward but clamps it at the latest data date. settle_pending_settlements moves due settlements
 * into available cash. record_asset_snapshot writes the day's valuation into the asset history.
 * Projects come from the shared fixtures, and each failing case compares the whole project with a
 * copy to show a refused step leaves it untouched.
 */
#include "simulation/calendar.h"

#include <gtest/gtest.h>

#include <limits>

#include "fixtures.h"

namespace nuvek::sim {
namespace {

using test::lot;
using test::project_on;
using test::snapshot;

// From 2024-03-08 with the latest date 2024-03-20, 12 days lands exactly on the latest date, and
// any larger count, even the int64 maximum, stops there instead of overflowing.
TEST(Calendar, NextDateStopsAtTheLatestDateForAnyCount) {
  struct Case {
    int64_t days;
    const char* next;
  } cases[] = {
      {1, "2024-03-09"},
      {7, "2024-03-15"},
      {12, "2024-03-20"},
      {30, "2024-03-20"},
      {std::numeric_limits<int64_t>::max(), "2024-03-20"},
  };
  for (const auto& c : cases) {
    auto next = next_simulation_date("2024-03-08", "2024-03-20", c.days);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, c.next) << c.days;
  }
  // Two days from 28 February in a leap year pass 29 February and land on 1 March.
  EXPECT_EQ(next_simulation_date("2024-02-28", "2024-12-31", 2).value(), "2024-03-01");
  // At the top of the supported year range the step still stops at the latest date instead of
  // leaving the range.
  EXPECT_EQ(next_simulation_date("32767-12-30", "32767-12-31", 5).value(), "32767-12-31");
}

TEST(Calendar, NextDateRefusesAtOrAfterTheLatestDateAndBadTexts) {
  // The same message is expected when the current date equals the latest date and when it already
  // lies past it.
  const std::string at_end = "已经到达最新数据日期，不能继续推进";
  EXPECT_EQ(next_simulation_date("2024-03-20", "2024-03-20", 1).error(), at_end);
  EXPECT_EQ(next_simulation_date("2024-03-21", "2024-03-20", 1).error(), at_end);
  // The current date is parsed first.
  EXPECT_EQ(next_simulation_date("x", "y", 1).error().rfind("invalid date x: ", 0), 0u);
  EXPECT_EQ(next_simulation_date("2024-03-08", "y", 1).error().rfind("invalid date y: ", 0), 0u);
}

TEST(Calendar, SettlesDueEntriesSummedFirstAndKeepsTheRestInOrder) {
  auto p = project_on("2024-03-09", "2024-03-20");
  // Large enough that adding the two 1s one at a time would be lost to double rounding.
  p.cash_available = 1e16;
  // With the current date 2024-03-09 only the first and third entries are due; "soon" and
  // "2024-3-01" are not valid dates, yet the call succeeds and keeps them pending.
  p.pending_settlements = {{.amount = 1, .available_on = "2024-03-09"},
                           {.amount = 50, .available_on = "2024-03-10"},
                           {.amount = 1, .available_on = "2024-03-01"},
                           {.amount = 7, .available_on = "soon"},
                           {.amount = 8, .available_on = "2024-3-01"}};
  ASSERT_TRUE(settle_pending_settlements(p));
  // (1 + 1) + 1e16, not (1e16 + 1) + 1, which rounds back to 1e16.
  EXPECT_EQ(p.cash_available, 1e16 + 2);
  // The kept entries stay in their original order: 50, then 7, then 8.
  ASSERT_EQ(p.pending_settlements.size(), 3u);
  EXPECT_EQ(p.pending_settlements[0].amount, 50);
  EXPECT_EQ(p.pending_settlements[1].amount, 7);
  EXPECT_EQ(p.pending_settlements[2].amount, 8);

  // The only entry falls due the day after the current date, so nothing changes and the project
  // still equals its copy.
  auto not_yet = project_on("2024-03-08", "2024-03-20");
  not_yet.pending_settlements = {{.amount = 1'194, .available_on = "2024-03-09"}};
  auto before = not_yet;
  ASSERT_TRUE(settle_pending_settlements(not_yet));
  EXPECT_EQ(not_yet, before);

  // Month 13 makes the current date invalid, so the call fails and leaves an otherwise due
  // settlement in place.
  auto bad = project_on("2024-13-01", "2024-03-20");
  bad.pending_settlements = {{.amount = 1, .available_on = "2000-01-01"}};
  before = bad;
  EXPECT_FALSE(settle_pending_settlements(bad));
  EXPECT_EQ(bad, before);
}

// The history starts unsorted and holds two entries for 2024-03-05; recording on that date
// replaces the first of them in place, valued from cash 10 with no holdings.
TEST(Calendar, SnapshotReplacesItsDateInPlaceOrJoinsInDateOrder) {
  auto p = project_on("2024-03-05", "2024-03-20");
  p.cash_available = 10;
  p.asset_history = {snapshot("2024-03-06", 1), snapshot("2024-03-05", 2),
                     snapshot("2024-03-05", 3)};
  ASSERT_TRUE(record_asset_snapshot(p, {}));
  ASSERT_EQ(p.asset_history.size(), 3u);
  EXPECT_EQ(p.asset_history[0].date, "2024-03-06");  // not re-sorted
  EXPECT_EQ(p.asset_history[1].total_value, 10);
  EXPECT_EQ(p.asset_history[1].cash_available, 10);
  EXPECT_EQ(p.asset_history[2].total_value, 3);  // the later duplicate stays

  // A date with no entry yet is added, and afterwards the history is in date order with both
  // 2024-03-05 entries kept; only this path reorders, since the in-place replacement above did
  // not.
  p.current_date = "2024-03-04";
  ASSERT_TRUE(record_asset_snapshot(p, {}));
  ASSERT_EQ(p.asset_history.size(), 4u);
  std::vector<std::string> dates;
  for (const auto& s : p.asset_history)
    dates.push_back(s.date);
  EXPECT_EQ(dates,
            (std::vector<std::string>{"2024-03-04", "2024-03-05", "2024-03-05", "2024-03-06"}));
}

// A lot whose fund has no data makes valuation fail with a message naming code A, and the project
// is left equal to its copy.
TEST(Calendar, SnapshotOfAProjectWithAnUnknownFundChangesNothing) {
  auto p = project_on("2024-03-05", "2024-03-20");
  p.holdings = {lot("lot-1", "A", "2024-03-01", 1, 1)};
  auto before = p;
  EXPECT_EQ(record_asset_snapshot(p, {}).error(), "基金数据不存在: A");
  EXPECT_EQ(p, before);
}

}  // namespace
}  // namespace nuvek::sim
