#pragma once
// What both transports of the HTTP client share (http.cpp: libcurl; http_winhttp.cpp: WinHTTP).
#include <cstddef>
#include <string>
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

// "answer larger than 64 MiB" (or "... {n} bytes" for a bound that is no whole MiB).
std::string too_large_text(std::size_t max_body);

}  // namespace nuvek::server
