#pragma once
// The fund ranking: the whole fund index as ranking rows, sorted by a chosen score, one page at a
// time.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/results.h"
#include "result.h"
#include "server/fund.h"

namespace nuvek::server {

namespace asio = boost::asio;

struct FundRankingPage {
  std::vector<model::FundRankingRow> items;
  uint64_t page = 0;
  uint64_t per_page = 0;
  int64_t total = 0;  // rows of the whole sorted index
  bool operator==(const FundRankingPage&) const = default;
};

// Stable, by the ordering the key names exactly: "ath_score", "catch_up_score",
// "drawdown_score"; any other key (case differing included) sorts by `score`.
void sort_ranking_rows_by_key(std::vector<model::FundRankingRow>& rows, std::string_view sort_key);

// The rows from (page - 1) × per_page on, at most per_page of them; a page past the end (however
// large its number) holds none. Page 0 starts where page 1 does.
FundRankingPage ranking_page(std::vector<model::FundRankingRow> rows, uint64_t page,
                             uint64_t per_page);

// The same page copied out of rows that stay as they are.
FundRankingPage copied_ranking_page(std::span<const model::FundRankingRow> rows, uint64_t page,
                                    uint64_t per_page);

// The index's rows in the order sort_ranking_rows_by_key gives: its own when the key sorts by
// score, else a sorted copy made in `storage`.
std::span<const model::FundRankingRow> rows_sorted_by_key(
    const FundIndex& index, std::string_view sort_key, std::vector<model::FundRankingRow>& storage);

// {"items", "page", "per_page", "total"}, compact.
std::string write_fund_ranking_page_json(const FundRankingPage& page);

// The fund index (the cache may answer) turned into rows, sorted by `sort_by` and cut to the page;
// the index request's error text on failure.
asio::awaitable<Result<FundRankingPage>> get_fund_ranking_page(std::string token, uint64_t page,
                                                               uint64_t per_page,
                                                               std::string sort_by,
                                                               std::string end_date);

}  // namespace nuvek::server
