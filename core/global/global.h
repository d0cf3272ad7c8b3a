#pragma once
// Process-wide values of core.

#include <string>

namespace global {

/// The folder every path of core is built from: the executable's folder,
/// or the absolute form of --base-path for the verbs that honour it.
const std::string& BasePath();
void SetBasePath(std::string path);

/// Sets the base path to the executable's folder ("." when unknown).
void InitBasePath();

/// The version text: "v" and the project's version, set by the build.
extern const char* const kVersion;

}  // namespace global
