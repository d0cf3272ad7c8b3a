#pragma once
// What the Windows implementation files share: UTF-8 <-> UTF-16 at the OS
// boundary, an owned handle, and errors in the system's own words.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.h"

namespace platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

/// The system's message for an error code ("Access is denied.").
std::string ErrorText(DWORD code);

/// "op path: <the system's message>", the form every file error takes.
support::Error SystemError(std::string_view op, std::string_view path, DWORD code);

/// The handles the seam passes around as integers, and back.
inline HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
inline std::intptr_t HandleValue(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

/// Both slashes separate a path's parts on Windows.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

/// A FILETIME's count of 100 ns steps (a duration, or a date since 1601).
inline std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

/// A FILETIME date as the system clock's time, which counts from 1970;
/// nullopt for a date before that.
inline std::optional<std::chrono::system_clock::time_point> SystemTime(const FILETIME& t) {
  constexpr std::uint64_t kEpochDiff = 116444736000000000ULL;
  const std::uint64_t ticks = Ticks(t);
  if (ticks < kEpochDiff) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds((ticks - kEpochDiff) * 100)));
}

/// Appends arg to a command line, after a blank when the line is not empty,
/// quoted by the rules CommandLineToArgvW and the C runtime undo.
void AppendArg(std::wstring& line, std::wstring_view arg);

/// A handle owned by one scope: closed on every way out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE Release() { return std::exchange(h_, nullptr); }
  void Reset() {
    if (h_) ::CloseHandle(std::exchange(h_, nullptr));
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform::win32
