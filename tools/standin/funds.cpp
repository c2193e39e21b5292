/*
 * Builds a fixed trading calendar from a set start day up to the start day given, draws each
 * fund's code, name and NAV path from one seeded generator, ranks the funds month by month, and
 * answers history, rank and index queries by indexing into those tables. Calendar indices tie the
 * parts together: a fund's navs[i] belongs to calendar day first_day + i, and each Month keeps the
 * calendar index of its last trading day. The constructor fills calendar_ and months_ before
 * rank_months runs, since ranking reads both. The draws for each fund come in a fixed order, so
 * for the same start day the first funds match whatever the count.
 */
#include "standin/funds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <unordered_set>

namespace nuvek::standin {
namespace {

using namespace std::chrono;

// A small, fully specified generator, so that the data do not depend on a library's
// distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // Adds a fixed step to the state and mixes it with two xor-shift-multiply rounds, so one seed
  // gives the same sequence on every platform.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits and scales them by 2^-53, giving a value in [0, 1) that a double holds
  // exactly; 0 can come out.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // Plain modulo of the next draw; n must not be 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Box–Muller: one uniform sets the radius and one the angle. A zero first uniform is drawn again
  // because log(0) is minus infinity.
  double normal() {
    double u = uniform();
    while (u <= 0)
      u = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * uniform());
  }

 private:
  uint64_t state_;
};

// Every fund's data come from this one seed.
constexpr uint64_t data_seed = 0x6E75766B5354414Eull;
// Day 0 of the calendar; calendar indices count trading days from here.
constexpr sys_days calendar_start{year{2019} / January / 2};

struct Kind {
  const char* suffix;
  double volatility;  // daily, of the log NAV
  double drift;       // daily
  int weight;         // how common the kind is
};

// The weights add up to 16, so mixed funds are picked 5 times in 16 and the last kind once in 16.
constexpr std::array<Kind, 5> kinds{{
    {"股票", 0.017, 0.00030, 4},
    {"混合", 0.013, 0.00025, 5},
    {"指数", 0.015, 0.00020, 3},
    {"债券", 0.0018, 0.00012, 3},
    {"(QDII)", 0.014, 0.00022, 1},
}};

// A fund's name is a house, a theme, the kind's suffix and a share class, A or C.
constexpr std::array<const char*, 16> houses{"长河", "青松", "云帆", "远山", "明德", "星海",
                                             "金桥", "瑞丰", "清源", "海岳", "嘉禾", "泰和",
                                             "鼎新", "弘远", "安泽", "汇川"};
constexpr std::array<const char*, 16> themes{
    "消费升级", "医疗健康", "新能源",   "科技创新", "价值精选", "稳健收益", "红利优选", "先进制造",
    "成长动力", "均衡配置", "大盘蓝筹", "中小盘",   "数字经济", "绿色低碳", "全球视野", "核心资产"};

// Weekdays without the longest fixed holidays.
bool trading_day(sys_days d) {
  weekday wd{d};
  if (wd == Saturday || wd == Sunday) return false;
  year_month_day ymd{d};
  unsigned m = static_cast<unsigned>(ymd.month());
  unsigned day = static_cast<unsigned>(ymd.day());
  // For example, 2 May and 5 October are left out, while 4 May and 8 October count if they fall on
  // a weekday.
  return !(m == 1 && day == 1) && !(m == 5 && day <= 3) && !(m == 10 && day <= 7);
}

sys_days years_before(sys_days end, int n) {
  year_month_day ymd{end};
  // Goes back n years to the same month and day. A 29 February with no match in the target year
  // becomes the last day of February, so 2024-02-29 back one year gives 2023-02-28.
  year_month_day back = (ymd.year() - years{n}) / ymd.month() / ymd.day();
  if (!back.ok()) back = back.year() / back.month() / last;
  return sys_days{back};
}

sys_days month_end(sys_days d) {
  year_month_day ymd{d};
  return sys_days{ymd.year() / ymd.month() / last};
}

double round4(double v) {
  // Rounds to four decimals, for example 1.23456 to 1.2346.
  return std::round(v * 1e4) / 1e4;
}

