/*
 * Declares the records of the fund service's answers. Through Describe specializations it also
 * gives the JSON key each member is read from. The readers turn an answer body into a vector of
 * one of these records.
 */
#pragma once
// The fund service's answers: fund search, full fund index, NAV history and rank history.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "result.h"

namespace nuvek::model {

// One dated NAV value inside the history of a search result.
struct PricePoint {
  std::string date;  // as the service writes it; not validated
  double nav = 0;
  bool operator==(const PricePoint&) const = default;
};

struct FundSearchHistoryItem {
  std::string code;
  std::string name;
  std::vector<PricePoint> history;  // in the service's order
  bool operator==(const FundSearchHistoryItem&) const = default;
};

// The same shape as PricePoint, but keyed trade_date in the NAV-history answer.
struct NavPoint {
  std::string trade_date;
  double nav = 0;
  bool operator==(const NavPoint&) const = default;
};

// One row of the fund index answer. The scores and ranks are kept as read, with no checks on their
// range.
struct FundListItem {
  std::string code;
  std::string name;
  double total_score = 0;
  uint64_t total_score_rank = 0;
  uint32_t profitable_months = 0;
  double catch_up_score = 0;
  double drawdown_score = 0;
  std::optional<double> ath_score;  // absent, null, or left out at the end of the array form
  bool operator==(const FundListItem&) const = default;
};

// One month's rank in the rank-history answer; month_end is kept as text.
struct FundRankItem {
  std::string month_end;
  uint64_t rank = 0;
  bool operator==(const FundRankItem&) const = default;
};

// Each answer body is one JSON array of records; the error is the reader's message with its line
// and column.
Result<std::vector<FundSearchHistoryItem>> read_fund_search_answer(std::string_view body);
Result<std::vector<FundListItem>> read_fund_index_answer(std::string_view body);
Result<std::vector<NavPoint>> read_nav_history_answer(std::string_view body);
Result<std::vector<FundRankItem>> read_rank_history_answer(std::string_view body);

}  // namespace nuvek::model

// Each field pairs a JSON key with the member it fills, so changing a key string changes which key
// the answer must carry.
template <>
struct nuvek::json::Describe<nuvek::model::PricePoint> {
  using T = nuvek::model::PricePoint;
  static constexpr std::string_view name = "PricePoint";
  static constexpr auto fields = std::make_tuple(field("date", &T::date), field("nav", &T::nav));
};

template <>
struct nuvek::json::Describe<nuvek::model::FundSearchHistoryItem> {
  using T = nuvek::model::FundSearchHistoryItem;
  static constexpr std::string_view name = "FundSearchHistoryItem";
  static constexpr auto fields = std::make_tuple(field("code", &T::code), field("name", &T::name),
                                                 field("history", &T::history));
};

template <>
struct nuvek::json::Describe<nuvek::model::NavPoint> {
  using T = nuvek::model::NavPoint;
  static constexpr std::string_view name = "NavPoint";
  static constexpr auto fields =
      std::make_tuple(field("trade_date", &T::trade_date), field("nav", &T::nav));
};

template <>
struct nuvek::json::Describe<nuvek::model::FundListItem> {
  using T = nuvek::model::FundListItem;
  static constexpr std::string_view name = "FundListItem";
  // The tuple lists the fields in member order, and ath_score, the only optional one, comes last.
  static constexpr auto fields = std::make_tuple(
      field("code", &T::code), field("name", &T::name), field("total_score", &T::total_score),
      field("total_score_rank", &T::total_score_rank),
      field("profitable_months", &T::profitable_months),
      field("catch_up_score", &T::catch_up_score), field("drawdown_score", &T::drawdown_score),
      field("ath_score", &T::ath_score));
};

template <>
struct nuvek::json::Describe<nuvek::model::FundRankItem> {
  using T = nuvek::model::FundRankItem;
  static constexpr std::string_view name = "FundRankItem";
  static constexpr auto fields =
      std::make_tuple(field("month_end", &T::month_end), field("rank", &T::rank));
};
