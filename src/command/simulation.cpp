/*
 * Holds the bodies of the simulation commands: projects, day steps, dashboards, trades, fund
 * charts at a simulated date, and actual holdings. The dashboard-producing operations mostly go
 * through dashboard_command. It decodes the operation's arguments, and for an _async twin also
 * "requestId". It then awaits the operation, and either answers with the dashboard JSON or emits
 * it as an event and answers null. Fund charts come from fund_history_at, which joins a fund's NAV
 * history with its score entry in the shared index at the same end date. The actual-holdings
 * commands answer with the row list the operation returns.
 */
#include <chrono>

#include "actual.h"
#include "command/bodies.h"
#include "json/utf8.h"
#include "logging.h"
#include "model/project.h"
#include "model/ranking.h"
#include "model/results.h"
#include "server/fund.h"
#include "simulation/dashboard.h"
#include "simulation/events.h"
#include "simulation/projects.h"
#include "simulation/steps.h"
#include "simulation/trades.h"
#include "simulation/valuation.h"

// g++ 12 pairs the aligned_alloc inside Asio's coroutine-frame operator new with the frame's own
// operator delete and warns falsely once large frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace nuvek::command {
namespace {

namespace asio = boost::asio;
using Dashboard = Result<model::SimulationDashboardView>;
using std::get;

// Passes a failed dashboard's error on unchanged, or writes the view as dashboard JSON.
Result<std::string> dashboard_json(const Dashboard& dashboard) {
  if (!dashboard) return fail(dashboard.error());
  return model::write_simulation_dashboard_json(*dashboard);
}

// Passes the error on unchanged, or writes the holding rows as JSON.
Result<std::string> rows_json(const Result<actual::Rows>& rows) {
  if (!rows) return fail(rows.error());
  return model::write_actual_holding_rows_json(*rows);
}

// duration_cast truncates toward zero, so for example 1.9 ms of elapsed time reports 1.
int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// The score details of the fund's first entry in the index at `end`; none when the index fails.
asio::awaitable<std::optional<model::ScoreBreakdown>> fund_rank_lookup(std::string token,
                                                                       std::string end,
                                                                       std::string code) {
  // The lookup always asks for the index sorted by "total_score", whatever sort the caller of the
  // chart used.
  std::string sort_by = "total_score";
  auto index =
      co_await server::get_shared_fund_index(std::move(token), std::move(sort_by), std::move(end));
  // A failed index yields none rather than an error, so the chart can still be answered without
  // ranks.
  if (!index) co_return std::nullopt;
  // A code that is missing from the index also yields none.
  const model::FundRankingRow* row = (*index)->find(code);
  if (!row) co_return std::nullopt;
  // Only the total score, the total-profit rank and the profitable-period count are carried over.
  // The per-period ranks stay empty, and the unit is fixed to "month".
  co_return model::ScoreBreakdown{.score = row->score,
                                  .total_profit_rank = row->metrics.total_profit_rank,
                                  .profitable_periods = row->metrics.profitable_periods,
                                  .period_profit_ranks = {},
                                  .period_unit = "month"};
}

// A fund's chart from its history at `end` and its entry in the index at `end`.
asio::awaitable<Result<std::string>> fund_history_at(std::string token, std::string code,
                                                     std::string period, std::string end) {
  // Token, code and end are used again for the rank lookup below, so only the period is moved into
  // this call.
  auto navs = co_await server::fund::get_fund_history(token, code, std::move(period), end);
  if (!navs) co_return fail(std::move(navs.error()));
  // An empty history rejects with a fixed error text instead of producing a chart with no points.
  if (navs->empty()) co_return fail("无历史净值");
  // The points are sorted by date before they are copied, so the chart's points come out in date
  // order.
  model::sort_nav_points_by_date(*navs);
  model::SimulationFundHistory history;
  history.code = code;
  history.points.reserve(navs->size());
  for (auto& p : *navs)
    history.points.push_back({std::move(p.trade_date), p.nav});
  // The rank lookup runs after the history has succeeded, and its failure never fails the chart.
  auto metrics = co_await fund_rank_lookup(std::move(token), std::move(end), std::move(code));
  if (metrics) {
    history.metrics = std::move(*metrics);
  } else {
    // Without ranks the metrics keep their defaults, except the unit, which is set to "month" to
    // match what the lookup sets.
    history.metrics.period_unit = "month";
  }
  co_return model::write_fund_history_json(history);
}

// Parses the period text and turns it back into the model's period code, so only a code the model
// produces is passed on.
std::string period_code(std::optional<std::string_view> period) {
  return std::string(model::ranking_period_code(model::parse_ranking_period(period)));
}

}  // namespace

