#include "https_server.h"

#include <brotli/encode.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <strings.h>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "server/http.h"

namespace nuvek::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                EVP_PKEY* issuer_key) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  bool ca = issuer == nullptr;
  X509_set_issuer_name(cert, ca ? name : X509_get_subject_name(issuer));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, ca ? cert : issuer, cert, nullptr, nullptr, 0);
  add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
  if (ca) {
    add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(cert, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  check(X509_sign(cert, ca ? key : issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// One CA and one server certificate per test process; the CA's PEM file lives in a temporary
// folder that is removed at exit.
struct Pki {
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  EVP_PKEY* server_key = nullptr;
  X509* server_cert = nullptr;
  std::filesystem::path dir;
  std::string ca_file;

  Pki() {
    ca_key = EVP_EC_gen("P-256");
    server_key = EVP_EC_gen("P-256");
    check(ca_key && server_key, "EVP_EC_gen");
    ca_cert = make_cert(ca_key, "nuvek test CA", 1, nullptr, nullptr);
    server_cert = make_cert(server_key, "127.0.0.1", 2, ca_cert, ca_key);

    std::random_device rd;
    for (;;) {
      dir = std::filesystem::temp_directory_path() /
            ("nuvek-test-ca-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(dir)) break;
    }
    ca_file = (dir / "ca.pem").string();
    FILE* f = std::fopen(ca_file.c_str(), "wb");
    check(f != nullptr, "open ca.pem");
    bool written = PEM_write_X509(f, ca_cert) == 1;
    check(std::fclose(f) == 0 && written, "write ca.pem");
  }
  ~Pki() {
    X509_free(server_cert);
    X509_free(ca_cert);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(ca_key);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;
};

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
  void enqueue(std::function<void()> fn) override {
    ++count_;
    httplib::ThreadPool::enqueue(std::move(fn));
  }

 private:
  std::atomic<std::size_t>& count_;
};

}  // namespace

std::string Received::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

bool Received::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.first.size() == name.size() &&
        ::strncasecmp(h.first.data(), name.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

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
  httplib::SSLServer server{pki().server_cert, pki().server_key};
  std::thread thread;
  int port = 0;
  std::atomic<std::size_t> connections{0};
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Reply> routes;
  std::function<Reply(const Received&)> handler;
  std::vector<Received> received;
  std::optional<server::ServiceEndpoint> previous_endpoint;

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
    if (!reply) reply = fallback ? fallback(r) : Reply{.status = 404, .content_type = ""};

    // cpp-httplib compresses answers on its own when the client accepts it (brotli at quality
    // 11, and on top of a body that is compressed already); without the header it never does.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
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

HttpsServer::HttpsServer(bool use_as_service) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  if (!d.server.is_valid()) throw std::runtime_error("test server: TLS set-up failed");
  d.server.set_tcp_nodelay(true);
  d.server.set_keep_alive_max_count(1'000'000);
  d.server.set_keep_alive_timeout(1);  // stop() waits this long for kept-alive connections
  d.server.new_task_queue = [&d] { return new CountingPool(64, d.connections); };
  auto serve = [&d](const httplib::Request& req, httplib::Response& res) { d.serve(req, res); };
  d.server.Get(".*", serve);
  d.server.Post(".*", serve);
  d.server.Put(".*", serve);
  d.server.Patch(".*", serve);
  d.server.Delete(".*", serve);
  d.server.Options(".*", serve);
  d.port = d.server.bind_to_any_port("127.0.0.1");
  if (d.port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  // stop() is lost on a server that has not begun to listen.
  while (!d.server.is_running())
    std::this_thread::yield();
  if (use_as_service) {
    d.previous_endpoint = server::service_endpoint();
    if (!server::set_service_endpoint(origin(), ca_file())) {
      throw std::runtime_error("test server: cannot point the client at " + origin());
    }
  }
}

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

std::size_t HttpsServer::connection_count() const {
  return impl_->connections.load();
}

void HttpsServer::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

}  // namespace nuvek::test
