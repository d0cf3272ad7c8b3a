#pragma once
// The manager's entries as rows of the entry database: Client, Tunnel, P2P and Worker.
// Each record names its table and lists its own columns after those of Base.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "tarnik-gui/backend/pkg/orm/orm.h"

namespace model {

/// The columns every entry has: id, code, version and the two times.
struct Base {
  std::int64_t Id = 0;
  std::string Code;       // a UUID in its 36-character text form
  std::int64_t Version = 0;
  std::string CreatedAt;  // RFC 3339 local time
  std::string UpdatedAt;

  /// Gives an empty Code a new random UUID (version 4); a set Code stays.
  support::Status BeforeCreate();
};

/// A tunnel client that logs in to a server with a key.
struct Client {
  static constexpr std::string_view kTable = "client";
  Base base;
  std::string Name, Key, Address;
  std::int64_t Tls = 0;  // 1 on, 2 off

  support::Status BeforeCreate() { return base.BeforeCreate(); }
  static const std::vector<orm::Field<Client>>& Fields();
};

/// A private-tunnel visitor that listens on a local address and port.
struct Tunnel {
  static constexpr std::string_view kTable = "tunnel";
  Base base;
  std::string Name, BindIp, BindPort, Key, Address;
  std::int64_t Tls = 0;

  support::Status BeforeCreate() { return base.BeforeCreate(); }
  static const std::vector<orm::Field<Tunnel>>& Fields();
};

/// A peer-to-peer tunnel visitor; its table name keeps the mapper's "p2_p".
struct P2P {
  static constexpr std::string_view kTable = "p2_p";
  Base base;
  std::string Name, BindIp, BindPort, Key, Address;
  std::int64_t Tls = 0;

  support::Status BeforeCreate() { return base.BeforeCreate(); }
  static const std::vector<orm::Field<P2P>>& Fields();
};

/// Any program with its folder, arguments and environment (one item per line).
struct Worker {
  static constexpr std::string_view kTable = "worker";
  Base base;
  std::string Name, Dir, Binary, Args, Env;

  support::Status BeforeCreate() { return base.BeforeCreate(); }
  static const std::vector<orm::Field<Worker>>& Fields();

  std::vector<std::string> GetArgs() const;
  std::vector<std::string> GetEnv() const;
};

/// A new random UUID, version 4, lower-case canonical form.
support::Result<std::string> NewUUID();

/// Splits at every line feed, trims spaces (only ' ') at both ends, drops empty items.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace model
