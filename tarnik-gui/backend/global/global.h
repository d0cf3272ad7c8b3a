#pragma once
// Process-wide values of the manager.

#include <memory>
#include <string>

#include "support/logger/logger.h"

namespace global {

/// The folder every data path is built from: the current working folder
/// made absolute at start (the executable's folder until then).
const std::string& BasePath();
/// Makes `path` absolute and, when that works, the base path.
void SetBasePath(const std::string& path);

/// base path + "/data/logs/app.log", and the Process log's level.
std::string AppLogPath();
const std::string& AppLogLevel();
void SetAppLogLevel(std::string level);

/// "prod" in delivered builds; only "dev" changes anything.
const char* BuildMode();
bool Dev();

/// The manager's Process log; drops every line until InitLogger sets it.
std::shared_ptr<logger::Logger> Log();
void SetLog(std::shared_ptr<logger::Logger> log);

}  // namespace global