// Draws a prefix and four digits, drawing again on a collision. Each retry takes more draws, so
// every later fund depends on the collisions before it.
std::string unique_code(Rng& rng, std::unordered_set<std::string>& used) {
  static constexpr std::array<const char*, 6> prefixes{"00", "01", "16", "51", "15", "52"};
  for (;;) {
    std::string code = prefixes[rng.below(prefixes.size())];
    for (int i = 0; i < 4; ++i)
      code += static_cast<char>('0' + rng.below(10));
    if (used.insert(code).second) return code;
  }
}

const Kind& pick_kind(Rng& rng) {
  int total = 0;
  for (const Kind& k : kinds)
    total += k.weight;
  int pick = static_cast<int>(rng.below(static_cast<std::size_t>(total)));
  for (const Kind& k : kinds) {
    // With pick 10, the first two weights leave 6 and then 1, and the third weight makes it
    // negative, so the third kind is chosen.
    if ((pick -= k.weight) < 0) return k;
  }
  return kinds.back();
}

}  // namespace

// A Window with no years means the whole history.
std::optional<Window> parse_period(std::string_view code) {
  if (code == "1y") return Window{1};
  if (code == "2y") return Window{2};
  if (code == "3y") return Window{3};
  if (code == "all") return Window{};
  return std::nullopt;
}

FundData::FundData(std::size_t count, sim::Date today) : today_(today) {
  // Includes `today` itself. The text of each day is formatted once here so that history answers
  // only copy it.
  for (sys_days d = calendar_start; d <= today; d += days{1}) {
    if (!trading_day(d)) continue;
    calendar_.push_back(d);
    day_texts_.push_back(sim::format_date(d));
  }
  for (std::size_t i = 0; i < calendar_.size(); ++i) {
    // A day is its month's last trading day when it is the last calendar entry or the next entry
    // falls in another month.
    bool last_of_month = i + 1 == calendar_.size() || year_month_day{calendar_[i + 1]}.month() !=
                                                          year_month_day{calendar_[i]}.month();
    // Keeps a month only once its last calendar day has passed. With today on 15 March, March is
    // left out even though 15 March is its latest trading day.
    if (last_of_month && month_end(calendar_[i]) <= today) {
      months_.push_back({month_end(calendar_[i]), i});
    }
  }

  Rng rng(data_seed);
  std::unordered_set<std::string> used;
  funds_.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    const Kind& kind = pick_kind(rng);
    Fund f;
    f.code = unique_code(rng, used);
    f.name = std::string(houses[rng.below(houses.size())]) + themes[rng.below(themes.size())] +
             kind.suffix + (rng.below(3) == 0 ? "C" : "A");
    // Most funds reach back to the start of the calendar; some are young.
    std::size_t days = calendar_.size();
    // About one fund in four starts on any day but the last, which leaves it at least two NAVs
    // when there are two or more days. The rest start within the first tenth. The `days > 1` guard
    // keeps the bound from reaching 0.
    f.first_day = rng.below(4) == 0 ? rng.below(days > 1 ? days - 1 : 1) : rng.below(days / 10 + 1);
    // Shifts the drift by up to ±0.0002 scaled by the kind's volatility against 0.015. For a bond
    // fund that is 0.0018 / 0.015 = 0.12, or ±0.000024.
    double drift = kind.drift + (rng.uniform() - 0.5) * 0.0004 * (kind.volatility / 0.015);
    // Volatility lands between 0.7 and 1.3 times the kind's.
    double volatility = kind.volatility * (0.7 + 0.6 * rng.uniform());
    // The walk has its own generator, seeded from one main draw. Its number of draws depends on
    // first_day, so sharing the main generator would shift every later fund.
    Rng walk(rng.next());
    // The first NAV lies between 0.9 and 1.3.
    double log_nav = std::log(0.9 + 0.4 * walk.uniform());
    for (std::size_t i = f.first_day; i < days; ++i) {
      // The 0.0001 floor keeps every NAV positive, because ranks and scores divide by NAVs.
      f.navs.push_back(std::max(0.0001, round4(std::exp(log_nav))));
      log_nav += drift + volatility * walk.normal();
    }
    funds_.push_back(std::move(f));
  }
  rank_months();
}

