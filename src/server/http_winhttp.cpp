// The HTTP client on Windows: WinHTTP in asynchronous mode. Its own I/O threads run the
// transfers; each completion is posted to the waiting coroutine's executor, as on libcurl.
#include <windows.h>
// After windows.h:
#include <wincrypt.h>
#include <winhttp.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/files.h"
#include "platform/platform.h"
#include "server/http.h"
#include "server/http_common.h"

namespace nuvek::server {
namespace {

using Handler = asio::any_completion_handler<void(Result<HttpResponse>)>;

std::wstring wide(std::string_view text) {
  return platform::path_from_utf8(text).native();
}

std::string narrow(std::wstring_view text) {
  return platform::utf8(std::filesystem::path(text));
}

// The certificates of a PEM bundle in a memory store; null when the file holds none.
HCERTSTORE load_ca_file(const std::string& file, std::string& error) {
  auto text = model::read_file(platform::path_from_utf8(file));
  if (!text) {
    error = "error setting certificate file: " + file;
    return nullptr;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) {
    error = "out of memory";
    return nullptr;
  }
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  std::size_t added = 0;
  for (std::size_t at = text->find(begin); at != std::string::npos; at = text->find(begin, at)) {
    std::size_t stop = text->find(end, at);
    if (stop == std::string::npos) break;
    stop += end.size();
    std::string_view pem(text->data() + at, stop - at);
    DWORD size = 0;
    if (CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                             nullptr, &size, nullptr, nullptr)) {
      std::string der(size, '\0');
      if (CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                               CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                               &size, nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_USE_EXISTING, nullptr)) {
        ++added;
      }
    }
    at = stop;
  }
  if (added == 0) {
    CertCloseStore(store, 0);
    error = "error setting certificate file: " + file;
    return nullptr;
  }
  return store;
}

// Whether the server's chain ends in a certificate of `extra` (the system store is checked by
// WinHTTP itself; a chain it trusts is trusted here too).
bool trusted_by(PCCERT_CONTEXT cert, HCERTSTORE extra) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, extra, &para, 0, nullptr, &chain)) {
    return false;
  }
  bool ok = false;
  DWORD status = chain->TrustStatus.dwErrorStatus;
  if (status == CERT_TRUST_NO_ERROR) {
    ok = true;
  } else if ((status & ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN}) == 0 &&
             chain->cChain > 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement && !ok; ++i) {
      PCCERT_CONTEXT found =
          CertFindCertificateInStore(extra, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                     simple->rgpElement[i]->pCertContext, nullptr);
      if (found) {
        CertFreeCertificateContext(found);
        ok = true;
      }
    }
  }
  CertFreeCertificateChain(chain);
  return ok;
}

// Whether the certificate names `host`: an IP address among its address names, or a DNS name
// among its DNS names (a leading "*." standing for one label). WinHTTP's own check is used only
// for the system store, as some of its versions miss address names.
bool names_host(PCCERT_CONTEXT cert, const std::string& host) {
  std::string wanted = host;
  bool bracketed = wanted.size() > 2 && wanted.front() == '[' && wanted.back() == ']';
  if (bracketed) wanted = wanted.substr(1, wanted.size() - 2);
  unsigned char address[16];
  std::size_t address_size = 0;
  std::wstring whost = wide(wanted);
  if (InetPtonW(AF_INET, whost.c_str(), address) == 1) {
    address_size = 4;
  } else if (InetPtonW(AF_INET6, whost.c_str(), address) == 1) {
    address_size = 16;
  }
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  const std::string name = lower(wanted);
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      found = address_size != 0 && e.IPAddress.cbData == address_size &&
              std::equal(address, address + address_size, e.IPAddress.pbData);
    } else if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && address_size == 0) {
      std::string dns = lower(narrow(e.pwszDNSName));
      if (dns.starts_with("*.")) {
        std::size_t dot = name.find('.');
        found = dot != std::string::npos && dot > 0 && name.substr(dot) == dns.substr(1);
      } else {
        found = dns == name;
      }
    }
  }
  LocalFree(names);
  return found;
}

