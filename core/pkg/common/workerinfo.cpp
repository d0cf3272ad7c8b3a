/*
 * Writes lists of WorkerInfo as JSON, reads them back and sorts them. One table, kMembers, ties
 * each member name to its field and drives both directions, so writers and readers cannot drift
 * apart. There are two ways each way: ToJson and WorkerInfosFromJson work on a JSON document,
 * while DumpInfos and ParseWorkerInfos go straight between text and records. The direct pair has
 * to give the same results as the document pair, which is why InfoReader repeats the name-matching
 * rules of Member.
 */
#include "core/pkg/common/workerinfo.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <variant>

#include "core/pkg/common/decode.h"
#include "core/pkg/common/message.h"
#include "support/overload.h"

namespace common {

namespace {

// Running records come first, and within each group names run backwards: running a, running b and
// stopped c sort as b, a, c.
bool lessInfo(const WorkerInfo& a, const WorkerInfo& b) {
  if (a.IsRunning != b.IsRunning) return a.IsRunning;
  // std::string compares as unsigned bytes, which is the byte order wanted.
  return a.Name > b.Name;
}

// The record's members in order, each with the field it travels in.
using Field =
    std::variant<std::string WorkerInfo::*, bool WorkerInfo::*, std::int64_t WorkerInfo::*, double WorkerInfo::*>;
struct InfoMember {
  std::string_view name;
  Field field;
};
// The order here is the order written. InfoReader also uses the index in this table to track what
// it has seen, so a member added here is written and read without further code.
constexpr InfoMember kMembers[] = {
    {"Name", &WorkerInfo::Name},
    {"Pid", &WorkerInfo::Pid},
    {"RSS", &WorkerInfo::RSS},
    {"VMS", &WorkerInfo::VMS},
    {"IsRunning", &WorkerInfo::IsRunning},
    {"RunTime", &WorkerInfo::RunTime},
    {"Enable", &WorkerInfo::Enable},
    {"ErrMsg", &WorkerInfo::ErrMsg},
    {"Phase", &WorkerInfo::Phase},
    {"Restarts", &WorkerInfo::Restarts},
    {"LastExit", &WorkerInfo::LastExit},
    {"LastExitAt", &WorkerInfo::LastExitAt},
    {"GivenUp", &WorkerInfo::GivenUp},
    {"RetryAt", &WorkerInfo::RetryAt},
    {"CPU", &WorkerInfo::CPU},
    {"Memory", &WorkerInfo::Memory},
    {"Health", &WorkerInfo::Health},
    {"HealthAt", &WorkerInfo::HealthAt},
    {"HealthReason", &WorkerInfo::HealthReason},
};
constexpr std::size_t kMemberCount = std::size(kMembers);

// The one number that is not whole, a share of a core, needs one decimal.
double rounded(double share) { return static_cast<double>(static_cast<std::int64_t>(share * 10 + 0.5)) / 10; }

// A member's value as JSON.
nlohmann::ordered_json valueOf(const WorkerInfo& info, const Field& field) {
  // The plain double lambda is preferred to the generic one for that type, so only doubles are
  // rounded: 12.36 becomes 123.6 + 0.5 = 124.1, is cut to 124 and gives 12.4.
  return std::visit(support::Overload{[&](double WorkerInfo::*f) { return nlohmann::ordered_json(rounded(info.*f)); },
                                      [&](auto f) { return nlohmann::ordered_json(info.*f); }},
                    field);
}

// Sets a member from a value as the tolerant reader takes it.
void setFrom(WorkerInfo& info, const Field& field, const nlohmann::json* v) {
  // v may be nullptr; the field is then set to its empty value, not left as it was.
  std::visit(support::Overload{[&](std::string WorkerInfo::*f) { info.*f = TextOf(v); },
                               [&](bool WorkerInfo::*f) { info.*f = BoolOf(v); },
                               [&](std::int64_t WorkerInfo::*f) { info.*f = IntOf(v); },
                               [&](double WorkerInfo::*f) { info.*f = NumberOf(v); }},
             field);
}

// A member's value as Dump writes it.
void appendValue(std::string& out, const WorkerInfo& info, const Field& field) {
  // Each branch must produce the text Dump gives for valueOf, including the same rounding.
  std::visit(support::Overload{[&](std::string WorkerInfo::*f) { AppendText(out, info.*f); },
                               [&](bool WorkerInfo::*f) { out += info.*f ? "true" : "false"; },
                               [&](std::int64_t WorkerInfo::*f) { out += std::to_string(info.*f); },
                               [&](double WorkerInfo::*f) { out += Dump(rounded(info.*f)); }},
             field);
}

}  // namespace

nlohmann::ordered_json ToJson(const WorkerInfo& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the table's order survives into the text.
  for (const auto& m : kMembers) j[std::string(m.name)] = valueOf(info, m.field);
  return j;
}

std::string DumpInfos(const std::vector<WorkerInfo>& infos) {
  // No records are written as null, not []; both readers take null as an empty list.
  if (infos.empty()) return "null";
  std::string out;
  // A rough size per record that saves reallocations; longer records still fit, as the string
  // grows.
  out.reserve(infos.size() * 320);
  out += '[';
  for (const WorkerInfo& info : infos) {
    // Only the opening bracket is there before the first record, so a size above 1 means a comma
    // is due.
    if (out.size() > 1) out += ',';
    // The first member is led by the opening brace, the later ones by a comma.
    char lead = '{';
    for (const auto& m : kMembers) {
      out += lead;
      out += '"';
      // The names in the table need no escaping and are written as they are.
      out += m.name;
      out += "\":";
      appendValue(out, info, m.field);
      lead = ',';
    }
    out += '}';
  }
  out += ']';
  return out;
}

WorkerInfo WorkerInfoFromJson(const nlohmann::json& v) {
  WorkerInfo info;
  // Member gives nullptr when v is not an object, so such an element becomes an all-empty record.
  for (const auto& m : kMembers) setFrom(info, m.field, Member(v, m.name));
  return info;
}

std::vector<WorkerInfo> WorkerInfosFromJson(const nlohmann::json& v) {
  std::vector<WorkerInfo> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(WorkerInfoFromJson(e));
  return out;
}

namespace {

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
  // The parser hands over its own string, so a long text is moved here, not copied.
  bool string(string_t& v) override { return scalar(nlohmann::json(std::move(v))); }
  // Required by the interface; JSON text has no binary values.
  bool binary(binary_t&) override { return scalar(nlohmann::json()); }

