// The Windows window: a Win32 window without the system's title bar and
// border, filled by a WebView2 controller. The pages come from memory under
// one fixed origin (every request to it is answered here, so nothing listens
// on loopback); the page's calls arrive as web messages, run on the call
// threads and are answered on the window's thread.

#include <string>

#include "support/platform/fs.h"
#include "support/platform/util-win32.h"
#include "tarnik-gui/shell/assets.h"
#include "tarnik-gui/shell/channel.h"
#include "tarnik-gui/shell/webview2/webview2.h"

namespace shell::webview2 {
namespace {

using platform::win32::Utf8;
using platform::win32::Wide;

// .localhost never leaves the machine, should a request ever get past the filter.
constexpr wchar_t kOrigin[] = L"https://tarnik.localhost";
constexpr wchar_t kHome[] = L"https://tarnik.localhost/";
constexpr wchar_t kFilter[] = L"https://tarnik.localhost/*";
constexpr wchar_t kClass[] = L"TarnikWindow";
// Answers are ready for the page (posted by the call threads).
constexpr UINT kSettle = WM_APP + 1;

support::Error comError(std::string_view what, HRESULT hr) {
  return support::Error(std::string(what) + ": " + HexCode(hr));
}

class Window final : public Page, WindowActions {
 public:
  Window(const Options& o, const CreateEnvironment& create) : o_(o), create_(create), channel_(o, *this, *this) {}

  Outcome Run();

  void Evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) override;
  void Snapshot(const std::string& path, std::function<void(support::Status)> done) override;

 private:
  bool Wake() override { return hwnd_ && PostMessageW(hwnd_, kSettle, 0, 0) != 0; }
  void Reload() override { view_->Reload(); }
  void Minimise() override { ShowWindow(hwnd_, SW_MINIMIZE); }
  void Close() override { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
  void BeginDrag() override;
  void log(LogLevel level, std::string_view message) const { channel_.Log(level, message); }

  support::Status open();
  support::Status makeWindow();
  void configure();
  void fit();
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void shutdown();

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  // Runs the message loop until `done` says so or the window's thread quits.
  bool pumpUntil(const bool& done);

  const Options& o_;
  const CreateEnvironment& create_;
  Channel channel_;
  HWND hwnd_ = nullptr;
  ComPtr<ICoreWebView2Environment> env_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
};

bool Window::pumpUntil(const bool& done) {
  MSG msg;
  while (!done) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

support::Status Window::makeWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Window::proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return support::Fail("register the window class: " + platform::win32::ErrorText(GetLastError()));
  }
  // A normal overlapped window keeps the system's resize edges, snap and the
  // taskbar's menu; its caption is taken away in WM_NCCALCSIZE.
  DWORD style = WS_OVERLAPPEDWINDOW;
  DWORD exStyle = o_.alwaysOnTop ? WS_EX_TOPMOST : 0;
  const int width = o_.width < 1 ? 1024 : o_.width, height = o_.height < 1 ? 768 : o_.height;
  std::wstring title = Wide(o_.title);
  hwnd_ = CreateWindowExW(exStyle, kClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr,
                          nullptr, instance, this);
  if (!hwnd_) return support::Fail("create the window: " + platform::win32::ErrorText(GetLastError()));
  fit();
  return {};
}

// The page gets the configured size: the window grows by what is left of its frame.
void Window::fit() {
  const int width = o_.width < 1 ? 1024 : o_.width, height = o_.height < 1 ? 768 : o_.height;
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  RECT outer{}, inner{};
  GetWindowRect(hwnd_, &outer);
  GetClientRect(hwnd_, &inner);
  int w = width + (outer.right - outer.left) - (inner.right - inner.left);
  int h = height + (outer.bottom - outer.top) - (inner.bottom - inner.top);
  SetWindowPos(hwnd_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::configure() {
  const bool dev = o_.devBuild;
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
    settings->put_AreDevToolsEnabled(dev && o_.inspector);
    settings->put_AreDefaultContextMenusEnabled(dev);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    ComPtr<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(
            settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.GetAddressOf()))) &&
        keys)
      keys->put_AreBrowserAcceleratorKeysEnabled(dev);
  }
  // Shown until the page paints; the runtime takes only opaque or fully clear.
  ComPtr<ICoreWebView2Controller2> painted;
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                            reinterpret_cast<void**>(painted.GetAddressOf()))) &&
      painted) {
    COREWEBVIEW2_COLOR c{static_cast<BYTE>(o_.background.a > 0 ? 255 : 0), o_.background.r, o_.background.g,
                         o_.background.b};
    painted->put_DefaultBackgroundColor(c);
  }
  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  controller_->put_Bounds(bounds);
  controller_->put_IsVisible(TRUE);

  EventRegistrationToken token{};
  view_->AddWebResourceRequestedFilter(kFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(
      Make<ResourceRequested>([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(args);
        return S_OK;
      }).Get(),
      &token);
  view_->add_WebMessageReceived(
      Make<MessageReceived>([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        // Only our own pages reach the bindings.
        CoString source;
        if (FAILED(args->get_Source(source.Out())) || !source.View().starts_with(kHome)) {
          log(LogLevel::Warning, "a message from a page outside the manager was ignored");
          return S_OK;
        }
        CoString text;
        if (FAILED(args->TryGetWebMessageAsString(text.Out()))) {
          log(LogLevel::Warning, "a message from the page that is not text");
          return S_OK;
        }
        channel_.OnMessage(Utf8(text.View()));
        return S_OK;
      }).Get(),
      &token);
  view_->add_NavigationCompleted(
      Make<NavigationCompleted>([this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL ok = TRUE;
        if (SUCCEEDED(args->get_IsSuccess(&ok)) && !ok) {
          COREWEBVIEW2_WEB_ERROR_STATUS why{};
          args->get_WebErrorStatus(&why);
          log(LogLevel::Error, "the page did not load (web error " + std::to_string(static_cast<int>(why)) + ")");
        }
        return S_OK;
      }).Get(),
      &token);
  view_->add_ProcessFailed(
      Make<ProcessFailed>([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        log(LogLevel::Error, "a process of the web view ended (kind " + std::to_string(static_cast<int>(kind)) + ")");
        return S_OK;
      }).Get(),
      &token);
}

