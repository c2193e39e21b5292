// The actual-holdings commands through dispatch_command, against a local HTTPS service.
#include <gtest/gtest.h>

#include <thread>

#include "command_recorder.h"
#include "fund_service_stub.h"
#include "https_server.h"
#include "model/actual_holdings.h"
#include "sim_support.h"
#include "simulation/dates.h"

namespace nuvek {
namespace {

using namespace test;

// Parses today's date string, moves it by n days and formats it back. The parse result is
// dereferenced unchecked, so this relies on today_string always parsing.
std::string days_from_today(int64_t n) {
  return sim::format_date(sim::add_days(*sim::parse_date(sim::today_string()), n));
}

// Each test gets its own data directory, a local HTTPS server and a fund service stub bound to
// that server. `today` is read once here, so the fund histories in SetUp and the assertions that
// compare against it share one value.
struct ActualHoldings : ::testing::Test {
  TempDataDir dir;
  HttpsServer server;
  FundServiceStub service{server};
  const std::string today = sim::today_string();

  void SetUp() override {
    // A's padded name is there to check trimming, and its last point falls on today. B has an
    // empty name, so a holding falls back to its code. Z's only NAV is 0, which makes a purchase
    // unusable. T's one point is today.
    service.fund("A", " Alpha ", {{"2024-03-01", 1.0}, {"2024-03-08", 2.0}, {today, 4.0}});
    service.fund("B", "", {{"2024-03-01", 2.5}});
    service.fund("Z", "Zero", {{"2024-03-01", 0}});
    service.fund("T", "Today", {{today, 5.0}});
  }

  // Builds the argument object by concatenation, with amount spliced in unquoted as a JSON number.
  // name_member is inserted raw right after fundCode, so it must start with a comma. For example,
  // upsert("A", "10", "2024-03-01") gives
  // {"token":"t","fundCode":"A","amount":10,"buyDate":"2024-03-01"}.
  static std::string upsert(const std::string& code, const std::string& amount,
                            const std::string& date, const std::string& name_member = "") {
    return R"({"token":"t","fundCode":")" + code + "\"" + name_member + R"(,"amount":)" + amount +
           R"(,"buyDate":")" + date + "\"}";
  }
  // Reads the stored holdings from the temporary data directory and dereferences the result, so it
  // may only be called once the file can be loaded.
  static std::vector<model::ActualHoldingStored> file() { return *model::load_actual_holdings(); }
};

// Each case breaks one check while the later fields stay bad or valid, so the message shows which
// check runs first. A blank code wins over a zero amount and a bad date. The amount is checked
// before the date is parsed. 2024-02-29 comes before A's first point, 2024-03-01. Z resolves to
// its zero NAV.
TEST_F(ActualHoldings, PurchaseRefusalsComeInTheirOrderAndStoreNothing) {
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {upsert(" ", "0", "bad"), "基金代码不能为空"},
      {upsert("A", "0", "bad"), "买入金额必须大于0"},
      {upsert("A", "-5", "2024-03-01"), "买入金额必须大于0"},
      {upsert("A", "10", "2024-02-29"), "买入日期之前没有可用净值，无法买入"},
      {upsert("Z", "10", "2024-03-02"), "买入净值无效，无法买入"},
  };
  for (const auto& c : cases) {
    auto run = run_command("upsert_actual_holding", c.args);
    EXPECT_FALSE(run.ok) << c.args;
    EXPECT_EQ(run.payload, c.error) << c.args;
  }
  // With a valid code and amount, the malformed date reaches the parser. Only the prefix is
  // checked, because the rest of the message comes from the parser.
  auto bad_date = run_command("upsert_actual_holding", upsert("A", "10", "2024-3-1"));
  EXPECT_TRUE(bad_date.payload.starts_with("invalid date 2024-3-1: ")) << bad_date.payload;
  // None of the refused purchases may create the holdings file.
  EXPECT_FALSE(std::filesystem::exists(dir.data() / "actual_holdings.json"));
}

TEST_F(ActualHoldings, PurchasesMergeByTrimmedCodeAndKeepTheLatestBuyDate) {
  // 2024-03-03 resolves to the 2024-03-01 point at 1.0, so 100 / 1.0 = 100 shares. The
  // blank-padded code is stored trimmed.
  auto first = run_command("upsert_actual_holding", upsert(" A ", "100", "2024-03-03"));
  ASSERT_TRUE(first.ok) << first.payload;
  auto h = file();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].fund_code, "A");
  EXPECT_EQ(h[0].fund_name, "Alpha");  // looked up: no name given
  EXPECT_EQ(h[0].shares_total, 100);   // the NAV of 2024-03-01, the last on or before the date
  EXPECT_EQ(h[0].last_buy_date, "2024-03-03");

  // 50 at the 2024-03-01 NAV of 1.0 adds 50 shares and 50 principal, for 150 each. The blank
  // fundName is ignored, so Alpha stays.
  ASSERT_TRUE(
      run_command("upsert_actual_holding", upsert("A", "50", "2024-03-01", R"(,"fundName":" ")"))
          .ok);
  h = file();
  EXPECT_EQ(h[0].principal_total, 150);
  EXPECT_EQ(h[0].shares_total, 150);
  EXPECT_EQ(h[0].last_buy_date, "2024-03-03");  // an earlier purchase leaves it

  // A date after today resolves to today's point at 4.0: 40 / 4.0 = 10 shares, giving 160 in
  // total. The trimmed name replaces the stored one.
  const std::string later = days_from_today(3);
  ASSERT_TRUE(
      run_command("upsert_actual_holding", upsert("A", "40", later, R"(,"fundName":" Mine ")")).ok);
  h = file();
  EXPECT_EQ(h[0].shares_total, 160);  // a date after today takes the latest point
  EXPECT_EQ(h[0].last_buy_date, later);
  EXPECT_EQ(h[0].fund_name, "Mine");

  // B is a new code, so it is appended as a second holding. The service gives it an empty name.
  ASSERT_TRUE(run_command("upsert_actual_holding", upsert("B", "5", "2024-03-09")).ok);
  h = file();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].fund_name, "B");  // no name anywhere: the code
}

