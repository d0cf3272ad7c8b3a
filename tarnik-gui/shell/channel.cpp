/*
 * Carries calls from the page to the bound operations and their answers back. OnMessage sorts each
 * message; a call is posted to one of two thread sets, runs there, and leaves its Answer in
 * answers_. The window's thread, woken through Wake, then empties that queue in Settle and
 * evaluates a script that settles the page's promise. mu_ guards the answers and the wake flag
 * that these threads share.
 */
#include "tarnik-gui/shell/channel.h"

#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/shell/bridge.h"

namespace shell {

using nlohmann::json;

namespace {

constexpr int kCallThreads = 4;
constexpr int kCoreCallThreads = 4;

// Answers come back through window.__tarnikSettle. A mousedown where the
// page's style says "drag" asks the window to start a move.
constexpr char kTransportHead[] = "(() => {\n  const send = (";
// Each invoke parks its resolve and reject under the next id, from 1 up; settling removes the
// entry, so a second answer for that id does nothing.
constexpr char kTransportTail[] = R"js();
  let next = 0;
  const waiting = new Map();
  const post = (m) => send(JSON.stringify(m));
  window.__tarnikSettle = (id, ok, value) => {
    const w = waiting.get(id);
    if (!w) return;
    waiting.delete(id);
    if (ok) w.resolve(value); else w.reject(new Error(value));
  };
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (getComputedStyle(e.target).getPropertyValue('--tarnik-draggable').trim() !== 'drag') return;
    e.preventDefault();
    post({ drag: true });
  });
  return {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        waiting.set(id, { resolve, reject });
        post({ id, name, args });
      });
    },
    runtime(op) { post({ runtime: op }); return Promise.resolve(); },
  };
})())js";

}  // namespace

Channel::Channel(const Options& options, WindowActions& window, Page& page)
    : options_(options),
      window_(window),
      page_(page),
      calls_(std::make_unique<Calls>(kCallThreads)),
      coreCalls_(std::make_unique<Calls>(kCoreCallThreads)) {}

Channel::~Channel() { Close(); }

std::string Channel::Script(std::string_view post) {
  return BridgeScript(kTransportHead + std::string(post) + kTransportTail);
}

void Channel::Log(LogLevel level, std::string_view message) const {
  Logger* logger = options_.logger;
  if (!logger || (!options_.devBuild && level < LogLevel::Error)) return;
  switch (level) {
    case LogLevel::Debug:
      logger->Debug(message);
      break;
    case LogLevel::Info:
      logger->Info(message);
      break;
    case LogLevel::Warning:
      logger->Warning(message);
      break;
    case LogLevel::Error:
      logger->Error(message);
      break;
  }
}

void Channel::OnMessage(const std::string& text) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object either, so one
  // check covers both.
  json m = json::parse(text, nullptr, false);
  if (!m.is_object()) {
    Log(LogLevel::Warning, "a message from the page that is not a JSON object");
    return;
  }
  if (m.contains("id") && m["id"].is_number_integer() && m.contains("name") && m["name"].is_string()) {
    invoke(m["id"].get<long long>(), m["name"].get<std::string>(), m.value("args", json::array()));
  } else if (m.contains("runtime") && m["runtime"].is_string()) {
    std::string op = m["runtime"];
    if (op == "WindowReload") {
      window_.Reload();
    } else if (op == "WindowMinimise") {
      window_.Minimise();
    } else if (op == "Quit") {
      window_.Close();
    } else {
      Log(LogLevel::Warning, "unknown window operation " + op);
    }
  } else if (m.contains("drag")) {
    window_.BeginDrag();
  }
}

void Channel::invoke(long long id, const std::string& name, json args) {
  const auto& table = components::Bindings();
  auto call = table.find(name);
  if (call == table.end()) {
    Log(LogLevel::Warning, "the page called an unknown operation " + name);
    deliver({id, false, "no such operation: " + name, name});
    return;
  }
  auto& threads = call->second.runsCore ? coreCalls_ : calls_;
  if (!threads) return;  // closed
  // fn refers into the binding table, which must outlive the queued call; name and args are the
  // call's own.
  threads->Post(
      [this, id, name, args = std::move(args), &fn = call->second.call] { deliver(RunCall(id, name, fn, args)); });
}

// Any thread: queue the answer and wake the window's thread once per batch.
void Channel::deliver(Answer answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
  // Three answers before a Settle cause one Wake; a failed Wake leaves woken_ false, so the next
  // answer tries again. Wake runs with mu_ held and so must not call Settle itself.
  if (!woken_) woken_ = window_.Wake();
}

void Channel::Settle() {
  std::deque<Answer> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(answers_);
    // Reset under the same lock as the swap, so an answer arriving later wakes the window again.
    woken_ = false;
  }
  for (auto& a : batch) {
    // A success is already JSON text and goes in as it stands, giving (7, true, [1,2]); a failure
    // is plain text and must be quoted first.
    std::string script = "window.__tarnikSettle(" + std::to_string(a.id) + ", " +
                         (a.ok ? "true, " + a.value : "false, " + json(a.value).dump(-1, ' ', true)) + ");";
    std::string op = a.operation;
    page_.Evaluate(script, [this, op](std::optional<std::string>) {
      if (options_.onAnswered) options_.onAnswered(page_, op);
    });
  }
}

void Channel::Close() {
  // Destroying the pools joins their threads, which may still call deliver: taking mu_ before this
  // would deadlock.
  calls_.reset();
  coreCalls_.reset();
  std::lock_guard lock(mu_);
  answers_.clear();
}

}  // namespace shell
