#pragma once
// Package binary: the two programs the manager carries, each a ZIP archive
// with one Deflate entry compiled into the executable, and their reader.

#include <map>
#include <span>
#include <string>

#include "support/error.h"

namespace binary {

/// The supervisor's archive; its one entry is CoreFileName().
std::span<const unsigned char> Core();
/// The tunnel client's archive; its one entry is TunnelFileName().
std::span<const unsigned char> Tunnel();

/// "core" ("core.exe" on Windows): the entry name and the extracted file's name.
const char* CoreFileName();
/// "tarnik" ("tarnik.exe" on Windows).
const char* TunnelFileName();

/// The uncompressed bytes of the first entry named exactly `name` (byte for
/// byte, case-sensitive) in the archive; "file <name> not found in zip" when
/// none is; the reader's error for bytes that are not a ZIP archive or an
/// entry that cannot be read.
support::Result<std::string> readZipFile(std::span<const unsigned char> archive, const std::string& name);

/// Every entry of the archive by its stored name, uncompressed.
support::Result<std::map<std::string, std::string>> readZipAll(std::span<const unsigned char> archive);

}  // namespace binary
