/*
 * Tests rotate::File through its public calls on real folders: each test writes, then checks the
 * names and contents left on disk. Most use a small size limit so that a few bytes force a
 * rotation. Old files are read in name order and compared with what was written, which shows lost,
 * repeated or reordered output.
 */
#include "support/rotate/rotate.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;

using testing_support::ReadText;

// The temporary stream closes at the end of the statement, so the content is in the file before
// the next step looks at it.
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Gives the unpacked text. A file that cannot be opened gives a marker text, and a read error ends
// the loop early, so either shows up as a mismatch in the caller's comparison.
std::string gunzip(const fs::path& path) {
  gzFile gz = gzopen(path.string().c_str(), "rb");
  if (gz == nullptr) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(gz);
  return out;
}

// Names in dir other than the live file, in name order (which is rotation order).
std::vector<std::string> oldNames(const fs::path& dir, const std::string& live) {
  // The iterator gives names in no set order. The time in a name runs from year to millisecond in
  // fixed widths, so sorting as text puts the earlier rotation first.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != live) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::set<std::string> allNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Gives each test its own folder and removes it with everything in it afterwards, so tests cannot
// see each other's old files.
class RotateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing_support::NewTempDir("rotate_test");
    // A fatal failure here keeps the test body from running without a folder.
    ASSERT_FALSE(pattern.empty());
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Pruning and compression are off, so every byte written stays readable in plain files. Tests of
  // those features switch them on in the returned copy.
  rotate::Options options(const fs::path& file, std::int64_t maxBytes = 100) const {
    return {.filename = file.string(), .maxBytes = maxBytes, .maxAgeDays = 0, .maxBackups = 0, .compress = false};
  }

  fs::path dir_;
};

TEST_F(RotateTest, RotatesBeforeAWriteWouldPassTheLimit) {
  struct Case {
    std::vector<std::size_t> writes;
    std::size_t olds;
    std::size_t currentSize;
    std::size_t chunk = 0;  // writes in chunks of this size: a rotation falls only between them
  };
  // The limit is 100. 60 then 40 fills the file exactly and does not rotate; 60 then 41 does. With
  // chunks of 40, 10 then 250 goes: 80 more bytes fit (two whole chunks in the 90 left), rotate,
  // 80, rotate, and the last 90 fit, giving 2 old files and a current size of 90. In the last case
  // the chunk of 30 is cut to the 25 bytes given, which do not fit in the 5 left.
  const std::vector<Case> cases = {
      {{60, 40}, 0, 100},        {{60, 41}, 1, 41},         {{100, 1}, 1, 1},
      {{30, 30, 30, 30}, 1, 30}, {{100, 100, 100}, 2, 100}, {{120}, 1, 30, 30},
      {{60, 90}, 1, 60, 30},     {{10, 250}, 2, 90, 40},    {{95, 25}, 1, 25, 30},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path dir = dir_ / std::to_string(i);
    rotate::File file(options(dir / "core.log"));
    std::string all;
    for (std::size_t w = 0; w < c.writes.size(); ++w) {
      // Each write has its own letter, so bytes out of order change the joined text and not just
      // its length.
      const std::string chunk(c.writes[w], static_cast<char>('a' + w));
      // A chunk of 0 takes the bytes as one piece, as Write does. No case writes 0 bytes, so a
      // failure turned into 0 never matches.
      ASSERT_EQ(file.WriteChunks(chunk, c.chunk).value_or(0), chunk.size()) << "case " << i;
      all += chunk;
    }
    const auto olds = oldNames(dir, "core.log");
    ASSERT_EQ(olds.size(), c.olds) << "case " << i;
    std::string joined;
    for (const auto& name : olds) joined += ReadText(dir / name);
    const std::string current = ReadText(dir / "core.log");
    EXPECT_EQ(current.size(), c.currentSize) << "case " << i;
    EXPECT_EQ(joined + current, all) << "case " << i << ": nothing lost, order kept";
  }
}