// ---- projects ----

asio::awaitable<void> create_simulation_project(Call& call) {
  // rankingPeriod is optional and is passed on as an optional, so the project code chooses what an
  // absent value means.
  auto args = decode_args<std::string, std::string, std::string, std::optional<std::string>>(
      call, "token", "name", "startDate", "rankingPeriod");
  if (!args) co_return call.responder.reject(args.error());
  auto summary =
      co_await sim::create_simulation_project(std::move(get<0>(*args)), std::move(get<1>(*args)),
                                              std::move(get<2>(*args)), std::move(get<3>(*args)));
  if (!summary) co_return call.responder.reject(summary.error());
  call.responder.resolve(model::write_project_summary_json(*summary));
}

asio::awaitable<void> list_simulation_projects(Call& call) {
  auto args = decode_args<std::string>(call, "token");
  if (!args) co_return call.responder.reject(args.error());
  auto summaries = co_await sim::list_simulation_projects(std::move(get<0>(*args)));
  if (!summaries) co_return call.responder.reject(summaries.error());
  call.responder.resolve(model::write_project_summaries_json(*summaries));
}

// Runs synchronously and without a token. The project is deleted by id, and success resolves null.
void delete_simulation_project(Call& call) {
  auto args = decode_args<std::string>(call, "id");
  if (!args) return call.responder.reject(args.error());
  if (auto deleted = sim::delete_simulation_project(get<0>(*args)); !deleted) {
    return call.responder.reject(deleted.error());
  }
  call.responder.resolve("null");
}

// All three arguments are required. The period text is passed on as it is, with no parsing here.
asio::awaitable<void> set_simulation_ranking_period(Call& call) {
  auto args = decode_args<std::string, std::string, std::string>(call, "token", "id", "period");
  if (!args) co_return call.responder.reject(args.error());
  auto start = std::chrono::steady_clock::now();
  auto dashboard = co_await sim::set_simulation_ranking_period(
      call.app.get(), std::move(get<0>(*args)), std::move(get<1>(*args)), std::move(get<2>(*args)));
  // The timing is logged only when the dashboard succeeded. The answer is given in either case.
  if (dashboard) log::timing("set_simulation_ranking_period", elapsed_ms(start));
  call.responder.answer(dashboard_json(dashboard));
}

// ---- steps and dashboards ----

namespace {

// What tells a command from its _async twin: the twin sends the outcome as `event` with the
// call's "requestId" (decoded after the operation's own arguments) and answers null.
struct Delivery {
  std::string_view event = {};  // empty: the command answers the dashboard itself
  bool timed = false;           // a timing event named after the command, once the outcome is out
};

// The one body of a dashboard operation and its twin. `run` is called with the application
// handle and the decoded arguments.
template <class... T, class Run, class... Keys>
asio::awaitable<void> dashboard_command(Call& call, Delivery delivery, Run run, Keys... keys) {
  // The operation's own arguments are decoded first, so their errors win over a missing or invalid
  // "requestId".
  auto args = decode_args<T...>(call, keys...);
  if (!args) co_return call.responder.reject(args.error());
  std::string request_id;
  // Only event deliveries require "requestId". The direct form never reads it.
  if (!delivery.event.empty()) {
    auto id = decode_arg<std::string>(call, "requestId");
    if (!id) co_return call.responder.reject(id.error());
    request_id = std::move(*id);
  }
  // The clock starts before the operation, so the logged time includes the operation and the event
  // emission.
  auto start = std::chrono::steady_clock::now();
  // Named locals: g++ 12 destroys a lambda made inside a co_await expression twice.
  auto start_run = [&](auto&... values) { return run(call.app.get(), std::move(values)...); };
  // std::apply unpacks the decoded tuple, and run receives the application pointer followed by
  // each value, moved, in key order.
  auto operation = std::apply(start_run, *args);
  Dashboard dashboard = co_await std::move(operation);
  if (!delivery.event.empty()) {
    // The event carries the dashboard's outcome, success or failure, tagged with the request id.
    sim::emit_dashboard_result_event(call.app.get(), delivery.event, request_id, dashboard);
  }
  // Unlike set_simulation_ranking_period, a timed delivery logs the time even when the operation
  // failed.
  if (delivery.timed) log::timing(call.name, elapsed_ms(start));
  if (delivery.event.empty()) co_return call.responder.answer(dashboard_json(dashboard));
  // The event form resolves null even when the operation failed, because the outcome has already
  // gone out as the event.
  call.responder.resolve("null");
}

// Three presets: direct answers the dashboard, and the other two send it as a step-result or a
// dashboard-result event.
constexpr Delivery direct{};
constexpr Delivery as_step_result{.event = sim::step_result_event};
constexpr Delivery as_dashboard_result{.event = sim::dashboard_result_event};

// Ignores the application handle. The project is loaded by id, and a load failure is returned
// before any dashboard is built.
asio::awaitable<Dashboard> load_dashboard(AppHandle*, std::string token, std::string id) {
  auto project = model::load_simulation_project(id);
  if (!project) co_return fail(std::move(project.error()));
  co_return co_await sim::load_simulation_dashboard(*project, std::move(token));
}

}  // namespace

