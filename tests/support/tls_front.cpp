// The TLS front of the Windows build's HTTPS test server: a native process beside the tests run
// under wine (cpp-httplib and OpenSSL have no Windows build here). Each test server of the Windows
// process opens one TLS server here and answers every request that it passes on; see
// front_protocol.h.
//
//   nuvek-test-tls-front            prints "127.0.0.1:{port}" (its control address), then serves
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "faulty_servers.h"
#include "front_protocol.h"
#include "https_server.h"
#include "temp_data_dir.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace nuvek::test {
namespace {

std::string read_all(tcp::socket& socket) {
  std::string out;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(out), ec);  // to the end of the stream
  return out;
}

// Passes one request to the test process and returns its reply.
Reply forward(int port, const Received& r) {
  try {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::write(socket, asio::buffer(front::encode(r)));
    socket.shutdown(tcp::socket::shutdown_send);
    if (auto reply = front::decode_reply(read_all(socket))) return *reply;
  } catch (const std::exception&) {
  }
  return Reply{
      .status = 502, .body = "no answer from the test process", .content_type = "text/plain"};
}

// Reads "{length}:" and the bytes after it.
std::optional<std::string> read_field(tcp::socket& socket, asio::streambuf& in) {
  boost::system::error_code ec;
  asio::read_until(socket, in, ':', ec);
  if (ec) return std::nullopt;
  std::istream s(&in);
  std::string digits;
  std::getline(s, digits, ':');
  std::size_t n = std::stoul("0" + digits);
  if (in.size() < n) asio::read(socket, in, asio::transfer_exactly(n - in.size()), ec);
  if (ec) return std::nullopt;
  std::string out(n, '\0');
  s.read(out.data(), static_cast<std::streamsize>(n));
  return out;
}

void control(tcp::socket socket) {
  std::unique_ptr<HttpsServer> server;
  std::unique_ptr<DroppingServer> dropping;
  std::unique_ptr<DrippingServer> dripping;
  asio::streambuf in;
  boost::system::error_code ec;
  for (;;) {
    asio::read_until(socket, in, '\n', ec);
    if (ec) break;
    std::istream s(&in);
    std::string line;
    std::getline(s, line);
    std::string answer;
    if (line.starts_with("open ")) {
      int port = std::stoi(line.substr(5));
      server = std::make_unique<HttpsServer>(false);
      server->handle([port](const Received& r) { return forward(port, r); });
      answer = std::to_string(server->port()) + "\n";
    } else if (line.starts_with("dropping ")) {
      // "dropping {answers per connection} {reset|close}"
      std::istringstream words(line.substr(9));
      int per_connection = 0;
      std::string drop;
      words >> per_connection >> drop;
      dropping = std::make_unique<DroppingServer>(
          per_connection,
          drop == "close" ? DroppingServer::Drop::close : DroppingServer::Drop::reset);
      answer = dropping->origin().substr(dropping->origin().rfind(':') + 1) + "\n";
    } else if (line == "dripping") {
      dripping = std::make_unique<DrippingServer>();
      answer = dripping->origin().substr(dripping->origin().rfind(':') + 1) + "\n";
    } else if (line == "dripped") {
      answer = std::to_string(dripping ? dripping->requests() : 0) + "\n";
    } else if (line.starts_with("hold ")) {
      if (dropping) dropping->hold_answers_until(std::stoul(line.substr(5)));
      answer = "\n";
    } else if (line == "accepted" || line == "answered" || line == "dropped") {
      std::size_t n = !dropping            ? 0
                      : line == "accepted" ? dropping->accepted()
                      : line == "answered" ? dropping->answered()
                                           : dropping->dropped();
      answer = std::to_string(n) + "\n";
    } else if (line == "count") {
      answer = std::to_string(server ? server->connection_count() : 0) + "\n";
    } else if (line == "ca") {
      front::put(answer, read_file(HttpsServer::ca_file()));
    } else if (line == "gzip" || line == "brotli") {
      auto text = read_field(socket, in);
      if (!text) break;
      front::put(answer, line == "gzip" ? gzip(*text) : brotli(*text));
    } else {
      break;
    }
    asio::write(socket, asio::buffer(answer), ec);
    if (ec) break;
  }
  // Closing the control connection stops its server.
}

}  // namespace
}  // namespace nuvek::test

int main() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("127.0.0.1:%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(nuvek::test::control, std::move(socket)).detach();
  }
}
