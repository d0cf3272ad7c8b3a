#pragma once
// The Windows window with the system web view (WebView2): a frameless Win32
// window holding a WebView2 controller. Run tells whether the window opened at
// all, so the caller can show the pages another way when it did not.

#include <string>

#include "support/error.h"
#include "tarnik-gui/shell/window.h"

#if TARNIK_WEBVIEW2
#include <functional>

#include "tarnik-gui/shell/webview2/com.h"
#endif

namespace shell::webview2 {

struct Outcome {
  /// False: nothing was shown and no callback of the options ran; `status`
  /// says why (no runtime installed, the environment or controller failed).
  bool opened = false;
  support::Status status;
};

/// With the installed runtime (through the loader the program carries), or
/// the stand-in given to UseRuntime.
Outcome Run(const Options& options);

#if TARNIK_WEBVIEW2
/// Starts creating the environment whose user data folder is `folder`;
/// `done` is called (now or later, on this thread) with the result.
using CreateEnvironment = std::function<HRESULT(const std::wstring& folder,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

/// For checks of the shell: `create` in place of the installed runtime.
void UseRuntime(CreateEnvironment create);

/// The window over the runtime `create` makes.
Outcome Run(const Options& options, const CreateEnvironment& create);
#endif

}  // namespace shell::webview2
