/*
 * Maps each command name to one body, synchronous or asynchronous, and runs it. dispatch_command
 * finds the route by a linear scan of a table built at compile time. A synchronous body runs on
 * the caller's thread inside run_sync_body. An asynchronous one is moved, with its call, into a
 * coroutine spawned on the shared thread pool. Both wrappers turn any exception the body throws
 * into a rejection of the call, so bodies need no catch-all of their own.
 */
#include "lib.h"

#include <array>
#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "command/bodies.h"

namespace nuvek {
namespace {

namespace asio = boost::asio;
using namespace command;

// The helpers below set exactly one of sync and async. dispatch_command tests sync first and
// otherwise takes async.
struct Route {
  std::string_view name;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
};

constexpr Route sync(std::string_view name, SyncBody body) {
  return {name, body, nullptr};
}
[[maybe_unused]] constexpr Route async(std::string_view name, AsyncBody body) {
  return {name, nullptr, body};
}

// std::array deduces the size from the list. find_route returns the first match, so a name listed
// twice would only ever reach its first entry.
constexpr std::array routes{
    async("get_fund_ranking_from_server", get_fund_ranking_from_server),
    async("get_fund_index_from_server", get_fund_index_from_server),
    async("get_fund_history", get_fund_history),
    async("user_login", user_login),
    async("user_register", user_register),
    async("user_register_send_code", user_register_send_code),
    async("user_password_reset_send_code", user_password_reset_send_code),
    async("user_password_reset_complete", user_password_reset_complete),
    async("user_me", user_me),
    sync("add_fund_config", add_fund_config),
    sync("delete_fund_config", delete_fund_config),
    sync("replace_fund_config", replace_fund_config),
    sync("get_fund_config", get_fund_config),
    sync("delete_simulation_project", delete_simulation_project),
    async("list_simulation_projects", list_simulation_projects),
    async("create_simulation_project", create_simulation_project),
    async("get_simulation_dashboard", get_simulation_dashboard),
    async("get_simulation_dashboard_async", get_simulation_dashboard_async),
    sync("get_simulation_dashboard_overview", get_simulation_dashboard_overview),
    async("step_simulation_day", step_simulation_day),
    async("step_simulation_day_async", step_simulation_day_async),
    async("step_simulation_calendar_days", step_simulation_calendar_days),
    async("step_simulation_calendar_days_async", step_simulation_calendar_days_async),
    async("buy_simulation_fund", buy_simulation_fund),
    async("sell_simulation_holding", sell_simulation_holding),
    async("sell_simulation_holding_async", sell_simulation_holding_async),
    async("set_simulation_ranking_period", set_simulation_ranking_period),
    async("get_simulation_fund_history", get_simulation_fund_history),
    async("get_simulation_fund_history_fast", get_simulation_fund_history_fast),
    async("get_simulation_fund_history_remote", get_simulation_fund_history_remote),
    async("list_actual_holdings", list_actual_holdings),
    async("upsert_actual_holding", upsert_actual_holding),
    async("delete_actual_holding", delete_actual_holding),
};

// Comparing sizes first rejects most names without a character comparison. The pointer returned
// points into the static table, so it stays valid for the whole run.
const Route* find_route(std::string_view name) noexcept {
  for (const auto& route : routes) {
    if (route.name.size() == name.size() && route.name == name) return &route;
  }
  return nullptr;
}

}  // namespace

namespace command {

// The body answers through call.responder itself. A throw is caught here and becomes a rejection
// carrying the exception's text.
void run_sync_body(SyncBody body, Call& call) {
  try {
    body(call);
  } catch (...) {
    call.responder.reject(exception_text(std::current_exception()));
  }
}

// The call is taken by value, so the coroutine frame owns it after dispatch_command moves it in.
// The caller's Call is left moved-from.
asio::awaitable<void> run_async_body(AsyncBody body, Call call) {
  try {
    co_await body(call);
  } catch (...) {
    call.responder.reject(exception_text(std::current_exception()));
  }
}

}  // namespace command

asio::thread_pool& async_runtime() {
  // hardware_concurrency may return 0 when the count is unknown, so std::max keeps at least one
  // worker. The static local is built once, on the first call.
  static asio::thread_pool pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(Call& call) {
  const Route* route = find_route(call.name);
  if (!route) return false;
  // true is returned even when the body rejected the call: the name was found and the call was
  // answered.
  if (route->sync) {
    run_sync_body(route->sync, call);
    return true;
  }
  // Only a failure to start the task can still escape here: the dropped call then answers.
  asio::co_spawn(async_runtime(), run_async_body(route->async, std::move(call)),
                 [](std::exception_ptr) {});
  return true;
}

}  // namespace nuvek
