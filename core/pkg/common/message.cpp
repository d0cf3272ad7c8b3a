#include "core/pkg/common/message.h"

#include "core/pkg/common/decode.h"

namespace common {
namespace {

nlohmann::json Parse(std::string_view text) { return nlohmann::json::parse(text.begin(), text.end(), nullptr, false); }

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
  auto doc = Parse(line);
  if (doc.is_discarded()) return m;
  m.Tp = TextOf(Member(doc, "Tp"));
  m.Content = TextOf(Member(doc, "Content"));
  m.Token = TextOf(Member(doc, "Token"));
  return m;
}

std::string DecodeText(std::string_view json) {
  auto doc = Parse(json);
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

NewWorkerReq DecodeNewWorkerReq(std::string_view json) {
  NewWorkerReq r;
  auto doc = Parse(json);
  if (doc.is_discarded()) return r;
  r.Name = TextOf(Member(doc, "Name"));
  r.Def = {.Dir = TextOf(Member(doc, "Dir")),
           .Binary = TextOf(Member(doc, "Binary")),
           .Env = TextsOf(Member(doc, "Env")),
           .Args = TextsOf(Member(doc, "Args")),
           .LogFile = TextOf(Member(doc, "LogFile")),
           .Enable = BoolOf(Member(doc, "Enable"))};
  return r;
}

}  // namespace common
