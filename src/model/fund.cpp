/*
 * Parses each of the fund service's answer bodies as one JSON array of records, using one shared
 * template.
 */
#include "model/fund.h"

namespace nuvek::model {
namespace {

// A body that fails to read yields the reader's error text unchanged, and no partial list.
template <class T>
Result<std::vector<T>> read_answer(std::string_view body) {
  std::vector<T> items;
  std::string error;
  if (!json::read_text(body, items, error)) return fail(std::move(error));
  return items;
}

}  // namespace

Result<std::vector<FundSearchHistoryItem>> read_fund_search_answer(std::string_view body) {
  return read_answer<FundSearchHistoryItem>(body);
}

Result<std::vector<FundListItem>> read_fund_index_answer(std::string_view body) {
  return read_answer<FundListItem>(body);
}

Result<std::vector<NavPoint>> read_nav_history_answer(std::string_view body) {
  return read_answer<NavPoint>(body);
}

Result<std::vector<FundRankItem>> read_rank_history_answer(std::string_view body) {
  return read_answer<FundRankItem>(body);
}

}  // namespace nuvek::model