// The failure as libcurl words it where the two meet, so that texts read alike everywhere.
std::string describe(DWORD code, DWORD tls_flags, const std::string& host, INTERNET_PORT port) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return fmt::format("Failed to connect to {} port {}: Couldn't connect to server", host, port);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Could not resolve host: " + host;
    case ERROR_WINHTTP_TIMEOUT:
      return "Timeout was reached";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:  // wine's WinHTTP passes the socket's error on
    case WSAECONNABORTED:
      return "Failure when receiving data from the peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "Weird server reply";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "SSL certificate problem: unable to get local issuer certificate";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "SSL certificate problem: certificate has expired";
    case ERROR_WINHTTP_SECURE_FAILURE:
      if (tls_flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        return describe(ERROR_WINHTTP_SECURE_INVALID_CA, 0, host, port);
      }
      if (tls_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        return describe(ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, host, port);
      }
      if (tls_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return describe(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0, host, port);
      }
      return "SSL connect error";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "SSL connect error: no secure channel (certificate rejected or handshake failed)";
    default: {
      wchar_t* text = nullptr;
      DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               GetModuleHandleW(L"winhttp.dll"), code, 0,
                               reinterpret_cast<wchar_t*>(&text), 0, nullptr);
      std::string out = n ? narrow(std::wstring_view(text, n)) : std::string();
      if (text) LocalFree(text);
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
        out.pop_back();
      }
      if (out.empty()) out = "HTTP client error";
      return fmt::format("{} (os error {})", out, code);
    }
  }
}

// The failures of a connection that broke or closed before an answer came.
bool connection_lost(DWORD code) {
  return code == ERROR_WINHTTP_CONNECTION_ERROR || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ||
         code == WSAECONNRESET || code == WSAECONNABORTED;
}

struct Transfer {
  Transfer(HttpRequest r, asio::any_io_executor ex, Handler h)
      : request(std::move(r)),
        context(&asio::query(ex, asio::execution::context)),
        work(std::move(ex)),
        handler(std::move(h)) {}
  ~Transfer() {
    if (connect) WinHttpCloseHandle(connect);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  HttpRequest request;
  HttpLimits limits;
  std::string host;
  INTERNET_PORT port = 0;
  std::wstring target;  // path and query
  DWORD open_flags = 0;
  HINTERNET connect = nullptr;
  // The request (the second one, once it was sent again). The transfer ends when WinHTTP has
  // closed every handle it had: `handles` counts them, guarded by the client's mutex.
  std::atomic<HINTERNET> handle = nullptr;
  int handles = 0;
  HCERTSTORE extra_ca = nullptr;  // owned by the client
  HttpResponse response;
  bool head_done = false;
  // For the watch thread: the answer's status once its head is in, and the bytes received.
  std::atomic<int> head_status = 0;
  std::atomic<std::size_t> received = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Whether the request (its last sending) opened a connection of its own; none: it went out
  // on a kept-alive one.
  bool opened_connection = false;
  // Guarded by the client's mutex: when the last sending began, whether its handshake is done,
  // and since then the start of the current rate window with the bytes received before it.
  std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
  bool connected = false;
  std::chrono::steady_clock::time_point window_start;
  std::size_t window_received = 0;
  DWORD tls_flags = 0;
  std::string refused;  // set when the certificate check refused the server
  std::unique_ptr<char[]> buffer;
  // Guarded by the client's mutex: whoever sets `answered` closes the handle.
  bool answered = false;
  asio::execution_context* context;
  // Outstanding work of the waiting coroutine's executor until the answer has run on it.
  asio::any_io_executor work;
  Handler handler;  // move-construct only: its move assignment recurses in Boost 1.81
};

// Runs on the waiting coroutine's executor; the work it holds ends only after the handler.
struct Delivery {
  asio::any_io_executor work;
  Handler handler;
  Result<HttpResponse> outcome;
  void operator()() { std::move(handler)(std::move(outcome)); }
};

constexpr DWORD read_size = 64 * 1024;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

class Client {
 public:
  static Client& client() {
    static Client* instance = new Client;  // one-time creation, also when first uses race
    return *instance;  // never destroyed: requests may start while statics are destroyed
  }

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void submit(std::shared_ptr<Transfer> t) {
    if (!session_) return reject(*t, "failed to create the HTTP client");
    std::wstring url = wide(t->request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0) {
      return reject(*t, "URL using bad/illegal format or missing URL");
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";
    t->host = narrow(host);
    t->port = parts.nPort;
    if (!t->request.ca_file.empty()) {
      std::string error;
      t->extra_ca = ca_store(t->request.ca_file, error);
      if (!t->extra_ca) return reject(*t, std::move(error));
    }
    t->connect = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
    if (!t->connect) return reject(*t, describe(GetLastError(), 0, t->host, t->port));
    t->target = std::move(target);
    t->open_flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) t->open_flags |= WINHTTP_FLAG_SECURE;
    t->handle = open_request(*t);
    if (!t->handle) return reject(*t, describe(GetLastError(), 0, t->host, t->port));

    // From here the transfer lives until WinHTTP says its handle closes.
    Transfer* raw = t.get();
    {
      std::lock_guard lock(mutex_);
      raw->handles = 1;
      live_.emplace(raw, std::move(t));
    }
    send(*raw);
  }

