#include "tarnik-gui/backend/components/service.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "support/platform/service.h"
#include "support/text.h"
#include "tarnik-gui/backend/components/core_client.h"
#include "tarnik-gui/backend/components/core_watch.h"
#include "tarnik-gui/backend/global/global.h"

namespace components {
namespace {

constexpr const char* kServiceName = "tarnik-client-service";

// One run of core with a service verb. `resultMessage` empty: the output is not logged.
int change(const char* verb, const char* failMessage, const char* resultMessage) {
  auto out = RunCore({verb}, kServiceTimeLimit);
  if (!out) {
    global::Log()->Error(failMessage, {logger::Err(out.error())});
    return 0;
  }
  if (*resultMessage) global::Log()->Info(resultMessage, {logger::String("output", *out)});
  return Succeeded(*out) ? 1 : 0;
}

// A member of core's reply, or the empty value when it is missing or of another type.
template <class T>
T memberOf(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return T{};
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->template get<std::string>() : T{};
  } else if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() && it->template get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    return it->is_number() ? it->template get<T>() : T{};
  } else {
    return it->is_number_integer() ? it->template get<T>() : T{};
  }
}

// What one read of core's state (`core cli watch`) told: the records (without figures) and
// the figures by code, and the codes in core's order.
struct HostRead {
  bool reachable = false;
  std::string message;
  std::vector<std::string> order;
  std::map<std::string, nlohmann::json> records, figures;
};

HostRead readHost() {
  using nlohmann::json;
  HostRead read;
  // One watch for the manager's life: a read is a line to it, not a process.
  static CoreWatch watch;
  auto out = watch.Read(kCliTimeLimit);
  if (!out) {
    read.message = out.error().Text();
    return read;
  }
  // Anything but a list is core's one line saying why it could not ask.
  auto list = json::parse(*out, nullptr, false);
  if (!list.is_array()) {
    read.message = support::Trim(*out);
    return read;
  }
  read.reachable = true;
  for (const auto& w : list) {
    if (!w.is_object()) continue;
    std::string name = memberOf<std::string>(w, "Name");
    if (!name.ends_with(".yaml")) continue;
    std::string code = name.substr(0, name.size() - 5);
    // The name reaches a file path only when it is a plain file name.
    if (code.empty() || code == "." || code == ".." ||
        code.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      continue;
    }
    std::string pid = memberOf<std::string>(w, "Pid");
    std::string failure = memberOf<std::string>(w, "ErrMsg");
    // The host's flag says it supervises the program; a pending failure
    // means the program itself is not running (it waits to be retried).
    bool running = memberOf<bool>(w, "IsRunning") && failure.empty() && !pid.empty();
    json record{{"code", code},
                {"pid", pid},
                {"running", running},
                {"since", memberOf<std::int64_t>(w, "RunTime")},
                {"enabled", memberOf<bool>(w, "Enable")},
                {"message", failure},
                {"lastLine", running ? std::string() : TailLog(code, 1)},
                {"phase", memberOf<std::string>(w, "Phase")},
                {"restarts", memberOf<std::int64_t>(w, "Restarts")},
                {"lastExit", memberOf<std::string>(w, "LastExit")},
                {"lastExitAt", memberOf<std::int64_t>(w, "LastExitAt")},
                {"givenUp", memberOf<bool>(w, "GivenUp")},
                {"retryAt", memberOf<std::int64_t>(w, "RetryAt")},
                {"health", memberOf<std::string>(w, "Health")},
                {"healthReason", memberOf<std::string>(w, "HealthReason")}};
    // When it was last checked changes with every check: a figure, sent for the cards on screen only.
    read.figures[code] = {{"cpu", running ? memberOf<double>(w, "CPU") : 0.0},
                          {"memory", running ? memberOf<std::int64_t>(w, "Memory") : 0},
                          {"healthAt", memberOf<std::int64_t>(w, "HealthAt")}};
    read.records[code] = std::move(record);
    read.order.push_back(std::move(code));
  }
  return read;
}

// The pages read the host's state every few seconds, and a host that has
// stopped answering would hold a call thread per read until core's time
// limit. Reads made while one runs share its result: a few wait for it, the
// rest are answered at once from the last one.
class HostReads {
 public:
  std::shared_ptr<const HostRead> Get() {
    std::unique_lock lock(mu_);
    // Only a run begun after this call reflects what the caller may just
    // have changed: one under way since before is waited out and taken only
    // when it could not reach core (a second try would wait as long again).
    const std::uint64_t arrival = started_;
    for (;;) {
      if (!running_) break;
      if (waiting_ >= kMaxWaiting) return lastOrBusy();
      ++waiting_;
      const std::uint64_t before = finished_;
      ended_.wait(lock, [&] { return !running_ || finished_ > arrival; });
      --waiting_;
      if (last_ && (finished_ > arrival || (finished_ != before && !last_->reachable))) return last_;
    }
    running_ = true;
    const std::uint64_t run = ++started_;
    lock.unlock();
    // Ends the run whatever happens, so that a failed read never stops the next.
    struct Done {
      HostReads& self;
      std::uint64_t run;
      std::shared_ptr<const HostRead> fresh;
      ~Done() {
        {
          std::lock_guard lock(self.mu_);
          if (fresh) {
            self.last_ = fresh;
            self.finished_ = run;
          }
          self.running_ = false;
        }
        self.ended_.notify_all();
      }
    } done{*this, run, nullptr};
    done.fresh = std::make_shared<const HostRead>(readHost());
    return done.fresh;
  }

 private:
  // Callers that wait for a run: with the one that runs it, the most call
  // threads a frozen host can hold.
  static constexpr int kMaxWaiting = 3;

  std::shared_ptr<const HostRead> lastOrBusy() const {
    if (last_) return last_;
    static const auto busy = std::make_shared<const HostRead>(
        HostRead{.message = "core is busy: an earlier read of its state has not finished"});
    return busy;
  }

  std::mutex mu_;
  std::condition_variable ended_;
  bool running_ = false;
  int waiting_ = 0;
  std::uint64_t started_ = 0;   // runs begun
  std::uint64_t finished_ = 0;  // the run last_ comes from
  std::shared_ptr<const HostRead> last_;
};

}  // namespace

int ServiceStatus() {
  auto state = platform::service::Query(kServiceName);
  support::Error err;
  if (!state) {
    err = state.error();
  } else if (*state == platform::service::State::NotInstalled) {
    err = support::Error("the service is not installed");
  }
  if (err) {
    global::Log()->Error("检测内核安装失败", {logger::Err(err)});
    return 0;
  }
  return *state == platform::service::State::Running ? 1 : 2;
}

int ServiceInstall() { return change("install", "安装内核服务失败", ""); }
int ServiceUninstall() { return change("uninstall", "卸载内核服务失败", "卸载内核服务结果"); }
int ServiceStart() { return change("start", "启动内核服务失败", "启动内核服务结果"); }
int ServiceStop() { return change("stop", "停止内核服务失败", "停止内核服务结果"); }

nlohmann::json ServiceWorkers(const HostQuery* query) {
  using nlohmann::json;
  static HostReads reads;
  const auto read = reads.Get();
  json answer{{"reachable", read->reachable}, {"message", read->message}, {"workers", json::array()}};
  if (!read->reachable) return answer;
  if (!query) {
    for (const auto& code : read->order) {
      json record = read->records.at(code);
      record.update(read->figures.at(code));
      answer["workers"].push_back(std::move(record));
    }
    return answer;
  }
  static HostStates states;
  answer.update(states.Answer(read->records, read->figures, *query));
  return answer;
}

}  // namespace components
