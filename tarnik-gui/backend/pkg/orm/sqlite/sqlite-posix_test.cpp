// Now() in named time zones, chosen through TZ as Linux reads it.

#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tarnik-gui/backend/pkg/orm/sqlite/testdb.h"

namespace orm::sqlite {
namespace {

using testdb::kTime;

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

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The database holds keys: it and its -wal and -shm files are the owner's
// alone, whatever the umask, and a file an older build left readable is narrowed.
using DatabaseFile = testdb::DBTest;

TEST_F(DatabaseFile, OnlyTheOwnerReadsIt) {
  const mode_t old = ::umask(022);
  for (mode_t mask : {mode_t{022}, mode_t{000}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::umask(mask);
    auto db = Open();
    ASSERT_TRUE(db);
    auto row = testdb::WithKey<model::Tunnel>("k");
    ASSERT_TRUE(db->Create(row));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(modeOf(File() + suffix), 0600u) << suffix;
    }
    db.reset();
  }
  ::umask(022);
  ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
  auto again = Open();
  EXPECT_EQ(modeOf(File()), 0600u);
  ::umask(old);
}

}  // namespace
}  // namespace orm::sqlite
