#pragma once
// Handing a file to the desktop user's own programs. Each OS has one
// implementation file beside this header.

#include <string>

#include "support/error.h"

namespace platform {

/// Opens a file as the desktop opens it for the user (a page: in their
/// browser), without waiting for what opens it. Linux: $BROWSER when set
/// (programs separated by ':', the first one found is used; "%s" in it stands
/// for the file, else the file comes last), otherwise xdg-open; started in a
/// session of its own, so a browser it starts outlives us and the terminal's
/// interrupt does not reach it. Windows: the shell's "open".
support::Status OpenOnDesktop(const std::string& path);

/// A folder for files handed to the desktop user's own programs (a page for
/// their browser) that other users cannot read, made when missing. Linux:
/// `open` in `dataDir`, 0700: the data folder is this user's own, and a
/// browser confined to the home folder still reads it. Windows: `tarnik-open`
/// in the user's own temporary folder, which admits only the user, SYSTEM and
/// administrators: a browser already running for the user runs without
/// elevation and could not read the data folder.
support::Result<std::string> HandOverDir(const std::string& dataDir);

}  // namespace platform