  bool start_object(std::size_t) override { return open(nlohmann::json::value_t::object); }
  bool start_array(std::size_t) override { return open(nlohmann::json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Depth 2 is inside a list element. Keys nested deeper belong to a member's value and must not
    // change field_.
    if (depth_ != 2) return true;
    // Assume an unknown name first; take then ignores the value that follows.
    field_ = kMemberCount;
    for (std::size_t i = 0; i < kMemberCount; ++i) {
      if (kMembers[i].name == name) {
        field_ = i;
        rank_ = kExact;
        return true;
      }
    }
    // Runs only after no exact name matched, so a folded match never hides an exact one.
    for (std::size_t i = 0; i < kMemberCount; ++i) {
      if (EqualFold(kMembers[i].name, name)) {
        field_ = i;
        rank_ = kFolded;
        foldedName_ = std::move(name);
        return true;
      }
    }
    return true;
  }

  // Returning false makes sax_parse report failure to ParseWorkerInfos.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The order of the ranks matters: take compares them, and a higher one wins.
  enum Rank { kNone, kFolded, kExact };
  struct Seen {
    Rank rank = kNone;
    std::string name;  // the folded name taken
  };

  // Depth 1 is the list, 2 a record, 3 a list or object given as a member's value; anything deeper
  // is only counted.
  bool open(nlohmann::json::value_t type) {
    ++depth_;
    if (depth_ == 1) {
      topIsArray_ = type == nlohmann::json::value_t::array;
    } else if (depth_ == 2 && topIsArray_) {
      list.emplace_back();  // an element that is not an object stays empty
      // The ranks belong to one record; left over, they would block members of the next.
      seen_.fill({});
      inRecord_ = type == nlohmann::json::value_t::object;
    } else if (depth_ == 3 && inRecord_) {
      // An empty value of that kind is enough, since no field is read from a list or object. It
      // still has to pass through take, because it may override an earlier member of the same
      // name.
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
    // A bare value in the list, such as the 3 in [3], still counts as one empty record, as in
    // WorkerInfosFromJson.
    if (depth_ == 1 && topIsArray_) {
      list.emplace_back();
    } else if (depth_ == 2 && inRecord_) {
      take(&v);
    }
    return true;
  }

  void take(const nlohmann::json* v) {
    if (field_ >= kMemberCount) return;
    Seen& s = seen_[field_];
    // With "name" and "NAME" in one record the latter wins in either order, being smaller in byte
    // order; a "Name" beats both, wherever it stands. The <= lets the last of two identical
    // spellings win.
    const bool wins = rank_ > s.rank || (rank_ == kExact && s.rank == kExact) ||
                      (rank_ == kFolded && s.rank == kFolded && foldedName_ <= s.name);
    // Cleared even when the value loses, so one key accounts for one value.
    field_ = kMemberCount;
    if (!wins) return;
    s.rank = rank_;
    if (rank_ == kFolded) s.name = foldedName_;
    // field_ is already cleared, so the index is recovered from the position of s. The record
    // exists, since open adds it before any of its members arrive.
    setFrom(list.back(), kMembers[&s - seen_.data()].field, v);
  }

  int depth_ = 0;
  bool topIsArray_ = false;
  bool inRecord_ = false;
  std::size_t field_ = kMemberCount;
  Rank rank_ = kNone;
  std::string foldedName_;
  std::array<Seen, kMemberCount> seen_{};
};

}  // namespace

std::vector<WorkerInfo> ParseWorkerInfos(std::string_view json) {
  InfoReader reader;
  // Text left over after the list is an error too. On failure the records read so far are dropped,
  // so callers get the full list or none.
  if (!nlohmann::json::sax_parse(json.begin(), json.end(), &reader)) {
    return {};
  }
  return std::move(reader.list);
}

std::size_t WorkerInfoSort::Len() const { return items.size(); }

bool WorkerInfoSort::Less(std::size_t i, std::size_t j) const { return lessInfo(items[i], items[j]); }

void WorkerInfoSort::Swap(std::size_t i, std::size_t j) { std::swap(items[i], items[j]); }

// Stable, so records with equal state and name keep their order.
void WorkerInfoSort::Sort() { std::stable_sort(items.begin(), items.end(), lessInfo); }

}  // namespace common
