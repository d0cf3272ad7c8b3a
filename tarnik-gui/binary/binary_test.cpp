// The payload archives compiled into the manager, and the ZIP reader.

#include "tarnik-gui/binary/binary.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/testdir.h"

namespace binary {
namespace {

using testing_support::Program;

// The span borrows the string's memory, so pass a named string that outlives every use of the
// span, not a temporary.
std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

/// Each entry of the archive: its name and compression method, in stored order.
std::vector<std::pair<std::string, int>> entriesOf(std::span<const unsigned char> archive) {
  std::vector<std::pair<std::string, int>> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  zip_error_fini(&err);
  if (!z) {
    // After a failed open the source still belongs to this function; after a successful one
    // zip_discard releases it along with the archive.
    if (src) zip_source_free(src);
    ADD_FAILURE() << "not an archive";
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // The name is copied into a string here, because st.name points into memory of the archive,
    // which is discarded below.
    out.emplace_back(st.name, st.comp_method);
  }
  zip_discard(z);
  return out;
}

TEST(Binary, FileNamesCarryTheProgramSuffixOfTheOs) {
  EXPECT_EQ(CoreFileName(), Program("core"));
  EXPECT_EQ(TunnelFileName(), Program("tarnik"));
}

TEST(Binary, EachArchiveHoldsOneDeflateEntryNamedAfterItsFile) {
  using E = std::vector<std::pair<std::string, int>>;
  // Comparing whole lists checks the number of entries, the name and the method at once: an extra
  // entry or a merely stored one fails.
  EXPECT_EQ(entriesOf(Core()), (E{{Program("core"), ZIP_CM_DEFLATE}}));
  EXPECT_EQ(entriesOf(Tunnel()), (E{{Program("tarnik"), ZIP_CM_DEFLATE}}));
}

TEST(Binary, ArchivesHoldThePackedProgramsByteForByte) {
  auto core = readZipFile(Core(), CoreFileName());
  ASSERT_TRUE(core) << core.error().Text();
  auto want = testing_support::ReadText(std::string(TARNIK_BIN_DIR) + "/" + Program("core"));
  // Without this, a program file that read as empty would match an empty entry and the test would
  // prove nothing.
  ASSERT_FALSE(want.empty());
  // EXPECT_TRUE on == rather than EXPECT_EQ keeps a mismatch from printing two whole programs; the
  // sizes are shown instead.
  EXPECT_TRUE(*core == want) << core->size() << " bytes, want " << want.size();

  auto tunnel = readZipFile(Tunnel(), TunnelFileName());
  ASSERT_TRUE(tunnel) << tunnel.error().Text();
  EXPECT_TRUE(*tunnel == testing_support::ReadText(TARNIK_TUNNEL_FILE));
}

TEST(Binary, MissingEntriesAndBrokenArchives) {
  // Contains the signature of a ZIP end record but too few bytes after it: 14 from the signature
  // on, where the record needs at least 22.
  std::string garbage = "this is not a zip archive, not even close; PK\x05\x06 but short";
  // A ZIP's directory stands at its end, so the first half alone has lost it. The cases only
  // borrow these two strings, which therefore must live as long as the loop.
  std::string truncated(reinterpret_cast<const char*>(Core().data()), Core().size() / 2);
  struct Case {
    std::string label;
    std::span<const unsigned char> archive;
    std::string name;
    std::string error;  // empty: any error
  };
  std::vector<Case> cases = {
      {"absent entry", Core(), "nope", "file nope not found in zip"},
      {"names are case-sensitive", Core(), "CORE", "file CORE not found in zip"},
      {"no prefix match", Core(), "cor", "file cor not found in zip"},
      {"the other archive's entry", Tunnel(), "core", "file core not found in zip"},
      {"no bytes", {}, "core", ""},
      {"garbage", bytesOf(garbage), "core", ""},
      {"truncated", bytesOf(truncated), "core", ""},
  };
  for (const auto& c : cases) {
    auto got = readZipFile(c.archive, c.name);
    // Stops at an unexpected success, because error() below may only be called on a failure.
    ASSERT_FALSE(got) << c.label;
    EXPECT_FALSE(got.error().Text().empty()) << c.label;
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().Text(), c.error) << c.label;
    }
  }
}

class ZipFileTest : public testing_support::TempDirTest {
 protected:
  /// An archive written by libzip with the given entries, stored uncompressed.
  std::string MakeArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Every call in a test writes the same path; ZIP_TRUNCATE discards the earlier archive, and
    // the caller already holds its bytes as a string.
    std::string path = Path("a.zip");
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_TRUE(z);
    // The ASSERT macros need a function returning void, so this helper records the failure with
    // EXPECT and leaves by hand.
    if (!z) return "";
    for (const auto& [name, data] : entries) {
      // libzip keeps a pointer to the data and reads it only in zip_close, so entries must stay
      // alive until then.
      zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
      zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      EXPECT_GE(i, 0) << name;
      if (i < 0) {
        zip_source_free(src);
        continue;
      }
      // Storing without compression leaves the content readable in the file, which lets
      // DamagedEntryIsAnError find and change it.
      zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    return testing_support::ReadText(path);
  }
};

TEST_F(ZipFileTest, ReadsTheExactNameAmongSeveralEntries) {
  // The neighbours each tempt a looser match: a path ending in the name, another case and a longer
  // name.
  auto archive = MakeArchive({{"dir/core", "in a folder"}, {"Core", "capital"}, {"core", "the one"}, {"core2", "x"}});
  auto got = readZipFile(bytesOf(archive), "core");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "the one");
  auto empty = MakeArchive({{"e", ""}});
  // An entry of zero bytes must come back as a success holding an empty string, not as an error.
  EXPECT_EQ(readZipFile(bytesOf(empty), "e"), std::string());
}

TEST_F(ZipFileTest, DamagedEntryIsAnError) {
  auto archive = MakeArchive({{"core", "hello, supervisor"}});
  auto at = archive.find("hello, supervisor");
  ASSERT_NE(at, std::string::npos);
  // One letter changes and the length stays, so the archive still opens and the entry is still
  // found; the fault shows only while reading.
  archive[at] = 'j';  // the checksum no longer matches
  auto got = readZipFile(bytesOf(archive), "core");
  ASSERT_FALSE(got);
  // The prefix comes from readEntry, which proves that opening and lookup succeeded; a failure to
  // open would begin with "zip: ".
  EXPECT_NE(got.error().Text().find("read core: "), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace binary
