#include "tarnik-gui/backend/components/service.h"

#include "support/platform/service.h"
#include "tarnik-gui/backend/components/core_client.h"
#include "tarnik-gui/backend/global/global.h"

namespace components {
namespace {

constexpr const char* kServiceName = "tarnik-client-service";

// One run of core with a service verb. `resultMessage` empty: the output is not logged.
int Change(const char* verb, const char* failMessage, const char* resultMessage) {
  auto out = RunCore({verb});
  if (!out) {
    global::Log()->Error(failMessage, {logger::Err(out.error())});
    return 0;
  }
  if (*resultMessage) global::Log()->Info(resultMessage, {logger::String("output", *out)});
  return Succeeded(*out) ? 1 : 0;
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

int ServiceInstall() { return Change("install", "安装内核服务失败", ""); }
int ServiceUninstall() { return Change("uninstall", "卸载内核服务失败", "卸载内核服务结果"); }
int ServiceStart() { return Change("start", "启动内核服务失败", "启动内核服务结果"); }
int ServiceStop() { return Change("stop", "停止内核服务失败", "停止内核服务结果"); }

}  // namespace components
