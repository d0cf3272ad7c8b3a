#pragma once
// The manager's entries as rows of the entry database: Client, Tunnel, P2P and Worker.
// Each record names its table and lists its own columns after those of Base, once:
// the table, the statements, the SQL log and the pages' records follow from Fields().

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "tarnik-gui/backend/pkg/orm/orm.h"

namespace model {
namespace columns {

inline orm::Column TextColumn(std::string name, orm::Index index = orm::Index::None, bool secret = false) {
  return {std::move(name), "text", "", index, secret};
}
// 1 on, 2 off; a new row without a value is on.
inline orm::Column TlsColumn() { return {"tls", "integer", "1"}; }
// A key stays what it was created with: the definition's arguments name it.
inline orm::Column KeyColumn() { return TextColumn("key", orm::Index::Unique, true); }
constexpr bool kFixed = true;

}  // namespace columns

/// The columns every entry has: id, code, version and the two times.
struct Base {
  std::int64_t Id = 0;
  std::string Code;  // a UUID in its 36-character text form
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
  static const std::vector<orm::Field<Client>>& Fields() {
    using namespace columns;
    static const std::vector<orm::Field<Client>> fields{
        {TextColumn("name"), &Client::Name, "name"},
        {KeyColumn(), &Client::Key, "key", kFixed},
        {TextColumn("address"), &Client::Address, "address"},
        {TlsColumn(), &Client::Tls, "tls"},
    };
    return fields;
  }
};

/// Tunnel and P2P visitors share their columns, in this order.
template <class M>
const std::vector<orm::Field<M>>& VisitorFields() {
  using namespace columns;
  static const std::vector<orm::Field<M>> fields{
      {TextColumn("name"), &M::Name, "name"},
      {TextColumn("bind_ip"), &M::BindIp, "bindIp"},
      {TextColumn("bind_port"), &M::BindPort, "bindPort"},
      {KeyColumn(), &M::Key, "key", kFixed},
      {TextColumn("address"), &M::Address, "address"},
      {TlsColumn(), &M::Tls, "tls"},
  };
  return fields;
}

/// A private-tunnel visitor that listens on a local address and port.
struct Tunnel {
  static constexpr std::string_view kTable = "tunnel";
  Base base;
  std::string Name, BindIp, BindPort, Key, Address;
  std::int64_t Tls = 0;

  support::Status BeforeCreate() { return base.BeforeCreate(); }
  static const std::vector<orm::Field<Tunnel>>& Fields() { return VisitorFields<Tunnel>(); }
};

/// A peer-to-peer tunnel visitor; its table name keeps the mapper's "p2_p".
struct P2P {
  static constexpr std::string_view kTable = "p2_p";
  Base base;
  std::string Name, BindIp, BindPort, Key, Address;
  std::int64_t Tls = 0;

  support::Status BeforeCreate() { return base.BeforeCreate(); }
  static const std::vector<orm::Field<P2P>>& Fields() { return VisitorFields<P2P>(); }
};

/// Any program with its folder, arguments and environment (one item per line).
struct Worker {
  static constexpr std::string_view kTable = "worker";
  Base base;
  std::string Name, Dir, Binary, Args, Env;
  // Its health check: "" (none), "tcp" (host:port), "http" (an http://
  // address) or "command" (program and arguments, one per line).
  std::string CheckKind, CheckTarget;

  support::Status BeforeCreate() { return base.BeforeCreate(); }
  static const std::vector<orm::Field<Worker>>& Fields() {
    using namespace columns;
    static const std::vector<orm::Field<Worker>> fields{
        {TextColumn("name"), &Worker::Name, "name"},
        {TextColumn("dir"), &Worker::Dir, "dir"},
        {TextColumn("binary"), &Worker::Binary, "binary"},
        {TextColumn("args"), &Worker::Args, "args"},
        {TextColumn("env"), &Worker::Env, "env"},
        {TextColumn("check_kind"), &Worker::CheckKind, "checkKind"},
        {TextColumn("check_target"), &Worker::CheckTarget, "checkTarget"},
    };
    return fields;
  }

  std::vector<std::string> GetArgs() const;
  std::vector<std::string> GetEnv() const;
};

/// A new random UUID, version 4, lower-case canonical form.
support::Result<std::string> NewUUID();

/// Splits at every line feed, trims spaces (only ' ') at both ends, drops empty items.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace model