void FundData::rank_months() {
  // Month 0 has no month before it, so it keeps rank 0, as does any fund without a NAV at the end
  // of the previous month.
  for (Fund& f : funds_)
    f.monthly_ranks.assign(months_.size(), 0);
  std::vector<std::pair<double, std::size_t>> returns;
  for (std::size_t m = 1; m < months_.size(); ++m) {
    returns.clear();
    std::size_t from = months_[m - 1].last_day, to = months_[m].last_day;
    for (std::size_t i = 0; i < funds_.size(); ++i) {
      const Fund& f = funds_[i];
      if (f.first_day > from) continue;
      // A fund's return runs from the previous month's last trading day to this month's. Both
      // indices are valid because first_day <= from < to.
      returns.emplace_back(f.navs[to - f.first_day] / f.navs[from - f.first_day] - 1, i);
    }
    // Rank 1 is the best return. Ties keep fund order because the sort is stable.
    std::ranges::stable_sort(returns, std::greater<>{}, &std::pair<double, std::size_t>::first);
    for (std::size_t r = 0; r < returns.size(); ++r) {
      funds_[returns[r].second].monthly_ranks[m] = r + 1;
    }
  }
}

const Fund* FundData::find(std::string_view code) const {
  // A linear scan, done once for each code in a search.
  auto it = std::ranges::find(funds_, code, &Fund::code);
  return it == funds_.end() ? nullptr : &*it;
}

std::size_t FundData::days_through(sim::Date date) const {
  // A date before the calendar gives 0. A date on a trading day counts that day.
  return static_cast<std::size_t>(std::ranges::upper_bound(calendar_, date) - calendar_.begin());
}

std::vector<model::NavPoint> FundData::history(const Fund& fund, Window window,
                                               sim::Date end) const {
  std::size_t stop = days_through(end);
  // Because days_through counts through the window's start date, the first point is the first
  // trading day after it. For example, end 2024-06-14 with 1y starts after 2023-06-14.
  std::size_t start = window.years ? days_through(years_before(end, *window.years)) : 0;
  start = std::max(start, fund.first_day);
  std::vector<model::NavPoint> points;
  // When start is not below stop, for example when the fund begins after `end`, the answer is
  // empty.
  for (std::size_t i = start; i < stop; ++i) {
    points.push_back({day_texts_[i], fund.navs[i - fund.first_day]});
  }
  return points;
}

std::vector<model::PricePoint> FundData::search_history(const Fund& fund) const {
  std::vector<model::PricePoint> points;
  points.reserve(fund.navs.size());
  for (std::size_t i = 0; i < fund.navs.size(); ++i) {
    points.push_back({day_texts_[fund.first_day + i], fund.navs[i]});
  }
  return points;
}

std::vector<model::FundRankItem> FundData::ranks(const Fund& fund, Window window,
                                                 sim::Date end) const {
  std::optional<sim::Date> after;
  // Months ending on or before `after` are left out, matching history's exclusive start.
  if (window.years) after = years_before(end, *window.years);
  std::vector<model::FundRankItem> items;
  for (std::size_t m = 0; m < months_.size(); ++m) {
    if (fund.monthly_ranks[m] == 0 || months_[m].end > end) continue;
    if (after && months_[m].end <= *after) continue;
    items.push_back({sim::format_date(months_[m].end), fund.monthly_ranks[m]});
  }
  return items;
}

