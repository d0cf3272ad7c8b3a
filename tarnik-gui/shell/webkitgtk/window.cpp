// The Linux window: one GTK 3 window holding a WebKit2GTK web view. The
// pages come from memory through the tarnik:// scheme (one fixed host, so
// the page's storage is always found again); the page's calls arrive as
// script messages, run on the call threads and are answered on the GTK thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "tarnik-gui/shell/assets.h"
#include "tarnik-gui/shell/channel.h"
#include "tarnik-gui/shell/window.h"

namespace shell {
namespace {

constexpr char kScheme[] = "tarnik";
// The page's storage belongs to its origin, scheme and host together, so changing either one
// leaves the saved data behind.
constexpr char kHome[] = "tarnik://app/";
// The name is also spelled out in build(), in the signal's detail and in the bridge script's
// messageHandlers.tarnik; the three must change together.
constexpr char kHandler[] = "tarnik";

// Run builds the widgets and holds the GTK loop. Messages from the page enter through
// onScriptMessage into channel_, and Wake brings the settling of answers back to the GTK thread,
// the one that may touch view_ and window_. The static callbacks get `this` as plain user data, so
// the object must stay at its address while the loop runs.
class Window final : public Page, WindowActions {
 public:
  explicit Window(const Options& o) : o_(o), channel_(o, *this, *this) {}

  support::Status Run();

  void Evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) override;
  void Snapshot(const std::string& path, std::function<void(support::Status)> done) override;

 private:
  bool Wake() override;
  void Reload() override { webkit_web_view_reload(view_); }
  void Minimise() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void Close() override { gtk_window_close(GTK_WINDOW(window_)); }
  void BeginDrag() override;

  void build();

  static void onRequest(WebKitURISchemeRequest* request, gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer);
  static void onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self);
  static void onCrashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

  // A reference, not a copy: the options are still read on close and after the loop ends, so they
  // must outlive this object.
  const Options& o_;
  Channel channel_;
  // Null until build() has run. GTK owns both widgets, so neither pointer may be used once the
  // window is destroyed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkEventButton lastPress_{};
};

void Window::onRequest(WebKitURISchemeRequest* request, gpointer self) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  // History-mode routes belong to the page: unknown paths get index.html.
  auto asset = FindAsset(path);
  if (!asset) asset = FindAsset("/index.html");
  if (!asset) {
    static_cast<Window*>(self)->channel_.Log(LogLevel::Error, "the pages are not built into this program");
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the pages are not built into this program");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are compiled in and outlive every response: no copy, no free.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
  std::string type(asset->type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold references of their own, so only the ones made here are
  // dropped.
  g_object_unref(response);
  g_object_unref(stream);
}

void Window::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  // The value is borrowed from result and is not released here; the text is a fresh copy and must
  // go through g_free.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  static_cast<Window*>(self)->channel_.OnMessage(text ? text : "");
  g_free(text);
}

void Window::BeginDrag() {
  // The zeroed initial event is not of type GDK_BUTTON_PRESS, so a drag asked for before the first
  // press does nothing. The window manager needs the button, root position and time of a real
  // press, and the page's request carries none of them.
  if (lastPress_.type != GDK_BUTTON_PRESS) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<int>(lastPress_.button),
                             static_cast<int>(lastPress_.x_root), static_cast<int>(lastPress_.y_root), lastPress_.time);
}

// Any thread: an idle source on the GTK thread settles the answers.
bool Window::Wake() {
  // g_idle_add may be called from any thread. Each Wake queues its own one-shot source, and `this`
  // as its data is the key by which Run removes those left over.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<Window*>(self)->channel_.Settle();
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

void Window::Evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) {
  // The C callback carries a single pointer, so the function moves to the heap; the unique_ptr in
  // the callback takes it back and frees it on every return. `done` runs later, from the main
  // loop.
  auto* box = new std::function<void(std::optional<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
        // No value means that the script threw or could not run, and nullopt tells the caller so.
        if (!value) {
          if (error) g_error_free(error);
          (*cb)(std::nullopt);
          return;
        }
        // The answer is JSON, so a string result "a" arrives with its quotes. When there is no
        // JSON text the answer is the string null, which stays distinct from the nullopt of a
        // failure.
        char* text = jsc_value_to_json(value, 0);
        std::optional<std::string> out = text ? std::string(text) : std::string("null");
        g_free(text);
        g_object_unref(value);
        (*cb)(out);
      },
      box);
}

