// Sorting ranking rows by a named key, and cutting them into pages.
#include "server/ranking.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace nuvek::server {
namespace {

using model::FundRankingRow;

// Builds a row with only the code and the four scores set; every other member keeps its default.
FundRankingRow row(std::string code, double score, double catch_up, double drawdown,
                   std::optional<double> ath) {
  FundRankingRow r;
  r.code = std::move(code);
  r.score = score;
  r.catch_up_score = catch_up;
  r.drawdown_score = drawdown;
  r.ath_score = ath;
  return r;
}

// Joins the codes with commas, so a whole order compares as one string such as "a,b,d,c".
std::string codes(const std::vector<FundRankingRow>& rows) {
  std::string s;
  for (const auto& r : rows)
    s += (s.empty() ? "" : ",") + r.code;
  return s;
}

TEST(SortRankingRowsByKey, TheKeyNamesTheOrderingExactly) {
  // Service order: c, a, d, b.
  const std::vector<FundRankingRow> rows = {
      row("c", 0.2, 0.9, 0.1, std::nullopt),
      row("a", 0.8, 0.1, 0.5, 0.3),
      row("d", 0.5, 0.4, 0.9, std::nullopt),
      row("b", 0.8, 0.7, 0.2, 0.6),
  };
  struct Case {
    const char* key;
    const char* order;
  };
  // Keys match case-sensitively and any other key falls back to the score. By score, a and b tie
  // at 0.8 and stay in input order; by catch_up_score, 0.9, 0.7, 0.4, 0.1 gives c,b,d,a.
  const Case cases[] = {
      {"total_score", "a,b,d,c"},  // equal scores keep the service's order
      {"", "a,b,d,c"},
      {"no_such_key", "a,b,d,c"},
      {"Catch_Up_Score", "a,b,d,c"},  // no exact match: by score
      {"catch_up_score", "c,b,d,a"},
      {"drawdown_score", "d,a,b,c"},
      {"ath_score", "b,a,c,d"},  // with a value, highest first; then the rest by code
  };
  for (const Case& c : cases) {
    auto sorted = rows;
    sort_ranking_rows_by_key(sorted, c.key);
    EXPECT_EQ(codes(sorted), c.order) << c.key;
  }
}

// The index keeps its rows sorted by score with the service's order beside them; every key's
// order, the items and the lookups come out as they would from the rows in the service's order.
TEST(FundIndex, EveryKeysOrderAndTheServicesOrderComeFromTheSortedRows) {
  std::vector<FundRankingRow> rows = {
      row("c", 0.2, 0.9, 0.1, std::nullopt), row("a", 0.8, 0.1, 0.5, 0.3),
      row("d", 0.5, 0.4, 0.9, std::nullopt), row("b", 0.8, 0.7, 0.2, 0.6),
      row("a", 0.9, 0.0, 0.0, 0.1),  // a repeated code: lookups find the first
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].name = "n" + std::to_string(i);
    // total_score_rank becomes i + 1 and profitable_months becomes i, as the item checks below
    // read them back.
    rows[i].metrics = {rows[i].score, i + 1, static_cast<uint32_t>(i), {}, "month"};
  }
  FundIndex index(rows);
  // The repeated a at 0.9 sorts first, and the tie at 0.8 keeps input order, putting the first a
  // before b.
  EXPECT_EQ(codes(index.rows_by_score()), "a,a,b,d,c");
  EXPECT_EQ(index.rows_in_service_order(), rows);
  std::vector<model::FundListItem> items = index.items();
  ASSERT_EQ(items.size(), rows.size());
  // Items come out in the service's order, not in the score order the index keeps.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(items[i].code, rows[i].code);
    EXPECT_EQ(items[i].name, rows[i].name);
    EXPECT_EQ(items[i].total_score, rows[i].score);
    EXPECT_EQ(items[i].total_score_rank, i + 1);
    EXPECT_EQ(items[i].profitable_months, i);
    EXPECT_EQ(items[i].ath_score, rows[i].ath_score);
  }
  ASSERT_NE(index.find("a"), nullptr);
  // The first a in the service's order is n1, though the a named n4 comes first by score.
  EXPECT_EQ(index.find("a")->name, "n1");
  EXPECT_EQ(index.find("x"), nullptr);

  for (const char* key : {"total_score", "", "catch_up_score", "drawdown_score", "ath_score"}) {
    auto expected = rows;
    sort_ranking_rows_by_key(expected, key);
    std::vector<FundRankingRow> storage;
    // storage is passed in and declared first, so it outlives sorted and every check that reads
    // it.
    auto sorted = rows_sorted_by_key(index, key, storage);
    EXPECT_EQ(std::vector<FundRankingRow>(sorted.begin(), sorted.end()), expected) << key;
    // Page 2 at 2 per page holds the third and fourth rows of the key's order.
    EXPECT_EQ(copied_ranking_page(sorted, 2, 2), ranking_page(expected, 2, 2)) << key;
  }
}

TEST(RankingPage, PagesCountFromOneAndStopAtTheEnd) {
  std::vector<FundRankingRow> rows;
  for (int i = 0; i < 450; ++i)
    rows.push_back(row(std::to_string(i), 0, 0, 0, std::nullopt));
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t page;
    uint64_t per_page;
    std::size_t size;
    const char* first;
  };
  // With 450 rows, page 3 of 200 starts at row 400 and holds 50; page 0 is served like page 1
  // while the answer still echoes 0; per_page 0 gives nothing.
  const Case cases[] = {
      {1, 200, 200, "0"},
      {2, 200, 200, "200"},
      {3, 200, 50, "400"},
      {4, 200, 0, nullptr},
      {1, 450, 450, "0"},
      {1, 1000, 450, "0"},
      {0, 200, 200, "0"},
      {5, 0, 0, nullptr},
      {1, max, 450, "0"},
      {2, max, 0, nullptr},
      // (page - 1) × per_page wraps round to a small number unless it saturates.
      {max, 200, 0, nullptr},
      {(max / 200) + 2, 200, 0, nullptr},
      {max, max, 0, nullptr},
  };
  // For page max/200 + 2, (page - 1) × 200 is 18446744073709551800, which wraps to 184; a wrapping
  // offset would hand out rows from "184" instead of an empty page.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " x " << c.per_page);
    FundRankingPage page = ranking_page(rows, c.page, c.per_page);
    EXPECT_EQ(page.total, 450);
    EXPECT_EQ(page.page, c.page);
    EXPECT_EQ(page.per_page, c.per_page);
    ASSERT_EQ(page.items.size(), c.size);
    if (c.first) {
      EXPECT_EQ(page.items.front().code, c.first);
    }
  }
  // An empty list still answers with total 0 and no items.
  EXPECT_EQ(ranking_page({}, 1, 200).total, 0);
  EXPECT_TRUE(ranking_page({}, 1, 200).items.empty());
}

TEST(RankingPage, JsonKeysInOrder) {
  FundRankingPage page = ranking_page({}, 3, 7);
  // The expected text fixes the member order: items, page, per_page, total.
  EXPECT_EQ(write_fund_ranking_page_json(page), R"({"items":[],"page":3,"per_page":7,"total":0})");
  page = ranking_page({row("1", 0.5, 0, 0, std::nullopt)}, 1, 200);
  std::string json = write_fund_ranking_page_json(page);
  EXPECT_TRUE(json.starts_with(R"({"items":[{"code":"1",)")) << json;
  EXPECT_TRUE(json.ends_with(R"(],"page":1,"per_page":200,"total":1})")) << json;
}

}  // namespace
}  // namespace nuvek::server
