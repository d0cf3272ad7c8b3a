// Who may change what the manager writes: whatever the umask, no other user
// can write a file of it (and so point root at a database or program of
// their own), and only the owner reads the entries' keys.

#include <sys/stat.h>

#include "tests/support/web.h"

namespace {

using nlohmann::json;
using testing_support::Web;

unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class ManagerFiles : public testing_support::TempDirTest {
 protected:
  /// Checks the mode of every file and folder under data/; the files' names.
  std::vector<std::string> Checked() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "data")) {
      const std::string name = std::filesystem::relative(e.path(), dir_).generic_string();
      const unsigned mode = ModeOf(e.path());
      // A folder others may write would let them replace the files in it.
      EXPECT_EQ(mode & 022, 0u) << name << " " << std::oct << mode;
      if (!e.is_regular_file()) continue;
      names.push_back(name);
      if (name.starts_with("data/data.db")) {
        EXPECT_EQ(mode & 077, 0u) << name << " " << std::oct << mode;
      }
      if (name == "data/config.yaml") {
        EXPECT_EQ(mode & ~0644u, 0u) << std::oct << mode;
      }
    }
    return names;
  }
};

TEST_F(ManagerFiles, NeverWritableByOthersWhateverTheUmask) {
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{::umask(022)};
  for (mode_t mask : {mode_t{022}, mode_t{000}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::umask(mask);
    Web web(dir_.string());
    ASSERT_TRUE(web.Up());
    // The folder core's host makes as it starts.
    std::filesystem::create_directory(dir_ / "data/core/data");
    std::filesystem::permissions(dir_ / "data/core/data", std::filesystem::perms(0755));
    ASSERT_EQ(web.Call("Worker", "WorkerCreate", {{{"name", "w"}, {"binary", "/bin/true"}}}), "1");
    // The -wal and -shm files live while it runs, the cache is written as it ends.
    std::vector<std::string> seen = Checked();
    EXPECT_EQ(web.Quit(), 0);
    for (const auto& name : Checked()) seen.push_back(name);
    for (const char* name :
         {"data/config.yaml", "data/data.db", "data/data.db-wal", "data/cache.db", "data/core/core"}) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
    }
  }
}

}  // namespace