TEST_F(RotateTest, OldFileNamesCarryTheRotationTime) {
  const std::string stamp = R"(-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3})";
  struct Case {
    std::string live;
    std::string pattern;
  };
  // Only the last dot starts the extension: "app.v2.txt" gets its time after "app.v2", and
  // "output", having none, ends in the time.
  const std::vector<Case> cases = {
      {"core.log", "core" + stamp + R"(\.log)"},
      {"output", "output" + stamp},
      {"app.v2.txt", R"(app\.v2)" + stamp + R"(\.txt)"},
  };
  for (const auto& c : cases) {
    const fs::path dir = dir_ / c.live;
    rotate::File file(options(dir / c.live, 10));
    ASSERT_TRUE(file.Write("0123456789"));
    // The first write filled the limit of 10 exactly, so this single byte forces the rotation.
    ASSERT_TRUE(file.Write("x"));
    const auto olds = oldNames(dir, c.live);
    ASSERT_EQ(olds.size(), 1u) << c.live;
    EXPECT_TRUE(std::regex_match(olds[0], std::regex(c.pattern))) << olds[0];
    EXPECT_EQ(ReadText(dir / olds[0]), "0123456789");
  }
}

// The rotations follow so closely that several may read the same clock time. File then moves the
// name's time on by a millisecond past the last one used, so there must be five names, still in
// the order written.
TEST_F(RotateTest, RotationsInOneMillisecondOverwriteNothing) {
  rotate::File file(options(dir_ / "core.log"));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(file.Write(std::to_string(i)));
    ASSERT_TRUE(file.Rotate());
  }
  ASSERT_TRUE(file.Write("5"));
  const auto olds = oldNames(dir_, "core.log");
  ASSERT_EQ(olds.size(), 5u);
  for (std::size_t i = 0; i < olds.size(); ++i) {
    EXPECT_EQ(ReadText(dir_ / olds[i]), std::to_string(i));
  }
  EXPECT_EQ(ReadText(dir_ / "core.log"), "5");
}

TEST_F(RotateTest, RefusesAWriteLargerThanTheMaximum) {
  rotate::File file(options(dir_ / "core.log", 10));
  const auto result = file.Write("01234567890");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "write length 11 exceeds maximum file size 10");
  // The length is checked before anything is opened, so a refused write leaves no empty file
  // behind. The same object then still takes a write of exactly 10 bytes.
  EXPECT_FALSE(fs::exists(dir_ / "core.log"));
  EXPECT_EQ(file.Write("0123456789").value_or(0), 10u);
}

TEST_F(RotateTest, KeepsTheNewestCompressedOldFiles) {
  auto opts = options(dir_ / "core.log");
  opts.maxBackups = 5;
  opts.compress = true;
  rotate::File file(opts);
  // Each write fills the file, so each later one rotates first. Six old files arise, '0' to '5',
  // and the limit of five drops '0'.
  for (char c = '0'; c <= '6'; ++c) ASSERT_TRUE(file.Write(std::string(100, c)));  // 6 rotations

  // Pruning and compression run inside the write that rotates, so there is nothing to wait for
  // here.
  const auto olds = oldNames(dir_, "core.log");
  ASSERT_EQ(olds.size(), 5u);
  for (std::size_t i = 0; i < olds.size(); ++i) {
    ASSERT_TRUE(olds[i].ends_with(".log.gz")) << olds[i];
    EXPECT_EQ(gunzip(dir_ / olds[i]), std::string(100, static_cast<char>('1' + i))) << olds[i];
  }
  EXPECT_EQ(ReadText(dir_ / "core.log"), std::string(100, '6'));
}

