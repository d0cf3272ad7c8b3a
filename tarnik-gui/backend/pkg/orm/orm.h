#pragma once
// The mapper's side of the entry database: how a record's table is declared,
// the values a statement binds, and the interface the database object offers
// to the start-up steps.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"

namespace orm {

/// How a column is indexed; the index is named "idx_<table>_<column>".
enum class Index { None, Plain, Unique };

/// One column as the database file declares it.
struct Column {
  std::string name;
  std::string type;               // "text", "integer" or "datetime"
  std::string defaultValue = "";  // written after DEFAULT; empty for none
  Index index = Index::None;
  bool secret = false;  // its values never reach the SQL log
};

/// One table: the columns that follow the primary key `id`, in file order.
struct Table {
  std::string name;
  std::vector<Column> columns;

  const Column* Find(std::string_view column) const;
};

/// One of a record's own columns and the member that holds its value: the
/// one declaration the table, the statements, the SQL log and the pages'
/// records all follow.
template <class M>
struct Field {
  Column column;
  std::variant<std::string M::*, std::int64_t M::*> member;
  std::string page = "";  // its name in the pages' records; empty: not shown to them
  bool fixed = false;     // set when the entry is created, never by an update
};

/// A value bound to a statement or read from a row.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

/// A bound value; a secret one is written masked in the SQL log.
struct Arg {
  Value value;
  bool secret = false;
};

/// The columns every entry table starts with, after `id`.
const std::vector<Column>& BaseColumns();

/// The table of record M: its name, the base columns, then M's own.
template <class M>
Table TableOf() {
  Table t{std::string(M::kTable), BaseColumns()};
  for (const auto& f : M::Fields()) t.columns.push_back(f.column);
  return t;
}

/// The current local time as stored in the time columns:
/// RFC 3339 with fractional seconds, trailing zeros dropped, offset or Z.
std::string Now();

/// The database object as the start-up steps see it.
class Interface {
 public:
  virtual ~Interface() = default;
  /// Creates missing tables and brings existing ones in line; nothing is dropped.
  virtual support::Status AutoMigrate(const std::vector<Table>& models,
                                      std::source_location loc = std::source_location::current()) = 0;
  /// Runs one statement with bound arguments; gives the number of rows changed.
  virtual support::Result<std::int64_t> Exec(std::string_view sql, const std::vector<Arg>& args,
                                             std::source_location loc = std::source_location::current()) = 0;
  /// The release action: closes the SQL log file, compacts and closes the database.
  virtual void Close() = 0;
};

}  // namespace orm
