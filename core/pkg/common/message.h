#pragma once
// What travels on the control channel: one request line from core cli, one
// reply line from the service, each a compact JSON Message and a line feed.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/definition/definition.h"
#include "support/error.h"

namespace common {

/// The control channel's address: loopback only.
inline constexpr const char* kControlHost = "127.0.0.1";
inline constexpr unsigned short kControlPort = 58425;
/// A request line longer than this is refused unread.
inline constexpr std::size_t kMaxLine = 1 << 20;

/// The requests whose content is one program's name, in the order core cli
/// lists them.
inline constexpr std::array<std::string_view, 7> kNamedKinds{"start",  "stop",    "restart", "update",
                                                             "enable", "disable", "remove"};

/// The one record sent in either direction. Token authenticates a request
/// and is never part of a reply.
struct Message {
  std::string Tp;
  std::string Content;
  std::string Token;
};

/// {"Tp":..,"Content":..,"Token":..}: a request, without the line feed.
std::string EncodeRequest(const Message& m);
/// {"Tp":..,"Content":..}: a reply, without the line feed.
std::string EncodeReply(std::string_view tp, std::string_view content);
/// Tolerant decoding: member names in any letter case, unknown members
/// ignored, missing or undecodable ones left empty.
Message Decode(std::string_view line);

/// Compact JSON text of a value; invalid UTF-8 is replaced, never fatal.
std::string Dump(const nlohmann::ordered_json& v);
/// Appends a text as a JSON string, byte for byte as Dump writes it, and
/// straight (no document, no copy) when it is printable ASCII, as the
/// status's records nearly always are.
void AppendText(std::string& out, std::string_view text);
/// The text a JSON string holds; empty when `json` is not a JSON string.
std::string DecodeText(std::string_view json);

/// Contents of the three reply forms.
inline constexpr const char* kSuccess = "success";
std::string OkContent();
std::string FailContent(std::string_view error);

/// The payload of a "new" request: the definition's name (no extension) and
/// its record.
struct NewWorkerReq {
  std::string Name;
  definition::Definition Def;
};

std::string Encode(const NewWorkerReq& r);
/// Members in any letter case, unknown ones ignored, one left out or null
/// read as empty (content that is no JSON object reads as all empty). A
/// member of another JSON type is refused, naming it:
/// `Args: expected a list of texts, got "a b"`.
support::Result<NewWorkerReq> DecodeNewWorkerReq(std::string_view json);

}  // namespace common