// The stored fields go principal, then shares. A, with 500 shares at the 2024-03-08 NAV of 2.0, is
// worth 1000. Today's 4.0 point is passed over. T keeps its only point, which is today: 2 × 5.0 =
// 10 against a principal of 10.
TEST_F(ActualHoldings, ValuationUsesTheLastPointBeforeToday) {
  ASSERT_TRUE(model::save_actual_holdings({
      {"A", "Alpha", 1'000, 500, "2024-03-01"},
      {"Z", "Zero", 10, 10, "2024-03-01"},  // unusable NAV: no row
      {"B", "Beta", 0, 10, "2024-03-01"},   // no principal: never valued
      {"T", "Today", 10, 2, "2024-03-01"},
      {"NONE", "None", 10, 2, "2024-03-01"},  // no history: no row
  }));
  auto run = run_command("list_actual_holdings", R"({"token":"t"})");
  ASSERT_TRUE(run.ok) << run.payload;
  auto rows = decode<std::vector<model::ActualHoldingView>>(run.payload);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].fund_code, "A");
  EXPECT_EQ(rows[0].latest_nav_date, "2024-03-08");
  EXPECT_EQ(rows[0].latest_nav, 2.0);
  EXPECT_EQ(rows[0].market_value, 1'000);
  EXPECT_EQ(rows[1].fund_code, "T");
  EXPECT_EQ(rows[1].latest_nav_date, today);  // the only point
  EXPECT_EQ(rows[1].market_value, 10);
  EXPECT_EQ(rows[1].pnl_amount, 0);
  // Listing only reads the store: rows that cannot be valued stay in the file.
  EXPECT_EQ(file().size(), 5u);
  // The zero-principal holding never causes a request for its fund.
  EXPECT_EQ(service.count("/api/v1/funds/B/"), 0u);

  // With A's history replaced by a single 2.2 point: 500 × 2.2 = 1100, so pnl = 1100 − 1000 = 100
  // and rate = 100 / 1000 = 0.1.
  service.fund("A", "Alpha", {{"2024-03-01", 2.2}});
  rows = decode<std::vector<model::ActualHoldingView>>(
      run_command("list_actual_holdings", R"({"token":"t"})").payload);
  EXPECT_DOUBLE_EQ(rows.at(0).market_value, 1'100);
  EXPECT_DOUBLE_EQ(rows.at(0).pnl_amount, 100);
  EXPECT_DOUBLE_EQ(rows.at(0).pnl_rate, 0.1);

  // A failing history request fails the whole listing with its text, rather than dropping one row.
  service.fail("history", 500);
  EXPECT_EQ(run_command("list_actual_holdings", R"({"token":"t"})").payload,
            "fund list HTTP 500 Internal Server Error");
}

TEST_F(ActualHoldings, DeleteRewritesTheRestAndAnEmptyListNeedsNoRequest) {
  // An empty store answers "[]" without contacting the service.
  EXPECT_EQ(run_command("list_actual_holdings", R"({"token":"t"})").payload, "[]");
  EXPECT_TRUE(server.received().empty());
  ASSERT_TRUE(model::save_actual_holdings(
      {{"A", "Alpha", 10, 10, "2024-03-01"}, {"B", "Beta", 10, 4, "2024-03-01"}}));
  const auto path = dir.data() / "actual_holdings.json";
  const std::string before = read_file(path);
  // Deleting a code that is not stored succeeds and leaves the file byte-for-byte unchanged.
  auto none = run_command("delete_actual_holding", R"({"token":"t","fundCode":"C"})");
  ASSERT_TRUE(none.ok) << none.payload;
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(run_command("delete_actual_holding", R"({"token":"t","fundCode":" "})").payload,
            "基金代码不能为空");
  // The code is trimmed before matching. The answer is the remaining holdings as valued view rows.
  auto run = run_command("delete_actual_holding", R"({"token":"t","fundCode":" A "})");
  ASSERT_TRUE(run.ok) << run.payload;
  auto rows = decode<std::vector<model::ActualHoldingView>>(run.payload);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].fund_code, "B");
  EXPECT_EQ(file().size(), 1u);
}

// Four purchases run at once. The two for A merge, so three holdings remain, and the principal
// total 4 × 10 = 40 shows that no write was lost.
TEST_F(ActualHoldings, OverlappingPurchasesAllLand) {
  std::vector<CommandRun> runs(4);
  {
    // Declared in the inner block so every jthread joins at the closing brace, before `runs` is
    // read. Each thread writes only its own slot.
    std::vector<std::jthread> threads;
    const char* codes[] = {"A", "B", "A", "T"};
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        runs[i] = run_command("upsert_actual_holding", upsert(codes[i], "10", today));
      });
    }
  }
  for (const auto& r : runs)
    EXPECT_TRUE(r.ok) << r.payload;
  auto h = file();
  ASSERT_EQ(h.size(), 3u);
  double principal = 0;
  for (const auto& x : h)
    principal += x.principal_total;
  EXPECT_EQ(principal, 40);
}

}  // namespace
}  // namespace nuvek
