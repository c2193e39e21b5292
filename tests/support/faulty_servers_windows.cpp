// The silent server of the Windows build, on Winsock. The dropping one speaks TLS, so it runs in
// the native front (https_front_client.cpp).
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "faulty_servers.h"

namespace nuvek::test {

namespace asio = boost::asio;
using asio::ip::tcp;

struct SilentServer::Impl {
  asio::io_context io;
  // Port 0 lets the system choose a free port, which origin reads back from local_endpoint.
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::atomic<std::size_t> accepted{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t closed = 0;
  // Sockets are shared with the serving threads, so the destructor can shut them down while a read
  // is blocked.
  std::vector<std::shared_ptr<tcp::socket>> open;
  std::vector<std::thread> served;
  std::thread accepting;

  void serve(std::shared_ptr<tcp::socket> socket) {
    char buffer[4096];
    boost::system::error_code ec;
    // Reads until any error, including end of stream when the client closes, then counts one close
    // for wait_closed.
    while (!ec)
      socket->read_some(asio::buffer(buffer), ec);
    std::lock_guard lock(mutex);
    ++closed;
    changed.notify_all();
  }

  void accept_all() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      // A failed accept, as when the destructor closes the acceptor, ends the loop.
      acceptor.accept(*socket, ec);
      if (ec) return;
      ++accepted;
      std::lock_guard lock(mutex);
      open.push_back(socket);
      served.emplace_back([this, socket] { serve(socket); });
    }
  }
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {
  impl_->accepting = std::thread([this] { impl_->accept_all(); });
}

// Closing the acceptor ends accept_all first, so open and served stop growing. Shutting down each
// socket then fails its blocked read, and the serving threads can be joined.
SilentServer::~SilentServer() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  impl_->accepting.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& s : impl_->open)
      s->shutdown(tcp::socket::shutdown_both, ec);
  }
  for (auto& t : impl_->served)
    t.join();
}

std::string SilentServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::size_t SilentServer::accepted() const {
  return impl_->accepted;
}

bool SilentServer::wait_closed(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->closed >= n; });
}

}  // namespace nuvek::test
