/*
 * Checks the ranking model: how parse_ranking_period falls back to one_year, the text and
 * service-code forms of each period, how fund-index items become FundRankingRow values, and how
 * rows, NAV points, rank items, asset snapshots and project summaries are ordered. The three score
 * sorts run from one table, so each is held to the same descending, stable total order, signed
 * zeros and NaNs included. The index-reader test compares json::read_text into FundIndexRows with
 * read_fund_index_answer followed by ranking_rows_from_fund_list. The two paths must agree on the
 * rows and on the error text.
 */
#include "model/ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nuvek::model {
namespace {

// Only a whole, case-insensitive match of two_years or three_years picks those periods. Absent,
// empty, padded, misspelt or non-ASCII text falls back to one_year. So do the short codes such as
// 2y, so the service codes are not accepted as input.
TEST(RankingPeriod, ParsesForgivinglyToOneYear) {
  struct Case {
    std::optional<std::string_view> text;
    RankingPeriod want;
  } cases[] = {
      {std::nullopt, RankingPeriod::one_year},
      {"", RankingPeriod::one_year},
      {"one_year", RankingPeriod::one_year},
      {"ONE_YEAR", RankingPeriod::one_year},
      {"1y", RankingPeriod::one_year},
      {"2y", RankingPeriod::one_year},
      {"five_years", RankingPeriod::one_year},
      {"two_years", RankingPeriod::two_years},
      {"Two_Years", RankingPeriod::two_years},
      {" two_years", RankingPeriod::one_year},
      {"two_years ", RankingPeriod::one_year},
      {"two_year", RankingPeriod::one_year},
      {"THREE_YEARS", RankingPeriod::three_years},
      {"three_years", RankingPeriod::three_years},
      {"three_yearss", RankingPeriod::one_year},
      {"thrée_years", RankingPeriod::one_year},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ranking_period(c.text), c.want) << c.text.value_or("<none>");
  }
}

TEST(RankingPeriod, TextsAndServiceCodes) {
  EXPECT_EQ(ranking_period_text(parse_ranking_period("TWO_YEARS")), "two_years");
  EXPECT_EQ(ranking_period_code(parse_ranking_period("TWO_YEARS")), "2y");
  EXPECT_EQ(ranking_period_text(RankingPeriod::one_year), "one_year");
  EXPECT_EQ(ranking_period_code(RankingPeriod::one_year), "1y");
  EXPECT_EQ(ranking_period_text(RankingPeriod::three_years), "three_years");
  EXPECT_EQ(ranking_period_code(RankingPeriod::three_years), "3y");
  // Each period's text parses back to the same period, which ties the text table to the parser for
  // all three periods.
  for (auto p : {RankingPeriod::one_year, RankingPeriod::two_years, RankingPeriod::three_years}) {
    EXPECT_EQ(parse_ranking_period(ranking_period_text(p)), p);
  }
}

// Item fields go in the order code, name, score, rank, profitable months, catch-up, drawdown, ath.
// The row copies score, catch-up, drawdown and ath, and sets daily_change_rate to 0 and
// remote_only to true. Its metrics come from score, rank and profitable months, with no period
// ranks and the unit "month".
TEST(RankingRows, BuiltFieldByFieldFromTheIndex) {
  std::vector<FundListItem> items{{"000001", "a", 0.8, 7, 9, 0.5, 0.25, std::nullopt},
                                  {"000002", "b", -1, 0, 0, 2, 3, 0.0}};
  auto rows = ranking_rows_from_fund_list(items);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (FundRankingRow{"000001", "a", 0.8, 0.5, 0.25, std::nullopt, 0,
                                     ScoreBreakdown{0.8, 7, 9, {}, "month"}, true}));
  EXPECT_EQ(rows[1], (FundRankingRow{"000002", "b", -1, 2, 3, 0.0, 0,
                                     ScoreBreakdown{-1, 0, 0, {}, "month"}, true}));
  EXPECT_TRUE(ranking_rows_from_fund_list({}).empty());
}

// Puts the same value on all three score keys, so one fixture serves every sort in score_sorts;
// name, ath_score and the other fields keep their defaults.
FundRankingRow row(std::string code, double score) {
  FundRankingRow r;
  r.code = std::move(code);
  r.score = score;
  r.catch_up_score = score;
  r.drawdown_score = score;
  return r;
}

std::vector<std::string> codes(const std::vector<FundRankingRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r.code);
  return out;
}

using Sort = void (*)(std::vector<FundRankingRow>&);
// The three score sorts share one signature, so the ordering test loops over them and holds each
// to identical expectations.
constexpr Sort score_sorts[] = {sort_ranking_rows_by_score, sort_ranking_rows_by_catch_up_score,
                                sort_ranking_rows_by_drawdown_score};

