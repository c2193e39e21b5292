#include "server/http.h"

#include <curl/curl.h>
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
#include <cstdlib>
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

std::mutex limits_mutex;
HttpLimits& limits_slot() {
  static HttpLimits limits;
  return limits;
}

// Set by the waiting operation's cancellation slot; the I/O thread ends the transfer.
struct CancelFlag {
  std::atomic<bool> set{false};
};

struct Transfer {
  Transfer(HttpRequest r, asio::any_io_executor ex, Handler h)
      : request(std::move(r)),
        context(&asio::query(ex, asio::execution::context)),
        work(std::move(ex)),
        handler(std::move(h)) {}
  ~Transfer() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  HttpRequest request;
  HttpLimits limits;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  bool head_done = false;
  bool answer_started = false;  // a byte of the answer arrived
  bool too_large = false;
  bool retried = false;
  char error[CURL_ERROR_SIZE] = {};
  // The waiting coroutine's context; when it ends first the transfer is orphaned and dropped.
  asio::execution_context* context;
  bool orphaned = false;  // guarded by the client's mutex
  // Outstanding work of the waiting coroutine's executor until the answer has run on it.
  asio::any_io_executor work;
  Handler handler;  // move-construct only: its move assignment recurses in Boost 1.81
  std::shared_ptr<CancelFlag> cancel;  // null when the operation cannot be cancelled
};

// Runs on the waiting coroutine's executor; the work it holds ends only after the handler has
// run there, so the executor's context cannot end while the I/O thread still refers to it.
struct Delivery {
  asio::any_io_executor work;
  Handler handler;
  Result<HttpResponse> outcome;
  void operator()() { std::move(handler)(std::move(outcome)); }
};

std::string describe(CURLcode code, const char* buffer) {
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

std::string too_large_text(std::size_t max_body) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  if (max_body % mib == 0) return fmt::format("answer larger than {} MiB", max_body / mib);
  return fmt::format("answer larger than {} bytes", max_body);
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->answer_started = true;
  // A compressed answer grows here, so the bound is on the decoded bytes.
  if (size * n > t->limits.max_body - t->response.body.size()) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, size * n);
  return size * n;
}

// The blank line that ends a final (non-1xx) head marks the answer as arrived.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->answer_started = true;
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
        t->response.body = body_pool().take(static_cast<std::size_t>(
            std::min<curl_off_t>(length, std::min(BodyPool::max_held, t->limits.max_body))));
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
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.connect_timeout.count()));
  // Below one byte a second for the whole stall time: nothing moves.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.limits.stall_timeout.count()));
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

