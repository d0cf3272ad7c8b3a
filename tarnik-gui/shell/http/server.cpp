#include "tarnik-gui/shell/http/server.h"

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "support/text.h"
#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/shell/assets.h"
#include "tarnik-gui/shell/bridge.h"
#include "tarnik-gui/shell/http/loopback.h"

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

// Types worth compressing; images and fonts come compressed already.
bool Compressible(std::string_view type) {
  return type.starts_with("text/") || type.starts_with("application/json") || type.starts_with("image/svg+xml");
}

// The gzip form of `data`, made with zlib's best compression.
std::string Gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return done == Z_STREAM_END ? out : std::string();
}

// Each page file is compressed once, on its first request, and kept: the
// files never change while the program runs. Kept by the file itself (its
// bytes never move), so spellings of one path share one entry.
class GzipCache {
 public:
  std::shared_ptr<const std::string> Get(std::string_view data) {
    std::lock_guard lock(mu_);
    auto& slot = files_[data.data()];
    if (!slot) slot = std::make_shared<const std::string>(Gzip(data));
    return slot;
  }

 private:
  std::mutex mu_;
  std::map<const char*, std::shared_ptr<const std::string>> files_;
};

bool AcceptsGzip(const httplib::Request& req) {
  return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

// The build names every file under /assets/ after a hash of its content, so
// a browser may keep them; the page that names them is asked for every time.
void SetCacheHeader(httplib::Response& res, std::string_view path) {
  res.set_header("Cache-Control", path.starts_with("/assets/") ? "private, max-age=31536000, immutable" : "no-cache");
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

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool Chunked(const httplib::Request& req) { return Lower(req.get_header_value("Transfer-Encoding")) == "chunked"; }

void Answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain");
}

// A refusal made before the request's body is read: the connection ends
// after the reply, as what follows is that body.
httplib::Server::HandlerResponse RefuseUnread(httplib::Response& res, int status, const std::string& text) {
  Answer(res, status, text);
  res.set_header("Connection", "close");
  LoopbackServer::EndConnectionAfterReply();
  return httplib::Server::HandlerResponse::Handled;
}

// The request's body; none when it was refused (the answer is set). A POST
// without Content-Length or chunks has a body of length zero, as HTTP says.
std::optional<std::string> Body(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
  std::string body;
  if (!req.has_header("Content-Length") && !Chunked(req)) return body;
  bool tooLarge = false;
  bool whole = read([&](const char* data, std::size_t n) {
    tooLarge = body.size() + n > LoopbackServer::kMaxBody;
    if (!tooLarge) body.append(data, n);
    return !tooLarge;
  });
  if (whole) return body;
  if (tooLarge) {
    RefuseUnread(res, 413, "request body too large\n");
  } else {
    RefuseUnread(res, 400, "the request body could not be read\n");
  }
  return std::nullopt;
}

}  // namespace

struct Server::Impl {
  Server::Options o;
  std::atomic<bool> addressUsed{false};
  LoopbackServer srv;
  int port = -1;  // set by Bind
  // httplib's stop does nothing before its loop runs, so a stop that comes
  // first would leave Listen serving for ever: Listen does not begin after a
  // stop, and a stop waits the moment until a begun loop runs.
  std::mutex mu;
  bool stopRequested = false;  // guarded by mu
  bool listenBegun = false;    // guarded by mu
  std::atomic<bool> listenEnded{false};
  GzipCache gzip;

  const std::string& token() const { return o.token; }
  bool OneTimeAddress() const { return !o.addressToken.empty(); }

  static void Refuse(httplib::Response& res) { Answer(res, 401, "unauthorized\n"); }

  bool BearerAuthorized(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    return auth.starts_with("Bearer ") && support::SameSecret(std::string_view(auth).substr(7), token());
  }
  bool Authorized(const httplib::Request& req) const {
    return BearerAuthorized(req) || support::SameSecret(CookieToken(req), token());
  }

  // The names this server answers to: its loopback address and port. Any
  // other Host is a page of another site that rebound its name to 127.0.0.1.
  bool OwnHost(const std::string& host) const {
    const std::string suffix = ":" + std::to_string(port);
    const std::string h = Lower(host);
    return h == "127.0.0.1" + suffix || h == "localhost" + suffix || h == "[::1]" + suffix;
  }
  bool OwnOrigin(const std::string& origin) const {
    const std::string o = Lower(origin);
    return o.starts_with("http://") && OwnHost(o.substr(7));
  }