  // Posts the outcome once to the waiting coroutine's executor, then closes the request.
  void deliver(Transfer& t, Result<HttpResponse> outcome) {
    {
      std::lock_guard lock(mutex_);  // forget() cannot end the context while this posts to it
      if (t.answered) return;
      t.answered = true;
      asio::any_io_executor ex = t.work;
      asio::post(ex, Delivery{std::move(t.work), std::move(t.handler), std::move(outcome)});
    }
    WinHttpCloseHandle(t.handle);
  }

  void failed(Transfer& t, DWORD code) {
    // A kept-alive connection that the server closed while it lay idle fails the request before
    // any answer. WinHTTP drops that connection but does not send again, and a request sent
    // again may take the next idle one, as dead when the server closed them together (there is
    // no asking for a fresh connection): so it goes out again until it fails on a connection it
    // opened itself, which ends it. Each round takes one connection out of the pool.
    if (!t.head_done && !t.opened_connection && t.refused.empty() && connection_lost(code) &&
        retry(t)) {
      return;
    }
    std::string err = !t.refused.empty() ? t.refused : describe(code, t.tls_flags, t.host, t.port);
    if (!t.head_done) return deliver(t, fail(std::move(err)));
    HttpResponse response = std::move(t.response);
    if (response.status >= 200 && response.status <= 299) response.body_error = std::move(err);
    deliver(t, std::move(response));
  }

  void cancel(const std::weak_ptr<Transfer>& weak) {
    std::shared_ptr<Transfer> t;
    {
      std::lock_guard lock(mutex_);
      t = weak.lock();
    }
    if (t) deliver(*t, fail("request cancelled"));
  }

  // The execution context `ctx` is ending: its transfers are dropped and their handlers
  // destroyed here, while the context still stands.
  void forget(asio::execution_context& ctx) {
    std::vector<Handler> handlers;
    std::vector<asio::any_io_executor> works;
    std::vector<HINTERNET> closing;
    {
      std::lock_guard lock(mutex_);
      for (auto& [raw, t] : live_) {
        if (t->context != &ctx || t->answered) continue;
        t->answered = true;
        handlers.emplace_back(std::move(t->handler));
        works.push_back(std::move(t->work));
        closing.push_back(t->handle);
      }
    }
    handlers.clear();  // before the work that keeps their context going
    works.clear();
    for (HINTERNET h : closing)
      WinHttpCloseHandle(h);
  }

  // The handshake of the transfer's sending is done: the rate windows begin.
  void connected(Transfer& t) {
    std::lock_guard lock(mutex_);
    if (t.connected) return;
    t.connected = true;
    t.window_start = std::chrono::steady_clock::now();
    t.window_received = t.received;
  }

  // The transfer failed with `error` after its head (a 2xx one: others are answered at once),
  // or before it.
  void fail_transfer(Transfer& t, std::string error) {
    int status = t.head_status;
    if (status < 200 || status > 299) return deliver(t, fail(std::move(error)));
    HttpResponse response;
    response.status = status;
    response.body_error = std::move(error);
    deliver(t, std::move(response));
  }

  void closed(Transfer* t) {
    std::shared_ptr<Transfer> last;
    std::lock_guard lock(mutex_);
    if (--t->handles > 0) return;
    if (auto it = live_.find(t); it != live_.end()) {
      last = std::move(it->second);
      live_.erase(it);
    }
  }

