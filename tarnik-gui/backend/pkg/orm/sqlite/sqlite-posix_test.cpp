// Now() in named time zones, chosen through TZ as Linux reads it.

#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace orm::sqlite {
namespace {

const std::regex kTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d)$)");

TEST(Now, LocalTimeWithOffsetOrZ) {
  struct Case {
    const char* zone;
    std::string ending;
  };
  const std::vector<Case> cases{{"UTC", "Z"}, {"Asia/Shanghai", "+08:00"}, {"America/St_Johns", ":30"}};
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    const std::string now = Now();
    EXPECT_TRUE(std::regex_match(now, kTime)) << now;
    EXPECT_TRUE(now.ends_with(c.ending)) << c.zone << ": " << now;
  }
  old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace orm::sqlite
