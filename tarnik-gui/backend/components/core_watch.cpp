/*
 * Keeps one core process alive and trades a line for a line with it over pipes. A read starts the
 * process if there is none, writes a newline, arms a deadline and blocks on the output; a second
 * thread kills the process when the deadline passes, which unblocks the read. mu_ covers a whole
 * exchange, dogMu_ only the state both threads share, and where both are held mu_ is taken first.
 */
#include "tarnik-gui/backend/components/core_watch.h"

#include "tarnik-gui/backend/components/core_client.h"

namespace components {

CoreWatch::CoreWatch() {
  dog_ = std::thread([this] {
    std::unique_lock lock(dogMu_);
    while (!quit_) {
      if (!deadline_) {
        dogCv_.wait(lock);
        continue;
      }
      // The deadline is compared again after a timeout: before the lock was retaken, the read may
      // have disarmed it or a later read set a new one.
      if (dogCv_.wait_until(lock, *deadline_) == std::cv_status::timeout && deadline_ &&
          std::chrono::steady_clock::now() >= *deadline_) {
        // Its output ends with it, which ends the read.
        overran_ = true;
        deadline_.reset();
        if (watched_) (void)watched_->Kill();
        if (watchedOut_) watchedOut_->Finish();
      }
    }
  });
}

CoreWatch::~CoreWatch() {
  {
    // A read under way ends now, not at its limit.
    std::lock_guard lock(dogMu_);
    quit_ = true;
    if (watched_) (void)watched_->Kill();
    if (watchedOut_) watchedOut_->Finish();
  }
  dogCv_.notify_all();
  dog_.join();
  // Waits for a Read that still holds mu_ to leave.
  std::lock_guard lock(mu_);
  end();
}

// Runs with mu_ held and proc_ empty; a failure leaves proc_ empty, so the next Read tries again.
support::Status CoreWatch::begin() {
  auto out = platform::NewPipe();
  if (!out) return std::unexpected(out.error());
  auto in = platform::NewInputPipe();
  if (!in) return std::unexpected(in.error());
  // One pipe for both streams, as a single run has; a group of its own, so an end takes it whole.
  auto proc = platform::Start({.dir = CoreDir(), .program = CorePath(), .args = {"cli", "watch"}, .group = true}, &*out,
                              &*out, &*in);
  if (!proc) return std::unexpected(proc.error());
  proc_ = *proc;
  out_ = out->Reader();
  in_ = std::move(*in);
  // A partial line from the previous process must not run into this one's first answer.
  buffered_.clear();
  return {};
}

void CoreWatch::end() {
  if (!proc_) return;
  // Closed first, so the process has 2 s to leave by itself before it is killed.
  in_.Close();
  if (!proc_->WaitFor(std::chrono::seconds(2))) (void)proc_->Kill();
  (void)proc_->Wait();
  out_->Close();
  proc_.reset();
  out_.reset();
}

support::Result<std::string> CoreWatch::Read(std::chrono::seconds limit) {
  std::lock_guard lock(mu_);
  // A watch that ended (core replaced, killed) is started again.
  if (proc_ && proc_->WaitFor(std::chrono::milliseconds(0))) end();
  if (!proc_) {
    if (auto begun = begin(); !begun) return std::unexpected(begun.error());
  }
  if (auto asked = in_.Write("\n"); !asked) {
    end();
    return std::unexpected(asked.error());
  }
  {
    std::lock_guard dog(dogMu_);
    deadline_ = std::chrono::steady_clock::now() + limit;
    watched_ = proc_;
    watchedOut_ = out_;
    overran_ = false;
  }
  dogCv_.notify_all();
  const auto disarm = [&] {
    std::lock_guard dog(dogMu_);
    deadline_.reset();
    watched_.reset();
    watchedOut_.reset();
    return overran_;
  };
  char buf[16384];
  for (;;) {
    // One chunk may hold part of a line or several: of "a\nb", "a" is returned and "b" stays
    // buffered.
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The deadline can pass just as the line arrives; the process is then already killed, so the
      // line is dropped. overran_ stays set until the next arming, so the second disarm reports it
      // too.
      if (disarm()) break;
      return line;
    }
    auto n = out_->Read(buf);
    if (!n || *n == 0) break;
    buffered_.append(buf, *n);
  }
  const bool overran = disarm();
  end();
  if (overran) {
    return support::Fail("core cli watch did not answer within " + std::to_string(limit.count()) + " s and was ended");
  }
  return support::Fail("core cli watch ended without an answer");
}

}  // namespace components
