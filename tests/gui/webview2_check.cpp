// tarnik-gui-webview2-check MODE: the manager's whole start-up and its
// WebView2 window over a stand-in runtime. The stand-in's environment,
// controller and web view implement the interfaces of the SDK's own header
// (every method it does not need answers E_NOTIMPL) and act as the page
// would: they ask for pages, send calls as web messages, resize the window,
// and end it by the page's Quit (MODE quit) or by the system's close (close).
// With MODE environment-fails or controller-fails that step of the runtime
// fails, and the manager turns to Edge (none is found: the program's folders
// are pointed at the working folder). One line per observation on standard output.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/platform/util-win32.h"
#include "tarnik-gui/app.h"
#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/binary/binary.h"
#include "tarnik-gui/shell/assets.h"
#include "tarnik-gui/shell/webview2/webview2.h"
#include "webview2_stubs.h"

extern "C" {
// The two symbols bound one block of bytes: the first byte of the packed pages and the byte just
// past the last. Page() passes the pair to readZipAll as a range, so their order matters.
extern const unsigned char tarnik_payload_pages_start[];
extern const unsigned char tarnik_payload_pages_end[];
}

namespace {

using nlohmann::json;
using platform::win32::Utf8;
using platform::win32::Wide;
using shell::webview2::ComPtr;
using shell::webview2::MemoryStream;
using shell::webview2::Unknown;

// WM_APP starts the range Windows leaves to applications, so no system message can be taken for a
// step.
constexpr UINT kStep = WM_APP + 7;

// Set once in main before the window starts. The environment callback, the controller's creation
// and WebView::end() read it to choose where a run fails or how it closes.
std::string mode;

// Output to a pipe is buffered in blocks, so each line is flushed at once: what was seen before an
// abrupt end still reaches the reader, and in order.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Steps run later on the window's thread, as the runtime's own events do.
HWND queueWindow = nullptr;
// First in, first out, with one posted kStep message for each entry. There is no lock, so steps
// must be added and run on the same thread.
std::deque<std::function<void()>> steps;
// The step is stored before its message is posted, so a kStep message finds its entry waiting.
void runLater(std::function<void()> step) {
  steps.push_back(std::move(step));
  PostMessageW(queueWindow, kStep, 0, 0);
}
// Runs one step per message. The step is moved out and popped before it is called, because it may
// queue further steps or cause messages to be dispatched while it runs; a nested kStep then takes
// the next entry instead of the same one again.
LRESULT CALLBACK queueProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kStep && !steps.empty()) {
    auto step = std::move(steps.front());
    steps.pop_front();
    step();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// COM hands strings to the caller, who frees them with CoTaskMemFree, so the memory has to come
// from CoTaskMemAlloc. The extra character is the terminator: "abc" takes four wchar_t, 8 bytes on
// Windows.
LPWSTR coCopy(std::wstring_view text) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = L'\0';
  return p;
}

// A new reference for the caller (ComPtr's CopyTo would need __uuidof).
template <class T, class I>
HRESULT give(const ComPtr<T>& p, I** out) {
  *out = p.Get();
  (*out)->AddRef();
  return S_OK;
}

// Attach takes over the reference the object is created with. Assigning the raw pointer would add
// a second one that nobody releases.
template <class T, class... A>
ComPtr<T> newObject(A&&... a) {
  ComPtr<T> p;
  p.Attach(new T(std::forward<A>(a)...));
  return p;
}

// Setters the window calls become lines such as "setting devtools off", which the test looks for
// word by word. The third interface is listed because the accelerator key setting belongs to
// ICoreWebView2Settings3.
class Settings final : public Unknown<StubICoreWebView2Settings3, &IID_ICoreWebView2Settings,
                                      &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3> {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put("devtools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return put("context-menu", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put("status-bar", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return put("zoom", v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override { return put("accelerator-keys", v); }

 private:
  HRESULT put(const char* what, BOOL v) {
    say(std::string("setting ") + what + (v ? " on" : " off"));
    return S_OK;
  }
};

class Request final : public Unknown<StubICoreWebView2WebResourceRequest, &IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = coCopy(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

// Keeps what the manager put into its answer in public members, so that WebView::serve can read
// the body, status and headers back. The ComPtr holds the stream after the manager has let go of
// its own reference.
class Response final : public Unknown<StubICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* body, int status, std::wstring headers) : body(body), status(status), headers(std::move(headers)) {}
  ComPtr<IStream> body;
  int status;
  std::wstring headers;
};

