#pragma once
// The one HTTP client of the process: libcurl's multi interface driven by one I/O thread.
//
// http_request() suspends the calling coroutine until the whole answer is in and resumes it on
// the coroutine's own executor; no worker thread waits. Any number of requests may be in flight.
// The client is created on the first request and reuses connections (idle ones are kept 90 s);
// it asks for gzip, deflate and brotli answers and decodes them, trusts the system CA store (plus
// an extra CA file when a request names one), honours the proxy variables, follows no
// redirects and sets no user agent or header of its own. The bounds of HttpLimits end a transfer
// that stalls or crawls; a request's own deadline ends it whatever the peer does.
//
// Cancelling the waiting operation (Asio's per-operation cancellation slot, terminal or partial)
// ends the transfer at once; the operation then answers "request cancelled". When the execution
// context of a waiting operation ends first, its transfer is dropped and its handler destroyed
// unanswered, as the context's own operations are.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace nuvek {
namespace asio = boost::asio;
}

namespace nuvek::server {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // sent as is; POST without one sends an empty body
  std::string ca_file;              // extra trusted CA bundle (PEM); empty: system store only
  // The transfer fails when it has not ended by then (one already past sends nothing).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // The head arrived but the body could not be read whole (connection cut, bad encoding, too
  // slow, past the deadline or the size bound).
  std::optional<std::string> body_error;
};

// The whole answer, or the client's description of why no answer head arrived. A header whose
// name or value holds CR, LF or NUL, or whose value is longer than max_header_value, is refused
// before anything is sent. A request that fails on
// a kept-alive connection before any byte of its answer arrived (the server had closed it) is
// sent once more on a fresh connection.
asio::awaitable<Result<HttpResponse>> http_request(HttpRequest request);

// Bounds of every transfer; one passed before the answer head fails the request, after it the
// body.
struct HttpLimits {
  // Name resolution, TCP and TLS set-up.
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer that moves fewer than `min_rate` bytes a second for this long, before or after
  // the answer head, fails: a peer that trickles is as stuck as a silent one.
  std::chrono::seconds stall_timeout{30};
  std::size_t min_rate = 1024;
  // Decoded bytes of one answer body: "answer larger than 64 MiB" past it.
  std::size_t max_body = std::size_t{64} << 20;
  // Start to end of one fund service request (the deadline that fetch_body gives it); the
  // service's largest answers are a few MB.
  std::chrono::milliseconds service_timeout{120'000};
};

HttpLimits http_limits();
// Applies to requests started afterwards.
void set_http_limits(const HttpLimits& limits);

// The longest header value sent; far above any token, well below what libcurl can send.
inline constexpr std::size_t max_header_value = 64 * 1024;

// Hands an answer body that is no longer needed back to the client, which reads later large
// answers into it instead of into fresh memory.
void recycle_body(std::string body);

// The standard reason phrase of a status code; empty when it has none.
std::string_view reason_phrase(int status);
// "404 Not Found"; "299 <unknown status code>" for a code without a standard phrase.
std::string status_text(int status);

// Where the fund service is: the build settings NUVEK_SERVICE_ORIGIN and NUVEK_CA_FILE unless
// set_service_endpoint() replaced them.
struct ServiceEndpoint {
  std::string origin;   // https://host[:port], no path, no trailing slash
  std::string ca_file;  // extra trusted CA bundle; empty: system store only
};

// The "host[:port]" of an origin "https://host[:port]" (an IPv6 host in brackets), or
// "invalid service origin {origin}: expected https://host[:port]".
Result<std::string_view> service_origin_authority(std::string_view origin);

ServiceEndpoint service_endpoint();
// Points every later request at another service (the driver's --service-origin/--ca-file, tests).
// "invalid service origin {origin}: expected https://host[:port]".
Status set_service_endpoint(std::string origin, std::string ca_file);

}  // namespace nuvek::server
