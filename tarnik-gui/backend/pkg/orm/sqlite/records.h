/*
 * Builds the SQL text for a record type and moves values between records and rows by position.
 * SelectList and FromRow share one order, id first and then the table's columns; Values gives the
 * same order without the id, for the marks in Create and Save. The five base columns come before
 * those of M::Fields, so a change to the base columns must be made in all of these helpers
 * together. The Sqlite templates pass values as bound arguments to run, which does the locking,
 * execution and logging.
 */
#pragma once
// The row operations of the entry database for any record type: each record
// lists its columns once (M::Fields), and the statements, the binding and the
// reading back follow from that list. Included by sqlite.h only.

#include <cstdlib>
#include <type_traits>
#include <variant>

namespace orm::sqlite {
namespace detail {

// A backtick inside the name is not doubled, so names must come from the table definition. First
// checks its column against the table before quoting it.
inline std::string Quote(std::string_view name) { return "`" + std::string(name) + "`"; }

// Built once per record type, on first use, and kept until the process ends, so references and the
// Column pointers taken from it stay valid.
template <class M>
const Table& TableFor() {
  static const Table table = TableOf<M>();
  return table;
}

// "`id`,`code`,...": every column the record maps, id first.
template <class M>
std::string SelectList() {
  std::string out = "`id`";
  for (const auto& c : TableFor<M>().columns) out += "," + Quote(c.name);
  return out;
}

// The values of every column after id, in table order.
template <class M>
std::vector<Arg> Values(const M& r) {
  std::vector<Arg> out{{r.base.Code}, {r.base.Version}, {r.base.CreatedAt}, {r.base.UpdatedAt}};
  for (const auto& f : M::Fields()) {
    Arg a;
    // The secret mark travels with the value, because run hands the arguments to the SQL log as
    // well.
    a.secret = f.column.secret;
    std::visit([&](auto member) { a.value = r.*member; }, f.member);
    out.push_back(std::move(a));
  }
  return out;
}

// SQLite may hold text in an integer column, so text is parsed: "8080" gives 8080, while NULL and
// text without leading digits give 0.
inline std::int64_t AsInt(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

// An integer is written in decimal. NULL becomes "", so a record cannot tell the two apart.
inline std::string AsText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return {};
}

// The row must come from a SelectList<M>() query: the positions are not checked against the row's
// size.
template <class M>
M FromRow(const std::vector<Value>& row) {
  M r;
  r.base.Id = AsInt(row[0]);
  r.base.Code = AsText(row[1]);
  r.base.Version = AsInt(row[2]);
  r.base.CreatedAt = AsText(row[3]);
  r.base.UpdatedAt = AsText(row[4]);
  // Positions 0 to 4 were the id, code, version and the two times.
  std::size_t i = 5;
  for (const auto& f : M::Fields()) {
    const Value& v = row[i++];
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(r.*member)>;
          // Decided at compile time, since the branch not taken would assign a value of the wrong
          // type to the member.
          if constexpr (std::is_same_v<T, std::int64_t>) {
            r.*member = AsInt(v);
          } else {
            r.*member = AsText(v);
          }
        },
        f.member);
  }
  return r;
}

// A zero in a column that has a default takes that default, as the mapper does on insert.
template <class M>
void ApplyDefaults(M& r) {
  // Version belongs to the base and is not in M::Fields(), so the loop below would miss it.
  if (r.base.Version == 0) r.base.Version = 1;
  for (const auto& f : M::Fields()) {
    if (f.column.defaultValue.empty()) continue;
    // Text members are skipped. With a default of "1", a 0 becomes 1 and a 2 stays 2, so Create
    // cannot store 0 in such a column.
    if (const auto* member = std::get_if<std::int64_t M::*>(&f.member); member && r.**member == 0) {
      r.** member = std::strtoll(f.column.defaultValue.c_str(), nullptr, 10);
    }
  }
}

}  // namespace detail

template <class M>
support::Result<std::optional<M>> Sqlite::First(std::string_view column, const std::string& value,
                                                std::source_location loc) {
  const Table& t = detail::TableFor<M>();
  const Column* c = t.Find(column);
  // The id is let through by name because the table's column list does not hold it. An unknown
  // name fails before any SQL is built.
  if (column != "id" && c == nullptr) return support::Fail("no such column: " + std::string(column));
  const std::string sql = "SELECT " + detail::SelectList<M>() + " FROM " + detail::Quote(t.name) + " WHERE " +
                          detail::Quote(column) + " = ? ORDER BY `id` LIMIT 1";
  // An empty result is logged as "record not found" but is still a success here and becomes
  // nullopt below.
  auto r = run(sql, {{value, c != nullptr && c->secret}}, loc, Trace::EmptyIsNotFound);
  if (!r) return std::unexpected(r.error());
  if (r->rows.empty()) return std::optional<M>();
  return std::optional<M>(detail::FromRow<M>(r->rows.front()));
}

template <class M>
support::Result<std::vector<M>> Sqlite::ListDesc(std::source_location loc) {
  const std::string sql = "SELECT " + detail::SelectList<M>() + " FROM " + detail::Quote(detail::TableFor<M>().name) +
                          " ORDER BY `id` desc";
  auto r = run(sql, {}, loc);
  if (!r) return std::unexpected(r.error());
  std::vector<M> out;
  out.reserve(r->rows.size());
  for (const auto& row : r->rows) out.push_back(detail::FromRow<M>(row));
  return out;
}

template <class M>
support::Status Sqlite::Create(M& row, std::source_location loc) {
  // This and the defaults come before Values(), so that the record and the stored row agree.
  if (auto ready = row.BeforeCreate(); !ready) return ready;
  detail::ApplyDefaults(row);
  // One call to Now() serves both, so the two times of a new row are equal.
  row.base.CreatedAt = row.base.UpdatedAt = Now();
  const Table& t = detail::TableFor<M>();
  std::string names, marks;
  for (const auto& c : t.columns) {
    names += (names.empty() ? "" : ",") + detail::Quote(c.name);
    marks += marks.empty() ? "?" : ",?";
  }
  const std::string sql = "INSERT INTO " + detail::Quote(t.name) + " (" + names + ") VALUES (" + marks + ")";
  std::lock_guard lock(mu_);  // the id read back belongs to this insert
  // run takes the same mutex again, which works because it is recursive.
  auto r = run(sql, detail::Values(row), loc);
  if (!r) return std::unexpected(r.error());
  row.base.Id = r->lastId;
  return {};
}

template <class M>
support::Status Sqlite::Save(M& row, std::source_location loc) {
  if (row.base.Id == 0) return Create(row, loc);
  // Set before the statement runs, so the record carries the new time even when the update fails.
  row.base.UpdatedAt = Now();
  const Table& t = detail::TableFor<M>();
  std::string sets;
  for (const auto& c : t.columns) sets += (sets.empty() ? "" : ",") + detail::Quote(c.name) + "=?";
  auto args = detail::Values(row);
  // The id goes last, to match the mark in WHERE after those in SET.
  args.push_back({row.base.Id});
  auto r = run("UPDATE " + detail::Quote(t.name) + " SET " + sets + " WHERE `id` = ?", args, loc);
  if (!r) return std::unexpected(r.error());
  return {};
}

template <class M>
support::Status Sqlite::Delete(const M& row, std::source_location loc) {
  // Without an id the statement would have no condition; it is refused.
  if (row.base.Id == 0) return support::Fail("WHERE conditions required");
  auto r = run("DELETE FROM " + detail::Quote(detail::TableFor<M>().name) + " WHERE `id` = ?", {{row.base.Id}}, loc);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace orm::sqlite
