// The part of the event readers that is the same on every OS.
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "support/platform/events.h"

namespace platform::events {
namespace {

using namespace std::chrono_literals;

struct Poll : std::enable_shared_from_this<Poll> {
  Poll(const Strand& strand, std::shared_ptr<Process> p, std::function<void(Exit)> d)
      : timer(strand), proc(std::move(p)), done(std::move(d)) {}

  void Look() {
    if (proc->WaitFor(0ms)) {
      done(proc->Wait());
      return;
    }
    timer.expires_after(200ms);
    timer.async_wait([self = shared_from_this()](const asio::error_code&) { self->Look(); });
  }

  asio::steady_timer timer;
  std::shared_ptr<Process> proc;
  std::function<void(Exit)> done;
};

}  // namespace

// Without a handle the loop can wait on (the system refused to watch one
// more), the end is looked for five times a second instead of being lost.
void PollExit(const Strand& strand, const std::shared_ptr<Process>& proc, std::function<void(Exit)> done) {
  auto poll = std::make_shared<Poll>(strand, proc, std::move(done));
  asio::post(strand, [poll] { poll->Look(); });
}

}  // namespace platform::events
