// The parts of a pipe that are the same on every OS: who owns the write end,
// and the hand-over of the reading end to an event reader.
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

InputPipe::~InputPipe() {
  CloseReadEnd();
  Close();
}

InputPipe::InputPipe(InputPipe&& other) noexcept : read_(other.read_), write_(other.write_) {
  other.read_ = other.write_ = -1;
}

InputPipe& InputPipe::operator=(InputPipe&& other) noexcept {
  if (this != &other) {
    CloseReadEnd();
    Close();
    read_ = other.read_;
    write_ = other.write_;
    other.read_ = other.write_ = -1;
  }
  return *this;
}

support::Result<std::shared_ptr<Process>> Start(const Command& cmd, Pipe* out, Pipe* err) {
  return Start(cmd, out, err, nullptr);
}

// Handing the reading end to an event reader: from now on Finish reaches it.
std::intptr_t OutputPipe::Adopt(std::function<void()> onFinish) {
  bool finished;
  std::intptr_t handle;
  {
    std::lock_guard lock(mu_);
    handle = handle_;
    handle_ = -1;
    finished = finished_;
    onFinish_ = onFinish;
  }
  if (finished && onFinish) onFinish();
  return handle;
}

}  // namespace platform
