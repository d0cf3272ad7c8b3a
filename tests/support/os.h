#pragma once
// What a test expects where Linux and Windows differ: the OS's own words for
// an error, how a program ends, who may read a file. One implementation file
// per OS beside this header.

#include <functional>
#include <string>

namespace testing_support {

/// Whether files carry Unix mode bits (Windows keeps access in ACLs).
#ifdef _WIN32
inline constexpr bool kUnixModes = false;
#else
inline constexpr bool kUnixModes = true;
#endif

/// The OS's text for a file that does not exist, as file errors end
/// ("No such file or directory").
std::string MissingFileText();

/// The OS's text for a path whose folder does not exist.
std::string MissingFolderText();

/// The error of creating `file` when `folder`, on its path, is a file:
/// "stat <file>: Not a directory" on Linux.
std::string NotAFolderError(const std::string& folder, const std::string& file);

/// Whether a death test's child ended by abort() (SIGABRT where signals end
/// programs; exit status 3 on Windows).
bool Aborted(int exitStatus);

/// Empty when only the service's account and administrators can read the
/// file at path; otherwise what is wrong with it.
std::string SecretFileProblem(const std::string& path);

/// Whether the tests run under Wine (whose emulation some checks cannot trust).
bool UnderWine();

/// Everything written to the C runtime's descriptor fd (1 or 2) while fn runs.
std::string CaptureOutput(int fd, const std::function<void()>& fn);

/// Whether a test can send core the console interrupt, so that it stops
/// its workers and exits with status 0; otherwise (Windows: no process can
/// interrupt another) core is ended at once, with exit status 1.
bool CanInterruptCore();

}  // namespace testing_support