 private:
  Client() {
    // The platform's proxy settings.
    session_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session_) {
      session_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    if (!session_) return;
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // gzip and deflate where WinHTTP decodes them (it has no brotli; some versions, such as
    // wine's, decode nothing and then ask for nothing).
    DWORD codings = WINHTTP_DECOMPRESSION_FLAG_ALL;
    WinHttpSetOption(session_, WINHTTP_OPTION_DECOMPRESSION, &codings, sizeof codings);
    DWORD connections = INFINITE;
    WinHttpSetOption(session_, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections,
                     sizeof connections);
    if (WinHttpSetStatusCallback(session_, on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      WinHttpCloseHandle(std::exchange(session_, nullptr));
      return;
    }
    std::thread([this] { watch(); }).detach();  // the client lives as long as the process
  }

  // Ends the transfers that stalled, crawl or ran past their deadline. WinHTTP's own time-outs
  // do not cover every phase (the TLS handshake, on some versions) and see a trickle as moving,
  // so the bounds are kept here, in libcurl's words.
  void watch() {
    using namespace std::chrono;
    for (;;) {
      std::this_thread::sleep_for(milliseconds(50));
      auto now = steady_clock::now();
      std::vector<std::pair<std::shared_ptr<Transfer>, std::string>> stalled;
      {
        std::lock_guard lock(mutex_);
        for (auto& [raw, t] : live_) {
          if (t->answered) continue;
          const HttpLimits& limits = t->limits;
          if (now >= t->request.deadline) {
            stalled.emplace_back(
                t, deadline_text(duration_cast<milliseconds>(now - t->started), t->received));
          } else if (!t->connected && now - t->sent >= limits.connect_timeout) {
            stalled.emplace_back(t, fmt::format("Connection timed out after {} milliseconds",
                                                limits.connect_timeout.count()));
          } else if (t->connected && now - t->window_start >= limits.stall_timeout) {
            // Windows of the stall time one after another; each must bring its share.
            std::size_t got = t->received - t->window_received;
            if (got < limits.min_rate * static_cast<std::size_t>(limits.stall_timeout.count())) {
              stalled.emplace_back(
                  t, fmt::format("Operation too slow. Less than {} bytes/sec transferred the last "
                                 "{} seconds",
                                 limits.min_rate, limits.stall_timeout.count()));
            } else {
              t->window_start = now;
              t->window_received += got;
            }
          }
        }
      }
      for (auto& [t, text] : stalled)
        fail_transfer(*t, std::move(text));
    }
  }

  // A request handle for the transfer with its settings and headers; null when WinHTTP refuses.
  static HINTERNET open_request(Transfer& t) {
    std::wstring method = wide(t.request.method);
    HINTERNET h =
        WinHttpOpenRequest(t.connect, method.c_str(), t.target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, t.open_flags);
    if (!h) return nullptr;
    auto context = reinterpret_cast<DWORD_PTR>(&t);
    int connect_ms = static_cast<int>(t.limits.connect_timeout.count());
    int stall_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.limits.stall_timeout).count());
    // Both are checked when the handshake is done, before anything is sent.
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    bool ok = WinHttpSetTimeouts(h, connect_ms, connect_ms, stall_ms, stall_ms) &&
              (!t.extra_ca ||
               WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security));
    for (const auto& header : t.request.headers) {
      std::wstring line = wide(header.name + ": " + header.value);
      ok = ok && WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD);
    }
    // Last: a handle closed unused tells nobody.
    ok = ok && WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    if (!ok) {
      DWORD code = GetLastError();
      WinHttpCloseHandle(h);
      SetLastError(code);
      return nullptr;
    }
    return h;
  }

  void send(Transfer& t) {
    if (t.request.method == "POST" && !t.request.body) t.request.body.emplace();
    void* body = t.request.body ? t.request.body->data() : WINHTTP_NO_REQUEST_DATA;
    auto size = static_cast<DWORD>(t.request.body ? t.request.body->size() : 0);
    if (!WinHttpSendRequest(t.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size,
                            reinterpret_cast<DWORD_PTR>(&t))) {
      failed(t, GetLastError());
    }
  }

  // Sends the request again on a fresh handle, whose closing ends the transfer from now on;
  // false when it cannot.
  bool retry(Transfer& t) {
    HINTERNET fresh = open_request(t);
    if (!fresh) return false;
    HINTERNET first;
    {
      std::lock_guard lock(mutex_);
      ++t.handles;
      if (t.answered) {  // its context ended meanwhile
        first = fresh;
        fresh = nullptr;
      } else {
        first = t.handle.exchange(fresh);
      }
      t.response = {};
      t.tls_flags = 0;
      t.sent = std::chrono::steady_clock::now();
      t.connected = false;
    }
    WinHttpCloseHandle(first);
    if (fresh) send(t);
    return true;
  }

  static void reject(Transfer& t, std::string error) {
    asio::any_io_executor ex = t.work;
    asio::post(ex, Delivery{std::move(t.work), std::move(t.handler), fail(std::move(error))});
  }

  HCERTSTORE ca_store(const std::string& file, std::string& error) {
    std::lock_guard lock(mutex_);
    if (auto it = ca_stores_.find(file); it != ca_stores_.end()) return it->second;
    HCERTSTORE store = load_ca_file(file, error);
    if (store) ca_stores_.emplace(file, store);
    return store;
  }

  HINTERNET session_ = nullptr;
  std::mutex mutex_;  // never held while calling into WinHTTP, which may call back at once
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> live_;
  std::map<std::string, HCERTSTORE> ca_stores_;  // by file, loaded once
};