asio::awaitable<void> step_simulation_day(Call& call) {
  // Advances the project one day and answers the resulting dashboard directly.
  co_await dashboard_command<std::string, std::string>(call, direct, sim::step_project_one_day,
                                                       "token", "id");
}

asio::awaitable<void> step_simulation_day_async(Call& call) {
  // The same step, delivered as a step-result event with the call's request id.
  co_await dashboard_command<std::string, std::string>(call, as_step_result,
                                                       sim::step_project_one_day, "token", "id");
}

asio::awaitable<void> step_simulation_calendar_days(Call& call) {
  // "days" is a required int64. Its range is left to sim::step_project_by_days to check.
  co_await dashboard_command<std::string, std::string, int64_t>(
      call, direct, sim::step_project_by_days, "token", "id", "days");
}

asio::awaitable<void> step_simulation_calendar_days_async(Call& call) {
  co_await dashboard_command<std::string, std::string, int64_t>(
      call, as_step_result, sim::step_project_by_days, "token", "id", "days");
}

asio::awaitable<void> get_simulation_dashboard(Call& call) {
  // Loads the current dashboard without stepping and answers it directly.
  co_await dashboard_command<std::string, std::string>(call, direct, load_dashboard, "token", "id");
}

asio::awaitable<void> get_simulation_dashboard_async(Call& call) {
  // The same load, delivered as a dashboard-result event rather than a step-result one.
  co_await dashboard_command<std::string, std::string>(call, as_dashboard_result, load_dashboard,
                                                       "token", "id");
}

// Runs synchronously with no token and builds the overview from the stored project alone, with no
// server request.
void get_simulation_dashboard_overview(Call& call) {
  auto args = decode_args<std::string>(call, "id");
  if (!args) return call.responder.reject(args.error());
  auto project = model::load_simulation_project(get<0>(*args));
  if (!project) return call.responder.reject(project.error());
  call.responder.resolve(
      model::write_simulation_dashboard_json(sim::build_dashboard_overview(*project)));
}

// ---- trades ----

asio::awaitable<void> buy_simulation_fund(Call& call) {
  // Buying does not go through dashboard_command, so it has no event twin and no timing. The
  // amount is a required double.
  auto args = decode_args<std::string, std::string, std::string, double>(call, "token", "id",
                                                                         "fundCode", "amount");
  if (!args) co_return call.responder.reject(args.error());
  auto dashboard = co_await sim::buy_holding_lot(call.app.get(), std::move(get<0>(*args)),
                                                 std::move(get<1>(*args)), std::move(get<2>(*args)),
                                                 get<3>(*args));
  call.responder.answer(dashboard_json(dashboard));
}

asio::awaitable<void> sell_simulation_holding(Call& call) {
  // A timed delivery with no event: it answers the dashboard directly and logs the time under the
  // command's name.
  constexpr Delivery timed{.timed = true};
  // "sellShares" is optional, and its absence is passed on as an empty optional for
  // sell_holding_lot to interpret.
  co_await dashboard_command<std::string, std::string, std::string, std::optional<double>>(
      call, timed, sim::sell_holding_lot, "token", "id", "holdingId", "sellShares");
}

asio::awaitable<void> sell_simulation_holding_async(Call& call) {
  // The asynchronous sell reuses the step-result event and also logs its timing.
  constexpr Delivery timed{.event = sim::step_result_event, .timed = true};
  co_await dashboard_command<std::string, std::string, std::string, std::optional<double>>(
      call, timed, sim::sell_holding_lot, "token", "id", "holdingId", "sellShares");
}

// ---- fund histories ----

