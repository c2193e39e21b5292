#pragma once
// The watch list, fund_config.json in the data folder.
#include <filesystem>
#include <string>
#include <vector>

#include "json/record.h"
#include "result.h"

namespace nuvek::model {

struct FundConfigItem {
  std::string code;
  std::string name;
  bool operator==(const FundConfigItem&) const = default;
};

struct FundConfigDocument {
  std::vector<FundConfigItem> funds;
};

Result<std::filesystem::path> fund_config_path();
// The stored list in file order; no file is the empty list. Creates the data folder.
Result<std::vector<FundConfigItem>> load_fund_config();
// Replaces the stored list. Refuses when the stored file cannot be loaded.
Status save_fund_config(const std::vector<FundConfigItem>& items);
// The compact array form of answers.
std::string write_fund_config_items(const std::vector<FundConfigItem>& items);

// The bodies of the watch-list commands, after argument decoding; each answers compact JSON.
Result<std::string> add_fund_config(std::string_view code, std::string_view name);
Result<std::string> delete_fund_config(std::string_view code);
Result<std::string> replace_fund_config(const std::vector<FundConfigItem>& entries);
// The entries as replace_fund_config stores them, codes and names trimmed; the first empty or
// repeated code fails. One pass over the entries.
Result<std::vector<FundConfigItem>> checked_fund_config_entries(
    const std::vector<FundConfigItem>& entries);
Result<std::string> get_fund_config();

}  // namespace nuvek::model

template <>
struct nuvek::json::Describe<nuvek::model::FundConfigItem> {
  using T = nuvek::model::FundConfigItem;
  static constexpr std::string_view name = "FundConfigItem";
  static constexpr auto fields = std::make_tuple(field("code", &T::code), field("name", &T::name));
};

template <>
struct nuvek::json::Describe<nuvek::model::FundConfigDocument> {
  using T = nuvek::model::FundConfigDocument;
  static constexpr std::string_view name = "FundConfigDocument";
  static constexpr auto fields = std::make_tuple(defaulted("funds", &T::funds));
};
