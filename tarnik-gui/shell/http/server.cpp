#include "tarnik-gui/shell/http/server.h"

#include <httplib.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/platform/random.h"
#include "support/text.h"
#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/shell/assets.h"
#include "tarnik-gui/shell/bridge.h"
#include "tarnik-gui/shell/http/loopback.h"

namespace shell::http {
namespace {

constexpr const char* kBridgePath = "/_tarnik/bridge.js";
constexpr const char* kSessionPath = "/_tarnik/session";
constexpr const char* kAddressPath = "/_tarnik/address";
// Address tokens waiting for their trade; beyond this the oldest goes.
constexpr std::size_t kMaxAddressTokens = 64;

// The page's calls as requests to this server. The run's secret comes from the
// page's first address (its one-time token traded at the session path; a spent
// one buys nothing and the page uses what it kept) and is kept in this
// origin's local storage, which pages of other ports cannot read; it goes out
// in a header on every call, never as a cookie.
constexpr const char* kTransport = R"js((() => {
  const key = 'tarnik.token';
  const address = new URL(location.href);
  const given = address.searchParams.get('token');
  let secret;
  if (given === null) {
    secret = Promise.resolve(localStorage.getItem(key) || '');
  } else {
    // Out of the address bar and the history, so it is neither shown nor visited again.
    address.searchParams.delete('token');
    history.replaceState(history.state, '', address.pathname + address.search + address.hash);
    secret = fetch('/_tarnik/session', { method: 'POST', headers: { Authorization: `Bearer ${given}` } })
      .then(async (r) => (r.ok ? (await r.text()).trim() : ''))
      .catch(() => '')
      .then((s) => {
        if (s) localStorage.setItem(key, s);
        return s || localStorage.getItem(key) || '';
      });
  }
  const post = (path, body) =>
    secret.then((s) =>
      fetch(path, {
        method: 'POST',
        headers: { Authorization: `Bearer ${s}`, 'Content-Type': 'application/json' },
        body,
      }),
    );
  return {
    invoke(name, args) {
      const [pkg, object, op] = name.split('.');
      return post(`/bind/${pkg}/${object}/${op}`, JSON.stringify(args)).then(async (r) => {
        const text = await r.text();
        if (!r.ok) throw new Error(text.trim() || `HTTP ${r.status}`);
        return JSON.parse(text);
      });
    },
    runtime(op) {
      // Reload is the page's own; the server minimises the window it opened, if any.
      if (op === 'WindowReload') {
        location.reload();
        return Promise.resolve();
      }
      return post(`/runtime/${op}`, '').then(() => undefined);
    },
  };
})())js";

// The bindings' script closes the page's head: a plain script runs while the
// page is read, before the page's own (deferred) modules.
std::string withBridge(std::string_view html) {
  std::string page(html);
  auto end = page.find("</head>");
  std::string tag = std::string("<script src=\"") + kBridgePath + "\"></script>";
  if (end == std::string::npos) return tag + page;
  page.insert(end, tag);
  return page;
}

// Types worth compressing; images and fonts come compressed already.
bool compressible(std::string_view type) {
  return type.starts_with("text/") || type.starts_with("application/json") || type.starts_with("image/svg+xml");
}

// The gzip form of `data`, made with zlib's best compression.
std::string gzipped(std::string_view data) {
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
    if (!slot) slot = std::make_shared<const std::string>(gzipped(data));
    return slot;
  }

 private:
  std::mutex mu_;
  std::map<const char*, std::shared_ptr<const std::string>> files_;
};

