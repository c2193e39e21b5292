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

// Sends `call` to the service endpoint and answers the body of a 2xx answer, or one of the
// request or HTTP texts (the json text when the body could not be read whole).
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
