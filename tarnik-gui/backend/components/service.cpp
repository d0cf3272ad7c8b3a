#include "tarnik-gui/backend/components/service.h"

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "support/platform/service.h"
#include "support/text.h"
#include "tarnik-gui/backend/components/core_client.h"
#include "tarnik-gui/backend/global/global.h"

namespace components {
namespace {

constexpr const char* kServiceName = "tarnik-client-service";

// One run of core with a service verb. `resultMessage` empty: the output is not logged.
int change(const char* verb, const char* failMessage, const char* resultMessage) {
  auto out = RunCore({verb});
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
  json answer{{"reachable", false}, {"message", ""}, {"workers", json::array()}};
  auto out = RunCore({"cli", "--json"});
  if (!out) {
    answer["message"] = out.error().Text();
    return answer;
  }
  // Anything but a list is core's one line saying why it could not ask.
  auto list = json::parse(*out, nullptr, false);
  if (!list.is_array()) {
    answer["message"] = support::Trim(*out);
    return answer;
  }
  answer["reachable"] = true;
  std::map<std::string, json> records, figures;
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
                {"retryAt", memberOf<std::int64_t>(w, "RetryAt")}};
    json figure{{"cpu", running ? memberOf<double>(w, "CPU") : 0.0},
                {"memory", running ? memberOf<std::int64_t>(w, "Memory") : 0}};
    if (!query) {
      record.update(figure);
      answer["workers"].push_back(std::move(record));
      continue;
    }
    figures[code] = std::move(figure);
    records[code] = std::move(record);
  }
  if (!query) return answer;
  static HostStates states;
  answer.update(states.Answer(records, figures, *query));
  return answer;
}

}  // namespace components