// The failures of a kept-alive connection that the server closed while it lay idle.
bool stale_connection_failure(CURLcode code) {
  return code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING;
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
    // Registered after TLS set itself up in curl_global_init, so this runs before TLS is torn
    // down at exit: no transfer may still be moving then.
    std::atexit([] { client().stop(); });
  }

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  static Client& client() {
    static Client* instance = new Client;  // one-time creation, also when first uses race
    return *instance;  // never destroyed: requests may start while statics are destroyed
  }

  void submit(std::unique_ptr<Transfer> t) {
    if (!multi_) return deliver(std::move(t), fail("failed to create the HTTP client"));
    if (Status ok = prepare(*t); !ok) return deliver(std::move(t), fail(ok.error()));
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      return deliver(std::move(t), fail("the HTTP client has stopped"));
    }
    queue_.push_back(std::move(t));
    curl_multi_wakeup(multi_);  // under the lock: stop() frees the multi handle
  }

  void request_cancel() {
    cancel_pending_ = true;
    std::lock_guard lock(mutex_);
    if (!stopping_) curl_multi_wakeup(multi_);
  }

  // The execution context `ctx` is ending: its transfers are dropped and their handlers
  // destroyed here, while the context still stands.
  void forget(asio::execution_context& ctx) {
    std::vector<Handler> handlers;
    std::vector<asio::any_io_executor> works;
    std::vector<std::unique_ptr<Transfer>> queued;
    {
      std::lock_guard lock(mutex_);
      auto take = [&](Transfer& t) {
        handlers.emplace_back(std::move(t.handler));
        works.push_back(std::move(t.work));
        t.orphaned = true;
      };
      for (auto& t : queue_) {
        if (t->context != &ctx) continue;
        take(*t);
        queued.push_back(std::move(t));
      }
      std::erase(queue_, nullptr);
      for (Transfer* t : in_flight_) {
        if (t->context == &ctx) take(*t);
      }
      if (!handlers.empty() && !stopping_) {
        cancel_pending_ = true;
        curl_multi_wakeup(multi_);
      }
    }
    handlers.clear();  // before the work that keeps their context going
  }

  // At exit: ends the I/O thread and every transfer; later requests fail at once.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || !multi_) return;
      stopping_ = true;
      curl_multi_wakeup(multi_);
    }
    thread_.join();
    std::vector<std::unique_ptr<Transfer>> left;
    {
      std::lock_guard lock(mutex_);
      for (Transfer* t : in_flight_) {
        curl_multi_remove_handle(multi_, t->easy);
        left.emplace_back(t);
      }
      in_flight_.clear();
      for (auto& t : queue_)
        left.push_back(std::move(t));
      queue_.clear();
    }
    // Their contexts still stand (an ended context has taken its transfers away), so the
    // waiting operations are destroyed unanswered, as at any context's end.
    for (auto& t : left) {
      if (t->orphaned) continue;
      asio::any_io_executor work(std::move(t->work));
      Handler handler(std::move(t->handler));  // destroyed before the work
    }
    left.clear();
    curl_multi_cleanup(multi_);
    curl_global_cleanup();
  }

 private:
  // Posts the outcome to the waiting coroutine's executor unless its context has ended; the
  // transfer's curl handles are freed on the calling thread.
  void deliver(std::unique_ptr<Transfer> t, Result<HttpResponse> outcome) {
    std::lock_guard lock(mutex_);  // forget() cannot end the context while this posts to it
    if (t->orphaned) return;
    asio::any_io_executor ex = asio::prefer(t->work, asio::execution::outstanding_work.untracked);
    asio::post(ex,
               Delivery{std::move(t->work), Handler(std::move(t->handler)), std::move(outcome)});
  }

  void run() {
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<std::unique_ptr<Transfer>> refused;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        incoming.swap(queue_);
        for (auto& t : incoming) {
          if (t->cancel && t->cancel->set) {
            refused.push_back(std::move(t));
          } else if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
            refused.push_back(std::move(t));
          } else {
            in_flight_.insert(t.release());
          }
        }
      }
      incoming.clear();
      for (auto& t : refused) {
        std::string err =
            t->cancel && t->cancel->set ? "request cancelled" : "failed to start an HTTP transfer";
        deliver(std::move(t), fail(std::move(err)));
      }
      refused.clear();
      if (cancel_pending_.exchange(false)) drop_cancelled();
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
        {
          std::lock_guard lock(mutex_);
          in_flight_.erase(t);
        }
        finish(std::unique_ptr<Transfer>(t), code);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void drop_cancelled() {
    std::vector<Transfer*> dropped;
    {
      std::lock_guard lock(mutex_);
      for (Transfer* t : in_flight_) {
        if (t->orphaned || (t->cancel && t->cancel->set)) dropped.push_back(t);
      }
      for (Transfer* t : dropped)
        in_flight_.erase(t);
    }
    for (Transfer* t : dropped) {
      curl_multi_remove_handle(multi_, t->easy);
      deliver(std::unique_ptr<Transfer>(t), fail("request cancelled"));
    }
  }

  void finish(std::unique_ptr<Transfer> t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // With a status outside 2xx the body is not looked at, so how it ended does not matter.
    bool status_failed = t->head_done && (status < 200 || status > 299);
    if (code != CURLE_OK && !status_failed) {
      if (t->too_large) return deliver(std::move(t), fail(too_large_text(t->limits.max_body)));
      if (!t->head_done && stale_connection_failure(code) && !t->answer_started && !t->retried) {
        long connects = 0;
        curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
        if (connects == 0 && retry(*t)) return (void)t.release();
      }
      if (!t->head_done || code == CURLE_OPERATION_TIMEDOUT) {
        std::string err = describe(code, t->error);
        return deliver(std::move(t), fail(std::move(err)));
      }
    }
    HttpResponse response = std::move(t->response);
    response.status = static_cast<int>(status);
    if (code != CURLE_OK) response.body_error = describe(code, t->error);
    deliver(std::move(t), std::move(response));
  }

  // Sends the request again on a connection of its own; false when it cannot.
  bool retry(Transfer& t) {
    t.retried = true;
    t.error[0] = '\0';
    t.response = {};
    if (curl_easy_setopt(t.easy, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK) return false;
    std::lock_guard lock(mutex_);
    if (t.orphaned || curl_multi_add_handle(multi_, t.easy) != CURLM_OK) return false;
    in_flight_.insert(&t);
    return true;
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> queue_;
  bool stopping_ = false;
  std::unordered_set<Transfer*> in_flight_;  // changed by the I/O thread under the mutex
  std::atomic<bool> cancel_pending_{false};
  std::thread thread_;
};

Client& client() {
  return Client::client();
}

// Tells the client when an execution context that requests wait on ends.
class ContextHook : public asio::execution_context::service {
 public:
  using key_type = ContextHook;
  static inline asio::execution_context::id id;
  explicit ContextHook(asio::execution_context& ctx) : service(ctx) {}

 private:
  void shutdown() override { client().forget(context()); }
};

struct CancelRequest {
  std::shared_ptr<CancelFlag> flag;
  void operator()(asio::cancellation_type_t type) const {
    // A request that reached the service may have changed something: no total cancellation.
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial)) ==
        asio::cancellation_type::none) {
      return;
    }
    flag->set = true;
    client().request_cancel();
  }
};

struct Start {
  HttpRequest request;
  template <class H>
  void operator()(H&& handler) {
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    asio::any_io_executor work = asio::prefer(asio::get_associated_executor(handler),
                                              asio::execution::outstanding_work.tracked);
    asio::use_service<ContextHook>(asio::query(work, asio::execution::context));
    auto t = std::make_unique<Transfer>(std::move(request), std::move(work),
                                        Handler(std::forward<H>(handler)));
    {
      std::lock_guard lock(limits_mutex);
      t->limits = limits_slot();
    }
    // The slot's handler is left in place after completion: it only raises a shared flag, and
    // clearing it here could race with a cancellation emitted from another thread.
    if (slot.is_connected()) {
      t->cancel = std::make_shared<CancelFlag>();
      slot.template emplace<CancelRequest>(CancelRequest{t->cancel});
    }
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
  const std::string_view port = authority.substr(std::min(host_end, authority.size()));
  const bool port_ok =
      port.empty() ||
      (port.size() > 1 && port[0] == ':' &&
       std::ranges::all_of(port.substr(1), [](char c) { return c >= '0' && c <= '9'; }));
  const bool host_ok = !host.empty() && std::ranges::all_of(host, [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
  });
  if (!host_ok || !port_ok) return invalid();
  return authority;
}

Status set_service_endpoint(std::string origin, std::string ca_file) {
  if (auto authority = service_origin_authority(origin); !authority) {
    return fail(std::move(authority.error()));
  }
  std::lock_guard lock(endpoint_mutex);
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
