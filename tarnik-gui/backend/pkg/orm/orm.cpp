/*
 * Supplies the parts of the mapper that need no database: column lookup, the base columns and the
 * text for the time columns. The time is split into whole seconds and a fraction, then the seconds
 * are turned into local wall-clock fields. Counting those fields back into seconds and subtracting
 * the true ones gives the zone offset.
 */
#include "tarnik-gui/backend/pkg/orm/orm.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace orm {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls last; 1970-01-01 becomes year 1969,
  // day 306, and the result is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

const Column* Table::Find(std::string_view column) const {
  for (const auto& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

const std::vector<Column>& BaseColumns() {
  static const std::vector<Column> columns{
      {"code", "text", "", Index::Unique},
      {"version", "integer", "1", Index::Plain},
      {"created_at", "datetime"},
      {"updated_at", "datetime"},
  };
  return columns;
}

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so an instant 1 ns before 1970 gives second 0 and fraction -1,
  // corrected here to second -1 and 999999999.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm local{};
  ::localtime_r(&secs, &local);
  // The zone offset is what the local wall clock adds to UTC at this instant.
  const std::int64_t wall = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                          static_cast<unsigned>(local.tm_mday)) *
                                86400 +
                            local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const std::int64_t offset = wall - static_cast<std::int64_t>(secs);

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09ld", frac);
    std::string f(digits);
    // The fraction is not zero, so a digit remains: 500000000 becomes "5".
    f.erase(f.find_last_not_of('0') + 1);
    out += '.' + f;
  }
  if (offset == 0) return out + 'Z';
  // The sign is written apart: -12600 gives "-03:30".
  const std::int64_t a = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(a / 3600),
                static_cast<int>(a / 60 % 60));
  return out + buf;
}

}  // namespace orm
