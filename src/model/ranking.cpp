#include "model/ranking.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace nuvek::model {
namespace {

// A signed integer whose order is the total order of the doubles: negative values have their
// magnitude bits flipped so that larger magnitudes sort lower.
int64_t total_order_key(double v) noexcept {
  auto bits = std::bit_cast<int64_t>(v);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// Byte order of UTF-8 texts; std::string's comparison already compares as unsigned char.
bool text_less(std::string_view a, std::string_view b) noexcept {
  return a < b;
}

// The positions of `items` in the order of a stable sort by descending score. Sorting small
// (key, position) pairs and moving each record once is several times quicker than a stable sort
// of the records themselves, which moves them about log n times.
template <class T, class Key>
std::vector<uint32_t> order_by_score_descending(const std::vector<T>& items, Key key) {
  std::vector<std::pair<int64_t, uint32_t>> keyed(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // ~ reverses the order exactly; the position breaks ties as a stable sort would.
    keyed[i] = {~total_order_key(std::invoke(key, items[i])), static_cast<uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<uint32_t> order(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i)
    order[i] = keyed[i].second;
  return order;
}

// Puts items[order[k]] at k for every k, moving each item about once along the permutation's
// cycles instead of into a second vector. `order` is used up.
template <class T>
void permute(std::vector<T>& items, std::vector<uint32_t>& order) {
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (order[start] == start) continue;
    T held = std::move(items[start]);
    std::size_t at = start;
    for (;;) {
      std::size_t from = order[at];
      order[at] = static_cast<uint32_t>(at);
      if (from == start) break;
      items[at] = std::move(items[from]);
      at = from;
    }
    items[at] = std::move(held);
  }
}

template <class T, class Key>
void sort_by_score_descending(std::vector<T>& items, Key key) {
  std::vector<uint32_t> order = order_by_score_descending(items, key);
  permute(items, order);
}

// Everything of a row but its texts, which a caller moves in or copies into their room.
void set_row_values(FundRankingRow& row, const FundListItem& item) {
  row.score = item.total_score;
  row.catch_up_score = item.catch_up_score;
  row.drawdown_score = item.drawdown_score;
  row.ath_score = item.ath_score;
  row.daily_change_rate = 0;
  row.metrics.score = item.total_score;
  row.metrics.total_profit_rank = item.total_score_rank;
  row.metrics.profitable_periods = item.profitable_months;
  row.metrics.period_profit_ranks.clear();
  row.metrics.period_unit = "month";
  row.remote_only = true;
}

FundRankingRow ranking_row(std::string code, std::string name, const FundListItem& item) {
  FundRankingRow row;
  row.code = std::move(code);
  row.name = std::move(name);
  set_row_values(row, item);
  return row;
}

}  // namespace

RankingPeriod parse_ranking_period(std::optional<std::string_view> text) noexcept {
  if (!text) return RankingPeriod::one_year;
  // Only ASCII letters lower-case into the two period names, so ASCII lower-casing suffices.
  auto is = [&](std::string_view name) {
    return std::ranges::equal(*text, name, [](char c, char n) {
      return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == n;
    });
  };
  if (is("three_years")) return RankingPeriod::three_years;
  if (is("two_years")) return RankingPeriod::two_years;
  return RankingPeriod::one_year;
}

std::string_view ranking_period_text(RankingPeriod period) noexcept {
  switch (period) {
    case RankingPeriod::two_years:
      return "two_years";
    case RankingPeriod::three_years:
      return "three_years";
    case RankingPeriod::one_year:
      break;
  }
  return "one_year";
}

std::string_view ranking_period_code(RankingPeriod period) noexcept {
  switch (period) {
    case RankingPeriod::two_years:
      return "2y";
    case RankingPeriod::three_years:
      return "3y";
    case RankingPeriod::one_year:
      break;
  }
  return "1y";
}

std::vector<FundRankingRow> ranking_rows_from_fund_list(std::vector<FundListItem> items) {
  std::vector<FundRankingRow> rows;
  rows.reserve(items.size());
  for (auto& item : items)
    rows.push_back(ranking_row(std::move(item.code), std::move(item.name), item));
  return rows;
}

std::vector<FundRankingRow> ranking_rows_by_score(std::vector<FundListItem> items) {
  auto rows = ranking_rows_from_fund_list(std::move(items));
  sort_ranking_rows_by_score(rows);
  return rows;
}

bool read_value(json::Reader& r, FundIndexRows& out) {
  std::vector<FundRankingRow>& rows = out.rows;
  if (r.peek() != '[') return r.fail_type("a sequence");
  if (!r.begin_array()) return false;
  const int depth = r.depth();
  // One item read after another into the same texts, then copied into the rows already there:
  // an index of the same funds as the last one takes no new block for a text.
  FundListItem item;
  std::size_t n = 0;
  while (r.next_element()) {
    std::size_t start = r.offset();
    item.ath_score.reset();  // the one field an item may leave out
    if (!json::read_value(r, item)) return false;
    if (n == rows.size()) {
      rows.emplace_back();
      if (n == 0) json::reserve_like_first(r, rows, depth, r.offset() - start);
    }
    // Copied, not moved: a reused row's texts keep their room, and so do the item's.
    FundRankingRow& row = rows[n++];
    row.code = item.code;
    row.name = item.name;
    set_row_values(row, item);
  }
  if (!r.ok()) return false;
  rows.resize(n);
  return true;
}

FundListItem fund_list_item(const FundRankingRow& row) {
  return FundListItem{.code = row.code,
                      .name = row.name,
                      .total_score = row.score,
                      .total_score_rank = row.metrics.total_profit_rank,
                      .profitable_months = row.metrics.profitable_periods,
                      .catch_up_score = row.catch_up_score,
                      .drawdown_score = row.drawdown_score,
                      .ath_score = row.ath_score};
}

void sort_asset_snapshots_by_date(std::vector<SimulationAssetSnapshot>& snapshots) {
  std::ranges::stable_sort(snapshots, text_less, &SimulationAssetSnapshot::date);
}

void sort_nav_points_by_date(std::vector<NavPoint>& points) {
  std::ranges::stable_sort(points, text_less, &NavPoint::trade_date);
}

void sort_nav_points_by_date(std::vector<FundRankItem>& items) {
  std::ranges::stable_sort(items, text_less, &FundRankItem::month_end);
}

void sort_ranking_rows_by_score(std::vector<FundRankingRow>& rows) {
  sort_by_score_descending(rows, &FundRankingRow::score);
}

std::vector<uint32_t> sort_ranking_rows_by_score_telling_places(std::vector<FundRankingRow>& rows) {
  std::vector<uint32_t> order = order_by_score_descending(rows, &FundRankingRow::score);
  std::vector<uint32_t> places = order;
  permute(rows, order);
  return places;
}

void sort_ranking_rows_by_catch_up_score(std::vector<FundRankingRow>& rows) {
  sort_by_score_descending(rows, &FundRankingRow::catch_up_score);
}

void sort_ranking_rows_by_drawdown_score(std::vector<FundRankingRow>& rows) {
  sort_by_score_descending(rows, &FundRankingRow::drawdown_score);
}

void sort_ranking_rows_by_ath_score(std::vector<FundRankingRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const FundRankingRow& a, const FundRankingRow& b) {
    if (a.ath_score && b.ath_score) {
      return total_order_key(*b.ath_score) < total_order_key(*a.ath_score);
    }
    if (a.ath_score || b.ath_score) return a.ath_score.has_value();
    return text_less(a.code, b.code);
  });
}

void sort_project_summaries_by_name(std::vector<SimulationProjectSummary>& summaries) {
  std::ranges::stable_sort(summaries, text_less, &SimulationProjectSummary::name);
}

}  // namespace nuvek::model