// Both steps of the runtime's start are asynchronous: the window's thread
// pumps messages until each has answered. Any failure here leaves nothing
// shown, so the caller may still open another window.
support::Status Window::open() {
  bool done = false;
  HRESULT result = E_FAIL;
  HRESULT hr = create_(Wide(o_.storageDir), Make<EnvironmentCreated>([&](HRESULT r, ICoreWebView2Environment* env) {
                                              result = r;
                                              env_ = env;
                                              done = true;
                                              return S_OK;
                                            }).Get());
  if (FAILED(hr)) return std::unexpected(comError("create the WebView2 environment", hr));
  if (!pumpUntil(done)) return support::Fail("the window's thread was told to quit");
  if (FAILED(result) || !env_)
    return std::unexpected(comError("create the WebView2 environment", FAILED(result) ? result : E_POINTER));

  if (auto st = makeWindow(); !st) return st;
  done = false;
  result = E_FAIL;
  hr = env_->CreateCoreWebView2Controller(hwnd_, Make<ControllerCreated>([&](HRESULT r, ICoreWebView2Controller* c) {
                                                   result = r;
                                                   controller_ = c;
                                                   done = true;
                                                   return S_OK;
                                                 }).Get());
  if (SUCCEEDED(hr) && !pumpUntil(done)) hr = E_ABORT;
  if (SUCCEEDED(hr)) hr = FAILED(result) ? result : controller_ ? S_OK : E_POINTER;
  if (SUCCEEDED(hr)) hr = controller_->get_CoreWebView2(&view_);
  if (FAILED(hr) || !view_) {
    if (controller_) controller_->Close();
    controller_.Reset();
    view_.Reset();
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    // The WM_QUIT that destroying the window posts belongs to this attempt.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    return std::unexpected(comError("create the WebView2 controller", FAILED(hr) ? hr : E_POINTER));
  }
  return {};
}

Outcome Window::Run() {
  if (!HavePages()) log(LogLevel::Error, "the pages are not built into this program");
  if (auto st = open(); !st) return {false, st};
  configure();

  // The bindings are in place before the first document is created.
  bool added = false;
  std::wstring bridge = Wide(Channel::Script("(text) => window.chrome.webview.postMessage(text)"));
  HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), Make<ScriptAdded>([&](HRESULT r, LPCWSTR) {
                                                                            if (FAILED(r)) hr = r;
                                                                            added = true;
                                                                            return S_OK;
                                                                          }).Get());
  if (SUCCEEDED(hr)) pumpUntil(added);
  if (FAILED(hr)) log(LogLevel::Error, comError("add the bindings script", hr).Text());

  if (o_.onStartup) o_.onStartup(this);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  if (o_.devBuild && o_.inspector) view_->OpenDevToolsWindow();
  if (HRESULT nav = view_->Navigate(kHome); FAILED(nav)) log(LogLevel::Error, comError("open the pages", nav).Text());

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  shutdown();
  return {true, {}};
}

