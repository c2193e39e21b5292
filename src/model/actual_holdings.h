#pragma once
// The user's actual holdings, actual_holdings.json in the data folder.
#include <filesystem>
#include <string>
#include <vector>

#include "json/record.h"
#include "result.h"

namespace nuvek::model {

struct ActualHoldingStored {
  std::string fund_code;
  std::string fund_name;
  double principal_total = 0;
  double shares_total = 0;
  std::string last_buy_date;  // the buy-date text as the user gave it
  bool operator==(const ActualHoldingStored&) const = default;
};

struct ActualHoldingsDocument {
  std::vector<ActualHoldingStored> holdings;  // absent: empty
  bool operator==(const ActualHoldingsDocument&) const = default;
};

// <data folder>/actual_holdings.json; creates nothing.
Result<std::filesystem::path> actual_holdings_path();
// The stored holdings in file order; no file is the empty list. Creates the data folder.
// "failed to read {path}: {err}", "failed to parse {path}: {err}".
Result<std::vector<ActualHoldingStored>> load_actual_holdings();
// Replaces the stored holdings. A holding with a sum that is not finite is refused with
// "failed to serialize actual holdings json: {err}", and nothing is written.
Status save_actual_holdings(const std::vector<ActualHoldingStored>& holdings);

}  // namespace nuvek::model

template <>
struct nuvek::json::Describe<nuvek::model::ActualHoldingStored> {
  using T = nuvek::model::ActualHoldingStored;
  static constexpr std::string_view name = "ActualHoldingStored";
  static constexpr auto fields = std::make_tuple(
      field("fund_code", &T::fund_code), field("fund_name", &T::fund_name),
      field("principal_total", &T::principal_total), field("shares_total", &T::shares_total),
      field("last_buy_date", &T::last_buy_date));
};

template <>
struct nuvek::json::Describe<nuvek::model::ActualHoldingsDocument> {
  using T = nuvek::model::ActualHoldingsDocument;
  static constexpr std::string_view name = "ActualHoldingsDocument";
  static constexpr auto fields = std::make_tuple(defaulted("holdings", &T::holdings));
};
