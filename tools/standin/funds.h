#pragma once
// The stand-in service's generated fund data: a fixed set of funds whose NAVs are seeded random
// walks over trading days up to the day the service started, so that every start serves the
// same numbers for the same dates.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/fund.h"
#include "simulation/dates.h"

namespace nuvek::standin {

struct Fund {
  std::string code;
  std::string name;
  std::size_t first_day = 0;            // index into the calendar of the first NAV
  std::vector<double> navs;             // one per trading day from first_day on
  std::vector<uint64_t> monthly_ranks;  // per calendar month; 0 where the fund has none
};

// How far back a history or rank request looks: whole years, or the whole history.
struct Window {
  std::optional<int> years;  // none: "all"
};

// "1y", "2y", "3y", "all"; anything else is no window.
std::optional<Window> parse_period(std::string_view code);

class FundData {
 public:
  // `count` funds with trading days from a fixed start up to `today`.
  FundData(std::size_t count, sim::Date today);

  const Fund* find(std::string_view code) const;
  std::span<const Fund> funds() const { return funds_; }
  sim::Date today() const { return today_; }

  // The fund's NAVs dated after the window's start and on or before `end`, oldest first.
  std::vector<model::NavPoint> history(const Fund& fund, Window window, sim::Date end) const;
  // The whole history up to today, as the fund search answers it.
  std::vector<model::PricePoint> search_history(const Fund& fund) const;
  // Month-end profit ranks within the same window, oldest month first.
  std::vector<model::FundRankItem> ranks(const Fund& fund, Window window, sim::Date end) const;
  // Every fund with a NAV on or before `end`, scored over the year up to `end` and ordered by
  // `sort_by` (an unknown key orders by total score).
  std::vector<model::FundListItem> index(std::string_view sort_by, sim::Date end) const;

 private:
  struct Month {
    sim::Date end;         // last calendar day
    std::size_t last_day;  // calendar index of its last trading day
  };

  // Calendar index one past the last trading day on or before `date`.
  std::size_t days_through(sim::Date date) const;
  void rank_months();

  sim::Date today_;
  std::vector<sim::Date> calendar_;
  std::vector<std::string> day_texts_;
  std::vector<Month> months_;
  std::vector<Fund> funds_;
};

}  // namespace nuvek::standin
