/*
 * Holds the bodies of the watch-list, fund-index, fund-history and account commands. Each body
 * decodes its named arguments with decode_args, rejects with the first decoding error, calls one
 * model or server function, and turns the outcome into compact JSON or an error text for the
 * call's responder. The coroutine bodies await server requests. Most answer through written().
 * get_fund_history is the exception: it sends its outcome as an event through the call's
 * application handle and answers null.
 */
#include "command/bodies.h"
#include "json/utf8.h"
#include "model/fund_config.h"
#include "model/ranking.h"
#include "model/results.h"
#include "server/fund.h"
#include "server/ranking.h"
#include "server/user.h"
#include "simulation/dates.h"

// g++ 12 pairs the aligned_alloc inside Asio's coroutine-frame operator new with the frame's own
// operator delete and warns falsely once large frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace nuvek::command {
namespace {

namespace asio = boost::asio;
using std::get;

// The index's end date: the argument without surrounding white space, or today.
std::string end_date_or_today(const std::optional<std::string>& end_date) {
  // Absent and all-white-space arguments both fall back to today. For example, "   " trims to an
  // empty view and so yields today's date string.
  std::string_view trimmed = end_date ? json::trim_unicode_space(*end_date) : std::string_view();
  return trimmed.empty() ? sim::today_string() : std::string(trimmed);
}

// Forwards the error unchanged, or runs `write` on the value. This lets answer() resolve or reject
// from a single Result<std::string>.
template <class T, class Write>
Result<std::string> written(const Result<T>& value, Write write) {
  if (!value) return fail(value.error());
  return write(*value);
}

// The payload always has the four keys code, period, history and error, and exactly one of history
// and error is null. For example, a failed fetch gives history null and error holding the fetch's
// error text.
std::string fund_history_payload(std::string_view code, std::string_view period,
                                 const Result<server::FundHistoryDetail>& detail) {
  json::Writer w;
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("period");
  w.string(period);
  w.key("history");
  if (detail) {
    w.begin_object();
    w.key("code");
    w.string(detail->code);
    w.key("name");
    w.string(detail->name);
    model::write_points_field(w, detail->points);
    model::write_metrics_field(w, detail->metrics);
    w.end_object();
  } else {
    w.null();
  }
  w.key("error");
  if (detail) {
    w.null();
  } else {
    w.string(detail.error());
  }
  w.end_object();
  return w.take();
}

}  // namespace

// ---- watch list ----

void add_fund_config(Call& call) {
  // Both keys are required strings. A missing key rejects with the invalid_args text before the
  // model is touched.
  auto args = decode_args<std::string, std::string>(call, "code", "name");
  if (!args) return call.responder.reject(args.error());
  auto& [code, name] = *args;
  // The model's Result decides the answer: its value resolves the call and its error rejects it.
  call.responder.answer(model::add_fund_config(code, name));
}

void delete_fund_config(Call& call) {
  auto args = decode_args<std::string>(call, "code");
  if (!args) return call.responder.reject(args.error());
  call.responder.answer(model::delete_fund_config(std::get<0>(*args)));
}

void replace_fund_config(Call& call) {
  // The whole watch list is decoded as one array and handed over in a single call, so a malformed
  // entry rejects the call before anything is replaced.
  auto args = decode_args<std::vector<model::FundConfigItem>>(call, "entries");
  if (!args) return call.responder.reject(args.error());
  call.responder.answer(model::replace_fund_config(std::get<0>(*args)));
}

// No argument is read, so any arguments sent are ignored.
void get_fund_config(Call& call) {
  call.responder.answer(model::get_fund_config());
}

// ---- fund index and fund history ----

asio::awaitable<void> get_fund_ranking_from_server(Call& call) {
  // Only token is required. An absent page becomes 1, perPage becomes 200, sortBy becomes
  // "total_score" and endDate becomes today.
  auto args = decode_args<std::string, std::optional<uint64_t>, std::optional<uint64_t>,
                          std::optional<std::string>, std::optional<std::string>>(
      call, "token", "page", "perPage", "sortBy", "endDate");
  if (!args) co_return call.responder.reject(args.error());
  std::string sort_by = get<3>(*args).value_or("total_score");
  std::string end_date = end_date_or_today(get<4>(*args));
  auto page = co_await server::get_fund_ranking_page(
      std::move(get<0>(*args)), get<1>(*args).value_or(1), get<2>(*args).value_or(200),
      std::move(sort_by), std::move(end_date));
  // The server's page is written as JSON, or its error is passed on as the rejection.
  call.responder.answer(written(page, server::write_fund_ranking_page_json));
}

