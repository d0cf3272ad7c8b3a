// Start-up step InitEmbed: writes the two carried programs to
// data/core/core and data/tarnik/tarnik when they are missing. Compiled into
// the binary library, beside the archives it reads.

#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/binary/binary.h"

namespace bootstrap {
namespace {

// Linux: a folder without its search bit cannot be used, so the folders are
// 0755 (on Windows the bits asked for, 0600, have no effect at all).
constexpr auto kFolderMode = static_cast<std::filesystem::perms>(0755);
// Linux: the file must be executable, since core runs it; Windows has no such
// bit and writes it 0644.
constexpr unsigned kProgramMode = 0755;

/// Creates folder and its missing parents; only the folders made here get
/// kFolderMode. Failures are left to the write that follows.
void makeFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!std::filesystem::create_directory(*it, ec)) return;
    std::filesystem::permissions(*it, kFolderMode, ec);
  }
}

/// One payload: written to folder/fileName unless something is there already.
void embed(const std::string& folder, const char* fileName, std::span<const unsigned char> archive,
           const char* message) {
  makeFolder(platform::FsPath(folder));
  std::string target = folder + "/" + fileName;

  // Whatever is there (a file, a folder, the running service's own program)
  // is never replaced.
  std::error_code ec;
  (void)std::filesystem::status(platform::FsPath(target), ec);
  if (!ec) return;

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
