// core cli: the client verbs of the control channel. Each sends one request
// to the running service and prints the answer as one line (or the table).

#include <iostream>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "core/cmd/cli/cli.h"
#include "core/cmd/cli/table.h"
#include "core/cmd/root.h"
#include "core/global/global.h"
#include "core/pkg/common/decode.h"
#include "core/pkg/common/message.h"
#include "support/platform/fs.h"
#include "support/text.h"

namespace cli {
namespace {

std::string address() { return std::string(common::kControlHost) + ":" + std::to_string(common::kControlPort); }

std::string errorText(const asio::error_code& ec) { return ec == asio::error::eof ? "EOF" : ec.message(); }

}  // namespace

std::optional<std::string> Send(const std::string& tp, const std::string& content) {
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  asio::error_code ec;
  asio::ip::tcp::endpoint at(asio::ip::make_address_v4(common::kControlHost), common::kControlPort);
  sock.connect(at, ec);
  if (ec) {
    cmd::Println("dial tcp fail " + address() + " " + ec.message());
    return std::nullopt;
  }
  // Connected first, so a stopped service reads as one; then the token,
  // which only the service's account and administrators may read.
  auto token = platform::ReadFile(global::BasePath() + "/control.token");
  if (!token) {
    cmd::Println("read token fail, " + token.error().Text() + " (run as root or administrator)");
    return std::nullopt;
  }
  std::string request = common::EncodeRequest({tp, content, support::Trim(*token)});
  asio::write(sock, asio::buffer(request), ec);
  if (ec) {
    cmd::Println("write data fail " + errorText(ec));
    return std::nullopt;
  }
  asio::write(sock, asio::buffer("\n", 1), ec);
  asio::streambuf buf;
  std::size_t n = asio::read_until(sock, buf, '\n', ec);
  if (ec) {
    cmd::Println("read data fail " + errorText(ec));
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

void PrintStatus() {
  if (auto list = statusList()) std::cout << StatusTable(std::move(*list)) << "\n" << std::flush;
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
