// Start-up step InitEmbed: writes the two carried programs to
// data/core/core and data/tarnik/tarnik when they are missing. Compiled into
// the binary library, beside the archives it reads.

#include <span>
#include <string>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/binary/binary.h"

namespace bootstrap {
namespace {

// Linux: the file must be executable, since core runs it, and is root's
// alone as everything under data/; Windows has no such bit.
constexpr unsigned kProgramMode = 0700;

/// One payload: written to folder/fileName unless something is there already.
void embed(const std::string& folder, const char* fileName, std::span<const unsigned char> archive,
           const char* message) {
  // Linux: a folder without its search bit cannot be used, so the folders
  // are 0700 (on Windows the bits asked for, 0600, have no effect at all).
  // One that exists was narrowed by InitDataFolder already. A failure is
  // left to the write that follows.
  if (!platform::Exists(folder)) (void)platform::MakePrivateDir(folder);
  std::string target = folder + "/" + fileName;

  // Whatever is there (a file, a folder, the running service's own program)
  // is never replaced.
  if (platform::Exists(target)) return;

  auto bytes = binary::readZipFile(archive, fileName);
  if (!bytes) {
    global::Log()->Error(message, {logger::Err(bytes.error())});
    return;
  }
  if (auto st = platform::WriteFileAtomic(target, *bytes, kProgramMode); !st)
    global::Log()->Error(message, {logger::Err(st.error())});
}

}  // namespace

void InitEmbed() {
  const std::string& base = global::BasePath();
  embed(base + "/data/core", binary::CoreFileName(), binary::Core(), "释放内核资源失败");
  embed(base + "/data/tarnik", binary::TunnelFileName(), binary::Tunnel(), "释放客户端资源失败");
}

}  // namespace bootstrap
