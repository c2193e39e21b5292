#pragma once
// The wire between the test server's native TLS front (tls_front.cpp) and the Windows test
// process that answers its requests (https_front_client.cpp), both on loopback.
//
// Control connection, test process to front:
//   "open {port}\n"   -> "{tls port}\n": a TLS server whose every request is passed to {port};
//                        it stops when this connection closes.
//   "count\n"         -> "{n}\n": connections that TLS server accepted so far.
//   "dropping {n} {reset|close}\n" -> "{tls port}\n": a DroppingServer (faulty_servers.h),
//                        stopped when this connection closes; "hold {n}\n" -> "\n": its
//                        hold_answers_until(n); "accepted\n", "answered\n", "dropped\n" ->
//                        "{n}\n": its counts.
//   "dripping\n"      -> "{tls port}\n": a DrippingServer, stopped when this connection closes;
//                        "dripped\n" -> "{n}\n": its requests().
//   "ca\n"            -> a field: the PEM text of the CA that issued its certificate.
//   "gzip\n" field, "brotli\n" field -> a field: the text compressed.
// Per request, front to test process, one connection each: the request (fields: method, path,
// query, header count, names and values, body), answered by the reply (fields: status, content
// type, header count, names and values, body).
// A field is "{length}:" followed by that many bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "https_server.h"

namespace nuvek::test::front {

inline void put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Reads fields from a text held whole.
struct Fields {
  std::string_view text;
  bool ok = true;
  std::string next() {
    std::size_t colon = text.find(':');
    std::size_t n = 0;
    ok = ok && colon != std::string_view::npos && colon > 0;
    for (std::size_t i = 0; ok && i < colon; ++i) {
      ok = text[i] >= '0' && text[i] <= '9';
      n = n * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    if (!ok || text.size() - colon - 1 < n) {
      ok = false;
      return {};
    }
    std::string out(text.substr(colon + 1, n));
    text.remove_prefix(colon + 1 + n);
    return out;
  }
};

inline std::string encode(const Received& r) {
  std::string out;
  put(out, r.method);
  put(out, r.path);
  put(out, r.query);
  put(out, std::to_string(r.headers.size()));
  for (const auto& [k, v] : r.headers) {
    put(out, k);
    put(out, v);
  }
  put(out, r.body);
  return out;
}

inline std::optional<Received> decode_received(std::string_view text) {
  Fields f{text};
  Received r;
  r.method = f.next();
  r.path = f.next();
  r.query = f.next();
  std::size_t n = f.ok ? std::stoul("0" + f.next()) : 0;
  for (std::size_t i = 0; f.ok && i < n; ++i) {
    std::string k = f.next();
    r.headers.emplace_back(std::move(k), f.next());
  }
  r.body = f.next();
  if (!f.ok) return std::nullopt;
  return r;
}

inline std::string encode(const Reply& r) {
  std::string out;
  put(out, std::to_string(r.status));
  put(out, r.content_type);
  put(out, std::to_string(r.headers.size()));
  for (const auto& [k, v] : r.headers) {
    put(out, k);
    put(out, v);
  }
  put(out, r.body);
  return out;
}

inline std::optional<Reply> decode_reply(std::string_view text) {
  Fields f{text};
  Reply r;
  r.status = f.ok ? std::stoi("0" + f.next()) : 0;
  r.content_type = f.next();
  std::size_t n = f.ok ? std::stoul("0" + f.next()) : 0;
  for (std::size_t i = 0; f.ok && i < n; ++i) {
    std::string k = f.next();
    r.headers.emplace_back(std::move(k), f.next());
  }
  r.body = f.next();
  if (!f.ok) return std::nullopt;
  return r;
}

}  // namespace nuvek::test::front
