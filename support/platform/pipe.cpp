// The parts of a pipe that are the same on every OS: who owns the write end.
#include "support/platform/process.h"

namespace platform {

Pipe::Pipe(std::shared_ptr<OutputPipe> reader, std::intptr_t writeEnd) : reader_(std::move(reader)), write_(writeEnd) {}

Pipe::~Pipe() { CloseWriteEnd(); }

Pipe::Pipe(Pipe&& other) noexcept : reader_(std::move(other.reader_)), write_(other.write_) { other.write_ = -1; }

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    CloseWriteEnd();
    reader_ = std::move(other.reader_);
    write_ = other.write_;
    other.write_ = -1;
  }
  return *this;
}

}  // namespace platform