class RequestArgs final
    : public Unknown<StubICoreWebView2WebResourceRequestedEventArgs, &IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestArgs(std::wstring uri) : request_(newObject<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override { return give(request_, out); }
  // The downcast holds because responses are made by Environment::CreateWebResourceResponse, which
  // creates this Response class. Storing it in a ComPtr keeps it past the handler's return; if the
  // handler sets nothing, response stays null and serve reports that.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response = static_cast<Response*>(r);
    return S_OK;
  }
  // Every request is given as a document, even the one for the .js asset, so the content type
  // cannot be derived from this context.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  ComPtr<Response> response;

 private:
  ComPtr<Request> request_;
};

// Carries one page message together with the origin it claims. Page() varies the origin to see
// that calls from another site stay unanswered.
class MessageArgs final
    : public Unknown<StubICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = coCopy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = coCopy(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
};

class Controller;

// Plays both the web view and the page in it. Navigate queues Page(), which requests files and
// sends a call; the manager's answer comes back through ExecuteScript, which queues end(), and
// that closes the window.
class WebView final : public Unknown<StubICoreWebView2, &IID_ICoreWebView2> {
 public:
  explicit WebView(HWND parent) : parent_(parent), settings_(newObject<Settings>()) {}
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override { return give(settings_, out); }
  // The filter is only reported. serve() calls the handler whatever the filter says, so the
  // pattern is checked by its printed line alone.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    say("filter " + Utf8(uri));
    return S_OK;
  }
  // Holds a single handler, so a second registration would replace the first. The ComPtr keeps it
  // alive until serve() needs it.
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    requested_ = h;
    t->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    message_ = h;
    t->value = 2;
    return S_OK;
  }
  // The handler is not kept, so the window never hears that a navigation completed; the same goes
  // for process failures below.
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                    EventRegistrationToken* t) override {
    t->value = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken* t) override {
    t->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    std::string text = Utf8(script);
    // Both texts must occur: the way to post a message and the name of a bound call. The flag is
    // overwritten by each added script, so Navigate reports on the latest one.
    scriptAdded_ = text.find("window.chrome.webview.postMessage") != std::string::npos &&
                   text.find("components.App.AppConfig") != std::string::npos;
    say(std::string("script added ") + (scriptAdded_ ? "bindings" : "other"));
    // The caller lends the handler only for this call. The extra reference, captured by the step,
    // keeps it alive until the step runs.
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(done);
    runLater([keep] { keep->Invoke(S_OK, L"script-1"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override {
    say("reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override;

  void Page();
  // Delivers the message synchronously: the manager's handler has returned when Send returns, so
  // end() can look at the window's state right after it.
  void Send(const std::wstring& source, const json& message) {
    auto args = newObject<MessageArgs>(source, Wide(message.dump()));
    message_->Invoke(this, args.Get());
  }
  // A plain pointer, because the controller owns the view; a counted one back would form a cycle
  // and neither would be freed.
  Controller* controller = nullptr;

 private:
  void serve(const std::string& path, const std::string& asset);
  void end();

  HWND parent_;
  ComPtr<Settings> settings_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> requested_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message_;
  bool scriptAdded_ = false;
};

class Controller final
    : public Unknown<StubICoreWebView2Controller2, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2> {
 public:
  explicit Controller(HWND parent) : view(newObject<WebView>(parent)) { view->controller = this; }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override { return give(view, out); }
  // Only remembers the rectangle. Page() compares it with the window's client area, before and
  // after a resize.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    *r = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    char text[64];
    std::snprintf(text, sizeof text, "background %d %d %d %d", c.R, c.G, c.B, c.A);
    say(text);
    return S_OK;
  }
  // Prints and frees nothing; the test counts this line to see that the window closes its
  // controller exactly once.
  HRESULT STDMETHODCALLTYPE Close() override {
    say("controller closed");
    return S_OK;
  }
  RECT bounds{};
  ComPtr<WebView> view;
};

class Environment final : public Unknown<StubICoreWebView2Environment, &IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(done);
    // The failure arrives through the callback while the call itself returns S_OK, as an
    // asynchronous start does. ERROR_INVALID_STATE is 5023, or 0x139f, so the manager logs
    // 0x8007139f.
    if (mode == "controller-fails") {
      runLater([keep] { keep->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr); });
      return S_OK;
    }
    auto controller = newObject<Controller>(parent);
    // The step's captured reference keeps the controller alive until the callback. After that it
    // lives only by the references the manager took.
    runLater([keep, controller] { keep->Invoke(S_OK, controller.Get()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    // The status text is ignored and null headers become an empty string. Detach passes the sole
    // reference to the caller, who must release it.
    auto r = newObject<Response>(content, status, headers ? headers : L"");
    *out = r.Detach();
    return S_OK;
  }
};

// Describes the window as the system sees it. Without a caption the client area starts at the
// window's top edge: both at y 100 gives "none", a client origin at y 131 gives "shown". The
// client rectangle starts at 0,0, so right and bottom are its width and height.
std::string windowText(HWND parent) {
  RECT outer{}, inner{};
  GetWindowRect(parent, &outer);
  GetClientRect(parent, &inner);
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);
  wchar_t title[256] = {};
  GetWindowTextW(parent, title, 256);
  const LONG_PTR ex = GetWindowLongPtrW(parent, GWL_EXSTYLE);
  const LONG_PTR style = GetWindowLongPtrW(parent, GWL_STYLE);
  return std::string("window caption ") + (origin.y == outer.top ? "none" : "shown") + ", resize edges " +
         ((style & WS_THICKFRAME) ? "yes" : "no") + ", client " + std::to_string(inner.right) + "x" +
         std::to_string(inner.bottom) + ", topmost " + ((ex & WS_EX_TOPMOST) ? "yes" : "no") + ", title " + Utf8(title);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  say("navigate " + Utf8(uri) + (scriptAdded_ ? " after the bindings script" : " before the bindings script"));
  // Queued rather than called, so the manager's code that called Navigate finishes before the
  // page's requests arrive.
  runLater([this] { Page(); });
  return S_OK;
}

// Acts out one GET and reports status, headers and which file the body equals. The response is
// read as soon as the handler returns, so an answer given later would count as "no response".
void WebView::serve(const std::string& path, const std::string& asset) {
  auto args = newObject<RequestArgs>(L"https://tarnik.localhost" + Wide(path));
  requested_->Invoke(this, args.Get());
  if (!args->response) {
    say("GET " + path + " no response");
    return;
  }
  std::string body;
  char buf[4096];
  ULONG n = 0;
  while (SUCCEEDED(args->response->body->Read(buf, sizeof buf, &n)) && n > 0) body.append(buf, n);
  // The body is compared byte for byte with the built-in files. The asset check comes last and
  // wins over index.html; an empty asset name skips it.
  std::string is = "other";
  if (auto index = shell::FindAsset("/index.html"); index && body == index->data) is = "index.html";
  if (auto a = shell::FindAsset(asset); !asset.empty() && a && body == a->data) is = "the asset";
  say("GET " + path + " " + std::to_string(args->response->status) + " " + Utf8(args->response->headers) + " " + is);
}

// The page's visit, in order: the window as first shown, three requests, two calls, then a resize.
// The window is described first because the resize below changes the size it reports.
void WebView::Page() {
  say(windowText(parent_));
  RECT inner{};
  GetClientRect(parent_, &inner);
  say(std::string("bounds ") + (EqualRect(&inner, &controller->bounds) ? "fill" : "differ") + " the client area");

  // One file of the compiled pages under assets/.
  std::string asset;
  if (auto all = binary::readZipAll({tarnik_payload_pages_start, tarnik_payload_pages_end})) {
    for (const auto& [name, bytes] : *all) {
      // The first script in archive order will do. The name is looked up rather than written here,
      // so a rebuild of the pages under other names needs no change.
      if (name.starts_with("assets/") && name.ends_with(".js")) {
        asset = "/" + name;
        break;
      }
    }
  }
  serve("/", "");
  serve(asset, asset);
  say("asset type " + std::string(shell::FindAsset(asset) ? shell::FindAsset(asset)->type : "none"));
  // No such file exists in the pages; it is a route of the page itself, and the test expects
  // index.html for it, query included.
  serve("/processes/42?tab=log", "");

  // A page of another origin gets no answers; ours does.
  Send(L"https://example.com/", {{"id", 7}, {"name", "components.App.AppConfig"}, {"args", json::array()}});
  // The ids tell the answers apart: 7 went out under the foreign origin and must never come back,
  // while the answer to 1 leads ExecuteScript to queue end().
  Send(L"https://tarnik.localhost/", {{"id", 1}, {"name", "components.App.AppConfig"}, {"args", json::array()}});

  // SetWindowPos sends the size change before it returns, so the bounds can be compared at once.
  // 900x640 is the outer size, hence the client area is read again.
  SetWindowPos(parent_, nullptr, 0, 0, 900, 640, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(parent_, &inner);
  // A width still at the default 1024 means the resize did nothing and equal bounds prove nothing.
  // The added words then make the line differ from the one the test expects.
  say(std::string("resized: bounds ") + (EqualRect(&inner, &controller->bounds) ? "follow" : "stay") +
      (inner.right == 1024 ? " (size unchanged)" : ""));
}

// The manager's answers to calls arrive here as scripts. Those starting with the settle function
// are checked against the backend; others are printed as they are.
HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) {
  std::string text = Utf8(script);
  const std::string settle = "window.__tarnikSettle(";
  if (text.starts_with(settle)) {
    // Takes the text between the bracket and the first comma. The prefix is 22 characters long, so
    // in "window.__tarnikSettle(1, true, ..." the comma is at 23 and the id is the one character
    // "1".
    std::string id = text.substr(settle.size(), text.find(',') - settle.size());
    std::string same = "other";
    if (id == "1") {
      // The backend is called directly and its result written out as the expected script. The
      // comparison is of exact text, so the dump options (compact, ASCII only, bad UTF-8 replaced)
      // must match those the window uses.
      auto expected = components::Bindings().at("components.App.AppConfig").call(json::array());
      if (expected &&
          text == settle + "1, true, " + expected->dump(-1, ' ', true, json::error_handler_t::replace) + ");")
        same = "the backend's result";
    }
    say("answer " + id + " " + same);
  } else {
    say("script " + text);
  }
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> keep(done);
  runLater([keep] { keep->Invoke(S_OK, L"null"); });
  // Once the page has its answer, it leaves.
  if (text.starts_with(settle + "1,")) runLater([this] { end(); });
  return S_OK;
}

// Uses the header's buttons and then leaves. Reload only prints a line and does not run Page()
// again, so the visit cannot loop.
void WebView::end() {
  Send(L"https://tarnik.localhost/", {{"runtime", "WindowReload"}});
  Send(L"https://tarnik.localhost/", {{"runtime", "WindowMinimise"}});
  say(std::string("minimised ") + (IsIconic(parent_) ? "yes" : "no"));
  // Undoes the minimise, so both ways of closing start from a restored window.
  ShowWindow(parent_, SW_RESTORE);
  if (mode == "quit") {
    Send(L"https://tarnik.localhost/", {{"runtime", "Quit"}});
  } else {
    // Posted, so the window handles it after this step has returned, not inside it.
    PostMessageW(parent_, WM_CLOSE, 0, 0);
  }
}

}  // namespace

// Everything the window relies on is set up before gui::Main: mode, environment variables, output,
// the step queue and the runtime. Returns 2 for an unknown mode, otherwise the manager's own exit
// code.
int main(int argc, char** argv) {
  mode = argc == 2 ? argv[1] : "";
  if (mode != "quit" && mode != "close" && mode != "environment-fails" && mode != "controller-fails") {
    std::fputs("usage: tarnik-gui-webview2-check quit|close|environment-fails|controller-fails\n", stderr);
    return 2;
  }
  if (mode.ends_with("-fails")) {
    // Where Edge is looked for: the working folder, which has none.
    wchar_t here[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    for (const wchar_t* name : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA", L"PATH"})
      SetEnvironmentVariableW(name, here);
  }
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n, as on the reading side
  // Wine starts its desktop process from the first program that opens a
  // window and hands it that program's standard handles: the test's pipes
  // would then stay open after this program ends. The C runtime keeps its own
  // copies, so the lines printed here still reach the test.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) SetStdHandle(which, nul);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &queueProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TarnikStandInRuntime";
  RegisterClassW(&wc);
  // A message-only window is never shown but receives posted messages. It belongs to this thread,
  // so the message loop that serves the manager's window also runs the steps.
  queueWindow = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);

  // Must come before gui::Main, which would otherwise start without this runtime. The user data
  // folder is printed first, and the test reads it from the first line.
  shell::webview2::UseRuntime(
      [](const std::wstring& folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        say("environment " + Utf8(folder));
        ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(done);
        if (mode == "environment-fails") {
          // E_ACCESSDENIED is 0x80070005, the code the test looks for in the manager's log.
          runLater([keep] { keep->Invoke(E_ACCESSDENIED, nullptr); });
          return S_OK;
        }
        auto env = newObject<Environment>();
        runLater([keep, env] { keep->Invoke(S_OK, env.Get()); });
        return S_OK;
      });
  int rc = gui::Main([](shell::Page&, std::string_view op) { say("answered " + std::string(op)); });
  say("closed");
  // Looks for the manager's window class, so the step queue's own window, still open here, is not
  // counted.
  say(FindWindowW(L"TarnikWindow", nullptr) ? "a window is left" : "no window left");
  DestroyWindow(queueWindow);
  return rc;
}
