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

// "answer larger than 64 MiB" (or "... {n} bytes" for a bound that is no whole MiB).
std::string too_large_text(std::size_t max_body);

}  // namespace nuvek::server
