/*
 * Checks encoding and decoding against fixed pairs, then that decoding refuses wrong lengths and
 * misplaced padding.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, KnownTextsBothWays) {
  // The explicit length 3 keeps the leading NUL, which would otherwise end the string at once.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\x10", 3), "AP8Q"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(support::EncodeBase64(bytes), text);
    EXPECT_EQ(support::DecodeBase64(text), bytes) << text;
  }
}

TEST(Base64, MalformedTextIsRefused) {
  for (std::string_view text : {"Zg=", "Zg", "Z===", "Zg=a", "Zm9v!A==", "=Zm9", "Zg==Zm8="}) {
    EXPECT_EQ(support::DecodeBase64(text), std::nullopt) << text;
  }
}

}  // namespace
