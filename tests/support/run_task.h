#pragma once
// Runs a coroutine to its end on a one-thread io_context and answers its value; run_within gives
// up after a time limit.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace nuvek::test {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out.emplace(std::move(value));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Like run_task(), but gives up after `limit`: none when the coroutine had not ended by then.
template <class T>
std::optional<T> run_within(boost::asio::awaitable<T> task, std::chrono::seconds limit) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (!e) out.emplace(std::move(value));
  });
  io.run_for(limit);
  return out;
}

}  // namespace nuvek::test
