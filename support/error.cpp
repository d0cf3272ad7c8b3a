/*
 * Joins operation, path and the system's reason into one Error; an empty path leaves no double
 * blank.
 */
#include "support/error.h"

#include <cstring>

namespace support {

Error SystemError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::strerror(err);
  return Error(std::move(text));
}

}  // namespace support
