// Windows side of the event readers: the pipe's overlapped reading end is
// read through the io_context's completion port; the process handle is
// waited on by the system's wait threads.

#include <asio/windows/object_handle.hpp>
#include <asio/windows/stream_handle.hpp>

#include "support/platform/events.h"
#include "support/platform/events-shared.h"

namespace platform::events {
namespace {

class Reader final : public std::enable_shared_from_this<Reader> {
 public:
  Reader(const Strand& strand, std::function<void(std::string_view)> chunk, std::function<void()> end)
      : h_(strand), chunk_(std::move(chunk)), end_(std::move(end)) {}

  // On the strand, once the pipe has been handed over.
  void Begin(std::intptr_t pipe) {
    if (pipe == -1) {
      end();
      return;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(pipe);
    asio::error_code ec;
    h_.assign(handle, ec);
    if (ec) {
      ::CloseHandle(handle);
      end();
      return;
    }
    buf_ = std::make_unique<char[]>(kChunk);
    if (finishing_ && available() == 0) {
      end();
      return;
    }
    arm();
  }

  // The program has ended: what the pipe holds now is the rest. A read still
  // waiting for more is cut short; one that is about to get bytes keeps them.
  void Finish() {
    finishing_ = true;
    if (ended_ || !reading_) return;
    if (available() == 0) {
      asio::error_code ignored;
      h_.cancel(ignored);
    }
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    asio::error_code ignored;
    h_.close(ignored);
    auto end = std::move(end_);
    chunk_ = nullptr;
    if (end) end();
  }

 private:
  void arm() {
    reading_ = true;
    h_.async_read_some(asio::buffer(buf_.get(), kChunk),
                       [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                         self->reading_ = false;
                         if (self->ended_) return;
                         if (n > 0) self->chunk_(std::string_view(self->buf_.get(), n));
                         // The end of the stream, a cut-short read, an error, or drained after Finish.
                         if (ec || (self->finishing_ && self->available() == 0)) {
                           self->end();
                           return;
                         }
                         self->arm();
                       });
  }

  DWORD available() {
    DWORD avail = 0;
    if (!::PeekNamedPipe(h_.native_handle(), nullptr, 0, nullptr, &avail, nullptr)) return 0;
    return avail;
  }

  asio::windows::stream_handle h_;
  std::unique_ptr<char[]> buf_;
  std::function<void(std::string_view)> chunk_;
  std::function<void()> end_;
  bool reading_ = false;
  bool finishing_ = false;
  bool ended_ = false;
};

}  // namespace

void Read(const Strand& strand, const std::shared_ptr<OutputPipe>& pipe, std::function<void(std::string_view)> chunk,
          std::function<void()> end) {
  detail::HandOver(strand, *pipe, std::make_shared<Reader>(strand, std::move(chunk), std::move(end)));
}

// The object handle closes what it holds, so it gets a copy of ours.
void OnExit(const Strand& strand, const std::shared_ptr<Process>& proc, std::function<void(Exit)> done) {
  HANDLE copy = nullptr;
  HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, reinterpret_cast<HANDLE>(proc->ExitHandle()), self, &copy, SYNCHRONIZE, FALSE, 0)) {
    PollExit(strand, proc, std::move(done));
    return;
  }
  auto h = std::make_shared<asio::windows::object_handle>(strand, copy);
  h->async_wait([h, strand, proc, done = std::move(done)](const asio::error_code& ec) mutable {
    detail::ExitWaited(strand, proc, done, ec);
  });
}

}  // namespace platform::events