Client& client() {
  return Client::client();
}

void read_more(Transfer& t) {
  if (!WinHttpReadData(t.handle, t.buffer.get(), read_size, nullptr)) {
    client().failed(t, GetLastError());
  }
}

void on_head(Transfer& t) {
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(t.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                      &status, &size, nullptr);
  t.response.status = static_cast<int>(status);
  t.head_done = true;
  t.head_status = static_cast<int>(status);
  // With a status outside 2xx the body is not looked at.
  if (status < 200 || status > 299) {
    HttpResponse response = std::move(t.response);
    return client().deliver(t, std::move(response));
  }
  DWORD length = 0;
  size = sizeof length;
  if (WinHttpQueryHeaders(t.handle, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          nullptr, &length, &size, nullptr)) {
    t.response.body = body_buffer(length, t.limits.max_body);
  }
  t.buffer = std::make_unique<char[]>(read_size);
  read_more(t);
}

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                        DWORD length) {
  auto* t = reinterpret_cast<Transfer*>(context);
  if (!t) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) return client().closed(t);
  if (handle != t->handle) return;  // the first request of one that was sent again
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) client().connected(*t);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      t->opened_connection = true;
      break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      // Bytes off the wire: a read completes only once its buffer is full on some versions, so
      // what the reads hand over would show a slow answer as stalled.
      if (info && length == sizeof(DWORD)) t->received += *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info) t->tls_flags = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      // The handshake is done and nothing is sent yet: a server that only the extra CA file
      // could vouch for is checked here, before it sees a header or the body.
      if (t->extra_ca) {
        PCCERT_CONTEXT cert = nullptr;
        DWORD size = sizeof cert;
        bool ok = WinHttpQueryOption(t->handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) &&
                  cert && trusted_by(cert, t->extra_ca);
        bool named = ok && names_host(cert, t->host);
        if (cert) CertFreeCertificateContext(cert);
        if (!ok || !named) {
          t->refused =
              describe(ok ? ERROR_WINHTTP_SECURE_CERT_CN_INVALID : ERROR_WINHTTP_SECURE_INVALID_CA,
                       0, t->host, t->port);
          client().deliver(*t, fail(t->refused));
        }
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(t->handle, nullptr)) client().failed(*t, GetLastError());
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      on_head(*t);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (length == 0) {
        HttpResponse response = std::move(t->response);
        client().deliver(*t, std::move(response));
      } else if (length > t->limits.max_body - t->response.body.size()) {
        // The bound is on the decoded bytes: WinHTTP hands them over decompressed.
        client().fail_transfer(*t, too_large_text(t->limits.max_body));
      } else {
        t->response.body.append(static_cast<const char*>(info), length);
        read_more(*t);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      client().failed(*t, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    default:
      break;
  }
}

void forget_context(asio::execution_context& ctx) {
  client().forget(ctx);
}

struct CancelRequest {
  std::weak_ptr<Transfer> transfer;
  void operator()(asio::cancellation_type_t type) const {
    if (cancels_request(type)) client().cancel(transfer);
  }
};

struct Start {
  HttpRequest request;
  template <class H>
  void operator()(H&& handler) {
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    asio::any_io_executor work = asio::prefer(asio::get_associated_executor(handler),
                                              asio::execution::outstanding_work.tracked);
    asio::use_service<ContextHook<forget_context>>(asio::query(work, asio::execution::context));
    auto t = std::make_shared<Transfer>(std::move(request), std::move(work),
                                        Handler(std::forward<H>(handler)));
    t->limits = http_limits();
    if (slot.is_connected()) slot.template emplace<CancelRequest>(CancelRequest{t});
    client().submit(std::move(t));
  }
};

}  // namespace

asio::awaitable<Result<HttpResponse>> http_request(HttpRequest request) {
  return run_request<Start>(std::move(request));
}

}  // namespace nuvek::server
