#pragma once
// The one HTTP client of the process: libcurl's multi interface driven by one I/O thread.
//
// http_request() suspends the calling coroutine until the whole answer is in and resumes it on
// the coroutine's own executor; no worker thread waits. Any number of requests may be in flight.
// The client is created on the first request and reuses connections (idle ones are kept 90 s);
// it asks for gzip, deflate and brotli answers and decodes them, trusts the system CA store (plus
// an extra CA file when a request names one), honours the proxy variables, follows no
// redirects and sets no time-out, user agent or header of its own.
#include <boost/asio/awaitable.hpp>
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
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // The head arrived but the body could not be read whole (connection cut, bad encoding).
  std::optional<std::string> body_error;
};

// The whole answer, or the client's description of why no answer head arrived. A header whose
// name or value holds CR, LF or NUL is refused before anything is sent.
asio::awaitable<Result<HttpResponse>> http_request(HttpRequest request);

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

ServiceEndpoint service_endpoint();
// Points every later request at another service (the driver's --service-origin/--ca-file, tests).
// "invalid service origin {origin}: expected https://host[:port]".
Status set_service_endpoint(std::string origin, std::string ca_file);

}  // namespace nuvek::server
