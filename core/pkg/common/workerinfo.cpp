#include "core/pkg/common/workerinfo.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/pkg/common/decode.h"
#include "core/pkg/common/message.h"

namespace common {

namespace {

bool lessInfo(const WorkerInfo& a, const WorkerInfo& b) {
  if (a.IsRunning != b.IsRunning) return a.IsRunning;
  // std::string compares as unsigned bytes, which is the byte order wanted.
  return a.Name > b.Name;
}

// A share of a core needs one decimal.
double roundedCpu(double cpu) { return static_cast<double>(static_cast<std::int64_t>(cpu * 10 + 0.5)) / 10; }

// A text as Dump writes it; plain printable ASCII needs no escaping.
void appendText(std::string& out, const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += Dump(text);
  }
}

void appendMember(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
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
  j["CPU"] = roundedCpu(info.CPU);
  j["Memory"] = info.Memory;
  return j;
}

std::string DumpInfos(const std::vector<WorkerInfo>& infos) {
  if (infos.empty()) return "null";
  std::string out;
  out.reserve(infos.size() * 320);
  out += '[';
  for (const WorkerInfo& info : infos) {
    if (out.size() > 1) out += ',';
    const auto text = [&](std::string_view name, const std::string& value, char lead = ',') {
      out += lead;
      appendMember(out, name);
      appendText(out, value);
    };
    const auto number = [&](std::string_view name, std::int64_t value) {
      out += ',';
      appendMember(out, name);
      out += std::to_string(value);
    };
    const auto flag = [&](std::string_view name, bool value) {
      out += ',';
      appendMember(out, name);
      out += value ? "true" : "false";
    };
    text("Name", info.Name, '{');
    text("Pid", info.Pid);
    text("RSS", info.RSS);
    text("VMS", info.VMS);
    flag("IsRunning", info.IsRunning);
    number("RunTime", info.RunTime);
    flag("Enable", info.Enable);
    text("ErrMsg", info.ErrMsg);
    text("Phase", info.Phase);
    number("Restarts", info.Restarts);
    text("LastExit", info.LastExit);
    number("LastExitAt", info.LastExitAt);
    flag("GivenUp", info.GivenUp);
    number("RetryAt", info.RetryAt);
    out += ',';
    appendMember(out, "CPU");
    out += Dump(roundedCpu(info.CPU));
    number("Memory", info.Memory);
    out += '}';
  }
  out += ']';
  return out;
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

namespace {

using Setter = void (*)(WorkerInfo&, const nlohmann::json*);

struct Field {
  std::string_view name;
  Setter set;
};

// The members as WorkerInfoFromJson reads them.
const Field kFields[] = {
    {"Name", [](WorkerInfo& w, const nlohmann::json* v) { w.Name = TextOf(v); }},
    {"Pid", [](WorkerInfo& w, const nlohmann::json* v) { w.Pid = TextOf(v); }},
    {"RSS", [](WorkerInfo& w, const nlohmann::json* v) { w.RSS = TextOf(v); }},
    {"VMS", [](WorkerInfo& w, const nlohmann::json* v) { w.VMS = TextOf(v); }},
    {"IsRunning", [](WorkerInfo& w, const nlohmann::json* v) { w.IsRunning = BoolOf(v); }},
    {"RunTime", [](WorkerInfo& w, const nlohmann::json* v) { w.RunTime = IntOf(v); }},
    {"Enable", [](WorkerInfo& w, const nlohmann::json* v) { w.Enable = BoolOf(v); }},
    {"ErrMsg", [](WorkerInfo& w, const nlohmann::json* v) { w.ErrMsg = TextOf(v); }},
    {"Phase", [](WorkerInfo& w, const nlohmann::json* v) { w.Phase = TextOf(v); }},
    {"Restarts", [](WorkerInfo& w, const nlohmann::json* v) { w.Restarts = IntOf(v); }},
    {"LastExit", [](WorkerInfo& w, const nlohmann::json* v) { w.LastExit = TextOf(v); }},
    {"LastExitAt", [](WorkerInfo& w, const nlohmann::json* v) { w.LastExitAt = IntOf(v); }},
    {"GivenUp", [](WorkerInfo& w, const nlohmann::json* v) { w.GivenUp = BoolOf(v); }},
    {"RetryAt", [](WorkerInfo& w, const nlohmann::json* v) { w.RetryAt = IntOf(v); }},
    {"CPU", [](WorkerInfo& w, const nlohmann::json* v) { w.CPU = NumberOf(v); }},
    {"Memory", [](WorkerInfo& w, const nlohmann::json* v) { w.Memory = IntOf(v); }},
};
constexpr std::size_t kFieldCount = std::size(kFields);

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Reads the list event by event. A member counts as Member finds it in a
// document: the exactly spelled name first, else the first name in the
// document's (sorted) order that equals it without regard to case; of two
// members with one name, the last.
class InfoReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<WorkerInfo> list;

  bool null() override { return scalar(nlohmann::json(nullptr)); }
  bool boolean(bool v) override { return scalar(nlohmann::json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(nlohmann::json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(nlohmann::json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(nlohmann::json(v)); }
  bool string(string_t& v) override { return scalar(nlohmann::json(std::move(v))); }
  bool binary(binary_t&) override { return scalar(nlohmann::json()); }

  bool start_object(std::size_t) override { return open(nlohmann::json::value_t::object); }
  bool start_array(std::size_t) override { return open(nlohmann::json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 2) return true;
    field_ = kFieldCount;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (kFields[i].name == name) {
        field_ = i;
        rank_ = kExact;
        return true;
      }
    }
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (equalFold(kFields[i].name, name)) {
        field_ = i;
        rank_ = kFolded;
        foldedName_ = std::move(name);
        return true;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum Rank { kNone, kFolded, kExact };
  struct Seen {
    Rank rank = kNone;
    std::string name;  // the folded name taken
  };

  bool open(nlohmann::json::value_t type) {
    ++depth_;
    if (depth_ == 1) {
      topIsArray_ = type == nlohmann::json::value_t::array;
    } else if (depth_ == 2 && topIsArray_) {
      list.emplace_back();  // an element that is not an object stays empty
      seen_.fill({});
      inRecord_ = type == nlohmann::json::value_t::object;
    } else if (depth_ == 3 && inRecord_) {
      nlohmann::json container(type);
      take(&container);  // a member of the wrong kind reads as empty
    }
    return true;
  }

  bool close() {
    if (depth_ == 2) inRecord_ = false;
    --depth_;
    return true;
  }

  bool scalar(const nlohmann::json& v) {
    if (depth_ == 1 && topIsArray_) {
      list.emplace_back();
    } else if (depth_ == 2 && inRecord_) {
      take(&v);
    }
    return true;
  }

  void take(const nlohmann::json* v) {
    if (field_ >= kFieldCount) return;
    Seen& s = seen_[field_];
    const bool wins = rank_ > s.rank || (rank_ == kExact && s.rank == kExact) ||
                      (rank_ == kFolded && s.rank == kFolded && foldedName_ <= s.name);
    field_ = kFieldCount;
    if (!wins) return;
    s.rank = rank_;
    if (rank_ == kFolded) s.name = foldedName_;
    kFields[&s - seen_.data()].set(list.back(), v);
  }

  int depth_ = 0;
  bool topIsArray_ = false;
  bool inRecord_ = false;
  std::size_t field_ = kFieldCount;
  Rank rank_ = kNone;
  std::string foldedName_;
  std::array<Seen, kFieldCount> seen_{};
};

}  // namespace

std::vector<WorkerInfo> ParseWorkerInfos(std::string_view json) {
  InfoReader reader;
  if (!nlohmann::json::sax_parse(json.begin(), json.end(), &reader)) {
    return {};
  }
  return std::move(reader.list);
}

std::size_t WorkerInfoSort::Len() const { return items.size(); }

bool WorkerInfoSort::Less(std::size_t i, std::size_t j) const { return lessInfo(items[i], items[j]); }

void WorkerInfoSort::Swap(std::size_t i, std::size_t j) { std::swap(items[i], items[j]); }

void WorkerInfoSort::Sort() { std::stable_sort(items.begin(), items.end(), lessInfo); }

}  // namespace common
