#pragma once
// Handing a pipe over to an event reader: the same on every OS. `Reader`
// has Begin(handle), given -1 when the pipe was closed already, and Finish().

#include <cstdint>
#include <memory>

#include <asio/dispatch.hpp>

#include "support/platform/events.h"

namespace platform::events::detail {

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

}  // namespace platform::events::detail
