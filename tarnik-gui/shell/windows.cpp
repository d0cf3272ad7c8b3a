// The Windows window: the WebView2 window, or Edge's app mode where that one
// cannot open (no runtime installed, or the runtime failed to start).

#include "tarnik-gui/shell/edge/edge.h"
#include "tarnik-gui/shell/webview2/webview2.h"
#include "tarnik-gui/shell/window.h"

namespace shell {

support::Status Run(const Options& o) {
  auto out = webview2::Run(o);
  if (out.opened) return out.status;
  // Logged in every build: it explains why the window looks as it does.
  if (o.logger) {
    o.logger->Error("the WebView2 window cannot open (" +
                    (out.status ? std::string("no reason given") : out.status.error().Text()) +
                    "); the pages open in Microsoft Edge's app mode instead");
  }
  return edge::Run(o);
}

}  // namespace shell
