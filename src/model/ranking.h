#pragma once
// Ranking rows from the fund index, the ranking period, and the stable orderings of record lists.
// Texts order byte by byte; scores order descending in the IEEE 754 total order.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/fund.h"
#include "model/project.h"
#include "model/results.h"

namespace nuvek::model {

enum class RankingPeriod : uint8_t { one_year, two_years, three_years };

// Lower-cased, not trimmed; "two_years" and "three_years" name their periods, anything else
// (none included) is one year.
RankingPeriod parse_ranking_period(std::optional<std::string_view> text) noexcept;
// "one_year", "two_years", "three_years".
std::string_view ranking_period_text(RankingPeriod period) noexcept;
// The service's `period` query: "1y", "2y", "3y".
std::string_view ranking_period_code(RankingPeriod period) noexcept;

// One row per item, in the items' order.
std::vector<FundRankingRow> ranking_rows_from_fund_list(std::vector<FundListItem> items);
// The same rows, sorted as sort_ranking_rows_by_score sorts them.
std::vector<FundRankingRow> ranking_rows_by_score(std::vector<FundListItem> items);
// The item a row was made from.
FundListItem fund_list_item(const FundRankingRow& row);

// The fund index answer read straight into its rows, in the service's order: the answer reads as
// a list of FundListItem does (the same errors). Rows already there are overwritten in place.
struct FundIndexRows {
  std::vector<FundRankingRow> rows;  // read into whatever room and rows it already has
};
bool read_value(json::Reader& r, FundIndexRows& out);

void sort_asset_snapshots_by_date(std::vector<SimulationAssetSnapshot>& snapshots);
void sort_nav_points_by_date(std::vector<NavPoint>& points);
// Rank items by `month_end`, the same ordering.
void sort_nav_points_by_date(std::vector<FundRankItem>& items);
void sort_ranking_rows_by_score(std::vector<FundRankingRow>& rows);
// The same sort; answers the place each row had before it.
std::vector<uint32_t> sort_ranking_rows_by_score_telling_places(std::vector<FundRankingRow>& rows);
void sort_ranking_rows_by_catch_up_score(std::vector<FundRankingRow>& rows);
void sort_ranking_rows_by_drawdown_score(std::vector<FundRankingRow>& rows);
// Rows with a value first, by value; rows without one after them, by code.
void sort_ranking_rows_by_ath_score(std::vector<FundRankingRow>& rows);
void sort_project_summaries_by_name(std::vector<SimulationProjectSummary>& summaries);

}  // namespace nuvek::model
