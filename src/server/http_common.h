#pragma once
// What both transports of the HTTP client share (http.cpp: libcurl; http_winhttp.cpp: WinHTTP).
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "server/http.h"

namespace nuvek::server {

// Refuses a header whose name or value holds CR, LF or NUL (or a name that is empty or holds a
// colon) before anything is sent.
Status check_headers(const std::vector<HttpHeader>& headers);

// An empty buffer for an answer body whose head announced `length` bytes (-1: none): from the
// process-wide buffer pool, which the JSON writer and the file reads share, when the body is
// large enough to be worth one. The length is only a hint (compressed answers grow, liars stop
// short), so a claim beyond what the pool keeps or `max_body` allows is not reserved up front.
std::string body_buffer(long long length, std::size_t max_body);

// The failure of a transfer that its deadline ended after `elapsed`, having received `received`
// bytes, in libcurl's words.
std::string deadline_text(std::chrono::milliseconds elapsed, std::size_t received);

// "answer larger than 64 MiB" (or "... {n} bytes" for a bound that is no whole MiB).
std::string too_large_text(std::size_t max_body);

// Tells the transport's client, through `Forget`, when an execution context that requests wait
// on ends.
template <void (*Forget)(asio::execution_context&)>
class ContextHook : public asio::execution_context::service {
 public:
  using key_type = ContextHook;
  static inline asio::execution_context::id id;
  explicit ContextHook(asio::execution_context& ctx) : service(ctx) {}

 private:
  void shutdown() override { Forget(context()); }
};

// A request that reached the service may have changed something: a total cancellation alone
// leaves it running.
constexpr bool cancels_request(asio::cancellation_type_t type) noexcept {
  return (type & (asio::cancellation_type::terminal | asio::cancellation_type::partial)) !=
         asio::cancellation_type::none;
}

// http_request over a transport whose `Start` initiates the request with the completion handler.
template <class Start>
asio::awaitable<Result<HttpResponse>> run_request(HttpRequest request) {
  if (Status ok = check_headers(request.headers); !ok) co_return fail(ok.error());
  if (request.deadline <= std::chrono::steady_clock::now()) {
    co_return fail(deadline_text(std::chrono::milliseconds(0), 0));
  }
  // Named: built as a temporary within the co_await expression, g++ 12 corrupts the request.
  Start start{std::move(request)};
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(Result<HttpResponse>)>(std::move(start),
                                                                      asio::use_awaitable);
}

}  // namespace nuvek::server
