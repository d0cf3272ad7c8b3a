#pragma once
// The manager's entry point: start-up steps, then the window until it closes.

#include <functional>
#include <string_view>

#include "tarnik-gui/shell/window.h"

namespace gui {

/// Runs the whole program; `onAnswered` (may be empty) is handed to the
/// window for checks of the running page. The process's exit status.
int Main(std::function<void(shell::Page&, std::string_view)> onAnswered = {});

}  // namespace gui
