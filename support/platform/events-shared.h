#pragma once
// What both systems' event code shares: handing a pipe over to a reader,
// and what follows the wait for a program's end.

#include <cstdint>
#include <functional>
#include <memory>

#include <asio/dispatch.hpp>
#include <asio/error_code.hpp>

#include "support/platform/events.h"

namespace platform::events::detail {

/// `Reader` has Begin(handle), given -1 when the pipe was closed already,
/// and Finish().
template <typename Reader>
void HandOver(const Strand& strand, OutputPipe& pipe, std::shared_ptr<Reader> r) {
  std::weak_ptr<Reader> weak = r;
  std::intptr_t handle = pipe.Adopt([strand, weak] {
    asio::dispatch(strand, [weak] {
      if (auto r = weak.lock()) r->Finish();
    });
  });
  // At once when the caller is on the strand: the reader waits before the
  // program it reads from starts.
  asio::dispatch(strand, [r = std::move(r), handle] { r->Begin(handle); });
}

/// The wait for the process's end is over: its exit goes to `done`. A wait
/// that failed, or that woke while the process still runs, must not block
/// the strand in Wait, so the end is looked for. The loop can wake a wait
/// spuriously: an event of a socket just closed on another strand may reach
/// the descriptor that took its number.
inline void ExitWaited(const Strand& strand, const std::shared_ptr<Process>& proc, std::function<void(Exit)>& done,
                       const asio::error_code& ec) {
  if (ec || !proc->WaitFor(std::chrono::milliseconds(0))) {
    PollExit(strand, proc, std::move(done));
    return;
  }
  done(proc->Wait());
}

}  // namespace platform::events::detail
