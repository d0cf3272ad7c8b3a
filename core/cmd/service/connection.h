#pragma once
// One accepted control connection and the task that serves it.

#include <atomic>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace service {

class program;

struct Connection {
  asio::io_context io;  // its own, so the wait for the request line can be bounded and cut short
  asio::ip::tcp::socket sock{io};
  std::thread task;
  std::atomic<bool> done{false};
};

/// Serves one connection: reads the request line, acts, replies, closes.
void handlerConnect(program& p, Connection& conn);

}  // namespace service
