#pragma once
// The three replies, written to an accepted connection. Write errors are
// ignored: the connection is closed all the same.

#include <string_view>

#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

namespace common {

void Ok(asio::ip::tcp::socket& conn, std::string_view tp);
void Fail(asio::ip::tcp::socket& conn, std::string_view tp, std::string_view error);
void OkData(asio::ip::tcp::socket& conn, std::string_view tp, const nlohmann::ordered_json& value);

}  // namespace common
