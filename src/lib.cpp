#include "lib.h"

#include <array>
#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "command/bodies.h"

namespace nuvek {
namespace {

namespace asio = boost::asio;
using namespace command;

struct Route {
  std::string_view name;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
};

constexpr Route sync(std::string_view name, SyncBody body) { return {name, body, nullptr}; }
[[maybe_unused]] constexpr Route async(std::string_view name, AsyncBody body) {
  return {name, nullptr, body};
}

constexpr std::array routes{
    sync("add_fund_config", add_fund_config),
    sync("delete_fund_config", delete_fund_config),
    sync("replace_fund_config", replace_fund_config),
    sync("get_fund_config", get_fund_config),
    sync("delete_simulation_project", delete_simulation_project),
};

const Route* find_route(std::string_view name) noexcept {
  for (const auto& route : routes) {
    if (route.name.size() == name.size() && route.name == name) return &route;
  }
  return nullptr;
}

// Owns the call for the task's whole life; the body borrows it.
asio::awaitable<void> run_async(AsyncBody body, Call call) { co_await body(call); }

}  // namespace

asio::thread_pool& async_runtime() {
  static asio::thread_pool pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(Call& call) {
  const Route* route = find_route(call.name);
  if (!route) return false;
  if (route->sync) {
    route->sync(call);
    return true;
  }
  // An escaping exception ends the task; the call's responder then rejects it.
  asio::co_spawn(async_runtime(), run_async(route->async, std::move(call)),
                 [](std::exception_ptr) {});
  return true;
}

}  // namespace nuvek
