#pragma once
// The Windows window through Microsoft Edge in app mode, over the loopback
// server: what shows the pages where the WebView2 window cannot open.

#include "tarnik-gui/shell/window.h"

namespace shell::edge {

support::Status Run(const Options& options);

}  // namespace shell::edge
