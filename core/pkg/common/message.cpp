#include "core/pkg/common/message.h"

#include "core/pkg/common/decode.h"

#include <algorithm>

namespace common {
namespace {

nlohmann::json parseJson(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace

std::string Dump(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string EncodeRequest(const Message& m) {
  return Dump(nlohmann::ordered_json{{"Tp", m.Tp}, {"Content", m.Content}, {"Token", m.Token}});
}

std::string EncodeReply(std::string_view tp, std::string_view content) {
  return Dump(nlohmann::ordered_json{{"Tp", tp}, {"Content", content}});
}

Message Decode(std::string_view line) {
  Message m;
  auto doc = parseJson(line);
  if (doc.is_discarded()) return m;
  m.Tp = TextOf(Member(doc, "Tp"));
  m.Content = TextOf(Member(doc, "Content"));
  m.Token = TextOf(Member(doc, "Token"));
  return m;
}

std::string DecodeText(std::string_view json) {
  auto doc = parseJson(json);
  return doc.is_string() ? doc.get<std::string>() : std::string();
}

std::string OkContent() { return Dump(kSuccess); }

std::string FailContent(std::string_view error) { return Dump(error); }

std::string Encode(const NewWorkerReq& r) {
  const definition::Definition& d = r.Def;
  return Dump(nlohmann::ordered_json{{"Name", r.Name},
                                     {"Dir", d.Dir},
                                     {"Binary", d.Binary},
                                     {"Env", d.Env},
                                     {"Args", d.Args},
                                     {"LogFile", d.LogFile},
                                     {"Enable", d.Enable}});
}

namespace {

// The members of a "new" request read one by one; the first of the wrong
// type is kept, so the whole record is checked in one pass.
class NewMembers {
 public:
  explicit NewMembers(const nlohmann::json& doc) : doc_(doc) {}

  std::string Text(const char* name) {
    const auto* v = Get(name);
    if (v && !v->is_string()) return Refuse(name, "a text", *v), std::string();
    return v ? v->get<std::string>() : std::string();
  }
  std::vector<std::string> Texts(const char* name) {
    const auto* v = Get(name);
    if (!v) return {};
    const bool texts = v->is_array() && std::all_of(v->begin(), v->end(), [](const auto& e) { return e.is_string(); });
    if (!texts) return Refuse(name, "a list of texts", *v), std::vector<std::string>();
    return v->get<std::vector<std::string>>();
  }
  bool Bool(const char* name) {
    const auto* v = Get(name);
    if (v && !v->is_boolean()) return Refuse(name, "true or false", *v), false;
    return v && v->get<bool>();
  }
  const support::Error& Error() const { return error_; }

 private:
  const nlohmann::json* Get(const char* name) const {
    const auto* v = Member(doc_, name);
    return v && !v->is_null() ? v : nullptr;
  }
  void Refuse(const char* name, std::string_view expected, const nlohmann::json& got) {
    if (!error_) {
      error_ = support::Error(std::string(name) + ": expected " + std::string(expected) + ", got " +
                              got.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }

  const nlohmann::json& doc_;
  support::Error error_;
};

}  // namespace

support::Result<NewWorkerReq> DecodeNewWorkerReq(std::string_view json) {
  NewWorkerReq r;
  auto doc = parseJson(json);
  if (!doc.is_object()) return r;
  NewMembers m(doc);
  r.Name = m.Text("Name");
  r.Def = {.Dir = m.Text("Dir"),
           .Binary = m.Text("Binary"),
           .Env = m.Texts("Env"),
           .Args = m.Texts("Args"),
           .LogFile = m.Text("LogFile"),
           .Enable = m.Bool("Enable")};
  if (m.Error()) return std::unexpected(m.Error());
  return r;
}

}  // namespace common
