/*
 * Turns control-channel messages and "new" requests into JSON text and back. A message's Content
 * is itself JSON text carried as a string, so it is escaped a second time on the way out, and a
 * reader calls Decode first and then DecodeText or DecodeNewWorkerReq on the Content. Decode tries
 * a strict plain reader and falls back to a full parse when that gives up, so the two must agree
 * on whatever the plain one accepts. DecodeNewWorkerReq reads through NewMembers, which remembers
 * the first wrong type so that one check at the end is enough.
 */
#include "core/pkg/common/message.h"

#include "core/pkg/common/decode.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace common {
namespace {

// The last argument turns exceptions off: broken text gives a discarded value, which is neither an
// object nor a string, so callers need only test the kind.
nlohmann::json parseJson(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One JSON string at `at` (its opening quote) into `out`, plain ASCII only;
// false for anything the full decoder should judge.
bool readPlainText(std::string_view line, std::size_t& at, std::string& out) {
  if (at >= line.size() || line[at] != '"') return false;
  ++at;
  const std::size_t first = at;
  // The run up to the first quote, backslash, control or non-ASCII byte is copied in one go; the
  // loop below handles only what follows it.
  while (at < line.size() && line[at] != '"' && line[at] != '\\' && static_cast<unsigned char>(line[at]) >= 0x20 &&
         static_cast<unsigned char>(line[at]) < 0x80) {
    ++at;
  }
  out.assign(line.substr(first, at - first));
  while (at < line.size()) {
    const char c = line[at++];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') return true;
    // A raw control byte is not valid JSON, and bytes from 0x80 need a UTF-8 check, so both go to
    // the full parser.
    if (u < 0x20 || u >= 0x80) return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at >= line.size()) return false;
    switch (const char e = line[at++]) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // at never passes the end of the line, so this subtraction cannot wrap around.
        if (line.size() - at < 4) return false;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
          const int h = hexValue(line[at++]);
          if (h < 0) return false;
          v = v * 16 + h;
        }
        // From 0x80 on, a code takes several bytes in UTF-8 or is half of a surrogate pair.
        if (v >= 0x80) return false;
        out += static_cast<char>(v);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// The lines core writes and reads ({"Tp":"…","Content":"…"} and a Token),
// without blanks and in plain ASCII as they nearly always are, read straight
// into the message: half a megabyte of status reads in a millisecond instead
// of ten. Anything else (other members, letter cases, blanks, other texts)
// is left to the tolerant decoder.
std::optional<Message> decodePlain(std::string_view line) {
  Message m;
  bool seen[3] = {false, false, false};
  std::size_t at = 0;
  if (line.empty() || line[at++] != '{') return std::nullopt;
  std::string name;
  for (;;) {
    if (!readPlainText(line, at, name) || at >= line.size() || line[at++] != ':') return std::nullopt;
    const int which = name == "Tp" ? 0 : name == "Content" ? 1 : name == "Token" ? 2 : -1;
    // A repeated name gives up too: the full parser keeps the last of two, and the result must not
    // depend on which reader ran.
    if (which < 0 || seen[which]) return std::nullopt;
    seen[which] = true;
    std::string& value = which == 0 ? m.Tp : which == 1 ? m.Content : m.Token;
    if (!readPlainText(line, at, value) || at >= line.size()) return std::nullopt;
    const char next = line[at++];
    // With anything after the closing brace the full parser decides: trailing blanks pass, an x
    // does not.
    if (next == '}') return at == line.size() ? std::optional<Message>(std::move(m)) : std::nullopt;
    if (next != ',') return std::nullopt;
  }
}

}  // namespace

std::string Dump(const nlohmann::ordered_json& v) {
  // -1 asks for no line breaks, which matters because a line feed ends a message. With replace,
  // bad UTF-8 becomes U+FFFD where the default handler would throw.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string EncodeRequest(const Message& m) {
  return Dump(nlohmann::ordered_json{{"Tp", m.Tp}, {"Content", m.Content}, {"Token", m.Token}});
}

void AppendText(std::string& out, std::string_view text) {
  // Holds whether char is signed or not: a byte from 0x80 is either negative and fails the first
  // test, or large and fails the second.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
    out += Dump(text);
    return;
  }
  out += '"';
  for (const char c : text) {
    // Within printable ASCII only these two need an escape.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Written member by member, as Dump writes an object, so a status's
// megabyte of records is neither copied into a document nor escaped a byte
// at a time.
std::string EncodeReply(std::string_view tp, std::string_view content) {
  std::string out;
  // The fixed parts and quotes take 22 bytes, and an eighth of the content is room for its
  // escapes. Too low a guess only costs a reallocation.
  out.reserve(tp.size() + content.size() + content.size() / 8 + 32);
  out += R"({"Tp":)";
  AppendText(out, tp);
  out += R"(,"Content":)";
  AppendText(out, content);
  out += '}';
  return out;
}

Message Decode(std::string_view line) {
  if (auto plain = decodePlain(line)) return std::move(*plain);
  Message m;
  auto doc = parseJson(line);
  if (doc.is_discarded()) return m;
  // Taken out of the document, not copied: a status reply's content is large.
  const auto take = [&](std::string_view name) {
    // The cast is allowed because doc itself is not const. Moving empties the string, so each
    // member may be taken only once.
    auto* v = const_cast<nlohmann::json*>(Member(doc, name));
    return v && v->is_string() ? std::move(v->get_ref<std::string&>()) : std::string();
  };
  m.Tp = take("Tp");
  m.Content = take("Content");
  m.Token = take("Token");
  return m;
}

std::string DecodeText(std::string_view json) {
  auto doc = parseJson(json);
  return doc.is_string() ? doc.get<std::string>() : std::string();
}

// The quotes belong to the result, since a content is JSON text and not the bare word.
std::string OkContent() { return Dump(kSuccess); }

std::string FailContent(std::string_view error) { return Dump(error); }

std::string Encode(const NewWorkerReq& r) {
  const definition::Definition& d = r.Def;
  nlohmann::ordered_json req{{"Name", r.Name}, {"Dir", d.Dir},         {"Binary", d.Binary}, {"Env", d.Env},
                             {"Args", d.Args}, {"LogFile", d.LogFile}, {"Enable", d.Enable}};
  // Only with a check: a request without one keeps the bytes it always had.
  if (const auto& c = d.Check) {
    // Times travel as text such as 300ms, the form NewMembers::Duration parses again.
    req["Check"] = {{"Tcp", c->Tcp},
                    {"Http", c->Http},
                    {"Command", c->Command},
                    {"Interval", definition::FormatDuration(c->Interval)},
                    {"Timeout", definition::FormatDuration(c->Timeout)},
                    {"Failures", c->Failures},
                    {"Grace", definition::FormatDuration(c->Grace)},
                    {"Restart", c->Restart}};
  }
  return Dump(req);
}

namespace {

// The members of a "new" request read one by one; the first of the wrong
// type is kept, so the whole record is checked in one pass.
class NewMembers {
 public:
  // Only a reference is kept, so the document must outlive this reader and those that Object
  // returns.
  explicit NewMembers(const nlohmann::json& doc) : doc_(doc) {}

  std::string Text(const char* name) {
    const auto* v = get(name);
    // The comma operator records the refusal and then returns an empty value, so reading goes on;
    // results count only if Error() is still empty at the end.
    if (v && !v->is_string()) return refuse(name, "a text", *v), std::string();
    return v ? v->get<std::string>() : std::string();
  }
  std::vector<std::string> Texts(const char* name) {
    const auto* v = get(name);
    if (!v) return {};
    // An empty list passes. One wrong element refuses the whole list, unlike TextsOf, which skips
    // it.
    const bool texts = v->is_array() && std::all_of(v->begin(), v->end(), [](const auto& e) { return e.is_string(); });
    if (!texts) return refuse(name, "a list of texts", *v), std::vector<std::string>();
    return v->get<std::vector<std::string>>();
  }
  bool Bool(const char* name) {
    const auto* v = get(name);
    if (v && !v->is_boolean()) return refuse(name, "true or false", *v), false;
    return v && v->get<bool>();
  }
  std::optional<int> Int(const char* name) {
    const auto* v = get(name);
    if (v && !v->is_number_integer()) return refuse(name, "a whole number", *v), std::nullopt;
    if (!v) return std::nullopt;
    const auto n = v->get<long long>();
    // Narrowed to int only within a million either way: 2000000 gives 0, not the nearest bound.
    return n < -1000000 || n > 1000000 ? 0 : static_cast<int>(n);
  }
  std::optional<std::chrono::milliseconds> Duration(const char* name) {
    const auto* v = get(name);
    if (!v) return std::nullopt;
    // Only text is parsed, so "10s" is read and the number 10 refused. The empty error is never
    // shown, as refuse writes its own.
    auto d = v->is_string() ? definition::ParseDuration(v->get<std::string>()) : support::Fail("");
    if (!d) return refuse(name, "a time such as 10s", *v), std::nullopt;
    return *d;
  }
  /// The members of an object member, read the same way.
  std::optional<NewMembers> Object(const char* name) {
    const auto* v = get(name);
    if (v && !v->is_object()) return refuse(name, "an object", *v), std::nullopt;
    if (!v) return std::nullopt;
    return NewMembers(*v);
  }
  void Take(const NewMembers& inner, const char* outer) {
    // "Interval: expected ..." from the inner reader becomes "Check.Interval: expected ..." here,
    // unless the outer one already holds an error.
    if (!error_ && inner.error_) error_ = support::Error(std::string(outer) + "." + inner.error_.Text());
  }
  const support::Error& Error() const { return error_; }

 private:
  const nlohmann::json* get(const char* name) const {
    const auto* v = Member(doc_, name);
    // Null counts as left out, so it is never refused.
    return v && !v->is_null() ? v : nullptr;
  }
  void refuse(const char* name, std::string_view expected, const nlohmann::json& got) {
    // Later refusals are dropped: the error names the first bad member in reading order, not in
    // the order of the text.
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
  // Broken text ends here as well and yields an empty request, not an error.
  if (!doc.is_object()) return r;
  NewMembers m(doc);
  r.Name = m.Text("Name");
  // Braced initialisers are evaluated left to right, so which of several bad members gets reported
  // is fixed.
  r.Def = {.Dir = m.Text("Dir"),
           .Binary = m.Text("Binary"),
           .Env = m.Texts("Env"),
           .Args = m.Texts("Args"),
           .LogFile = m.Text("LogFile"),
           .Enable = m.Bool("Enable")};
  if (auto c = m.Object("Check")) {
    definition::HealthCheck check{.Tcp = c->Text("Tcp"), .Http = c->Text("Http"), .Command = c->Texts("Command")};
    // A time or count that was left out keeps the default HealthCheck gives it.
    if (auto d = c->Duration("Interval")) check.Interval = *d;
    if (auto d = c->Duration("Timeout")) check.Timeout = *d;
    if (auto d = c->Duration("Grace")) check.Grace = *d;
    if (auto n = c->Int("Failures")) check.Failures = *n;
    check.Restart = c->Bool("Restart");
    // The inner reader collects its own refusal, so without this step, ahead of the check below, a
    // bad setting would pass unnoticed.
    m.Take(*c, "Check");
    r.Def.Check = std::move(check);
  }
  if (m.Error()) return std::unexpected(m.Error());
  return r;
}

}  // namespace common