std::vector<model::FundListItem> FundData::index(std::string_view sort_by, sim::Date end) const {
  std::size_t stop = days_through(end);
  std::size_t year_start = days_through(years_before(end, 1));
  sim::Date after = years_before(end, 1);
  struct Scored {
    double year_return;
    model::FundListItem item;
  };
  std::vector<Scored> scored;
  for (const Fund& f : funds_) {
    if (f.first_day >= stop) continue;
    std::size_t to = stop - f.first_day;  // one past the last NAV
    // An end a year or more past the data leaves only the last NAV in the window.
    std::size_t from = std::min(std::max(year_start, f.first_day) - f.first_day, to - 1);
    double peak = 0, drawdown = 0, high = 0;
    // The all-time high covers every NAV up to `end`, but the drawdown only covers the year's
    // window.
    for (std::size_t i = 0; i < to; ++i)
      high = std::max(high, f.navs[i]);
    for (std::size_t i = from; i < to; ++i) {
      peak = std::max(peak, f.navs[i]);
      drawdown = std::max(drawdown, 1 - f.navs[i] / peak);
    }
    uint32_t profitable = 0;
    for (std::size_t k = 0; k < months_.size(); ++k) {
      // Counts months ending within the year up to `end`. A month counts as profitable when its
      // last NAV is above the previous month's.
      if (months_[k].end <= after || months_[k].end > end || k == 0) continue;
      std::size_t a = months_[k - 1].last_day, b = months_[k].last_day;
      if (f.first_day <= a && f.navs[b - f.first_day] > f.navs[a - f.first_day]) ++profitable;
    }
    model::FundListItem item;
    item.code = f.code;
    item.name = f.name;
    item.profitable_months = profitable;
    // No drawdown scores 1 and a 50% drawdown or worse scores 0, so a 20% drawdown gives 0.6.
    item.drawdown_score = round4(std::max(0.0, 1 - drawdown / 0.5));
    // Too short a history has no meaningful all-time high.
    if (to >= 250) item.ath_score = round4(f.navs[to - 1] / high);
    scored.push_back({f.navs[to - 1] / f.navs[from] - 1, std::move(item)});
  }

  // The catch-up score is where a fund's year stands among all funds'.
  std::vector<std::size_t> by_return(scored.size());
  std::iota(by_return.begin(), by_return.end(), 0);
  std::ranges::stable_sort(by_return, {}, [&](std::size_t i) { return scored[i].year_return; });
  for (std::size_t r = 0; r < by_return.size(); ++r) {
    // Sorts ascending and scales position by n − 1, so the worst year scores 0 and the best 1. The
    // third of five funds gets 0.5, and a lone fund gets 1.
    double share = by_return.size() > 1 ? static_cast<double>(r) / (by_return.size() - 1) : 1.0;
    scored[by_return[r]].item.catch_up_score = round4(share);
  }
  std::vector<model::FundListItem> items;
  items.reserve(scored.size());
  for (Scored& s : scored) {
    model::FundListItem& it = s.item;
    // Profitable months are capped at 12. With catch-up 0.5, drawdown 0.6 and 9 months, the total
    // is 0.2 + 0.21 + 0.1875 = 0.5975.
    it.total_score = round4(0.4 * it.catch_up_score + 0.35 * it.drawdown_score +
                            0.25 * std::min(1.0, it.profitable_months / 12.0));
    items.push_back(std::move(it));
  }
  std::ranges::stable_sort(items, std::greater<>{}, &model::FundListItem::total_score);
  // The total-score rank is given before any re-sort, so it still reflects the total score when
  // the list is ordered by another key.
  for (std::size_t r = 0; r < items.size(); ++r)
    items[r].total_score_rank = r + 1;

  if (sort_by == "catch_up_score") {
    std::ranges::stable_sort(items, std::greater<>{}, &model::FundListItem::catch_up_score);
  } else if (sort_by == "drawdown_score") {
    std::ranges::stable_sort(items, std::greater<>{}, &model::FundListItem::drawdown_score);
  } else if (sort_by == "ath_score") {
    // Funds with an ath_score come first, highest first. Those without follow, ordered by code.
    std::ranges::stable_sort(items, [](const model::FundListItem& a, const model::FundListItem& b) {
      if (a.ath_score && b.ath_score) return *a.ath_score > *b.ath_score;
      if (a.ath_score || b.ath_score) return a.ath_score.has_value();
      return a.code < b.code;
    });
  }
  return items;
}

}  // namespace nuvek::standin
