#pragma once
// cpp-httplib's request handling as the loopback shell needs it, on
// connections it accepts and reads itself. A connection waiting for its next
// request's headers costs no thread: one event loop watches all of them,
// closing the oldest when too many wait or their headers take too much. Once the headers are in, a thread of
// a bounded pool reads the body and runs the handler under time and size
// limits, so slow, idle or oversized requests cannot hold the server.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace shell::http {

class LoopbackServer final : public httplib::Server {
 public:
  /// The most a request body may hold; handlers refuse more with 413.
  static constexpr std::size_t kMaxBody = 8 << 20;

  /// How many connections may wait for a request at once under a descriptor
  /// limit; a new one beyond that closes the one that has waited longest.
  static std::size_t MaxWaitingFor(std::uint64_t descriptorLimit);

  /// What the connections waiting for their headers may hold together (the
  /// largest headers of 64 requests). Past it the connection that has waited
  /// longest among those holding bytes is closed.
  static constexpr std::size_t kHeaderBudget = 4 << 20;
  /// The most header bytes the waiting connections have held at once.
  std::size_t HeaderBytesPeak() const;

  LoopbackServer();
  ~LoopbackServer() override;

  /// Listens on 127.0.0.1:port (0: a free port); the port, or -1.
  int Open(int port);
  /// Serves until Stop, on the calling thread, then waits for the requests
  /// being handled; returns at once when nothing was opened or after a Stop.
  void Serve();
  /// Ends Serve from any thread, before or while it runs.
  void Stop();

  /// The connection of the request being handled on the calling thread ends
  /// after the reply: what follows a body left unread is not a request.
  static void EndConnectionAfterReply();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::http
