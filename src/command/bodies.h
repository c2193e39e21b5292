#pragma once
// The command bodies. A synchronous body answers before it returns; an asynchronous one is a
// task that answers when it ends.
#include <boost/asio/awaitable.hpp>

#include "command/call.h"

namespace nuvek::command {

using SyncBody = void (*)(Call&);
using AsyncBody = boost::asio::awaitable<void> (*)(Call&);

// The command boundary (lib.cpp): runs a body so that whatever it throws rejects the call with
// the exception's text; a call already answered stays as it was.
void run_sync_body(SyncBody body, Call& call);
// Owns the call for the task's whole life; the body borrows it.
boost::asio::awaitable<void> run_async_body(AsyncBody body, Call call);

// Watch list, fund index, fund history and account commands (mod.cpp).
void add_fund_config(Call& call);
void delete_fund_config(Call& call);
void replace_fund_config(Call& call);
void get_fund_config(Call& call);
boost::asio::awaitable<void> get_fund_ranking_from_server(Call& call);
boost::asio::awaitable<void> get_fund_index_from_server(Call& call);
boost::asio::awaitable<void> get_fund_history(Call& call);
boost::asio::awaitable<void> user_login(Call& call);
boost::asio::awaitable<void> user_register(Call& call);
boost::asio::awaitable<void> user_register_send_code(Call& call);
boost::asio::awaitable<void> user_password_reset_send_code(Call& call);
boost::asio::awaitable<void> user_password_reset_complete(Call& call);
boost::asio::awaitable<void> user_me(Call& call);

// Simulation and actual-holdings commands (simulation.cpp).
boost::asio::awaitable<void> create_simulation_project(Call& call);
boost::asio::awaitable<void> list_simulation_projects(Call& call);
void delete_simulation_project(Call& call);
boost::asio::awaitable<void> set_simulation_ranking_period(Call& call);
boost::asio::awaitable<void> step_simulation_day(Call& call);
boost::asio::awaitable<void> step_simulation_day_async(Call& call);
boost::asio::awaitable<void> step_simulation_calendar_days(Call& call);
boost::asio::awaitable<void> step_simulation_calendar_days_async(Call& call);
boost::asio::awaitable<void> get_simulation_dashboard(Call& call);
boost::asio::awaitable<void> get_simulation_dashboard_async(Call& call);
void get_simulation_dashboard_overview(Call& call);
boost::asio::awaitable<void> buy_simulation_fund(Call& call);
boost::asio::awaitable<void> sell_simulation_holding(Call& call);
boost::asio::awaitable<void> sell_simulation_holding_async(Call& call);
boost::asio::awaitable<void> get_simulation_fund_history(Call& call);
boost::asio::awaitable<void> get_simulation_fund_history_fast(Call& call);
boost::asio::awaitable<void> get_simulation_fund_history_remote(Call& call);
boost::asio::awaitable<void> upsert_actual_holding(Call& call);
boost::asio::awaitable<void> list_actual_holdings(Call& call);
boost::asio::awaitable<void> delete_actual_holding(Call& call);

}  // namespace nuvek::command
