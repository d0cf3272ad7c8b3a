// Children waited on as events: what a reader delivers, and the end of a
// program through its handle or by looking now and then.

#include "support/platform/events.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "support/platform/events-shared.h"
#include "tests/support/pipes.h"
#include "tests/support/testdir.h"

namespace platform::events {
namespace {

using namespace std::chrono_literals;

using testing_support::kFixture;

/// A loop run by one thread. Like the host's, it lives as long as the
/// process and is never torn down: the tests use it as the host does.
class Loop {
 public:
  static Loop& Shared() {
    static Loop* loop = new Loop;
    return *loop;
  }
  Strand NewStrand() { return asio::make_strand(io_); }

 private:
  Loop() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

/// Something that happens once, waited for with a limit.
template <typename T>
class Once {
 public:
  void Set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }
  T Get() {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  T value_{};
};

TEST(Events, ExitThroughTheHandleOrByLooking) {
  Loop& loop = Loop::Shared();
  for (int code : {0, 2}) {
    for (bool poll : {false, true}) {
      auto run = testing_support::StartPiped({"", kFixture, {"exit:" + std::to_string(code)}, std::nullopt});
      ASSERT_TRUE(run.proc);
      Once<int> ended;
      auto done = [&](Exit e) { ended.Set(e.code); };
      if (poll) {
        PollExit(loop.NewStrand(), run.proc, done);
      } else {
        OnExit(loop.NewStrand(), run.proc, done);
      }
      ASSERT_TRUE(ended.Wait(10s)) << "code " << code << (poll ? ", looking" : ", handle");
      EXPECT_EQ(ended.Get(), code);
    }
  }
}

// A wait that wakes while the program still runs (the loop can deliver an
// event meant for a socket closed a moment before) leaves the strand free
// and the end still comes.
TEST(Events, AWakeWhileTheProgramRunsBlocksNothing) {
  Loop& loop = Loop::Shared();
  auto strand = loop.NewStrand();
  auto run = testing_support::StartPiped({"", kFixture, {"forever"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  Once<bool> ended;
  std::function<void(Exit)> done = [&](Exit) { ended.Set(true); };
  Once<bool> free;
  asio::post(strand, [&] { detail::ExitWaited(strand, run.proc, done, {}); });
  asio::post(strand, [&] { free.Set(true); });
  EXPECT_TRUE(free.Wait(5s)) << "the strand waited for the program";
  EXPECT_FALSE(ended.Wait(0s));
  // Ended, it is found without a wake of its own.
  ASSERT_TRUE(run.proc->Kill());
  EXPECT_TRUE(ended.Wait(10s));
}

// Both streams of a busy program arrive whole, in reads no larger than the
// limit, on one strand; Finish after the end lets the readers end.
TEST(Events, ReadersDeliverEverythingInChunksThenEnd) {
  Loop& loop = Loop::Shared();
  auto strand = loop.NewStrand();
  auto run = testing_support::StartPiped({"", kFixture, {"err:first", "write-mb:4", "err:last"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  std::string out, err;
  std::size_t largest = 0;
  int open = 2;
  Once<bool> ended, exited;
  auto chunkTo = [&](std::string& into) {
    return [&](std::string_view c) {
      largest = std::max(largest, c.size());
      into.append(c);
    };
  };
  auto end = [&] {
    if (--open == 0) ended.Set(true);
  };
  Read(strand, run.out, chunkTo(out), end);
  Read(strand, run.err, chunkTo(err), end);
  OnExit(strand, run.proc, [&](Exit) {
    run.out->Finish();
    run.err->Finish();
    exited.Set(true);
  });
  // Both, since the streams may end before the exit is seen.
  ASSERT_TRUE(ended.Wait(30s));
  ASSERT_TRUE(exited.Wait(30s));
  EXPECT_EQ(out.size(), 4u * 1048576);
  EXPECT_EQ(err, "firstlast");
  EXPECT_LE(largest, kChunksAtOnce * kChunk);
}

}  // namespace
}  // namespace platform::events
