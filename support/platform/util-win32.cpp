/*
 * Converts text between UTF-8 and UTF-16, turns Windows error codes into messages and builds
 * command lines that the started program can split again. Errors pass from SystemError through
 * ErrorText to Utf8, so their text leaves here as UTF-8. Each conversion asks the system twice,
 * first for the length and then to fill a string of that size.
 */
#include "support/platform/util-win32.h"

#include <string>

namespace platform::win32 {

std::wstring Wide(std::string_view utf8) {
  // MultiByteToWideChar treats a length of zero as an error, so empty input is answered here.
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // The English message may not be installed; language 0 lets the system search the languages it
  // has.
  if (n == 0) {
    n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  if (n == 0) return "Winapi error #" + std::to_string(code);
  std::wstring text(buf, n);
  ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return Utf8(text);
}

support::Error SystemError(std::string_view op, std::string_view path, DWORD code) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += ErrorText(code);
  return support::Error(std::move(text));
}

// Quotes around an argument that is empty or holds blanks or quotes;
// backslashes doubled only where a quote follows them.
void AppendArg(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // With one backslash before a quote, slashes is 1 and three are written: two read back as one,
    // and the third escapes the quote. Before any other character the count stays as it was.
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  // The closing quote follows, so a trailing backslash is doubled lest it escape that quote.
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace platform::win32
