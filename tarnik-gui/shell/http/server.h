#pragma once
// The loopback shell: the compiled pages and the bound operations over HTTP,
// for browsers and tests. Every request carries the per-run token.

#include <functional>
#include <memory>
#include <string>

namespace shell::http {

class Server {
 public:
  /// `onQuit` runs when the page asks to quit.
  Server(std::string token, std::function<void()> onQuit);
  ~Server();

  /// Binds 127.0.0.1:port (0: a free port); the bound port, or -1.
  int Bind(int port);
  /// Serves until Stop, on the calling thread.
  void Listen();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::http
