#pragma once
// The entry operations, once for all four kinds: Client, Tunnel and P2P run
// the tunnel client; Worker runs a program of the user's choice.

#include <string>

#include <nlohmann/json.hpp>

namespace components {

/// Operations of one kind, M being its row type.
template <class M>
struct Entries {
  static std::string Create(const nlohmann::json& req);
  static std::string Update(const nlohmann::json& req);
  static std::string Status(const std::string& code, long long status);
  static std::string Delete(const std::string& code);
  /// The listed items, newest first; null when there are none.
  static nlohmann::json List();
  static std::string Logger(const std::string& code, long long lines);
};

}  // namespace components