TEST(Orderings, ScoresDescendStablyInTotalOrder) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (Sort sort : score_sorts) {
    std::vector<FundRankingRow> rows{row("a", 3), row("b", 5), row("c", 5), row("d", -1)};
    sort(rows);
    // b and c tie at 5 and stay in input order, which shows the sort is stable.
    EXPECT_EQ(codes(rows), (std::vector<std::string>{"b", "c", "a", "d"}));

    rows = {row("neg0", -0.0), row("-nan", -nan),  row("pos0", 0.0),
            row("-inf", -inf), row("nan", nan),    row("one", 1),
            row("inf", inf),   row("neg0b", -0.0), row("tiny", -5e-324)};
    sort(rows);
    // Positive NaN ranks above inf and negative NaN below -inf, and 0.0 ranks above -0.0. -5e-324,
    // the negative value nearest zero, falls between -0.0 and -inf. The two -0.0 rows keep their
    // input order.
    EXPECT_EQ(codes(rows), (std::vector<std::string>{"nan", "inf", "one", "pos0", "neg0", "neg0b",
                                                     "tiny", "-inf", "-nan"}));

    // Empty input and a lone NaN must pass through unchanged.
    rows = {};
    sort(rows);
    EXPECT_TRUE(rows.empty());
    rows = {row("only", nan)};
    sort(rows);
    EXPECT_EQ(codes(rows), std::vector<std::string>{"only"});
  }
}

TEST(Orderings, RowsByScoreAreTheSortedRowsOfTheIndex) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<FundListItem> items;
  for (double score : {3.0, 5.0, -0.0, nan, 5.0, 0.0, -1.0, 3.0})
    items.push_back({std::to_string(items.size()), "n", score, items.size(), 1, 0, 0, score});
  auto expected = ranking_rows_from_fund_list(items);
  sort_ranking_rows_by_score(expected);
  auto rows = ranking_rows_by_score(items);
  // ranking_rows_by_score must match converting first and sorting afterwards.
  EXPECT_EQ(codes(rows), codes(expected));
  // Scores 3, 5, -0, nan, 5, 0, -1, 3 at codes 0 to 7 sort to nan(3), 5(1), 5(4), 3(0), 3(7),
  // 0(5), -0(2), -1(6).
  EXPECT_EQ(codes(rows), (std::vector<std::string>{"3", "1", "4", "0", "7", "5", "2", "6"}));
  EXPECT_TRUE(ranking_rows_by_score({}).empty());
}

// The index answer read straight into rows reads as the list of items does: the same rows, and
// the same error for each broken answer.
TEST(RankingRows, IndexRowsReadAsTheItemsDoErrorsIncluded) {
  // After the empty array and a valid mix of object and array items, with and without the trailing
  // ath value, come a cut-off array, a negative rank, a six-element item, an object lacking most
  // keys, an object wrapper, trailing text and empty input. The test asks only that both readers
  // agree.
  const std::string_view bodies[] = {
      "[]",
      R"([{"code":"1","name":"a","total_score":0.5,"total_score_rank":2,"profitable_months":3,)"
      R"("catch_up_score":1,"drawdown_score":2,"ath_score":null},["2","b",1,1,1,1,1,0.25],)"
      R"(["3","c",-1,1,1,1,1]])",
      R"([["1","a",1,1,1,1,1],)",
      R"([["1","a",1,-1,1,1,1]])",
      R"([["1","a",1,1,1,1]])",
      R"([{"code":"1","name":"a"}])",
      R"({"items":[]})",
      "[] x",
      "",
  };
  for (std::string_view body : bodies) {
    auto items = read_fund_index_answer(body);
    // Read into fresh room, and over the rows of an earlier, longer index whose values must
    // not show through (an ath_score, period ranks, longer texts).
    FundIndexRows fresh;
    // Capacity with no elements, so any row that appears must come from the body.
    fresh.rows.reserve(16);
    FundIndexRows earlier;
    for (int i = 0; i < 4; ++i) {
      FundRankingRow old;
      old.code = "old-code-" + std::string(20, 'c');
      old.name = "旧的名字" + std::string(20, 'n');
      old.ath_score = 0.5;
      old.daily_change_rate = 0.1;
      old.metrics.period_profit_ranks = {1, 2};
      old.metrics.period_unit = "year";
      old.remote_only = false;
      earlier.rows.push_back(old);
    }
    // Both targets must end up holding exactly the converted items. So every field of a reused row
    // has to be overwritten and any surplus rows dropped.
    for (FundIndexRows* read : {&fresh, &earlier}) {
      std::string error;
      bool ok = json::read_text(body, *read, error);
      // The ASSERT stops this body at the first disagreement on success, so items.error() is read
      // only when both readers failed.
      ASSERT_EQ(ok, items.has_value()) << body;
      if (ok) {
        EXPECT_EQ(read->rows, ranking_rows_from_fund_list(*items)) << body;
      } else {
        EXPECT_EQ(error, items.error()) << body;
      }
    }
  }
}

