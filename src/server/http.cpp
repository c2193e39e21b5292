#include "server/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#ifndef NUVEK_SERVICE_ORIGIN
#define NUVEK_SERVICE_ORIGIN "https://127.0.0.1:8443"
#endif
#ifndef NUVEK_CA_FILE
#define NUVEK_CA_FILE ""
#endif

namespace nuvek::server {
namespace {

using Handler = asio::any_completion_handler<void(Result<HttpResponse>)>;

// Large answer bodies are read into buffers whose pages are already in memory. A body grown on
// the I/O thread in fresh memory page-faults there for every page, and glibc hands freed large
// blocks back to the system after a burst of answers, so the faults would come back with every
// burst and queue concurrent transfers behind each other.
class BodyPool {
 public:
  static constexpr std::size_t min_size = 64 * 1024;  // smaller answers fit anywhere cheaply
  static constexpr std::size_t max_held = 32 << 20;

  // A buffer with room for `size` bytes, empty.
  std::string take(std::size_t size) {
    std::string out;
    {
      std::lock_guard lock(mutex_);
      auto fit =
          std::ranges::find_if(free_, [&](const std::string& b) { return b.capacity() >= size; });
      if (fit != free_.end()) {
        out = std::move(*fit);
        held_ -= out.capacity();
        free_.erase(fit);
      }
    }
    out.clear();
    out.reserve(size);
    return out;
  }

  void give(std::string body) {
    std::size_t size = body.capacity();
    if (size < min_size || size > max_held) return;
    std::lock_guard lock(mutex_);
    // Smallest first, so take() finds the tightest fit; the smallest go when room runs out.
    while (held_ + size > max_held && !free_.empty() && free_.front().capacity() < size) {
      held_ -= free_.front().capacity();
      free_.erase(free_.begin());
    }
    if (held_ + size > max_held) return;
    held_ += size;
    auto at = std::ranges::upper_bound(free_, size, {}, &std::string::capacity);
    free_.insert(at, std::move(body));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> free_;  // by capacity, ascending
  std::size_t held_ = 0;
};

BodyPool& body_pool() {
  static BodyPool* pool = new BodyPool;  // never destroyed: bodies come back until exit
  return *pool;
}

struct Transfer {
  Transfer(HttpRequest r, asio::any_io_executor ex, Handler h)
      : request(std::move(r)), work(std::move(ex)), handler(std::move(h)) {}
  ~Transfer() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  HttpRequest request;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  bool head_done = false;
  char error[CURL_ERROR_SIZE] = {};
  // Outstanding work of the waiting coroutine's executor until the answer is posted to it.
  asio::any_io_executor work;
  Handler handler;  // move-construct only: its move assignment recurses in Boost 1.81
};

// Posts the outcome to the waiting coroutine's executor; the transfer's curl handles are freed
// here, on the calling thread.
void complete(std::unique_ptr<Transfer> t, Result<HttpResponse> outcome) {
  asio::any_io_executor ex(std::move(t->work));
  Handler handler(std::move(t->handler));
  t.reset();
  asio::post(ex, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
    std::move(handler)(std::move(outcome));
  });
}

std::string describe(CURLcode code, const char* buffer) {
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->response.body.append(data, size * n);
  return size * n;
}

// The blank line that ends a final (non-1xx) head marks the answer as arrived.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (!t->head_done && (line == "\r\n" || line == "\n")) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->head_done = true;
      // The length sent is only a hint (compressed answers grow, liars stop short), so the body
      // still grows as it comes; a claim beyond what the pool keeps is not reserved up front.
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= static_cast<curl_off_t>(BodyPool::min_size) && t->response.body.empty()) {
        t->response.body = body_pool().take(
            static_cast<std::size_t>(std::min<curl_off_t>(length, BodyPool::max_held)));
      }
    }
  }
  return size * n;
}

bool clean_header_text(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Status check_headers(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) {
    if (h.name.empty() || !clean_header_text(h.name) || h.name.find(':') != std::string::npos) {
      return fail("invalid header name");
    }
    // The value is never quoted: it may be a secret.
    if (!clean_header_text(h.value)) {
      return fail(fmt::format("invalid value for header {}: it holds CR, LF or NUL", h.name));
    }
  }
  return {};
}

