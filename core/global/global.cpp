/*
 * Keeps the process-wide base path in one string: "." at first, then the executable's folder or
 * whatever SetBasePath was last given.
 */
#include "core/global/global.h"

#include "support/platform/paths.h"

namespace global {

const char* const kVersion = "v" TARNIK_VERSION;

namespace {
std::string gBasePath = ".";
}

const std::string& BasePath() { return gBasePath; }

void SetBasePath(std::string path) { gBasePath = std::move(path); }

void InitBasePath() {
  auto exe = platform::ExecutablePath();
  gBasePath = exe ? platform::DirOf(*exe) : ".";
}

}  // namespace global
