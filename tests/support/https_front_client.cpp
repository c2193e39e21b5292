// The HTTPS test server of the Windows build, and its dropping and dripping servers. The routes,
// the handler and the record of what arrived live here, in the test process; TLS is spoken by
// the native front (tls_front.cpp), found at NUVEK_TLS_FRONT ("127.0.0.1:{port}"), which passes
// each request on to this process's loopback listener and sends back its reply.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "faulty_servers.h"
#include "front_protocol.h"
#include "https_server.h"
#include "platform/platform.h"
#include "server/http.h"
#include "temp_data_dir.h"

namespace nuvek::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The local listener is bound on this address; the front forwards each request here.
const asio::ip::address loopback = asio::ip::make_address("127.0.0.1");

tcp::endpoint front_endpoint() {
  auto where = platform::get_env("NUVEK_TLS_FRONT");
  std::size_t colon = where ? where->rfind(':') : std::string::npos;
  if (colon == std::string::npos) {
    throw std::runtime_error("test server: NUVEK_TLS_FRONT names no TLS front (127.0.0.1:port)");
  }
  return {asio::ip::make_address(where->substr(0, colon)),
          static_cast<unsigned short>(std::stoi(where->substr(colon + 1)))};
}

// One control connection to the front.
class Control {
 public:
  // Each Control opens its own TCP connection to the front at construction, and throws if the
  // front cannot be reached.
  Control() : socket_(io_) { socket_.connect(front_endpoint()); }

  // Sends one request and returns one answer line without its '\n'. The lock keeps each request
  // paired with its answer when threads share the connection; bytes read past the newline stay in
  // in_ for the next call.
  std::string line(const std::string& request) {
    std::lock_guard lock(mutex_);
    asio::write(socket_, asio::buffer(request));
    asio::read_until(socket_, in_, '\n');
    std::istream s(&in_);
    std::string out;
    std::getline(s, out);
    return out;
  }

  // The answer has the form "length:bytes", so "5:hello" gives n = 5 and "hello". The "0" prefix
  // makes an empty length parse as 0 instead of throwing.
  std::string field(const std::string& request) {
    std::lock_guard lock(mutex_);
    asio::write(socket_, asio::buffer(request));
    asio::read_until(socket_, in_, ':');
    std::istream s(&in_);
    std::string digits;
    std::getline(s, digits, ':');
    std::size_t n = std::stoul("0" + digits);
    // read_until may already have buffered part or all of the payload, so only the bytes still
    // missing are read.
    if (in_.size() < n) asio::read(socket_, in_, asio::transfer_exactly(n - in_.size()));
    std::string out(n, '\0');
    s.read(out.data(), static_cast<std::streamsize>(n));
    return out;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  asio::streambuf in_;
  std::mutex mutex_;
};

// A single control connection for the whole process, opened on first use and used for the CA and
// for compression; each server object has its own.
Control& shared_control() {
  static Control control;
  return control;
}

// The front compresses: the request is the coding name on its own line, then the text framed by
// front::put, and the answer comes back as a field.
std::string compressed(const char* coding, std::string_view text) {
  std::string request = std::string(coding) + "\n";
  front::put(request, text);
  return shared_control().field(request);
}

// The front's CA in a file of this process's temporary folder, removed at exit.
struct CaFile {
  std::filesystem::path dir;
  std::string file;
  // Retries random folder names until create_directory reports a new one, then writes the CA PEM
  // that the front sends for "ca\n".
  CaFile() {
    std::random_device rd;
    for (;;) {
      dir = std::filesystem::temp_directory_path() /
            ("nuvek-test-ca-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(dir)) break;
    }
    write_file(dir / "ca.pem", shared_control().field("ca\n"));
    file = platform::utf8(dir / "ca.pem");
  }
  ~CaFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  CaFile(const CaFile&) = delete;
  CaFile& operator=(const CaFile&) = delete;
};

// Made once on first call and shared by every HttpsServer; destroyed at exit, which removes the
// folder.
const CaFile& ca() {
  static CaFile instance;
  return instance;
}

}  // namespace

std::string gzip(std::string_view text) {
  return compressed("gzip", text);
}

std::string brotli(std::string_view text) {
  return compressed("brotli", text);
}

struct HttpsServer::Impl {
  asio::io_context io;
  // Port 0 gets an ephemeral local port; clients never see it, since they connect to the front's
  // TLS port held in `port`.
  tcp::acceptor acceptor{io, {loopback, 0}};
  std::thread accepting;
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  Control control;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Reply> routes;
  std::function<Reply(const Received&)> handler;
  std::vector<Received> received;
  std::optional<server::ServiceEndpoint> previous_endpoint;

