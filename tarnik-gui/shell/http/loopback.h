#pragma once
// cpp-httplib's server as the loopback shell needs it: a listening socket of
// its own with room for bursts, a thread per connection, and connections read
// under limits, so that slow or oversized requests cannot hold the server.

#include <httplib.h>

#include <cstddef>

namespace shell::http {

class LoopbackServer final : public httplib::Server {
 public:
  /// The most a request body may hold; handlers refuse more with 413.
  static constexpr std::size_t kMaxBody = 8 << 20;

  LoopbackServer();
  ~LoopbackServer() override;

  /// Listens on 127.0.0.1:port (0: a free port); the port, or -1.
  int Open(int port);
  /// Serves until stop(); returns at once when nothing was opened.
  void Serve();

  /// The connection of the request being handled on the calling thread ends
  /// after the reply: what follows a body left unread is not a request.
  static void EndConnectionAfterReply();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace shell::http
