// core cli: the client verbs of the control channel. Each sends one request
// to the running service and prints the answer as one line (or the table).

#include <chrono>
#include <iostream>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "core/cmd/cli/cli.h"
#include "core/cmd/cli/metrics.h"
#include "core/cmd/cli/table.h"
#include "core/cmd/root.h"
#include "core/global/global.h"
#include "core/pkg/common/decode.h"
#include "core/pkg/common/message.h"
#include "support/platform/fs.h"
#include "support/platform/net.h"
#include "support/text.h"

namespace cli {
namespace {

std::string address() { return std::string(common::kControlHost) + ":" + std::to_string(common::kControlPort); }

std::string errorText(const asio::error_code& ec) { return ec == asio::error::eof ? "EOF" : ec.message(); }

// How long a client waits: for the connection, then for the reply, which may
// follow a stop's grace period (10 s) and its kill.
constexpr std::chrono::seconds kConnectWait{5};
constexpr std::chrono::seconds kReplyWait{30};

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

std::optional<std::string> Send(const std::string& tp, const std::string& content) {
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  asio::error_code ec = asio::error::would_block;
  asio::ip::tcp::endpoint at(asio::ip::make_address_v4(common::kControlHost), common::kControlPort);
  sock.async_connect(at, [&](const asio::error_code& e) { ec = e; });
  io.run_for(kConnectWait);
  if (ec == asio::error::would_block) {
    cmd::Println("dial tcp fail " + address() + " i/o timeout (no connection within " + seconds(kConnectWait) + ")");
    return std::nullopt;
  }
  if (ec) {
    cmd::Println("dial tcp fail " + address() + " " + ec.message());
    return std::nullopt;
  }
  // Connected first, so a stopped service reads as one; then the token,
  // which only the service's account and administrators may read.
  const std::string tokenPath = global::BasePath() + "/control.token";
  auto token = platform::ReadFile(tokenPath);
  if (!token) {
    cmd::Println("read token fail, " + token.error().Text() + " (run as root or administrator)");
    return std::nullopt;
  }
  // Any local user may listen on the port while the service does not: the
  // token goes only to the service's own account.
  if (auto peer = platform::CheckPeerAccount(static_cast<platform::Socket>(sock.native_handle()), tokenPath); !peer) {
    cmd::Println("dial tcp fail " + address() + " " + peer.error().Text() + "; the token was not sent");
    return std::nullopt;
  }
  std::string request = common::EncodeRequest({tp, content, support::Trim(*token)});
  request += '\n';
  // A host that is stopped or hung accepts and never answers: the reply has a time limit.
  asio::streambuf buf;
  std::size_t n = 0;
  bool wrote = false;
  ec = asio::error::would_block;
  asio::async_write(sock, asio::buffer(request), [&](const asio::error_code& e, std::size_t) {
    if (e) {
      ec = e;
      return;
    }
    wrote = true;
    asio::async_read_until(sock, buf, '\n', [&](const asio::error_code& r, std::size_t got) {
      ec = r;
      n = got;
    });
  });
  io.restart();
  io.run_for(kReplyWait);
  if (ec == asio::error::would_block) {
    cmd::Println("read data fail i/o timeout (no reply within " + seconds(kReplyWait) +
                 "; the service may be stopped or hung)");
    return std::nullopt;
  }
  if (ec) {
    cmd::Println((wrote ? "read data fail " : "write data fail ") + errorText(ec));
    return std::nullopt;
  }
  // The reply is one contiguous line in the buffer (thousands of workers make half a megabyte).
  return common::Decode(std::string_view(static_cast<const char*>(buf.data().data()), n - 1)).Content;
}

namespace {

// The workers, or nothing when there is no answer or a refusal (a text, not a
// list, such as "unauthorized"), which is said instead.
std::optional<std::vector<common::WorkerInfo>> statusList() {
  auto content = Send("status", "null");
  if (!content) return std::nullopt;
  const auto first = content->find_first_not_of(" \t\r\n");
  if (first != std::string::npos && (*content)[first] == '"') {
    cmd::Println(common::DecodeText(*content));
    return std::nullopt;
  }
  return common::ParseWorkerInfos(*content);
}

}  // namespace

void PrintStatus(bool wide) {
  if (auto list = statusList()) {
    std::cout << (wide ? WideStatusTable(std::move(*list)) : StatusTable(std::move(*list))) << "\n" << std::flush;
  }
}

void PrintMetrics() {
  if (auto list = statusList()) std::cout << Metrics(std::move(*list)) << std::flush;
}

void PrintStatusJson() {
  auto list = statusList();
  if (list) cmd::Println(list->empty() ? "[]" : common::DumpInfos(*list));
}

void PrintReply(const std::string& tp, const std::string& content) {
  auto reply = Send(tp, content);
  if (reply) cmd::Println(common::DecodeText(*reply));
}

}  // namespace cli
