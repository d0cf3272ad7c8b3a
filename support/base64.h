#pragma once
// Base64 with the standard alphabet and padding, for bytes kept in text files.

#include <optional>
#include <string>
#include <string_view>

namespace support {

std::string EncodeBase64(std::string_view bytes);
/// The bytes, or nothing when `text` is not padded standard base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace support
