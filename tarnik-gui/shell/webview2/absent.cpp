// A build without the WebView2 SDK: the window is always Edge's.
#include "tarnik-gui/shell/webview2/webview2.h"

namespace shell::webview2 {

Outcome Run(const Options&) { return {false, support::Fail("this program was built without the WebView2 window")}; }

}  // namespace shell::webview2
