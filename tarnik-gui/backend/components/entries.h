#pragma once
// The entry operations, once for all four kinds: Client, Tunnel and P2P run
// the tunnel client; Worker runs a program of the user's choice.

#include <string>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace components {

/// Operations of one kind, M being its row type. Each answers a text: "1"
/// or a message for the user. Create and Update fail instead when a member
/// of the page's record has the wrong JSON type (left out or null is empty).
/// A code names an entry only when a stored entry of the kind has it; the
/// files are found from the stored entry.
template <class M>
struct Entries {
  static support::Result<std::string> Create(const nlohmann::json& req);
  static support::Result<std::string> Update(const nlohmann::json& req);
  static std::string Status(const std::string& code, long long status);
  static std::string Delete(const std::string& code);
  /// The listed items, newest first; null when there are none.
  static nlohmann::json List();
  static std::string Logger(const std::string& code, long long lines);
  /// Starts the entry's program again through core (a new worker from its
  /// definition); "1" or core's answer.
  static std::string Restart(const std::string& code);
  /// The last `lines` lines of the output log before offset `before` (-1:
  /// its end): {"exists", "lines", "begin", "end"}; the lines after offset
  /// `from`: {"exists", "lines", "begin", "end"} (a shorter log was begun
  /// anew and is read from its start). An unknown code answers its message.
  static nlohmann::json LogTail(const std::string& code, long long lines, long long before);
  static nlohmann::json LogAfter(const std::string& code, long long from);
};

}  // namespace components
