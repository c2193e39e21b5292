/*
 * Builds and sends fund service requests and formats their timing. fetch_body turns a ServiceCall
 * into an HttpRequest: the URL comes from service_url, and the bearer and JSON headers are added.
 * Its deadline is the earlier of the service timeout and what executor_deadline finds on the
 * running executor. Failures map onto the three error texts. The other helpers encode URL parts,
 * write sorted JSON objects and format durations.
 */
#include "server/request.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/strand.hpp>

#include "json/writer.h"
#include "logging.h"

namespace nuvek::server {
namespace {

constexpr std::string_view fund_target = "nuvek_lib::server::fund";
constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += hex_digits[c >> 4];
  out += hex_digits[c & 0xF];
}

}  // namespace

std::string request_error(std::string_view word, std::string_view err) {
  return fmt::format("{} request: {}", word, err);
}

std::string http_error(std::string_view word, int status) {
  return fmt::format("{} HTTP {}", word, status_text(status));
}

std::string json_error(std::string_view word, std::string_view err) {
  return fmt::format("{} json: {}", word, err);
}

std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // Unlike path_segment, this keeps no '~', which comes out as "%7E"; e.g. "a b&c" becomes
    // "a+b%26c".
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string path_segment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // libcurl would resolve a literal "." or ".." segment away.
  bool dots = value == "." || value == "..";
  for (unsigned char c : value) {
    if (!dots && (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string json_string_object(std::vector<std::pair<std::string_view, std::string_view>> fields) {
  // A stable sort by key alone, so duplicate keys are all written, in the order they came.
  std::ranges::stable_sort(fields, {}, &std::pair<std::string_view, std::string_view>::first);
  json::Writer w;
  w.begin_object();
  for (const auto& [key, value] : fields) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
  return w.take();
}

std::string service_url(std::string_view origin, const ServiceCall& call) {
  std::string url;
  url.reserve(origin.size() + call.path.size() + 16 * call.query.size());
  url += origin;
  url += call.path;
  char separator = '?';
  for (const auto& [key, value] : call.query) {
    url += separator;
    url += form_encode(key);
    url += '=';
    url += form_encode(value);
    separator = '&';
  }
  return url;
}

std::chrono::steady_clock::time_point executor_deadline(const asio::any_io_executor& ex) {
  if (const auto* bounded = ex.target<DeadlineExecutor>()) return bounded->deadline();
  // The fund search runs its group on a strand.
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) {
    // Recurses, so a strand over a DeadlineExecutor still yields that executor's deadline.
    return executor_deadline(strand->get_inner_executor());
  }
  // max() loses every std::min against a real deadline, so fetch_body then falls back to the
  // service timeout alone.
  return std::chrono::steady_clock::time_point::max();
}

asio::awaitable<Result<std::string>> fetch_body(ServiceCall call) {
  ServiceEndpoint endpoint = service_endpoint();
  HttpRequest request;
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  request.deadline = std::min(std::chrono::steady_clock::now() + http_limits().service_timeout,
                              executor_deadline(ex));
  request.method = call.method;
  request.url = service_url(endpoint.origin, call);
  request.ca_file = std::move(endpoint.ca_file);
  if (call.token) request.headers.push_back({"Authorization", "Bearer " + *call.token});
  if (call.json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(call.json_body);
  }
  Result<HttpResponse> response = co_await http_request(std::move(request));
  if (!response) co_return fail(request_error(call.word, response.error()));
  // Checked before body_error, so a non-2xx answer reports its status even when its body also
  // failed to read.
  if (response->status < 200 || response->status > 299) {
    co_return fail(http_error(call.word, response->status));
  }
  if (response->body_error) co_return fail(json_error(call.word, *response->body_error));
  co_return std::move(response->body);
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  struct Unit {
    int64_t ns;
    int digits;
    const char* name;
  };
  static constexpr Unit units[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  // Negative durations clamp to 0, which matches no unit in the loop and prints "0ns".
  int64_t ns = std::max<int64_t>(elapsed.count(), 0);
  const Unit* u = &units[3];
  for (const Unit& candidate : units) {
    if (ns >= candidate.ns) {
      u = &candidate;
      break;
    }
  }
  // Worked example: 245037100 ns picks ms, whole part 245; rest 37100 is padded to six digits,
  // "037100", then trimmed to "0371", giving "245.0371ms". In the ns unit the rest is always 0.
  std::string out = fmt::format("{}", ns / u->ns);
  if (int64_t rest = ns % u->ns; rest != 0) {
    std::string fraction = fmt::format("{:0{}}", rest, u->digits);
    // rest is nonzero, so a nonzero digit exists and find_last_not_of never returns npos.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += u->name;
  return out;
}

void log_fund_duration(std::string_view op, std::chrono::steady_clock::time_point start) {
  std::chrono::nanoseconds elapsed = std::chrono::steady_clock::now() - start;
  // When INFO is off for the fund target, nothing is formatted.
  if (!log::enabled(log::Level::info, fund_target)) return;
  log::write(log::Level::info, fund_target,
             fmt::format("{} duration: {}", op, format_elapsed(elapsed)));
}

}  // namespace nuvek::server