// a has catch-up 9 against b's 2, and b has drawdown 0 against a's 1. So a leads on both of those
// keys, while b leads on score, 2 over 1.
TEST(Orderings, EachScoreSortUsesItsOwnKey) {
  std::vector<FundRankingRow> rows{row("a", 1), row("b", 2)};
  rows[0].catch_up_score = 9;
  rows[1].drawdown_score = 0;
  auto by_catch_up = rows;
  sort_ranking_rows_by_catch_up_score(by_catch_up);
  EXPECT_EQ(codes(by_catch_up), (std::vector<std::string>{"a", "b"}));
  auto by_drawdown = rows;
  sort_ranking_rows_by_drawdown_score(by_drawdown);
  EXPECT_EQ(codes(by_drawdown), (std::vector<std::string>{"a", "b"}));
  auto by_score = rows;
  sort_ranking_rows_by_score(by_score);
  EXPECT_EQ(codes(by_score), (std::vector<std::string>{"b", "a"}));
}

TEST(Orderings, AthScoreThenCodeForRowsWithout) {
  auto with = [](std::string code, std::optional<double> ath, std::string name = "") {
    FundRankingRow r;
    r.code = std::move(code);
    r.name = std::move(name);
    r.ath_score = ath;
    return r;
  };
  std::vector<FundRankingRow> rows{with("002", std::nullopt), with("001", std::nullopt),
                                   with("003", 0.7), with("004", 0.9)};
  sort_ranking_rows_by_ath_score(rows);
  // Rows with a value come first, in descending order (0.9, 0.7). Rows without one follow by
  // ascending code, so 001 comes before 002 even though it was given second.
  EXPECT_EQ(codes(rows), (std::vector<std::string>{"004", "003", "001", "002"}));

  // Equal values keep their order whatever the codes; equal codes without a value as well.
  rows = {
      with("009", 0.5, "first"),      with("001", 0.5, "second"), with("005", std::nullopt, "x"),
      with("005", std::nullopt, "y"), with("010", -0.0),          with("011", 0.0)};
  sort_ranking_rows_by_ath_score(rows);
  // 0.0 (011) ranks above -0.0 (010), as in the score sorts.
  EXPECT_EQ(codes(rows), (std::vector<std::string>{"009", "001", "011", "010", "005", "005"}));
  EXPECT_EQ(rows[0].name, "first");
  EXPECT_EQ(rows[4].name, "x");
}

TEST(Orderings, DatesAndNamesByBytes) {
  std::vector<NavPoint> points{{"2024-03-01", 1}, {"2024-02-29", 2}, {"2024-03-01", 3}};
  // Dates compare as text, which orders this YYYY-MM-DD form by date; the two 2024-03-01 points
  // keep their input order, values 1 then 3.
  sort_nav_points_by_date(points);
  EXPECT_EQ(points,
            (std::vector<NavPoint>{{"2024-02-29", 2}, {"2024-03-01", 1}, {"2024-03-01", 3}}));

  std::vector<FundRankItem> ranks{{"2024-02-29", 1}, {"2024-01-31", 2}, {"2024-02-29", 3}};
  // The same function name sorts FundRankItem values by their date field.
  sort_nav_points_by_date(ranks);
  EXPECT_EQ(ranks,
            (std::vector<FundRankItem>{{"2024-01-31", 2}, {"2024-02-29", 1}, {"2024-02-29", 3}}));

  std::vector<SimulationAssetSnapshot> snaps(3);
  snaps[0].date = "2024-01-05";
  snaps[1].date = "2024-01-02";
  snaps[1].total_value = 1;
  snaps[2].date = "2024-01-02";
  snaps[2].total_value = 2;
  // Snapshots with equal dates keep their input order, shown by total_value 1 before 2.
  sort_asset_snapshots_by_date(snaps);
  EXPECT_EQ(snaps[0].total_value, 1);
  EXPECT_EQ(snaps[1].total_value, 2);
  EXPECT_EQ(snaps[2].date, "2024-01-05");

  std::vector<SimulationProjectSummary> summaries;
  for (const char* name : {"beta", "Beta", "中文", "alpha", "", "alphabet", "\x7f"}) {
    summaries.emplace_back().name = name;
  }
  // The empty name leads, Beta comes before alpha because uppercase bytes are lower, and alpha
  // comes before alphabet because it is its prefix.
  sort_project_summaries_by_name(summaries);
  std::vector<std::string> names;
  for (const auto& s : summaries)
    names.push_back(s.name);
  // Bytes above 0x7f sort after ASCII: the comparison is unsigned.
  EXPECT_EQ(names,
            (std::vector<std::string>{"", "Beta", "alpha", "alphabet", "beta", "\x7f", "中文"}));
}

}  // namespace
}  // namespace nuvek::model
