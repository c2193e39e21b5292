#include "server/http.h"

#include "server/http_common.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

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
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace nuvek::server {
namespace {

using Handler = asio::any_completion_handler<void(Result<HttpResponse>)>;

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
  uint64_t tls_told = UINT64_MAX;  // bytes OpenSSL had taken when libcurl was last told to read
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
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (t->response.body.empty()) t->response.body = body_buffer(length, t->limits.max_body);
    }
  }
  return size * n;
}

// OpenSSL reads a record's header and then its body from libcurl's socket BIO, two system calls
// for every 16 KB; a buffer in front of that BIO takes what the socket holds in one read.
constexpr int tls_read_buffer = 128 * 1024;

SSL* tls_of(CURL* easy) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL) {
    return nullptr;
  }
  return static_cast<SSL*>(info->internals);
}

// Once per connection, after its handshake.
void buffer_reads(SSL* ssl) {
  BIO* socket = SSL_get_rbio(ssl);
  if (!socket || BIO_method_type(socket) == BIO_TYPE_BUFFER || !SSL_is_init_finished(ssl)) return;
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (!buffer) return;
  if (BIO_set_read_buffer_size(buffer, tls_read_buffer) != 1) {
    BIO_free(buffer);
    return;
  }
  BIO_up_ref(socket);  // the SSL drops the reference it held as its read BIO
  SSL_set0_rbio(ssl, BIO_push(buffer, socket));
}

// libcurl stops reading when OpenSSL holds no decrypted bytes and the socket is empty, so a
// whole record left in the buffer would wait for bytes that may never come. A partial record
// needs more from the socket, which wakes the poll.
bool record_waits(BIO* rbio) {
  if (!rbio || BIO_method_type(rbio) != BIO_TYPE_BUFFER) return false;
  constexpr long head_size = 5;
  long held = BIO_pending(rbio);
  unsigned char head[head_size];
  if (held < head_size || BIO_ctrl(rbio, BIO_CTRL_PEEK, head_size, head) != head_size) return false;
  return held >= head_size + (head[3] << 8 | head[4]);
}

// The time left until the request's deadline, counted from now (libcurl counts from the start
// of each sending).
CURLcode set_deadline(Transfer& t) {
  using namespace std::chrono;
  if (t.request.deadline == steady_clock::time_point::max()) return CURLE_OK;
  auto left = duration_cast<milliseconds>(t.request.deadline - steady_clock::now()).count();
  return curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS,
                          static_cast<long>(std::max<long long>(left, 1)));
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
  set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(t.limits.min_rate));
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.limits.stall_timeout.count()));
  if (rc == CURLE_OK) rc = set_deadline(t);
  // A proxy's CONNECT answer must not count as the service's answer head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Large answers arrive in fewer, larger reads, so the one I/O thread turns to each transfer
  // less often for the same bytes.
  set(CURLOPT_BUFFERSIZE, 256L * 1024);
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
      bool waiting = false;
      for (Transfer* t : in_flight_) {  // no other thread changes it
        SSL* ssl = tls_of(t->easy);
        if (!ssl) continue;
        buffer_reads(ssl);
        BIO* rbio = SSL_get_rbio(ssl);
        if (!record_waits(rbio)) continue;
        // Told again only after it read, so a transfer that does not read cannot spin this loop.
        uint64_t taken = BIO_number_read(rbio);
        if (taken == t->tls_told) continue;
        t->tls_told = taken;
        // Unpausing makes libcurl read the transfer on its next turn, socket ready or not.
        curl_easy_pause(t->easy, CURLPAUSE_RECV);
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
        waiting = true;
      }
      curl_multi_poll(multi_, nullptr, 0, waiting ? 0 : 1000, nullptr);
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
    if (code != CURLE_OK && !t->head_done) {
      if (stale_connection_failure(code) && !t->answer_started && !t->retried) {
        long connects = 0;
        curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
        if (connects == 0 && retry(*t)) return (void)t.release();
      }
      std::string err = describe(code, t->error);
      return deliver(std::move(t), fail(std::move(err)));
    }
    HttpResponse response = std::move(t->response);
    response.status = static_cast<int>(status);
    if (code != CURLE_OK && !status_failed) {
      response.body_error =
          t->too_large ? too_large_text(t->limits.max_body) : describe(code, t->error);
    }
    deliver(std::move(t), std::move(response));
  }

  // Sends the request again on a connection of its own; false when it cannot.
  bool retry(Transfer& t) {
    t.retried = true;
    t.error[0] = '\0';
    t.response = {};
    t.tls_told = UINT64_MAX;
    if (curl_easy_setopt(t.easy, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK) return false;
    if (t.request.deadline <= std::chrono::steady_clock::now() || set_deadline(t) != CURLE_OK) {
      return false;
    }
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

void forget_context(asio::execution_context& ctx) {
  client().forget(ctx);
}

struct CancelRequest {
  std::shared_ptr<CancelFlag> flag;
  void operator()(asio::cancellation_type_t type) const {
    if (!cancels_request(type)) return;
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
    asio::use_service<ContextHook<forget_context>>(asio::query(work, asio::execution::context));
    auto t = std::make_unique<Transfer>(std::move(request), std::move(work),
                                        Handler(std::forward<H>(handler)));
    t->limits = http_limits();
    // The slot's handler is left in place after completion: it only raises a shared flag, and
    // clearing it here could race with a cancellation emitted from another thread.
    if (slot.is_connected()) {
      t->cancel = std::make_shared<CancelFlag>();
      slot.template emplace<CancelRequest>(CancelRequest{t->cancel});
    }
    client().submit(std::move(t));
  }
};

}  // namespace

asio::awaitable<Result<HttpResponse>> http_request(HttpRequest request) {
  return run_request<Start>(std::move(request));
}

}  // namespace nuvek::server