bool acceptsGzip(const httplib::Request& req) {
  return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

// The build names every file under /assets/ after a hash of its content, so
// a browser may keep them; the page that names them is asked for every time.
void setCacheHeader(httplib::Response& res, std::string_view path) {
  res.set_header("Cache-Control", path.starts_with("/assets/") ? "private, max-age=31536000, immutable" : "no-cache");
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool isChunked(const httplib::Request& req) { return lower(req.get_header_value("Transfer-Encoding")) == "chunked"; }

void answerWith(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain");
}

// A refusal made before the request's body is read: the connection ends
// after the reply, as what follows is that body.
httplib::Server::HandlerResponse refuseUnread(httplib::Response& res, int status, const std::string& text) {
  answerWith(res, status, text);
  res.set_header("Connection", "close");
  LoopbackServer::EndConnectionAfterReply();
  return httplib::Server::HandlerResponse::Handled;
}

// The request's body; none when it was refused (the answer is set). A POST
// without Content-Length or chunks has a body of length zero, as HTTP says.
std::optional<std::string> readBody(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& read) {
  std::string body;
  if (!req.has_header("Content-Length") && !isChunked(req)) return body;
  bool tooLarge = false;
  bool whole = read([&](const char* data, std::size_t n) {
    tooLarge = body.size() + n > LoopbackServer::kMaxBody;
    if (!tooLarge) body.append(data, n);
    return !tooLarge;
  });
  if (whole) return body;
  if (tooLarge) {
    refuseUnread(res, 413, "request body too large\n");
  } else {
    refuseUnread(res, 400, "the request body could not be read\n");
  }
  return std::nullopt;
}

}  // namespace

struct Server::Impl {
  Server::Options o;
  LoopbackServer srv;
  int port = -1;  // set by Bind
  GzipCache gzip;
  std::mutex addressMu;
  std::vector<AddressToken> addresses;  // issued, not yet traded; oldest first

  const std::string& token() const { return o.token; }

  support::Result<AddressToken> Issue() {
    auto fresh = platform::RandomToken(16);
    if (!fresh) return std::unexpected(fresh.error());
    AddressToken issued{*fresh, std::chrono::steady_clock::now() + o.addressLifetime};
    std::lock_guard lock(addressMu);
    if (addresses.size() >= kMaxAddressTokens) addresses.erase(addresses.begin());
    addresses.push_back(issued);
    return issued;
  }

  // Whether `bearer` is an address token still good; `spend` voids it, so of
  // two trades of one token only one gets the secret.
  bool AddressGood(const std::string& bearer, bool spend) {
    std::lock_guard lock(addressMu);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(addresses, [&](const AddressToken& a) { return a.deadline <= now; });
    for (auto it = addresses.begin(); it != addresses.end(); ++it) {
      if (!support::SameSecret(bearer, it->token)) continue;
      if (spend) addresses.erase(it);
      return true;
    }
    return false;
  }

  static std::string Bearer(const httplib::Request& req) {
    std::string authorization = req.get_header_value("Authorization");
    return authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string();
  }

  // The names this server answers to: its loopback address and port. Any
  // other Host is a page of another site that rebound its name to 127.0.0.1.
  bool OwnHost(const std::string& host) const {
    const std::string suffix = ":" + std::to_string(port);
    const std::string h = lower(host);
    return h == "127.0.0.1" + suffix || h == "localhost" + suffix || h == "[::1]" + suffix;
  }
  bool OwnOrigin(const std::string& origin) const {
    const std::string o = lower(origin);
    return o.starts_with("http://") && OwnHost(o.substr(7));
  }

  // Checks made from the headers alone, before any body is read. Only the
  // header proves who asks: a browser adds nothing of ours to a request that
  // a page of another local program makes.
  httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res) {
    if (!OwnHost(req.get_header_value("Host"))) return refuseUnread(res, 403, "unknown host\n");
    if (req.method == "GET" || req.method == "HEAD") {
      if (req.has_header("Content-Length") || isChunked(req)) LoopbackServer::EndConnectionAfterReply();
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (req.method != "POST") return refuseUnread(res, 405, "method not allowed\n");
    if (req.has_header("Origin") && !OwnOrigin(req.get_header_value("Origin"))) {
      return refuseUnread(res, 403, "cross-origin request refused\n");
    }
    const auto bearer = Bearer(req);
    // The session's handler spends the address's token; here it is only looked at.
    const bool trading = req.path == kSessionPath && AddressGood(bearer, false);
    if (!trading && !support::SameSecret(bearer, token())) return refuseUnread(res, 401, "unauthorized\n");
    if (req.has_header("Content-Length") &&
        req.get_header_value<uint64_t>("Content-Length") > LoopbackServer::kMaxBody) {
      return refuseUnread(res, 413, "request body too large\n");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // The page's first address brings a one-time token, answered once with the
  // secret; a page that holds the secret already is answered with it too.
  void Session(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    if (!readBody(req, res, read)) return;
    const auto bearer = Bearer(req);
    const bool secret = support::SameSecret(bearer, token());
    if (!secret && !AddressGood(bearer, true)) return answerWith(res, 401, "unauthorized\n");
    res.set_header("Cache-Control", "no-store");
    res.set_content(token(), "text/plain");
    if (!secret && o.onTraded) o.onTraded(bearer);
  }

  // A fresh address for another page, asked with the secret (Gate checked it).
  void Address(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    if (!readBody(req, res, read)) return;
    auto issued = Issue();
    if (!issued) return answerWith(res, 500, issued.error().Text() + "\n");
    res.set_header("Cache-Control", "no-store");
    res.set_content(issued->token, "text/plain");
  }

  // The pages are the same for everyone and hold no secret.
  void Page(const httplib::Request& req, httplib::Response& res) {
    auto asset = FindAsset(req.path);
    // History-mode routes are the page's own: unknown paths get index.html.
    if (!asset) asset = FindAsset("/index.html");
    if (!asset) {
      res.status = 404;
      res.set_content("the pages are not built into this program\n", "text/plain");
      return;
    }
    const bool page = asset->type.starts_with("text/html");
    setCacheHeader(res, page ? std::string_view("/") : std::string_view(req.path));
    if (page) {
      res.set_content(withBridge(asset->data), std::string(asset->type).c_str());
      return;
    }
    if (compressible(asset->type) && acceptsGzip(req)) {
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

  void Bridge(httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_content(BridgeScript(kTransport), "text/javascript; charset=utf-8");
  }

  // The POST handlers run after Gate, which checked who asks.
  void Bind(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    auto body = readBody(req, res, read);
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
    if (!args.is_array()) return answerWith(res, 400, "the body must be a JSON array of arguments\n");
    auto result = call->second.call(args);
    if (!result) return answerWith(res, 400, result.error().Text() + "\n");
    res.set_content(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  }

  void Runtime(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    if (!readBody(req, res, read)) return;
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
  impl->srv.Post(kSessionPath,
                 [impl](const Request& q, httplib::Response& r, const Reader& read) { impl->Session(q, r, read); });
  impl->srv.Post(kAddressPath,
                 [impl](const Request& q, httplib::Response& r, const Reader& read) { impl->Address(q, r, read); });
  impl->srv.Post(R"(/.*)",
                 [](const Request&, httplib::Response& r, const Reader&) { refuseUnread(r, 404, "not found\n"); });
  impl->srv.Get(kBridgePath, [impl](const httplib::Request&, httplib::Response& r) { impl->Bridge(r); });
  impl->srv.Get(R"(/.*)", [impl](const httplib::Request& q, httplib::Response& r) { impl->Page(q, r); });
}

Server::~Server() = default;

support::Result<Server::AddressToken> Server::IssueAddressToken() { return impl_->Issue(); }

int Server::Bind(int port) {
  impl_->port = impl_->srv.Open(port);
  return impl_->port;
}

void Server::Listen() { impl_->srv.Serve(); }

void Server::Stop() { impl_->srv.Stop(); }

}  // namespace shell::http
