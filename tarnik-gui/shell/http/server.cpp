#include "tarnik-gui/shell/http/server.h"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/text.h"
#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/shell/assets.h"
#include "tarnik-gui/shell/bridge.h"

namespace shell::http {
namespace {

constexpr const char* kCookie = "tarnik_token";
constexpr const char* kBridgePath = "/_tarnik/bridge.js";

// The page's calls as requests to this server; the cookie goes along on its own.
constexpr const char* kTransport = R"js({
  invoke(name, args) {
    const [pkg, object, op] = name.split('.');
    return fetch(`/bind/${pkg}/${object}/${op}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args),
    }).then(async (r) => {
      const text = await r.text();
      if (!r.ok) throw new Error(text.trim() || `HTTP ${r.status}`);
      return JSON.parse(text);
    });
  },
  runtime(op) {
    // Reload is the page's own; the server minimises the window it opened, if any.
    if (op === 'WindowReload') { location.reload(); return Promise.resolve(); }
    return fetch(`/runtime/${op}`, { method: 'POST', body: '' }).then(() => undefined);
  },
})js";

// The bindings' script closes the page's head: a plain script runs while the
// page is read, before the page's own (deferred) modules.
std::string WithBridge(std::string_view html) {
  std::string page(html);
  auto end = page.find("</head>");
  std::string tag = std::string("<script src=\"") + kBridgePath + "\"></script>";
  if (end == std::string::npos) return tag + page;
  page.insert(end, tag);
  return page;
}


std::string CookieToken(const httplib::Request& req) {
  std::string cookies = req.get_header_value("Cookie");
  std::string prefix = std::string(kCookie) + "=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    std::size_t end = cookies.find(';', at);
    std::string_view part(cookies.data() + at, (end == std::string::npos ? cookies.size() : end) - at);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with(prefix)) return std::string(part.substr(prefix.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

}  // namespace

struct Server::Impl {
  Server::Options o;
  std::atomic<bool> addressUsed{false};
  httplib::Server srv;
  // httplib's stop does nothing before its loop runs, so a stop that comes
  // first would leave Listen serving for ever: Listen does not begin after a
  // stop, and a stop waits the moment until a begun loop runs.
  std::mutex mu;
  bool stopRequested = false;  // guarded by mu
  bool listenBegun = false;    // guarded by mu
  std::atomic<bool> listenEnded{false};

  const std::string& token() const { return o.token; }
  bool OneTimeAddress() const { return !o.addressToken.empty(); }

  static void Refuse(httplib::Response& res) {
    res.status = 401;
    res.set_content("unauthorized\n", "text/plain");
  }

  bool Authorized(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    if (auth.starts_with("Bearer ") && support::SameSecret(std::string_view(auth).substr(7), token())) return true;
    return support::SameSecret(CookieToken(req), token());
  }

  void Page(const httplib::Request& req, httplib::Response& res) {
    // The first visit brings a token in the address; from then on the
    // page's own requests carry the run's secret as a cookie scripts cannot read.
    std::string cookie = std::string(kCookie) + "=" + token() + "; Path=/; HttpOnly; SameSite=Strict";
    if (req.has_param("token") && OneTimeAddress()) {
      if (support::SameSecret(req.get_param_value("token"), o.addressToken) && !addressUsed.exchange(true)) {
        // Away from the token's address, so a reload does not show it again.
        res.set_header("Set-Cookie", cookie);
        res.set_redirect(req.path, 303);
        return;
      }
      if (!Authorized(req)) return Refuse(res);
    } else if (req.has_param("token") && support::SameSecret(req.get_param_value("token"), token())) {
      res.set_header("Set-Cookie", cookie);
    } else if (!Authorized(req)) {
      return Refuse(res);
    }
    auto asset = FindAsset(req.path);
    // History-mode routes are the page's own: unknown paths get index.html.
    if (!asset) asset = FindAsset("/index.html");
    if (!asset) {
      res.status = 404;
      res.set_content("the pages are not built into this program\n", "text/plain");
      return;
    }
    if (asset->type.starts_with("text/html")) {
      res.set_content(WithBridge(asset->data), std::string(asset->type).c_str());
    } else {
      res.set_content(std::string(asset->data), std::string(asset->type).c_str());
    }
  }

  void Bridge(const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req)) return Refuse(res);
    res.set_content(BridgeScript(kTransport), "text/javascript; charset=utf-8");
  }

  void Bind(const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req)) return Refuse(res);
    std::string key = req.matches[1].str() + "." + req.matches[2].str() + "." + req.matches[3].str();
    const auto& table = components::Bindings();
    auto call = table.find(key);
    if (call == table.end()) {
      res.status = 404;
      res.set_content("no such operation: " + key + "\n", "text/plain");
      return;
    }
    nlohmann::json args = req.body.empty() ? nlohmann::json::array() : nlohmann::json::parse(req.body, nullptr, false);
    if (!args.is_array()) {
      res.status = 400;
      res.set_content("the body must be a JSON array of arguments\n", "text/plain");
      return;
    }
    nlohmann::json result = call->second(args);
    res.set_content(result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  }

  void Runtime(const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req)) return Refuse(res);
    std::string op = req.matches[1].str();
    if (op == "Quit") {
      res.set_content("null", "application/json");
      if (o.onQuit) o.onQuit();
    } else if (op == "WindowMinimise") {
      res.set_content("null", "application/json");
      if (o.onMinimise) o.onMinimise();  // a plain browser's window is its own
    } else if (op == "WindowReload") {
      res.set_content("null", "application/json");
    } else {
      res.status = 404;
    }
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->o = std::move(options);
  auto* impl = impl_.get();
  impl->srv.Post(R"(/bind/(\w+)/(\w+)/(\w+))",
                 [impl](const httplib::Request& q, httplib::Response& r) { impl->Bind(q, r); });
  impl->srv.Post(R"(/runtime/(\w+))", [impl](const httplib::Request& q, httplib::Response& r) { impl->Runtime(q, r); });
  impl->srv.Get(kBridgePath, [impl](const httplib::Request& q, httplib::Response& r) { impl->Bridge(q, r); });
  impl->srv.Get(R"(/.*)", [impl](const httplib::Request& q, httplib::Response& r) { impl->Page(q, r); });
}

Server::~Server() = default;

int Server::Bind(int port) {
  if (port == 0) return impl_->srv.bind_to_any_port("127.0.0.1");
  return impl_->srv.bind_to_port("127.0.0.1", port) ? port : -1;
}

void Server::Listen() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopRequested) return;
    impl_->listenBegun = true;
  }
  impl_->srv.listen_after_bind();
  impl_->listenEnded = true;
}

void Server::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopRequested = true;
    if (!impl_->listenBegun) return;
  }
  // The loop marks itself running as its first step: a short wait.
  while (!impl_->srv.is_running() && !impl_->listenEnded) std::this_thread::yield();
  impl_->srv.stop();
}

}  // namespace shell::http