TEST_F(RotateTest, PrunesOldFilesWhenFirstOpened) {
  // Age is judged by the time in the name, not by the file's own date: these files are all created
  // now, yet only this one counts as old. Times in 2999 stay newer than any cutoff.
  const std::string ancient = "core-2000-01-01T00-00-00.000.log";
  const std::string first = "core-2999-01-01T00-00-00.000.log.gz";
  const std::string second = "core-2999-01-02T00-00-00.000.log";
  const std::string third = "core-2999-01-03T00-00-00.000.log.gz";
  // Each misses a part of the old-file name: a readable time, the "core-" start, or both that
  // start and the extension. They must survive every setting.
  const std::set<std::string> strangers = {"core-notatime.log", "other.log", "core.txt"};
  struct Case {
    int maxAgeDays;
    int maxBackups;
    std::set<std::string> kept;
  };
  // A setting of 0 turns that rule off. One day drops the file from 2000; two backups keep the
  // newest two, gzipped or plain; one day with three backups drops the oldest under either rule.
  const std::vector<Case> cases = {
      {0, 0, {ancient, first, second, third}},
      {1, 0, {first, second, third}},
      {0, 2, {second, third}},
      {1, 3, {first, second, third}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path dir = dir_ / std::to_string(i);
    fs::create_directories(dir);
    // The contents are just the names, even for ".gz": pruning goes by name and never unpacks.
    for (const auto& name : {ancient, first, second, third}) writeFile(dir / name, name);
    for (const auto& name : strangers) writeFile(dir / name, name);

    auto opts = options(dir / "core.log");
    opts.maxAgeDays = c.maxAgeDays;
    opts.maxBackups = c.maxBackups;
    rotate::File file(opts);
    // The first write opens the log, and that prunes even though no rotation takes place.
    ASSERT_TRUE(file.Write("x"));

    std::set<std::string> expected = c.kept;
    expected.insert(strangers.begin(), strangers.end());
    expected.insert("core.log");
    EXPECT_EQ(allNames(dir), expected) << "case " << i;
  }
}

// The mode the new file keeps: rotate-posix_test.cpp.
TEST_F(RotateTest, AppendsToAnExistingFile) {
  struct Case {
    std::string existing;
    std::string write;
    std::string old;  // empty when no rotation is expected
    std::string current;
  };
  // 6 and 6 bytes fit within 100, so the text is appended. 90 and 20 would make 110, so the
  // existing file is moved aside before the new bytes are written.
  const std::vector<Case> cases = {
      {"hello\n", "world\n", "", "hello\nworld\n"},
      {std::string(90, 'x'), std::string(20, 'y'), std::string(90, 'x'), std::string(20, 'y')},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path dir = dir_ / std::to_string(i);
    fs::create_directories(dir);
    writeFile(dir / "core.log", c.existing);

    rotate::File file(options(dir / "core.log"));
    ASSERT_TRUE(file.Write(c.write));
    const auto olds = oldNames(dir, "core.log");
    if (c.old.empty()) {
      EXPECT_TRUE(olds.empty()) << "case " << i;
    } else {
      ASSERT_EQ(olds.size(), 1u) << "case " << i;
      EXPECT_EQ(ReadText(dir / olds[0]), c.old) << "case " << i;
    }
    EXPECT_EQ(ReadText(dir / "core.log"), c.current) << "case " << i;
  }
}

TEST_F(RotateTest, CreatesTheFileAndItsFolders) {
  const fs::path path = dir_ / "a" / "b" / "core.log";
  // The constructor only stores the settings; folders are made by the first write.
  rotate::File file(options(path));
  EXPECT_FALSE(fs::exists(path.parent_path())) << "nothing is created before the first write";
  ASSERT_TRUE(file.Write("x"));
  EXPECT_EQ(ReadText(path), "x");
}

TEST_F(RotateTest, ConcurrentWritesLandWholeAcrossRotations) {
  const fs::path dir = dir_ / "logs";
  rotate::File file(options(dir / "core.log", 200));
  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  // A multiset also catches a line written twice, which a plain set would hide.
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    auto line = [t](int i) { return "thread " + std::to_string(t) + " line " + std::to_string(i); };
    for (int i = 0; i < kLines; ++i) expected.insert(line(i));
    // The line maker is copied because it goes out of scope while the thread may still run. The
    // file is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&file, line] {
      // Results are dropped here, as a write that failed shows as a missing line in the final
      // comparison.
      for (int i = 0; i < kLines; ++i) (void)file.Write(line(i) + "\n");
    });
  }
  for (auto& thread : threads) thread.join();

  std::multiset<std::string> got;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string text = ReadText(entry.path());
    // Lines are at most 18 bytes with their newline, far below the limit of 200, so no file may
    // exceed it. The 1000 lines fill dozens of files, and a line split between two of them would
    // not match any expected one.
    EXPECT_LE(text.size(), 200u) << entry.path();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) got.insert(line);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
