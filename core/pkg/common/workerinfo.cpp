#include "core/pkg/common/workerinfo.h"

#include <algorithm>
#include <utility>

#include "core/pkg/common/decode.h"

namespace common {

namespace {

bool lessInfo(const WorkerInfo& a, const WorkerInfo& b) {
  if (a.IsRunning != b.IsRunning) return a.IsRunning;
  // std::string compares as unsigned bytes, which is the byte order wanted.
  return a.Name > b.Name;
}

}  // namespace

nlohmann::ordered_json ToJson(const WorkerInfo& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Name"] = info.Name;
  j["Pid"] = info.Pid;
  j["RSS"] = info.RSS;
  j["VMS"] = info.VMS;
  j["IsRunning"] = info.IsRunning;
  j["RunTime"] = info.RunTime;
  j["Enable"] = info.Enable;
  j["ErrMsg"] = info.ErrMsg;
  j["Phase"] = info.Phase;
  j["Restarts"] = info.Restarts;
  j["LastExit"] = info.LastExit;
  j["LastExitAt"] = info.LastExitAt;
  j["GivenUp"] = info.GivenUp;
  j["RetryAt"] = info.RetryAt;
  // One decimal is all a share of a core needs.
  j["CPU"] = static_cast<double>(static_cast<std::int64_t>(info.CPU * 10 + 0.5)) / 10;
  j["Memory"] = info.Memory;
  return j;
}

WorkerInfo WorkerInfoFromJson(const nlohmann::json& v) {
  return WorkerInfo{
      .Name = TextOf(Member(v, "Name")),
      .Pid = TextOf(Member(v, "Pid")),
      .RSS = TextOf(Member(v, "RSS")),
      .VMS = TextOf(Member(v, "VMS")),
      .IsRunning = BoolOf(Member(v, "IsRunning")),
      .RunTime = IntOf(Member(v, "RunTime")),
      .Enable = BoolOf(Member(v, "Enable")),
      .ErrMsg = TextOf(Member(v, "ErrMsg")),
      .Phase = TextOf(Member(v, "Phase")),
      .Restarts = IntOf(Member(v, "Restarts")),
      .LastExit = TextOf(Member(v, "LastExit")),
      .LastExitAt = IntOf(Member(v, "LastExitAt")),
      .GivenUp = BoolOf(Member(v, "GivenUp")),
      .RetryAt = IntOf(Member(v, "RetryAt")),
      .CPU = NumberOf(Member(v, "CPU")),
      .Memory = IntOf(Member(v, "Memory")),
  };
}

std::vector<WorkerInfo> WorkerInfosFromJson(const nlohmann::json& v) {
  std::vector<WorkerInfo> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(WorkerInfoFromJson(e));
  return out;
}

std::size_t WorkerInfoSort::Len() const { return items.size(); }

bool WorkerInfoSort::Less(std::size_t i, std::size_t j) const { return lessInfo(items[i], items[j]); }

void WorkerInfoSort::Swap(std::size_t i, std::size_t j) { std::swap(items[i], items[j]); }

void WorkerInfoSort::Sort() { std::stable_sort(items.begin(), items.end(), lessInfo); }

}  // namespace common
