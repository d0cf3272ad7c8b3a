#pragma once
// The loopback shell: the compiled pages and the bound operations over HTTP,
// for browsers, tests and the Windows window. Every request carries the
// per-run token and names this server's own address in Host (127.0.0.1,
// localhost or [::1], with its port). A POST names the server's own origin in
// Origin when it sends one, and one that the cookie authenticates comes from
// the server's own pages (its Origin, or Sec-Fetch-Site: same-origin); a
// refusal is 403. A POST body holds at most 8 MiB (more: 413) and is read only
// after those checks; one without Content-Length is empty.

#include <functional>
#include <memory>
#include <string>

namespace shell::http {

class Server {
 public:
  struct Options {
    /// The run's secret: a Bearer header or the page's cookie carries it.
    std::string token;
    /// The token in the page's first address. Empty: the run's secret, good
    /// for any number of visits (tarnik-web). Otherwise a token of its own,
    /// exchanged once for the cookie and refused after: an address on a
    /// command line is visible to other local users.
    std::string addressToken;
    /// When the page asks to quit.
    std::function<void()> onQuit;
    /// When the page asks to minimise its window; absent: nothing to act on.
    std::function<void()> onMinimise;
  };
  explicit Server(Options options);
  ~Server();

  /// Listens on 127.0.0.1:port (0: a free port); the bound port, or -1.
  int Bind(int port);
  /// Serves until Stop, on the calling thread; returns at once after a Stop.
  void Listen();
  /// Ends Listen from any thread, whether or not it has begun.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::http
