/*
 * Tests the readers for the fund service answers: search results, the fund index, NAV history and
 * rank history. Each reader wants a top-level JSON array. Its elements may be objects, with keys
 * in any order and unknown keys skipped, or positional arrays. Errors name the expected record or
 * value type and give the line and column. error_of turns each reader into a function that gives
 * an empty string on success and the error text otherwise, so one table of cases can drive all
 * four readers.
 */
#include "model/fund.h"

#include <gtest/gtest.h>

#include <functional>

namespace nuvek::model {
namespace {

// The error of reading `body`, or "" when it reads.
using ErrorOf = std::function<std::string(std::string_view)>;

template <class F>
ErrorOf error_of(F reader) {
  // The lambda captures its own copy of the reader, so each ErrorOf stands alone.
  return [reader](std::string_view body) {
    auto r = reader(body);
    return r ? std::string() : r.error();
  };
}

const ErrorOf search = error_of(read_fund_search_answer);
const ErrorOf index = error_of(read_fund_index_answer);
const ErrorOf nav = error_of(read_nav_history_answer);
const ErrorOf rank = error_of(read_rank_history_answer);

// Any top-level value other than an array is rejected where it was recognised: column 1 for the
// opening brace, column 4 at the end of null, and column 0 for empty input.
TEST(FundAnswers, EveryReaderTakesOnlyATopLevelArray) {
  for (const auto& reader : {search, index, nav, rank}) {
    EXPECT_EQ(reader("[]"), "");
    EXPECT_EQ(reader(" [ ]\n"), "");
    EXPECT_EQ(reader(R"({"items": []})"),
              "invalid type: map, expected a sequence at line 1 column 1");
    EXPECT_EQ(reader("null"), "invalid type: null, expected a sequence at line 1 column 4");
    EXPECT_EQ(reader("[] x"), "trailing characters at line 1 column 4");
    EXPECT_EQ(reader(""), "EOF while parsing a value at line 1 column 0");
  }
}

struct Case {
  const char* what;
  // A pointer lets the cases name the reader functions defined above without copying one into each
  // value.
  const ErrorOf* reader;
  std::string_view body;
  std::string_view error;  // "" when the body reads
};

// Each test instance is named by its case index, through the lambda at the end of the
// instantiation.
class FundAnswerErrors : public testing::TestWithParam<Case> {};

TEST_P(FundAnswerErrors, ReportTheReadersMessageWithItsPlace) {
  const Case& c = GetParam();
  EXPECT_EQ((*c.reader)(c.body), c.error) << c.what;
}

// Integer fields refuse any number written with a fraction or exponent and report it as a float,
// so 1e2 shows as `100.0`. 2^64 is past u64 and is read as a float too, while 2^64-1 fits, and a
// negative value is an invalid value rather than a wrong type. A positional index item may stop
// after seven elements, leaving out ath_score, but six elements fail. A duplicate key fails even
// with an equal value, and a missing key is reported at the closing brace.
INSTANTIATE_TEST_SUITE_P(
    Cases, FundAnswerErrors,
    testing::Values(
        Case{"search item without history", &search, R"([{"code":"1","name":"a"}])",
             "missing field `history` at line 1 column 24"},
        Case{"empty history", &search, R"([{"code":"1","name":"a","history":[]}])", ""},
        Case{"history not a list", &search, R"([{"code":"1","name":"a","history":{}}])",
             "invalid type: map, expected a sequence at line 1 column 35"},
        Case{"price point of one element", &search,
             R"([{"code":"1","name":"a","history":[["2024-01-02"]]}])",
             "invalid length 1, expected struct PricePoint with 2 elements at line 1 column 49"},
        Case{"price point of three elements", &search,
             R"([{"code":"1","name":"a","history":[["2024-01-02",1,2]]}])",
             "trailing characters at line 1 column 52"},
        Case{"element neither object nor array", &nav, R"([1])",
             "invalid type: integer `1`, expected struct NavPoint at line 1 column 2"},
        Case{"string element", &index, R"(["x"])",
             "invalid type: string \"x\", expected struct FundListItem at line 1 column 4"},
        Case{"nav point with extra key", &nav, R"([{"trade_date":"d","x":[1,{"y":null}],"nav":1}])",
             ""},
        Case{"nav point missing both keys names the first", &nav, R"([{}])",
             "missing field `trade_date` at line 1 column 3"},
        Case{"nav as string", &nav, R"([{"trade_date":"d","nav":"1.5"}])",
             "invalid type: string \"1.5\", expected f64 at line 1 column 30"},
        Case{"date as null", &nav, R"([{"trade_date":null,"nav":1}])",
             "invalid type: null, expected a string at line 1 column 19"},
        Case{"rank twice with equal values", &rank, R"([{"month_end":"m","rank":1,"rank":1}])",
             "duplicate field `rank` at line 1 column 34"},
        Case{"rank with fraction", &rank, R"([{"month_end":"m","rank":1.5}])",
             "invalid type: floating point `1.5`, expected u64 at line 1 column 28"},
        Case{"rank with exponent", &rank, R"([{"month_end":"m","rank":1e2}])",
             "invalid type: floating point `100.0`, expected u64 at line 1 column 28"},
        Case{"total_score_rank 3.0", &index, R"([["1","a",1,3.0,1,1,1]])",
             "invalid type: floating point `3.0`, expected u64 at line 1 column 15"},
        Case{"total_score_rank -1", &index, R"([["1","a",1,-1,1,1,1]])",
             "invalid value: integer `-1`, expected u64 at line 1 column 14"},
        Case{"total_score_rank 2^64", &index, R"([["1","a",1,18446744073709551616,1,1,1]])",
             "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column "
             "32"},
        Case{"total_score_rank 2^64-1", &index, R"([["1","a",1,18446744073709551615,1,1,1]])", ""},
        Case{"profitable_months 2^32-1", &index, R"([["1","a",1,1,4294967295,1,1]])", ""},
        Case{"profitable_months 2^32", &index, R"([["1","a",1,1,4294967296,1,1]])",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
        Case{"index item of six elements", &index, R"([["1","a",1,1,1,1]])",
             "invalid length 6, expected struct FundListItem with 8 elements at line 1 column 18"},
        Case{"index item of nine elements", &index, R"([["1","a",1,1,1,1,1,1,1]])",
             "trailing characters at line 1 column 23"},
        Case{"index item without ath_score key", &index,
             R"([{"code":"1","name":"a","total_score":1,"total_score_rank":1,)"
             R"("profitable_months":1,"catch_up_score":1,"drawdown_score":1}])",
             ""},
        Case{"index item without drawdown_score", &index,
             R"([{"code":"1","name":"a","total_score":1,"total_score_rank":1,)"
             R"("profitable_months":1,"catch_up_score":1,"ath_score":1}])",
             "missing field `drawdown_score` at line 1 column 116"},
        Case{"unclosed array", &rank, R"([{"month_end":"m","rank":1})",
             "EOF while parsing a list at line 1 column 27"},
        Case{"place on a later line", &nav, "[\n  {\"trade_date\": \"d\"}\n]",
             "missing field `nav` at line 2 column 21"}),
    [](const testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

TEST(FundAnswers, ReadTheValuesOfBothForms) {
  // The search items mix forms. The first is an object whose history holds an object point keyed
  // by date and a positional point. The second is positional, with an empty history.
  auto items = read_fund_search_answer(
      R"([{"name":"基金","code":"000001","history":[{"date":"2024-01-02","nav":1},)"
      R"(["2024-01-03",1.25]]}, ["000002","b",[]]])");
  ASSERT_TRUE(items) << items.error();
  std::vector<FundSearchHistoryItem> want{
      {"000001", "基金", {{"2024-01-02", 1.0}, {"2024-01-03", 1.25}}}, {"000002", "b", {}}};
  EXPECT_EQ(*items, want);

  // NAV objects use the trade_date and nav keys, and the negative value passes unchanged.
  auto navs = read_nav_history_answer(R"([["2024-01-02",2],{"nav":-0.5,"trade_date":"x"}])");
  ASSERT_TRUE(navs) << navs.error();
  EXPECT_EQ(*navs, (std::vector<NavPoint>{{"2024-01-02", 2.0}, {"x", -0.5}}));

  // rank holds a full unsigned 64-bit value, so the largest one reads exactly.
  auto ranks = read_rank_history_answer(R"([["2024-01-31",18446744073709551615]])");
  ASSERT_TRUE(ranks) << ranks.error();
  EXPECT_EQ(ranks->at(0).rank, UINT64_MAX);
}

TEST(FundAnswers, AthScoreIsAbsentWhenMissingNullOrCutOffTheArray) {
  // ath_score is absent when the array ends at seven elements or holds null, and present when it
  // holds 0, so zero and absent stay distinct.
  auto items = read_fund_index_answer(
      R"([["1","a",0.5,7,4294967295,0.25,0.125],)"
      R"(["2","b",1,2,3,4,5,null],)"
      R"(["3","c",1,2,3,4,5,0],)"
      R"({"code":"4","name":"d","total_score":1,"total_score_rank":2,"profitable_months":3,)"
      R"("catch_up_score":4,"drawdown_score":5,"ath_score":null},)"
      R"({"code":"5","name":"e","total_score":1,"total_score_rank":2,"profitable_months":3,)"
      R"("catch_up_score":4,"drawdown_score":5,"ath_score":0.75}])");
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 5u);
  // The seven positional values fill the fields in the same order as the object keys in the later
  // items.
  EXPECT_EQ((*items)[0], (FundListItem{"1", "a", 0.5, 7, 4294967295u, 0.25, 0.125, std::nullopt}));
  EXPECT_EQ((*items)[1].ath_score, std::nullopt);
  EXPECT_EQ((*items)[2].ath_score, std::optional<double>(0.0));
  EXPECT_EQ((*items)[3].ath_score, std::nullopt);
  EXPECT_EQ((*items)[4].ath_score, std::optional<double>(0.75));
}

}  // namespace
}  // namespace nuvek::model
