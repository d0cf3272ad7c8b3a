/*
 * Keeps the manager's base path, log level and log in process-wide variables behind plain
 * functions. The path and level are strings without a lock, so they must be set before other
 * threads read them. AppLogPath is built on each call and follows a changed base path.
 */
#include "tarnik-gui/backend/global/global.h"

#include <mutex>

#include "support/platform/paths.h"

#ifndef TARNIK_BUILD_MODE
#define TARNIK_BUILD_MODE "prod"
#endif

namespace global {
namespace {

std::string initialBase() {
  auto exe = platform::ExecutablePath();
  return exe ? platform::DirOf(*exe) : ".";
}

std::string gBase = initialBase();
std::string gLevel = "info";
logger::Slot gLog;

}  // namespace

const std::string& BasePath() { return gBase; }

void SetBasePath(const std::string& path) { gBase = platform::Absolute(path); }

std::string AppLogPath() { return gBase + "/data/logs/app.log"; }
const std::string& AppLogLevel() { return gLevel; }
void SetAppLogLevel(std::string level) { gLevel = std::move(level); }

const char* BuildMode() { return TARNIK_BUILD_MODE; }
bool Dev() { return std::string_view(BuildMode()) == "dev"; }

std::shared_ptr<logger::Logger> Log() { return gLog.Get(); }

void SetLog(std::shared_ptr<logger::Logger> log) { gLog.Set(std::move(log)); }

}  // namespace global