asio::awaitable<void> get_simulation_fund_history(Call& call) {
  // The project supplies both the chart's period, taken from its ranking period, and the end date,
  // taken from its current simulated date.
  auto args = decode_args<std::string, std::string, std::string>(call, "token", "id", "code");
  if (!args) co_return call.responder.reject(args.error());
  auto project = model::load_simulation_project(get<1>(*args));
  if (!project) co_return call.responder.reject(project.error());
  std::string period = period_code(project->ranking_period);
  // White space is trimmed from the code first. An empty code rejects before any server request.
  std::string code(json::trim_unicode_space(get<2>(*args)));
  if (code.empty()) co_return call.responder.reject("基金代码不能为空");
  auto answer = co_await fund_history_at(std::move(get<0>(*args)), std::move(code),
                                         std::move(period), std::move(project->current_date));
  call.responder.answer(std::move(answer));
}

asio::awaitable<void> get_simulation_fund_history_fast(Call& call) {
  // Takes the end date and period as arguments, so no project is loaded.
  auto args = decode_args<std::string, std::string, std::optional<std::string>, std::string>(
      call, "token", "endDate", "period", "code");
  if (!args) co_return call.responder.reject(args.error());
  std::string code(json::trim_unicode_space(get<3>(*args)));
  if (code.empty()) co_return call.responder.reject("基金代码不能为空");
  // An absent or given period is normalised through period_code, as in the project-based variant.
  std::string period = period_code(get<2>(*args));
  auto answer = co_await fund_history_at(std::move(get<0>(*args)), std::move(code),
                                         std::move(period), std::move(get<1>(*args)));
  call.responder.answer(std::move(answer));
}

asio::awaitable<void> get_simulation_fund_history_remote(Call& call) {
  auto args = decode_args<std::string, std::string, std::optional<std::string>, std::string>(
      call, "token", "endDate", "period", "code");
  if (!args) co_return call.responder.reject(args.error());
  // The metrics argument is decoded before the fetch, and its error is wrapped with invalid_args
  // under "metrics".
  auto metrics = model::decode_metrics_arg(call.args.find("metrics"));
  if (!metrics)
    co_return call.responder.reject(invalid_args(call.name, "metrics", metrics.error()));
  // Unlike the other two variants, the period text is not normalised: it defaults to "one_year"
  // and is otherwise passed through unchanged.
  std::string period = get<2>(*args).value_or("one_year");
  std::optional<std::string> no_name;
  // History and ranks come from one server request that ends at the given endDate, with no fund
  // name passed.
  auto detail = co_await server::fetch_fund_history_and_ranks(
      std::move(get<0>(*args)), std::move(get<3>(*args)), std::move(period),
      std::move(get<1>(*args)), std::move(*metrics), std::move(no_name));
  if (!detail) co_return call.responder.reject(detail.error());
  // The server detail is repacked into the simulation chart type, so all three variants answer
  // with write_fund_history_json.
  model::SimulationFundHistory history{.code = std::move(detail->code),
                                       .points = std::move(detail->points),
                                       .metrics = std::move(detail->metrics)};
  call.responder.resolve(model::write_fund_history_json(history));
}

// ---- actual holdings ----

asio::awaitable<void> upsert_actual_holding(Call& call) {
  // fundName is optional. The other four arguments are required, and "amount" must decode as a
  // double.
  auto args =
      decode_args<std::string, std::string, std::optional<std::string>, double, std::string>(
          call, "token", "fundCode", "fundName", "amount", "buyDate");
  if (!args) co_return call.responder.reject(args.error());
  auto rows = co_await actual::upsert_actual_holding(
      std::move(get<0>(*args)), std::move(get<1>(*args)), std::move(get<2>(*args)), get<3>(*args),
      std::move(get<4>(*args)));
  // Each actual-holdings command answers with the full row list its operation returns, or with
  // that operation's error.
  call.responder.answer(rows_json(rows));
}

asio::awaitable<void> list_actual_holdings(Call& call) {
  auto args = decode_args<std::string>(call, "token");
  if (!args) co_return call.responder.reject(args.error());
  auto rows = co_await actual::list_actual_holdings(std::move(get<0>(*args)));
  call.responder.answer(rows_json(rows));
}

asio::awaitable<void> delete_actual_holding(Call& call) {
  auto args = decode_args<std::string, std::string>(call, "token", "fundCode");
  if (!args) co_return call.responder.reject(args.error());
  auto rows =
      co_await actual::delete_actual_holding(std::move(get<0>(*args)), std::move(get<1>(*args)));
  call.responder.answer(rows_json(rows));
}

}  // namespace nuvek::command