void Window::Snapshot(const std::string& path, std::function<void(support::Status)> done) {
  struct Job {
    std::string path;
    std::function<void(support::Status)> done;
  };
  // The job keeps its own copy of the path, because the caller's string may be gone when the
  // picture arrives. The region is the visible one, so content scrolled out of view is not in the
  // file.
  auto* job = new Job{path, std::move(done)};
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (!surface) {
          std::string why = error ? error->message : "no picture";
          if (error) g_error_free(error);
          job->done(support::Fail("snapshot: " + why));
          return;
        }
        cairo_status_t st = cairo_surface_write_to_png(surface, job->path.c_str());
        // Destroyed before the status is looked at, so success and failure both release it.
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) {
          job->done(support::Fail("write " + job->path + ": " + cairo_status_to_string(st)));
          return;
        }
        job->done({});
      },
      job);
}

gboolean Window::onPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  // Remembered for a drag the page may ask for; the page still gets the press.
  if (event->type == GDK_BUTTON_PRESS) static_cast<Window*>(self)->lastPress_ = *event;
  return FALSE;
}

gboolean Window::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  // Without a callback closing is allowed. GTK reads the result the other way round: TRUE stops
  // the close, FALSE lets it destroy the window. Close() asks through this same event.
  bool allow = !w->o_.onBeforeClose || w->o_.onBeforeClose();
  return allow ? FALSE : TRUE;
}

// Makes gtk_main return in Run, where the shutdown steps follow.
void Window::onDestroy(GtkWidget*, gpointer) { gtk_main_quit(); }

void Window::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) {
  static_cast<Window*>(self)->channel_.Log(
      LogLevel::Error, std::string("load ") + (uri ? uri : "") + ": " + (error ? error->message : ""));
}

void Window::onCrashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<Window*>(self)->channel_.Log(LogLevel::Error, "the page's web process ended");
}

// The context and the content manager come first, because a web view accepts them only while it is
// being constructed.
void Window::build() {
  std::string cache = o_.storageDir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", o_.storageDir.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, &Window::onRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure makes the pages count as a secure context, as https would; CORS-enabled lets them fetch
  // over the scheme with CORS, the way module scripts are loaded.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive with nobody
  // listening.
  g_signal_connect(content, "script-message-received::tarnik", G_CALLBACK(&Window::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);
  std::string bridge = Channel::Script("(text) => window.webkit.messageHandlers.tarnik.postMessage(text)");
  // Injected at document start, so the bridge is there before the page's own scripts run, and into
  // the top frame only, so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  bool inspector = o_.devBuild && o_.inspector;
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, inspector);
  // GdkRGBA wants 0 to 1: a red of 51 becomes 0.2, while alpha is passed on unscaled and must
  // already be in that range.
  GdkRGBA bg{o_.background.r / 255.0, o_.background.g / 255.0, o_.background.b / 255.0, o_.background.a};
  webkit_web_view_set_background_color(view_, &bg);
  // Handlers connected this way run before the web view's own, so the press is recorded even if
  // WebKit then consumes it.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&Window::onPress), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&Window::onLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Window::onCrashed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), o_.title.c_str());
  // Each side falls back by itself: width 0 with height 600 gives 1024 by 600.
  gtk_window_set_default_size(GTK_WINDOW(window_), o_.width < 1 ? 1024 : o_.width, o_.height < 1 ? 768 : o_.height);
  gtk_window_set_keep_above(GTK_WINDOW(window_), o_.alwaysOnTop);
  gtk_window_set_decorated(GTK_WINDOW(window_), !o_.frameless);
  // Adding the view sinks its floating reference, which makes the window its owner; it is not
  // released separately.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::onDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::onDestroy), nullptr);
  if (inspector) webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

support::Status Window::Run() {
  // gtk_init would end the program when there is no display; the check form lets the caller get an
  // error.
  if (!gtk_init_check(nullptr, nullptr)) return support::Fail("cannot open the display");
  if (!HavePages()) channel_.Log(LogLevel::Error, "the pages are not built into this program");
  build();
  // Called once the view exists but before anything is loaded, so the Page it receives is usable
  // while no document is there yet.
  if (o_.onStartup) o_.onStartup(this);
  webkit_web_view_load_uri(view_, kHome);
  gtk_widget_show_all(window_);
  gtk_main();

  // The window is gone: the calls end before the backend is released, and
  // a settle still pending has no page to settle.
  channel_.Close();
  // Each call removes one source and returns false when none is left, so the loop clears several
  // queued Wakes. It comes after Close, since a call still running could queue another.
  while (g_source_remove_by_user_data(this)) {
  }
  if (o_.onShutdown) o_.onShutdown();
  return {};
}

}  // namespace

// Blocks until the window is destroyed. The Window lives on this stack frame, so the Page given to
// onStartup must not be used after the return.
support::Status Run(const Options& options) {
  Window window(options);
  return window.Run();
}

}  // namespace shell
