/*
 * Gives new entries their code and splits the multi-line argument and environment texts into
 * items. BeforeCreate calls NewUUID only for an empty code, and passes on its error with the code
 * still empty.
 */
#include "tarnik-gui/backend/model/model.h"

#include "support/platform/random.h"

namespace model {

support::Status Base::BeforeCreate() {
  if (!Code.empty()) return {};
  auto uuid = NewUUID();
  if (!uuid) return std::unexpected(uuid.error());
  Code = std::move(*uuid);
  return {};
}

std::vector<std::string> Worker::GetArgs() const { return SplitLines(Args); }
std::vector<std::string> Worker::GetEnv() const { return SplitLines(Env); }

support::Result<std::string> NewUUID() {
  auto bytes = platform::SecureRandom(16);
  if (!bytes) return std::unexpected(bytes.error());
  auto& b = *bytes;
  // Only the high bits are replaced, the rest stay random: 0xff becomes 0x4f here and 0xbf in the
  // next step.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // A plain char may be signed, and a negative value would index before kHex.
    const auto c = static_cast<unsigned char>(b[i]);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // At start == size one last empty piece is read and dropped: "x\n" gives "x", then nothing.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    // Only the space character is trimmed: a tab or carriage return stays part of the item.
    const auto first = piece.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      const auto last = piece.find_last_not_of(' ');
      out.emplace_back(piece.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace model