  // Records the request and finds the route under the lock, then calls the handler outside it so a
  // blocking handler stalls nothing else; a route beats the handler, and with neither the answer
  // is 404.
  Reply serve(const Received& r) {
    std::optional<Reply> reply;
    std::function<Reply(const Received&)> fallback;
    {
      std::lock_guard lock(mutex);
      received.push_back(r);
      if (auto it = routes.find({r.method, r.path}); it != routes.end()) reply = it->second;
      fallback = handler;
    }
    if (!reply) reply = fallback ? fallback(r) : Reply{.status = 404, .content_type = ""};
    return *reply;
  }

  // Reads until the front half-closes, then decodes; a request that does not decode gets no
  // answer, and the socket closes when it goes out of scope.
  void answer(tcp::socket socket) {
    std::string request;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(request), ec);  // the front half-closes after it
    auto r = front::decode_received(request);
    if (!r) return;
    asio::write(socket, asio::buffer(front::encode(serve(*r))), ec);
  }

  // One thread per connection; they are kept so the destructor can join them.
  void accept_all() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) return;  // closed by the destructor
      std::lock_guard lock(threads_mutex);
      threads.emplace_back([this, s = std::move(socket)]() mutable { answer(std::move(s)); });
    }
  }
};

HttpsServer::HttpsServer(bool use_as_service) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  (void)ca();
  // "open <local port>" has the front listen for TLS and forward to this acceptor; its answer line
  // is the TLS port.
  d.port = std::stoi(
      d.control.line("open " + std::to_string(d.acceptor.local_endpoint().port()) + "\n"));
  d.accepting = std::thread([&d] { d.accept_all(); });
  if (use_as_service) {
    d.previous_endpoint = server::service_endpoint();
    if (!server::set_service_endpoint(origin(), ca_file())) {
      throw std::runtime_error("test server: cannot point the client at " + origin());
    }
  }
}

// Closing the acceptor makes accept() fail so accept_all() returns; only after that join no new
// thread can be added, so the list is walked without its lock.
HttpsServer::~HttpsServer() {
  Impl& d = *impl_;
  boost::system::error_code ec;
  d.acceptor.close(ec);
  d.accepting.join();
  for (auto& t : d.threads)
    t.join();
  if (d.previous_endpoint) {
    (void)server::set_service_endpoint(d.previous_endpoint->origin, d.previous_endpoint->ca_file);
  }
}

int HttpsServer::port() const {
  return impl_->port;
}

std::string HttpsServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& HttpsServer::ca_file() {
  return ca().file;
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

// The front accepts the TLS connections, so the count is asked from it over this server's control
// connection.
std::size_t HttpsServer::connection_count() const {
  return static_cast<std::size_t>(std::stoul(impl_->control.line("count\n")));
}

void HttpsServer::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

struct DroppingServer::Impl {
  Control control;
  std::string origin;
};

// The front starts the dropping server and answers with its port, from which the origin is built.
DroppingServer::DroppingServer(int answers_per_connection, Drop drop)
    : impl_(std::make_unique<Impl>()) {
  impl_->origin = "https://127.0.0.1:" +
                  impl_->control.line("dropping " + std::to_string(answers_per_connection) +
                                      (drop == Drop::close ? " close\n" : " reset\n"));
}

DroppingServer::~DroppingServer() = default;

std::string DroppingServer::origin() const {
  return impl_->origin;
}

// Asks the front to hold answers until `n` requests have arrived.
void DroppingServer::hold_answers_until(std::size_t n) {
  impl_->control.line("hold " + std::to_string(n) + "\n");
}

// These counters live in the front and are fetched on each call.
std::size_t DroppingServer::accepted() const {
  return static_cast<std::size_t>(std::stoul(impl_->control.line("accepted\n")));
}

std::size_t DroppingServer::answered() const {
  return static_cast<std::size_t>(std::stoul(impl_->control.line("answered\n")));
}

std::size_t DroppingServer::dropped() const {
  return static_cast<std::size_t>(std::stoul(impl_->control.line("dropped\n")));
}

struct DrippingServer::Impl {
  Control control;
  std::string origin;
};

// The front starts the dripping server and answers with its port.
DrippingServer::DrippingServer() : impl_(std::make_unique<Impl>()) {
  impl_->origin = "https://127.0.0.1:" + impl_->control.line("dripping\n");
}

DrippingServer::~DrippingServer() = default;

std::string DrippingServer::origin() const {
  return impl_->origin;
}

std::size_t DrippingServer::requests() const {
  return static_cast<std::size_t>(std::stoul(impl_->control.line("dripped\n")));
}

}  // namespace nuvek::test
