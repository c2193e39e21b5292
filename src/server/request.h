#pragma once
// What every request to the fund service shares: the URL with its query, the bearer token, the
// JSON body, and the three error texts built on the request's word:
//   "{word} request: {err}"   not sent, or no answer head arrived
//   "{word} HTTP {status}"    a status outside 200..299, e.g. "404 Not Found"; body not looked at
//   "{word} json: {err}"      the body could not be read whole or does not decode
//
//   ServiceCall call{.word = "fund list", .method = "POST", .path = "/api/v1/funds/search"};
//   call.token = token;
//   call.json_body = std::move(body);
//   auto items = co_await fetch_json<std::vector<FundSearchHistoryItem>>(std::move(call));
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.h"
#include "result.h"
#include "server/http.h"

namespace nuvek::server {

struct ServiceCall {
  std::string word;  // e.g. "fund list"
  std::string method = "GET";
  std::string path;  // from "/api/v1/", segments already encoded (path_segment)
  std::vector<std::pair<std::string, std::string>> query;  // in the order sent, values raw
  std::optional<std::string> token;                        // sends "Authorization: Bearer {token}"
  std::optional<std::string> json_body;  // compact JSON; sends "Content-Type: application/json"
};

std::string request_error(std::string_view word, std::string_view err);
std::string http_error(std::string_view word, int status);
std::string json_error(std::string_view word, std::string_view err);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX".
std::string form_encode(std::string_view value);

// One path segment: letters, digits and "-._~" stay, every other byte "%XX". The segments "." and
// ".." are encoded whole, so that no value can climb out of its place in the path.
std::string path_segment(std::string_view value);

// {"k1":"v1",...} written compactly with the keys in byte order, whatever order they came in.
std::string json_string_object(std::vector<std::pair<std::string_view, std::string_view>> fields);

// The service's URL of `call`: origin, path and "?k=v&..." when there is a query.
std::string service_url(std::string_view origin, const ServiceCall& call);

// The properties of the executor that DeadlineExecutor wraps.
template <class P>
concept Queryable = asio::can_query<const asio::any_io_executor&, const P&>::value;
template <class P>
concept Requirable = asio::can_require<const asio::any_io_executor&, const P&>::value;
template <class P>
concept Preferable = asio::can_prefer<const asio::any_io_executor&, const P&>::value;

// An executor that carries a deadline for the fund service requests of the coroutines running
// on it; everything else goes to the executor it wraps.
class DeadlineExecutor {
 public:
  DeadlineExecutor(asio::any_io_executor inner, std::chrono::steady_clock::time_point deadline)
      : inner_(std::move(inner)), deadline_(deadline) {}

  std::chrono::steady_clock::time_point deadline() const noexcept { return deadline_; }

  template <class F>
  void execute(F&& f) const {
    inner_.execute(std::forward<F>(f));
  }
  template <Queryable Property>
  decltype(auto) query(const Property& p) const {
    return asio::query(inner_, p);
  }
  template <Requirable Property>
  DeadlineExecutor require(const Property& p) const {
    return {asio::require(inner_, p), deadline_};
  }
  template <Preferable Property>
  DeadlineExecutor prefer(const Property& p) const {
    return {asio::prefer(inner_, p), deadline_};
  }
  friend bool operator==(const DeadlineExecutor&, const DeadlineExecutor&) noexcept = default;

 private:
  asio::any_io_executor inner_;
  std::chrono::steady_clock::time_point deadline_;
};

// The deadline that `ex` carries (also through a strand on it); time_point::max() when none.
std::chrono::steady_clock::time_point executor_deadline(const asio::any_io_executor& ex);

// Runs `task` so that every fund service request made in it, and in the coroutines it starts on
// its executor, ends by `deadline` besides its own bound: a task that makes several requests one
// after the other waits on the service no longer than one bound in all.
template <class T>
asio::awaitable<T> within_deadline(asio::awaitable<T> task,
                                   std::chrono::steady_clock::time_point deadline) {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  DeadlineExecutor bounded(ex, std::min(deadline, executor_deadline(ex)));
  auto run = asio::co_spawn(bounded, std::move(task), asio::use_awaitable);
  co_return co_await std::move(run);
}

// Sends `call` to the service endpoint and answers the body of a 2xx answer, or one of the
// request or HTTP texts (the json text when the body could not be read whole). It ends by the
// client's service_timeout, or earlier by the deadline its executor carries.
asio::awaitable<Result<std::string>> fetch_body(ServiceCall call);

// fetch_body(), then the body decoded as one `T` followed by nothing but white space, into
// `value` (whose room a reader may reuse).
template <class T>
asio::awaitable<Result<T>> fetch_json_into(ServiceCall call, T value) {
  std::string word = call.word;
  Result<std::string> body = co_await fetch_body(std::move(call));
  if (!body) co_return fail(std::move(body.error()));
  std::string error;
  bool ok = json::read_text(*body, value, error);
  recycle_body(std::move(*body));
  if (!ok) co_return fail(json_error(word, error));
  co_return value;
}

// The same into a fresh `T`. (Not a default argument: g++ 12 mishandles those of coroutines.)
template <class T>
asio::awaitable<Result<T>> fetch_json(ServiceCall call) {
  return fetch_json_into(std::move(call), T{});
}

// A duration as timing lines show it: "1.5s", "2s", "245.0371ms", "12µs", "830ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// Writes the INFO line "{op} duration: {elapsed}" of a fund request that succeeded.
void log_fund_duration(std::string_view op, std::chrono::steady_clock::time_point start);

}  // namespace nuvek::server
