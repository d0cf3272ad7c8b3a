// Linux side of the event readers: the pipe's reading end and the child's
// pidfd are watched by the io_context's epoll; reads happen on the strand.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "support/platform/events.h"
#include "support/platform/events-shared.h"

namespace platform::events {
namespace {

// Reads a reader makes in one turn (a megabyte) before others on the pool get theirs.
constexpr int kTurn = 8;

// What one read may take.
constexpr std::size_t kReadMax = kChunksAtOnce * kChunk;

// A program that fills its pipe (the kernel's default holds 64 KiB) gets a
// larger one, so a fast writer blocks less often; quiet programs keep the
// small default.
constexpr int kLargePipe = 1 << 20;
constexpr std::size_t kFullPipe = 65536;

// One buffer per pool thread rather than one per pipe: an idle program's
// pipes cost no memory of ours. Taken from the heap and never cleared, so
// only the pages reads have filled count as resident.
std::span<char, kReadMax> readBuffer() {
  thread_local const std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kReadMax);
  return std::span<char, kReadMax>(buf.get(), kReadMax);
}

class Reader final : public std::enable_shared_from_this<Reader> {
 public:
  Reader(const Strand& strand, std::function<void(std::string_view)> chunk, std::function<void()> end)
      : d_(strand), chunk_(std::move(chunk)), end_(std::move(end)) {}

  // On the strand, once the pipe has been handed over.
  void Begin(std::intptr_t handle) {
    if (handle < 0) {
      end();
      return;
    }
    int fd = static_cast<int>(handle);
    asio::error_code ec;
    d_.assign(fd, ec);
    if (ec) {
      ::close(fd);
      end();
      return;
    }
    Take(false);
  }

  // The wait is a one-byte read: asio tries it at once under the
  // descriptor's lock, so bytes that came in after our last empty read are
  // never left waiting for the next edge (a bare readiness wait would be).
  void arm() {
    waiting_ = true;
    d_.async_read_some(asio::buffer(&first_, 1),
                       [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                         self->waiting_ = false;
                         if (self->ended_) return;
                         if (n == 1) {
                           self->Take(true);
                         } else if (!ec || (ec == asio::error::operation_aborted && self->finishing_)) {
                           self->Take(false);  // cut short by Finish: drain
                         } else if (ec != asio::error::operation_aborted) {
                           self->end();  // the end of the stream, or an error
                         }
                       });
  }

  // The program has ended: what the pipe holds now is the rest.
  void Finish() {
    finishing_ = true;
    if (ended_) return;
    if (waiting_) {
      asio::error_code ignored;
      d_.cancel(ignored);  // its handler drains
    }
  }

  // Reads what is there, up to kReadMax bytes at a time, the byte the wait
  // took first in front.
  void Take(bool haveFirst) {
    const auto buf = readBuffer();
    std::size_t have = 0;
    if (haveFirst) buf[have++] = first_;
    for (int i = 0; i < kTurn; ++i) {
      ssize_t n = ::read(d_.native_handle(), buf.data() + have, buf.size() - have);
      if (n > 0 && !grown_ && have + static_cast<std::size_t>(n) >= kFullPipe) {
        grown_ = true;
        (void)::fcntl(d_.native_handle(), F_SETPIPE_SZ, kLargePipe);  // best effort: the limit may refuse
      }
      if (n > 0) {
        chunk_(std::string_view(buf.data(), have + static_cast<std::size_t>(n)));
        have = 0;
        continue;
      }
      // Taken before the chunk goes out: writing it to the log sets errno again.
      const int err = n < 0 ? errno : 0;
      if (err == EINTR) continue;
      if (have > 0) chunk_(std::string_view(buf.data(), have));
      if (err == EAGAIN && !finishing_) {
        arm();
        return;
      }
      end();  // the end of the stream, drained after Finish, or an error
      return;
    }
    // A long turn: let the others run, then go on.
    asio::post(d_.get_executor(), [self = shared_from_this()] {
      if (!self->ended_) self->Take(false);
    });
  }

 private:
  void end() {
    if (ended_) return;
    ended_ = true;
    asio::error_code ignored;
    d_.close(ignored);
    auto end = std::move(end_);
    chunk_ = nullptr;
    if (end) end();
  }

  asio::posix::stream_descriptor d_;
  std::function<void(std::string_view)> chunk_;
  std::function<void()> end_;
  char first_ = 0;
  bool waiting_ = false;
  bool finishing_ = false;
  bool ended_ = false;
  bool grown_ = false;
};

}  // namespace

void Read(const Strand& strand, const std::shared_ptr<OutputPipe>& pipe, std::function<void(std::string_view)> chunk,
          std::function<void()> end) {
  detail::HandOver(strand, *pipe, std::make_shared<Reader>(strand, std::move(chunk), std::move(end)));
}

void OnExit(const Strand& strand, const std::shared_ptr<Process>& proc, std::function<void(Exit)> done) {
  auto d = std::make_shared<asio::posix::stream_descriptor>(strand);
  asio::error_code ec;
  d->assign(static_cast<int>(proc->ExitHandle()), ec);
  if (ec) {
    PollExit(strand, proc, std::move(done));
    return;
  }
  d->async_wait(asio::posix::descriptor_base::wait_read,
                [d, strand, proc, done = std::move(done)](const asio::error_code& ec) mutable {
                  // The pidfd stays the process's own.
                  d->release();
                  detail::ExitWaited(strand, proc, done, ec);
                });
}

}  // namespace platform::events
