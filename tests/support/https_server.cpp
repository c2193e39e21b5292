#include "https_server.h"

#include <brotli/encode.h>
#include <httplib.h>
#include <zlib.h>

#include <strings.h>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "server/http.h"
#include "standin/pki.h"

namespace nuvek::test {
namespace {

// One CA and one server certificate per test process, in a temporary folder removed at exit.
struct Pki {
  std::filesystem::path dir;
  std::string ca_file;
  std::string server_cert;
  std::string server_key;

  // Tries random folder names until create_directory reports a new one, since it returns false for
  // a folder that already exists; the CA, certificate and key are then written into it, and a
  // failure throws with the error text.
  Pki() {
    std::random_device rd;
    for (;;) {
      dir = std::filesystem::temp_directory_path() /
            ("nuvek-test-ca-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(dir)) break;
    }
    auto certs = standin::ensure_certificates(dir);
    if (!certs) throw std::runtime_error("test certificates: " + certs.error());
    ca_file = certs->ca_file.string();
    server_cert = certs->cert_file.string();
    server_key = certs->key_file.string();
  }
  ~Pki() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;
};

// Built on first call only, so the first HttpsServer creates the certificates and every later one
// reuses them; destroyed at process exit, which removes the folder.
Pki& pki() {
  static Pki instance;
  return instance;
}

// cpp-httplib hands every accepted connection to its task queue: counting them there counts
// connections.
class CountingPool : public httplib::ThreadPool {
 public:
  CountingPool(std::size_t threads, std::atomic<std::size_t>& count)
      : httplib::ThreadPool(threads), count_(count) {}
  // Counts before passing the task on, so connection_count() already includes a connection whose
  // task has not started yet.
  void enqueue(std::function<void()> fn) override {
    ++count_;
    httplib::ThreadPool::enqueue(std::move(fn));
  }

 private:
  std::atomic<std::size_t>& count_;
};

}  // namespace

// Lengths are compared first, so strncasecmp over name.size() compares whole names and "Host" does
// not match "Hostname"; the first matching header wins.
std::string Received::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

// Same name test as header(), stopping at the first match.
bool Received::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.first.size() == name.size() &&
        ::strncasecmp(h.first.data(), name.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

// windowBits 15 + 16 asks zlib for a gzip wrapper instead of a zlib one; the output buffer is
// sized by deflateBound, so one deflate call with Z_FINISH ends the stream, and any result but
// Z_STREAM_END throws.
std::string gzip(std::string_view text) {
  z_stream s{};
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&s, text.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string brotli(std::string_view text) {
  // A buffer of the largest possible output size; `size` goes in as its capacity and comes back as
  // the bytes written, to which the string is cut.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("BrotliEncoderCompress");
  }
  out.resize(size);
  return out;
}

struct HttpsServer::Impl {
  // Reads the certificate and key files, so constructing an Impl creates the process's Pki if it
  // does not exist yet.
  httplib::SSLServer server{pki().server_cert.c_str(), pki().server_key.c_str()};
  std::thread thread;
  int port = 0;
  std::atomic<std::size_t> connections{0};
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Reply> routes;
  std::function<Reply(const Received&)> handler;
  std::vector<Received> received;
  std::optional<server::ServiceEndpoint> previous_endpoint;

  // Splits the raw target at its first '?': "/a%20b?x=1" gives path "/a%20b" and query "x=1",
  // percent-encoding kept because req.target is not decoded.
  void serve(const httplib::Request& req, httplib::Response& res) {
    Received r;
    r.method = req.method;
    std::string_view target = req.target;
    std::size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    for (const auto& [key, value] : req.headers)
      r.headers.emplace_back(key, value);
    r.body = req.body;

    std::optional<Reply> reply;
    std::function<Reply(const Received&)> fallback;
    {
      std::lock_guard lock(mutex);
      received.push_back(r);
      if (auto it = routes.find({r.method, r.path}); it != routes.end()) reply = it->second;
      fallback = handler;
    }
    // The handler runs after the lock is released, so a handler that blocks holds up neither other
    // requests nor reply(), handle() or received().
    if (!reply) reply = fallback ? fallback(r) : Reply{.status = 404, .content_type = ""};

    // cpp-httplib compresses answers on its own when the client accepts it (brotli at quality
    // 11, and on top of a body that is compressed already); without the header it never does.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // Extra headers are set first; set_content below also sets Content-Type, while an empty
    // content_type takes the plain body assignment and sends no Content-Type.
    res.status = reply->status;
    for (const auto& [key, value] : reply->headers)
      res.set_header(key.c_str(), value);
    // These answers carry no body; one sent anyway would be read as the next answer.
    if (reply->status == 204 || reply->status == 304) {
      res.body.clear();
    } else if (reply->content_type.empty()) {
      res.body = std::move(reply->body);
    } else {
      res.set_content(std::move(reply->body), reply->content_type.c_str());
    }
  }
};

// is_valid() is false when the certificate or key could not be loaded; the high keep-alive count
// lets a client reuse one connection for a whole test.
HttpsServer::HttpsServer(bool use_as_service) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  if (!d.server.is_valid()) throw std::runtime_error("test server: TLS set-up failed");
  d.server.set_tcp_nodelay(true);
  d.server.set_keep_alive_max_count(1'000'000);
  d.server.set_keep_alive_timeout(1);  // stop() waits this long for kept-alive connections
  // Each connection goes to a CountingPool of 64 threads, which limits how many connections are
  // served together.
  d.server.new_task_queue = [&d] { return new CountingPool(64, d.connections); };
  auto serve = [&d](const httplib::Request& req, httplib::Response& res) { d.serve(req, res); };
  // Each method is registered with the pattern ".*", so every path of these methods reaches
  // serve().
  d.server.Get(".*", serve);
  d.server.Post(".*", serve);
  d.server.Put(".*", serve);
  d.server.Patch(".*", serve);
  d.server.Delete(".*", serve);
  d.server.Options(".*", serve);
  // Binding to any port picks a free ephemeral port, returned here.
  d.port = d.server.bind_to_any_port("127.0.0.1");
  if (d.port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  // stop() is lost on a server that has not begun to listen.
  while (!d.server.is_running())
    std::this_thread::yield();
  // The previous endpoint is saved before the change so the destructor can point the client back.
  if (use_as_service) {
    d.previous_endpoint = server::service_endpoint();
    if (!server::set_service_endpoint(origin(), ca_file())) {
      throw std::runtime_error("test server: cannot point the client at " + origin());
    }
  }
}

// stop() ends the listen thread, which is then joined; the client endpoint is restored last, only
// when the constructor changed it.
HttpsServer::~HttpsServer() {
  impl_->server.stop();
  impl_->thread.join();
  if (impl_->previous_endpoint) {
    (void)server::set_service_endpoint(impl_->previous_endpoint->origin,
                                       impl_->previous_endpoint->ca_file);
  }
}

int HttpsServer::port() const {
  return impl_->port;
}

std::string HttpsServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& HttpsServer::ca_file() {
  return pki().ca_file;
}

const std::string& HttpsServer::cert_file() {
  return pki().server_cert;
}

const std::string& HttpsServer::key_file() {
  return pki().server_key;
}

void HttpsServer::reply(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(reply);
}

void HttpsServer::handle(std::function<Reply(const Received&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<Received> HttpsServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// Counts every connection handed to the pool; clear_received() leaves it unchanged.
std::size_t HttpsServer::connection_count() const {
  return impl_->connections.load();
}

void HttpsServer::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

}  // namespace nuvek::test
