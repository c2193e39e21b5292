/*
 * Holds the settings that the HTTP client and its callers share, the transfer limits and the fund
 * service endpoint. Each is a function-local static guarded by its own mutex, read by copy and
 * replaced whole. Alongside them are the header check run on a request before it is sent and the
 * pooled buffers that large answer bodies are read into and handed back to. It also formats the
 * texts the client reports: the size-bound and deadline failures, reason phrases and status lines.
 * set_service_endpoint validates a new origin with service_origin_authority before storing it.
 */
#include "server/http_common.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "json/buffer_pool.h"

#ifndef NUVEK_SERVICE_ORIGIN
#define NUVEK_SERVICE_ORIGIN "https://127.0.0.1:8443"
#endif
#ifndef NUVEK_CA_FILE
#define NUVEK_CA_FILE ""
#endif

namespace nuvek::server {
namespace {

std::mutex limits_mutex;
// Created on first use; readers get a copy under limits_mutex, so a change reaches only copies
// taken after it.
HttpLimits& limits_slot() {
  static HttpLimits limits;
  return limits;
}

std::mutex endpoint_mutex;
ServiceEndpoint& endpoint_slot() {
  // Starts from the build settings and stays so until set_service_endpoint replaces it.
  static ServiceEndpoint e{NUVEK_SERVICE_ORIGIN, NUVEK_CA_FILE};
  return e;
}

bool clean_header_text(std::string_view s) {
  // The explicit length of 3 matters: a plain "\r\n\0" literal converted to string_view would stop
  // at the NUL and never look for it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

Status check_headers(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) {
    // A colon is refused because it would end the name early in the "Name: value" line that
    // libcurl sends.
    if (h.name.empty() || !clean_header_text(h.name) || h.name.find(':') != std::string::npos) {
      return fail("invalid header name");
    }
    // The value is never quoted: it may be a secret.
    if (!clean_header_text(h.value)) {
      return fail(fmt::format("invalid value for header {}: it holds CR, LF or NUL", h.name));
    }
    // A request head of over 1 MiB is refused by libcurl as "Out of memory".
    if (h.value.size() > max_header_value) {
      return fail(fmt::format("invalid value for header {}: longer than {} bytes, too long to send",
                              h.name, max_header_value));
    }
  }
  return {};
}

// `length` is the announced body length, -1 when unknown, and any length below pooled_buffer_min
// gets an empty string that grows as bytes arrive.
std::string body_buffer(long long length, std::size_t max_body) {
  // Larger blocks than this are not kept by the pool: growing into them costs no more.
  constexpr std::size_t most_reserved = 32 << 20;
  if (length < static_cast<long long>(json::pooled_buffer_min)) return {};
  // For example, a 100 MiB announced length with a 64 MiB bound reserves min(100 MiB, 32 MiB, 64
  // MiB) = 32 MiB, and the body grows past it normally.
  return json::take_buffer(std::min({static_cast<std::size_t>(length), most_reserved, max_body}));
}

// Large answer bodies are read into buffers whose pages are already in memory: a body grown on
// an I/O thread in fresh memory page-faults there for every page, and freed large blocks go back
// to the system after a burst of answers, so the faults would come back with every burst.
void recycle_body(std::string body) {
  json::give_buffer(std::move(body));
}

std::string too_large_text(std::size_t max_body) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  // A bound of 64 MiB gives "answer larger than 64 MiB"; a bound of 1500000 is no whole number of
  // MiB and gives "answer larger than 1500000 bytes".
  if (max_body % mib == 0) return fmt::format("answer larger than {} MiB", max_body / mib);
  return fmt::format("answer larger than {} bytes", max_body);
}

std::string deadline_text(std::chrono::milliseconds elapsed, std::size_t received) {
  return fmt::format("Operation timed out after {} milliseconds with {} bytes received",
                     elapsed.count(), received);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Any code not listed, such as 299, has no phrase and gets an empty view.
    default:
      return {};
  }
}

std::string status_text(int status) {
  std::string_view phrase = reason_phrase(status);
  // {:03} pads to three digits, so status 0 gives "000 <unknown status code>".
  return fmt::format("{:03} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

ServiceEndpoint service_endpoint() {
  std::lock_guard lock(endpoint_mutex);
  return endpoint_slot();
}

Result<std::string_view> service_origin_authority(std::string_view origin) {
  const auto invalid = [&] {
    return fail(fmt::format("invalid service origin {}: expected https://host[:port]", origin));
  };
  constexpr std::string_view scheme = "https://";
  if (!origin.starts_with(scheme)) return invalid();
  std::string_view authority = origin.substr(scheme.size());
  if (authority.find_first_of("/?#@\\") != std::string_view::npos) return invalid();
  // An IPv6 literal keeps its brackets; the port is whatever follows the host's last ':'.
  const std::size_t host_end =
      authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  if (host_end == 0) return invalid();  // '[' without ']'
  const std::string_view host = authority.substr(0, host_end);
  // Without a ':' host_end stays npos: the host is the whole authority and min() clamps the port
  // to empty.
  const std::string_view port = authority.substr(std::min(host_end, authority.size()));
  const bool port_ok =
      port.empty() ||
      (port.size() > 1 && port[0] == ':' &&
       std::ranges::all_of(port.substr(1), [](char c) { return c >= '0' && c <= '9'; }));
  const bool host_ok = !host.empty() && std::ranges::all_of(host, [](char c) {
    // Only control bytes, space and DEL are refused; brackets and bytes above 0x7f pass.
    return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
  });
  if (!host_ok || !port_ok) return invalid();
  // The view points into the caller's `origin`, so it is valid only while that string lives.
  return authority;
}

Status set_service_endpoint(std::string origin, std::string ca_file) {
  // The check runs on `origin` before it is moved; only its failure is used.
  if (auto authority = service_origin_authority(origin); !authority) {
    return fail(std::move(authority.error()));
  }
  std::lock_guard lock(endpoint_mutex);
  // Readers copy under the same mutex, so they see the old endpoint or the new one, never a mix of
  // both.
  endpoint_slot() = ServiceEndpoint{std::move(origin), std::move(ca_file)};
  return {};
}

HttpLimits http_limits() {
  std::lock_guard lock(limits_mutex);
  return limits_slot();
}

void set_http_limits(const HttpLimits& limits) {
  std::lock_guard lock(limits_mutex);
  limits_slot() = limits;
}

}  // namespace nuvek::server
