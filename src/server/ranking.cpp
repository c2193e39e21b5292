#include "server/ranking.h"

#include <algorithm>
#include <limits>

#include "model/ranking.h"
#include "server/fund.h"

namespace nuvek::server {

void sort_ranking_rows_by_key(std::vector<model::FundRankingRow>& rows, std::string_view sort_key) {
  if (sort_key == "ath_score") {
    model::sort_ranking_rows_by_ath_score(rows);
  } else if (sort_key == "catch_up_score") {
    model::sort_ranking_rows_by_catch_up_score(rows);
  } else if (sort_key == "drawdown_score") {
    model::sort_ranking_rows_by_drawdown_score(rows);
  } else {
    model::sort_ranking_rows_by_score(rows);
  }
}

FundRankingPage ranking_page(std::vector<model::FundRankingRow> rows, uint64_t page,
                             uint64_t per_page) {
  FundRankingPage out;
  out.page = page;
  out.per_page = per_page;
  out.total = static_cast<int64_t>(rows.size());
  // (page - 1) × per_page, saturated: a huge page number lands past the end instead of wrapping
  // round to the front.
  uint64_t skip = page == 0 ? 0 : page - 1;
  uint64_t start = per_page != 0 && skip > std::numeric_limits<uint64_t>::max() / per_page
                       ? std::numeric_limits<uint64_t>::max()
                       : skip * per_page;
  if (start >= rows.size()) return out;
  uint64_t count = std::min<uint64_t>(per_page, rows.size() - start);
  auto first = rows.begin() + static_cast<std::ptrdiff_t>(start);
  out.items.assign(std::make_move_iterator(first),
                   std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
  return out;
}

std::string write_fund_ranking_page_json(const FundRankingPage& page) {
  json::Writer w;
  w.begin_object();
  w.key("items");
  model::write_ranking_rows(w, page.items);
  w.key("page");
  w.unsigned_integer(page.page);
  w.key("per_page");
  w.unsigned_integer(page.per_page);
  w.key("total");
  w.integer(page.total);
  w.end_object();
  return w.take();
}

asio::awaitable<Result<FundRankingPage>> get_fund_ranking_page(std::string token, uint64_t page,
                                                               uint64_t per_page,
                                                               std::string sort_by,
                                                               std::string end_date) {
  std::string key = sort_by;
  auto items = co_await get_fund_index(std::move(token), std::move(sort_by), std::move(end_date));
  if (!items) co_return fail(std::move(items.error()));
  auto rows = model::ranking_rows_from_fund_list(std::move(*items));
  sort_ranking_rows_by_key(rows, key);
  co_return ranking_page(std::move(rows), page, per_page);
}

}  // namespace nuvek::server