asio::awaitable<void> get_fund_index_from_server(Call& call) {
  auto args = decode_args<std::string, std::optional<std::string>, std::optional<std::string>>(
      call, "token", "sortBy", "endDate");
  if (!args) co_return call.responder.reject(args.error());
  std::string sort_by = get<1>(*args).value_or("total_score");
  std::string end_date = end_date_or_today(get<2>(*args));
  // A copy is kept because sort_by is moved into the server call, while the local re-sort below
  // still needs the key.
  std::string sort_key = sort_by;
  auto index = co_await server::get_shared_fund_index(std::move(get<0>(*args)), std::move(sort_by),
                                                      std::move(end_date));
  // The index result is dereferenced twice below, so it holds a handle to the shared rows rather
  // than the rows themselves.
  if (!index) co_return call.responder.reject(std::move(index.error()));
  // Scratch storage handed to rows_sorted_by_key. It is declared here so that it lives until the
  // JSON has been written.
  std::vector<model::FundRankingRow> sorted;
  call.responder.resolve(
      model::write_ranking_rows_json(server::rows_sorted_by_key(**index, sort_key, sorted)));
}

asio::awaitable<void> get_fund_history(Call& call) {
  auto args = decode_args<std::string, std::string, std::optional<std::string>>(call, "token",
                                                                                "code", "period");
  if (!args) co_return call.responder.reject(args.error());
  // Metrics are read from the raw argument text by the model's own decoder, and its error is
  // wrapped with invalid_args under the key "metrics".
  auto metrics = model::decode_metrics_arg(call.args.find("metrics"));
  if (!metrics)
    co_return call.responder.reject(invalid_args(call.name, "metrics", metrics.error()));
  // The optional name is decoded only after metrics, so an error in metrics is reported first.
  auto name = decode_arg<std::optional<std::string>>(call, "name");
  if (!name) co_return call.responder.reject(name.error());

  auto& [token, code, period_arg] = *args;
  // Without a period argument the history covers "one_year". The same text is echoed in the event
  // payload.
  std::string period = period_arg.value_or("one_year");
  // The history always ends today. Only the code is passed by copy, because the payload below
  // still echoes it.
  auto detail = co_await server::fetch_fund_history_and_ranks(
      std::move(token), code, period, sim::today_string(), std::move(*metrics), std::move(*name));
  // The front end takes the event only for the fund and period it asked for, so both are echoed.
  if (call.app) call.app->emit("fund-history-result", fund_history_payload(code, period, detail));
  // The call resolves null whether the fetch succeeded or failed, and whether or not an event was
  // sent. The outcome reaches the front end only through the event.
  call.responder.resolve("null");
}

// ---- accounts ----

asio::awaitable<void> user_login(Call& call) {
  // Both credentials are required strings and are moved into the login request.
  auto args = decode_args<std::string, std::string>(call, "email", "password");
  if (!args) co_return call.responder.reject(args.error());
  auto& [email, password] = *args;
  auto answer = co_await server::user_login(std::move(email), std::move(password));
  // A successful login is written as an auth response, the same writer that registration uses.
  call.responder.answer(written(answer, model::write_auth_response_json));
}

asio::awaitable<void> user_register(Call& call) {
  auto args = decode_args<std::string, std::string, std::string>(call, "email", "code", "password");
  if (!args) co_return call.responder.reject(args.error());
  auto& [email, code, password] = *args;
  auto answer =
      co_await server::user_register(std::move(email), std::move(code), std::move(password));
  call.responder.answer(written(answer, model::write_auth_response_json));
}

// Needs only the email. The server's answer is an arbitrary JSON value, written back compactly as
// it is.
asio::awaitable<void> user_register_send_code(Call& call) {
  auto args = decode_args<std::string>(call, "email");
  if (!args) co_return call.responder.reject(args.error());
  auto answer = co_await server::user_register_send_code(std::move(get<0>(*args)));
  call.responder.answer(written(answer, json::write_compact<json::Value>));
}

asio::awaitable<void> user_password_reset_send_code(Call& call) {
  auto args = decode_args<std::string>(call, "email");
  if (!args) co_return call.responder.reject(args.error());
  auto answer = co_await server::user_password_reset_send_code(std::move(get<0>(*args)));
  call.responder.answer(written(answer, json::write_compact<json::Value>));
}

// All three fields are required. The answer uses a writer of its own instead of the auth-response
// writer.
asio::awaitable<void> user_password_reset_complete(Call& call) {
  auto args = decode_args<std::string, std::string, std::string>(call, "email", "code", "password");
  if (!args) co_return call.responder.reject(args.error());
  auto& [email, code, password] = *args;
  auto answer = co_await server::user_password_reset_complete(std::move(email), std::move(code),
                                                              std::move(password));
  call.responder.answer(written(answer, model::write_password_reset_complete_response_json));
}

asio::awaitable<void> user_me(Call& call) {
  auto args = decode_args<std::string>(call, "token");
  if (!args) co_return call.responder.reject(args.error());
  // The token alone identifies the user, and the server's profile is written with
  // write_user_me_json.
  auto answer = co_await server::user_me(std::move(get<0>(*args)));
  call.responder.answer(written(answer, model::write_user_me_json));
}

}  // namespace nuvek::command
