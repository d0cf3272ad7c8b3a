#include "core/pkg/common/wire.h"

#include <array>

#include <asio/write.hpp>

#include "core/pkg/common/message.h"

namespace common {
namespace {

void Reply(asio::ip::tcp::socket& conn, std::string_view tp, std::string_view content) {
  std::string line = EncodeReply(tp, content);
  static constexpr char kEnd = '\n';
  std::array<asio::const_buffer, 2> parts{asio::buffer(line), asio::buffer(&kEnd, 1)};
  asio::error_code ignored;
  asio::write(conn, parts, ignored);
}

}  // namespace

void Ok(asio::ip::tcp::socket& conn, std::string_view tp) { Reply(conn, tp, OkContent()); }

void Fail(asio::ip::tcp::socket& conn, std::string_view tp, std::string_view error) {
  Reply(conn, tp, FailContent(error));
}

void OkData(asio::ip::tcp::socket& conn, std::string_view tp, const nlohmann::ordered_json& value) {
  Reply(conn, tp, Dump(value));
}

}  // namespace common
