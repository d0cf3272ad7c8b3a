#pragma once
// What a log line may show of a program's command line and environment:
// secrets (tunnel keys, tokens, passwords) are written as "***".

#include <string>
#include <vector>

namespace logger {

inline constexpr const char* kMasked = "***";

/// Arguments with the value of every key-like option masked: the argument
/// after "-key", "--token", "-password" ..., and the part after "=" of
/// "--key=VALUE". Option names containing key, token, secret, pass or auth
/// count, in any letter case.
std::vector<std::string> MaskArgs(const std::vector<std::string>& args);

/// NAME=value entries with every value masked ("NAME=***").
std::vector<std::string> MaskEnv(const std::vector<std::string>& env);

/// A text cut to at most `limit` bytes, with a note of how much was left out.
std::string Bounded(const std::string& text, std::size_t limit);

}  // namespace logger