  // Checks made from the headers alone, before any body is read. Browsers
  // send the cookie to every port of 127.0.0.1, so a page served by any
  // local program could post with it: a request that changes anything must
  // come from this server's own pages (or carry the token itself).
  httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res) {
    if (!OwnHost(req.get_header_value("Host"))) return RefuseUnread(res, 403, "unknown host\n");
    if (req.method == "GET" || req.method == "HEAD") {
      // Their handlers check the token (the first visit brings it in the address).
      if (req.has_header("Content-Length") || Chunked(req)) LoopbackServer::EndConnectionAfterReply();
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (req.method != "POST") return RefuseUnread(res, 405, "method not allowed\n");
    const bool hasOrigin = req.has_header("Origin");
    if (hasOrigin && !OwnOrigin(req.get_header_value("Origin"))) {
      return RefuseUnread(res, 403, "cross-origin request refused\n");
    }
    const bool bearer = BearerAuthorized(req);
    if (!bearer && !Authorized(req)) return RefuseUnread(res, 401, "unauthorized\n");
    if (!bearer && !hasOrigin && req.get_header_value("Sec-Fetch-Site") != "same-origin") {
      return RefuseUnread(res, 403, "cross-origin request refused\n");
    }
    if (req.has_header("Content-Length") &&
        req.get_header_value<uint64_t>("Content-Length") > LoopbackServer::kMaxBody) {
      return RefuseUnread(res, 413, "request body too large\n");
    }
    return httplib::Server::HandlerResponse::Unhandled;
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
    const bool page = asset->type.starts_with("text/html");
    SetCacheHeader(res, page ? std::string_view("/") : std::string_view(req.path));
    if (page) {
      res.set_content(WithBridge(asset->data), std::string(asset->type).c_str());
      return;
    }
    if (Compressible(asset->type) && AcceptsGzip(req)) {
      auto packed = gzip.Get(asset->data);
      if (!packed->empty()) {
        // Sent as it is kept: a response of known length is not compressed again on the way out.
        res.set_header("Content-Encoding", "gzip");
        res.set_header("Vary", "Accept-Encoding");
        res.set_content_provider(packed->size(), std::string(asset->type),
                                 [packed](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(packed->data() + offset, length);
                                 });
        return;
      }
    }
    res.set_content(std::string(asset->data), std::string(asset->type).c_str());
  }

  void Bridge(const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req)) return Refuse(res);
    res.set_content(BridgeScript(kTransport), "text/javascript; charset=utf-8");
  }

  // The POST handlers run after Gate, which checked who asks.
  void Bind(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    auto body = Body(req, res, read);
    if (!body) return;
    std::string key = req.matches[1].str() + "." + req.matches[2].str() + "." + req.matches[3].str();
    const auto& table = components::Bindings();
    auto call = table.find(key);
    if (call == table.end()) {
      res.status = 404;
      res.set_content("no such operation: " + key + "\n", "text/plain");
      return;
    }
    nlohmann::json args = body->empty() ? nlohmann::json::array() : nlohmann::json::parse(*body, nullptr, false);
    if (!args.is_array()) return Answer(res, 400, "the body must be a JSON array of arguments\n");
    auto result = call->second.call(args);
    if (!result) return Answer(res, 400, result.error().Text() + "\n");
    res.set_content(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  }

  void Runtime(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    if (!Body(req, res, read)) return;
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
  using Request = httplib::Request;
  using Reader = httplib::ContentReader;
  impl->srv.set_pre_routing_handler([impl](const Request& q, httplib::Response& r) { return impl->Gate(q, r); });
  // A client that waits for "100 Continue" hears a refusal before it sends its body.
  impl->srv.set_expect_100_continue_handler([impl](const Request& q, httplib::Response& r) {
    return impl->Gate(q, r) == httplib::Server::HandlerResponse::Handled ? r.status : 100;
  });
  // The POST handlers read their bodies themselves (see Body).
  impl->srv.Post(R"(/bind/(\w+)/(\w+)/(\w+))",
                 [impl](const Request& q, httplib::Response& r, const Reader& read) { impl->Bind(q, r, read); });
  impl->srv.Post(R"(/runtime/(\w+))",
                 [impl](const Request& q, httplib::Response& r, const Reader& read) { impl->Runtime(q, r, read); });
  impl->srv.Post(R"(/.*)",
                 [](const Request&, httplib::Response& r, const Reader&) { RefuseUnread(r, 404, "not found\n"); });
  impl->srv.Get(kBridgePath, [impl](const httplib::Request& q, httplib::Response& r) { impl->Bridge(q, r); });
  impl->srv.Get(R"(/.*)", [impl](const httplib::Request& q, httplib::Response& r) { impl->Page(q, r); });
}

Server::~Server() = default;

int Server::Bind(int port) {
  impl_->port = impl_->srv.Open(port);
  return impl_->port;
}

void Server::Listen() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopRequested) return;
    impl_->listenBegun = true;
  }
  impl_->srv.Serve();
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
