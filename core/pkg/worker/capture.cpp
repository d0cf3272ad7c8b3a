#include "core/pkg/worker/capture.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "support/platform/console.h"
#include "support/rotate/rotate.h"

namespace worker {
namespace {

constexpr std::size_t kChunk = 32768;
// A program's own log: 100 MB files, 30 days, 5 old files, not compressed.
std::atomic<std::int64_t> gLogMaxBytes{100LL * 1048576};
constexpr int kLogMaxAgeDays = 30;
constexpr int kLogMaxBackups = 5;

struct Destinations {
  bool console = false;
  std::optional<rotate::File> file;

  // A destination that fails is skipped for this chunk; the copy goes on
  // so the program never blocks on a full pipe.
  void Write(std::string_view chunk) {
    if (console) (void)platform::WriteStdout(chunk);
    if (file) (void)file->Write(chunk);
  }
};

void Copy(platform::OutputPipe& pipe, Destinations& dest) {
  std::vector<char> buf(kChunk);
  for (;;) {
    auto n = pipe.Read(buf);
    if (!n || *n == 0) return;
    dest.Write(std::string_view(buf.data(), *n));
  }
}

}  // namespace

void SetLogFileMaxBytes(std::int64_t maxBytes) { gLogMaxBytes = maxBytes; }

void loggerHandler(std::shared_ptr<platform::OutputPipe> out, std::shared_ptr<platform::OutputPipe> err,
                   const std::string& logFile, bool console) {
  Destinations dest;
  dest.console = console;
  if (!logFile.empty()) {
    dest.file.emplace(rotate::Options{logFile, gLogMaxBytes.load(), kLogMaxAgeDays, kLogMaxBackups, false});
  }
  if (!dest.console && !dest.file) {
    err->Close();
    out->Close();
    return;
  }
  std::thread errCopy([&] { Copy(*err, dest); });
  Copy(*out, dest);
  errCopy.join();
  if (dest.file) (void)dest.file->Close();
  err->Close();
  out->Close();
}

}  // namespace worker
