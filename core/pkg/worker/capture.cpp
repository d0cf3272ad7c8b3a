#include "core/pkg/worker/capture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <asio/post.hpp>

#include "core/pkg/worker/reactor.h"
#include "core/pkg/worker/worker.h"
#include "support/platform/console.h"
#include "support/rotate/rotate.h"

namespace worker {
namespace {

// A program's own log: 100 MB files, 30 days, 5 old files, not compressed.
std::atomic<std::int64_t> gLogMaxBytes{100LL * 1048576};
constexpr int kLogMaxAgeDays = 30;
constexpr int kLogMaxBackups = 5;

struct Destinations {
  bool console = false;
  std::optional<rotate::File> file;
  std::string path;
  bool reported = false;  // a failure of the log file, once a run
  int open = 2;           // streams not yet ended
  std::function<void()> done;

  // What one read took: whole chunks, each first to the console, then to
  // the file. A destination that fails is skipped for these chunks; the copy
  // goes on so the program never blocks on a full pipe. The log file is tried
  // again with the next read (a full disk may empty), its failure logged once.
  void Write(std::string_view chunks) {
    if (console) (void)platform::WriteStdout(chunks);
    if (!file) return;
    if (auto written = file->WriteChunks(chunks, platform::events::kChunk); !written && !reported) {
      reported = true;
      Log()->Error("log file write fail", {logger::String("path", path), logger::Err(written.error())});
    }
  }

  void Ended() {
    if (--open > 0) return;
    if (file) (void)file->Close();
    auto d = std::move(done);
    if (d) d();
  }
};

}  // namespace

void SetLogFileMaxBytes(std::int64_t maxBytes) { gLogMaxBytes = maxBytes; }

// Both readers run on the worker's strand, so chunks of the two streams
// reach the destinations one whole chunk at a time, in the order read.
void Capture(const platform::events::Strand& strand, const std::shared_ptr<platform::OutputPipe>& out,
             const std::shared_ptr<platform::OutputPipe>& err, const std::string& logFile, bool console,
             std::function<void()> done) {
  auto dest = std::make_shared<Destinations>();
  dest->console = console;
  dest->done = std::move(done);
  if (!logFile.empty()) {
    dest->file.emplace(rotate::Options{logFile, gLogMaxBytes.load(), kLogMaxAgeDays, kLogMaxBackups, false});
    dest->path = logFile;
  }
  if (!dest->console && !dest->file) {
    err->Close();
    out->Close();
    asio::post(strand, [dest] {
      auto d = std::move(dest->done);
      if (d) d();
    });
    return;
  }
  for (const auto* pipe : {&err, &out}) {
    platform::events::Read(
        strand, *pipe, [dest](std::string_view chunk) { dest->Write(chunk); }, [dest] { dest->Ended(); });
  }
}

void loggerHandler(std::shared_ptr<platform::OutputPipe> out, std::shared_ptr<platform::OutputPipe> err,
                   const std::string& logFile, bool console) {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  Capture(NewStrand(), out, err, logFile, console, [&] {
    std::lock_guard lock(mu);
    finished = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return finished; });
}

}  // namespace worker
