#pragma once
// The loopback shell: the compiled pages and the bound operations over HTTP,
// for browsers, tests and the Windows window. Every request names this
// server's own address in Host (127.0.0.1, localhost or [::1], with its port).
// The pages themselves hold no secret and need no token. Every POST carries
// the run's secret in "Authorization: Bearer", and names the server's own
// origin in Origin when it sends one; no cookie is ever set or taken, since
// browsers send cookies to every port of 127.0.0.1. The page's script takes a
// one-time address token from its first address, trades it at
// /_tarnik/session for the secret and keeps that in its origin's own storage.
// A refusal is 401 or 403. A POST body holds at most 8 MiB (more: 413) and is
// read only after those checks; one without Content-Length is empty.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/error.h"

namespace shell::http {

class Server {
 public:
  struct Options {
    /// The run's secret, which every POST carries as a Bearer header.
    std::string token;
    /// How long an address token stays good when nobody trades it.
    std::chrono::milliseconds addressLifetime = std::chrono::minutes(10);
    /// When an address token has been traded for the secret; the token.
    std::function<void(const std::string&)> onTraded;
    /// When the page asks to quit.
    std::function<void()> onQuit;
    /// When the page asks to minimise its window; absent: nothing to act on.
    std::function<void()> onMinimise;
  };
  explicit Server(Options options);
  ~Server();

  struct AddressToken {
    std::string token;
    std::chrono::steady_clock::time_point deadline;
  };
  /// A fresh token for a page's first address (/?token=...): traded once at
  /// /_tarnik/session for the secret, void after that or after its deadline,
  /// and never a key to anything else. An address is shown, printed or put on
  /// a command line, where other local users may read it; the secret never is.
  /// POST /_tarnik/address with the secret answers one too, for another page.
  support::Result<AddressToken> IssueAddressToken();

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
