#pragma once
// The answer to one request line of the control channel.

#include <optional>
#include <string>
#include <string_view>

namespace service {

class program;

/// Answers one request line (without its line feed): checks the token, acts,
/// and gives the reply line, or nothing where the request gets no reply.
std::optional<std::string> handlerConnect(program& p, std::string_view line);

}  // namespace service
