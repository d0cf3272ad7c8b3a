#pragma once
// The one error type of the product: a text, empty when there is no error.
// Operations that can fail return Result<T> or Status; nothing is thrown
// across a module boundary.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace support {

/// A failure, carried as its message text ("open /x/a.yaml: No such file or directory").
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  explicit operator bool() const { return !text_.empty(); }
  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

/// "op path: reason" from an errno value, the form every file error takes.
Error SystemError(std::string_view op, std::string_view path, int err);

}  // namespace support
