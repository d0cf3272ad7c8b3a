// What the rotating file does with Windows handles: others may read and
// rename the file while it is open, and Close really lets go of it.

#include "support/rotate/rotate.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/platform/util-win32.h"
#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;
using platform::win32::Handle;

using testing_support::ReadText;

// Opening with no sharing at all succeeds only when nobody else holds the file.
bool openExclusively(const fs::path& path) {
  Handle h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(h);
}

using RotateWin32 = testing_support::TempDirTest;

TEST_F(RotateWin32, OthersMayMoveTheOpenFileAndCloseLetsGo) {
  const fs::path path = dir_ / "core.log";
  rotate::File file({.filename = path.string(), .maxBytes = 100});
  ASSERT_TRUE(file.Write("x"));
  EXPECT_FALSE(openExclusively(path)) << "held while open";
  // A reader (the manager's log view) and a rename do not wait for the writer.
  EXPECT_EQ(ReadText(path), "x");
  fs::rename(path, dir_ / "moved.log");
  fs::rename(dir_ / "moved.log", path);
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(openExclusively(path)) << "nothing holds it after Close";
  ASSERT_TRUE(file.Write("y"));
  EXPECT_EQ(ReadText(path), "xy") << "a closed file is appended to again";
}

// Most programs' readers share reading and writing but not renaming: while
// one holds the file it cannot be moved aside, and no output may be lost.
TEST_F(RotateWin32, AFileThatCannotBeMovedAsideKeepsEveryWrite) {
  const fs::path path = dir_ / "web.log";
  rotate::File file({.filename = path.string(), .maxBytes = 10});
  ASSERT_TRUE(file.Write("0123456789"));
  {
    Handle reader(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr));
    ASSERT_TRUE(static_cast<bool>(reader));
    ASSERT_FALSE(::MoveFileExW(path.c_str(), (dir_ / "moved.log").c_str(), 0)) << "the name is held";
    ASSERT_TRUE(file.Write("abc")) << "written over the size while the name is held";
    ASSERT_TRUE(file.Write("def"));
  }
  EXPECT_EQ(ReadText(path), "0123456789abcdef");
  ASSERT_TRUE(file.Write("ghi")) << "let go: the next write that does not fit rotates";
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadText(path), "ghi");
  int old = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path() != path) {
      ++old;
      EXPECT_EQ(ReadText(e.path()), "0123456789abcdef");
    }
  }
  EXPECT_EQ(old, 1);
}

}  // namespace