// Sets up the easy handle; the answer's description when libcurl refuses.
Status prepare(Transfer& t) {
  t.easy = curl_easy_init();
  if (!t.easy) return fail("failed to create an HTTP transfer");
  for (const auto& h : t.request.headers) {
    // "Name;" is libcurl's form of an empty value ("Name:" would drop the header).
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(t.headers, line.c_str());
    if (!next) return fail("out of memory");
    t.headers = next;
  }
  CURL* e = t.easy;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_ERRORBUFFER, t.error);
  set(CURLOPT_URL, t.request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  set(CURLOPT_MAXAGE_CONN, 90L);
  set(CURLOPT_PIPEWAIT, 1L);
  // A proxy's CONNECT answer must not count as the service's answer head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  if (t.headers) set(CURLOPT_HTTPHEADER, t.headers);
  if (!t.request.ca_file.empty()) set(CURLOPT_CAINFO, t.request.ca_file.c_str());
  const std::string& method = t.request.method;
  if (method == "POST" || t.request.body) {
    if (!t.request.body) t.request.body.emplace();
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body->size()));
    set(CURLOPT_POSTFIELDS, t.request.body->c_str());
  }
  if (method != "GET" && method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  if (rc != CURLE_OK) return fail(describe(rc, t.error));
  return {};
}

class Client {
 public:
  Client() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    multi_ = curl_multi_init();
    if (!multi_) return;
    // The default cache shrinks after a burst and closes connections we want to keep.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
    thread_ = std::thread([this] { run(); });
  }

  ~Client() {
    if (!multi_) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    // Requests still in flight at exit are dropped unanswered: their executors may be gone.
    for (Transfer* t : in_flight_) {
      curl_multi_remove_handle(multi_, t->easy);
      curl_easy_cleanup(std::exchange(t->easy, nullptr));
    }
    for (auto& t : queue_)
      (void)t.release();
    curl_multi_cleanup(multi_);
    curl_global_cleanup();
  }

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void submit(std::unique_ptr<Transfer> t) {
    if (!multi_) return complete(std::move(t), fail("failed to create the HTTP client"));
    if (Status ok = prepare(*t); !ok) return complete(std::move(t), fail(ok.error()));
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    std::vector<std::unique_ptr<Transfer>> incoming;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        incoming.swap(queue_);
      }
      for (auto& t : incoming) {
        if (CURLMcode rc = curl_multi_add_handle(multi_, t->easy); rc != CURLM_OK) {
          complete(std::move(t), fail(curl_multi_strerror(rc)));
          continue;
        }
        in_flight_.insert(t.release());
      }
      incoming.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        void* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        curl_multi_remove_handle(multi_, easy);
        auto* t = static_cast<Transfer*>(raw);
        in_flight_.erase(t);
        finish(std::unique_ptr<Transfer>(t), code);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void finish(std::unique_ptr<Transfer> t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK && !t->head_done) {
      std::string err = describe(code, t->error);
      return complete(std::move(t), fail(std::move(err)));
    }
    HttpResponse response = std::move(t->response);
    response.status = static_cast<int>(status);
    if (code != CURLE_OK) response.body_error = describe(code, t->error);
    complete(std::move(t), std::move(response));
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> queue_;
  bool stopping_ = false;
  std::unordered_set<Transfer*> in_flight_;  // I/O thread only
  std::thread thread_;
};

Client& client() {
  static Client instance;  // one-time creation, also when first uses race
  return instance;
}

struct Start {
  HttpRequest request;
  template <class H>
  void operator()(H&& handler) {
    asio::any_io_executor work = asio::prefer(asio::get_associated_executor(handler),
                                              asio::execution::outstanding_work.tracked);
    auto t = std::make_unique<Transfer>(std::move(request), std::move(work),
                                        Handler(std::forward<H>(handler)));
    client().submit(std::move(t));
  }
};

std::mutex endpoint_mutex;
ServiceEndpoint& endpoint_slot() {
  static ServiceEndpoint e{NUVEK_SERVICE_ORIGIN, NUVEK_CA_FILE};
  return e;
}

}  // namespace

void recycle_body(std::string body) {
  body_pool().give(std::move(body));
}

asio::awaitable<Result<HttpResponse>> http_request(HttpRequest request) {
  if (Status ok = check_headers(request.headers); !ok) co_return fail(ok.error());
  Start start{std::move(request)};
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(Result<HttpResponse>)>(std::move(start),
                                                                      asio::use_awaitable);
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
    default:
      return {};
  }
}

std::string status_text(int status) {
  std::string_view phrase = reason_phrase(status);
  return fmt::format("{:03} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

ServiceEndpoint service_endpoint() {
  std::lock_guard lock(endpoint_mutex);
  return endpoint_slot();
}

Status set_service_endpoint(std::string origin, std::string ca_file) {
  constexpr std::string_view scheme = "https://";
  std::string_view host = origin;
  bool ok = host.starts_with(scheme);
  if (ok) {
    host.remove_prefix(scheme.size());
    ok = !host.empty() && host.find_first_of("/?#@ \\") == std::string_view::npos;
    for (char c : host)
      ok = ok && static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
  }
  if (!ok)
    return fail(fmt::format("invalid service origin {}: expected https://host[:port]", origin));
  std::lock_guard lock(endpoint_mutex);
  endpoint_slot() = ServiceEndpoint{std::move(origin), std::move(ca_file)};
  return {};
}

}  // namespace nuvek::server
