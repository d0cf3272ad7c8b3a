// The scalar writer: decides between a plain and a double-quoted scalar.
// A text is written plain only when every YAML reader (1.2 core schema, and
// the 1.1 forms older readers still resolve) reads it back as the same text.

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "support/definition/definition.h"

namespace definition {
namespace {

/// Decodes one UTF-8 sequence at the front of s; returns its length, or 0
/// when the bytes are not valid UTF-8.
std::size_t decodeUtf8(std::string_view s, char32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(i);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

/// Characters YAML does not allow unescaped, or that some readers take as a
/// line break (NEL, LS, PS) or strip (the byte order mark).
bool printable(char32_t cp) {
  if (cp == '\t') return false;  // legal in places, but never worth the risk
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
  return true;
}

bool allPrintable(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, cp);
    if (len == 0 || !printable(cp)) return false;
    s.remove_prefix(len);
  }
  return true;
}

/// Texts that a plain scalar would turn into a null, a boolean, a number, a
/// timestamp or a merge or value key, in YAML 1.2 or 1.1.
bool resolvesToNonText(const std::string& s) {
  using std::regex;
  static const regex kNull("~|null|Null|NULL");
  static const regex kBool("y|yes|n|no|true|false|on|off", regex::icase);
  static const regex kInt("[-+]?([0-9][0-9_]*|0[xX][0-9a-fA-F_]+|0[oO][0-7_]+|0[bB][01_]+)");
  static const regex kBase60("[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?");
  static const regex kFloat("[-+]?(\\.[0-9][0-9_]*|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?");
  static const regex kInfNan("[-+]?\\.(inf|nan)", regex::icase);
  static const regex kTimestamp(
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"
      "(([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?"
      "([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?");
  static const regex kMerge("<<|=");  // merge key, and 1.1's value key
  for (const regex* r : {&kNull, &kBool, &kInt, &kBase60, &kFloat, &kInfNan, &kTimestamp, &kMerge}) {
    if (std::regex_match(s, *r)) return true;
  }
  return false;
}

bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  if (!allPrintable(s)) return true;
  if (s.front() == ' ' || s.back() == ' ') return true;
  // Indicators that start something other than a plain scalar.
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return true;
  // "-", "?" and ":" start a plain scalar only when a non-blank follows.
  if (std::string_view("-?:").find(s.front()) != std::string_view::npos && (s.size() == 1 || s[1] == ' ')) {
    return true;
  }
  // Document markers, should the text ever land at the start of a line.
  if ((s.starts_with("---") || s.starts_with("...")) && (s.size() == 3 || s[3] == ' ')) return true;
  // ": " would start a mapping value, " #" a comment; a final ":" is a key.
  if (s.find(": ") != std::string_view::npos || s.back() == ':') return true;
  if (s.find(" #") != std::string_view::npos) return true;
  return resolvesToNonText(std::string(s));
}

void appendHex(std::string& out, char prefix, std::uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(s, cp);
    if (len == 0) {
      // Not UTF-8: the reader would replace the byte anyway; an escape keeps
      // the file itself valid.
      appendHex(out, 'x', static_cast<unsigned char>(s.front()), 2);
      s.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (printable(cp)) {
          out.append(s.substr(0, len));
        } else if (cp <= 0xFF) {
          appendHex(out, 'x', static_cast<std::uint32_t>(cp), 2);
        } else {
          appendHex(out, 'u', static_cast<std::uint32_t>(cp), 4);
        }
    }
    s.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace

std::string Scalar(std::string_view text) { return needsQuotes(text) ? quote(text) : std::string(text); }

}  // namespace definition