// The window is gone. Calls still running finish before the backend is
// released; answers nobody can receive any more are dropped.
void Window::shutdown() {
  channel_.Close();
  view_.Reset();
  controller_.Reset();
  env_.Reset();
  if (o_.onShutdown) o_.onShutdown();
}

void Window::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoString uri;
  if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(uri.Out()))) return;
  std::wstring_view path = uri.View();
  if (!path.starts_with(kOrigin)) return;
  path.remove_prefix(std::wstring_view(kOrigin).size());
  path = path.substr(0, path.find_first_of(L"?#"));
  // History-mode routes belong to the page: unknown paths get index.html.
  auto asset = FindAsset(Utf8(path));
  if (!asset) asset = FindAsset("/index.html");
  ComPtr<ICoreWebView2WebResourceResponse> response;
  ComPtr<IStream> body;
  HRESULT hr;
  if (asset) {
    body.Attach(new MemoryStream(std::string(asset->data)));
    std::wstring headers = L"Content-Type: " + Wide(asset->type);
    hr = env_->CreateWebResourceResponse(body.Get(), 200, L"OK", headers.c_str(), &response);
  } else {
    log(LogLevel::Error, "the pages are not built into this program");
    body.Attach(new MemoryStream("the pages are not built into this program"));
    hr = env_->CreateWebResourceResponse(body.Get(), 404, L"Not Found", L"Content-Type: text/plain; charset=utf-8",
                                         &response);
  }
  if (SUCCEEDED(hr) && response) {
    args->put_Response(response.Get());
  } else {
    log(LogLevel::Error, comError("answer " + Utf8(uri.View()), hr).Text());
  }
}

// The classic move: as if the press had been on a caption. The web view's
// child window holds the mouse; it lets go first.
void Window::BeginDrag() {
  POINT at{};
  GetCursorPos(&at);
  ReleaseCapture();
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void Window::Evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) {
  if (!view_) {
    done(std::nullopt);
    return;
  }
  std::wstring text = Wide(script);
  auto handler = Make<ScriptRun>([done](HRESULT r, LPCWSTR result) {
    if (FAILED(r) || !result) {
      done(std::nullopt);
    } else {
      done(Utf8(result));
    }
    return S_OK;
  });
  if (HRESULT hr = view_->ExecuteScript(text.c_str(), handler.Get()); FAILED(hr)) done(std::nullopt);
}

void Window::Snapshot(const std::string& path, std::function<void(support::Status)> done) {
  if (!view_) {
    done(support::Fail("snapshot: the window is closed"));
    return;
  }
  ComPtr<MemoryStream> png;
  png.Attach(new MemoryStream());
  auto handler = Make<PreviewCaptured>([png, path, done](HRESULT r) {
    if (FAILED(r)) {
      done(std::unexpected(comError("snapshot", r)));
      return S_OK;
    }
    done(platform::WriteFileAtomic(path, png->Bytes(), 0644));
    return S_OK;
  });
  if (HRESULT hr = view_->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, png.Get(), handler.Get());
      FAILED(hr)) {
    done(std::unexpected(comError("snapshot", hr)));
  }
}

LRESULT CALLBACK Window::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCALCSIZE:
      if (wp && o_.frameless) {
        // The system's frame keeps its resize edges at the sides and bottom;
        // the caption's band goes to the page (a maximised window also keeps
        // its top edge, which lies off the screen).
        auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
        LONG top = sizes->rgrc[0].top;
        LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
        sizes->rgrc[0].top = top;
        if (IsZoomed(hwnd_)) sizes->rgrc[0].top += GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
        return r;
      }
      break;
    case WM_SIZE:
      if (controller_) {
        RECT bounds{};
        GetClientRect(hwnd_, &bounds);
        controller_->put_Bounds(bounds);
      }
      return 0;
    case WM_DPICHANGED: {
      const RECT* to = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, to->left, to->top, to->right - to->left, to->bottom - to->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_ERASEBKGND:
      return 1;  // the web view paints everything, in the page's background colour
    case kSettle:
      channel_.Settle();
      return 0;
    case WM_CLOSE:
      if (o_.onBeforeClose && !o_.onBeforeClose()) return 0;
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      if (controller_) controller_->Close();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace

Outcome Run(const Options& options, const CreateEnvironment& create) {
  // The runtime's objects live in this thread's single-threaded apartment.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return {false, std::unexpected(comError("start COM on the window's thread", hr))};
  Outcome out;
  {
    Window window(options, create);
    out = window.Run();
  }
  CoUninitialize();
  return out;
}

}  // namespace shell::webview2
