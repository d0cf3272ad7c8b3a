/*
 * Drives the key-value store through its public calls and checks which kind of entry each read
 * accepts, when entries expire, and what survives a save and a reload. Time comes from a clock
 * that moves only when a test advances it, so expiry is checked to the millisecond without
 * waiting. The background passes are timed apart from that, and the tests poll for their effect.
 * The last tests go through the process-wide store and must set it back to null before their
 * folder is removed.
 */
#include "tarnik-gui/backend/pkg/memory/memory.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/bootstrap/hooks.h"
#include "tarnik-gui/backend/global/global.h"
#include "tests/support/testdir.h"

namespace {

using namespace std::chrono_literals;
using memory::Clock;
using memory::Memory;

/// A value whose bytes are its text; "bad" bytes fail to decode.
struct Blob : memory::AnyType {
  explicit Blob(std::string b = {}) : bytes(std::move(b)) {}
  std::string bytes;
  memory::Bytes Marshal() const override { return bytes; }
  // A failed decode returns before bytes is touched, so the earlier content stays; the error text
  // must come out of Get unchanged.
  support::Status Unmarshal(std::string_view in) override {
    if (in == "bad") return support::Fail("bad blob");
    bytes = std::string(in);
    return {};
  }
};

struct Point {
  int x = 0, y = 0;
};
// Generates the to_json and from_json that the SetStruct and GetStruct templates need; a missing
// member or a wrong type throws, which GetStruct turns into an error.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Point, x, y)

/// A clock the test moves by hand; the saver thread may read it meanwhile.
struct FakeClock {
  std::shared_ptr<std::atomic<Clock::time_point>> t =
      std::make_shared<std::atomic<Clock::time_point>>(Clock::time_point(1'700'000'000'000ms));
  // The load and the store are two separate steps, so only one thread may advance the clock.
  void Advance(memory::Duration d) { t->store(t->load() + d); }
  memory::Options Options(memory::Duration cleanup = 0ms) const {
    // The lambda copies the shared pointer, not the FakeClock, so a store sees later advances and
    // may outlive this object.
    return {.defaultExpiry = 5min, .cleanupInterval = cleanup, .now = [t = t] { return t->load(); }};
  }
};

class MemoryTest : public testing_support::TempDirTest {
 protected:
  std::string File() const { return Path("cache.db"); }
  // No periodic save or clean-up unless a test asks for one.
  std::unique_ptr<Memory> Open() const { return memory::NewMemory(File(), 0ms, clock_.Options()); }

  // Shared by the stores a test opens through Open, so time carries on when a file is reopened.
  FakeClock clock_;
};

TEST_F(MemoryTest, ErrorsAndKinds) {
  auto m = Open();
  m->SetString("text", "hello", 0ms);
  m->Set("bytes", Blob("raw"), 0ms);
  m->Set("bad", Blob("bad"), 0ms);

  // An empty get means success, but an empty getStruct means a failure whose wording is the JSON
  // library's and is not compared.
  struct Case {
    const char* key;
    std::string get, getStruct, getString;
  };
  const std::vector<Case> cases = {
      {"text", "value not []byte", "value not []byte", "hello"},
      {"absent", "key does not exist", "key does not exist", ""},
      {"bytes", "", "", ""},  // "raw" is no JSON: GetStruct fails with the decoder's text
      {"bad", "bad blob", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Blob blob;
    auto got = m->Get(c.key, blob);
    EXPECT_EQ(got ? std::string() : got.error().Text(), c.get);
    nlohmann::json j;
    auto gotStruct = m->GetStruct(c.key, j);
    if (c.getStruct.empty()) {
      EXPECT_FALSE(gotStruct);  // bytes that are not JSON
    } else {
      ASSERT_FALSE(gotStruct);
      EXPECT_EQ(gotStruct.error().Text(), c.getStruct);
    }
    EXPECT_EQ(m->GetString(c.key), c.getString);
  }
  Blob blob;
  ASSERT_TRUE(m->Get("bytes", blob));
  EXPECT_EQ(blob.bytes, "raw");
}

TEST_F(MemoryTest, StructsTravelAsJsonBytes) {
  auto m = Open();
  m->SetStruct("p", Point{3, 4}, 0ms);
  Point p;
  ASSERT_TRUE(m->GetStruct("p", p));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  Blob blob;
  ASSERT_TRUE(m->Get("p", blob));
  EXPECT_EQ(blob.bytes, R"({"x":3,"y":4})");
  EXPECT_EQ(m->GetString("p"), "");

  // This is valid JSON, so the failure comes from converting it to Point, not from parsing.
  m->SetStruct("n", nlohmann::json{{"x", "not a number"}}, 0ms);
  EXPECT_FALSE(m->GetStruct("n", p));
  m->Del("p");
  EXPECT_EQ(m->GetStruct("p", p).error().Text(), "key does not exist");
}

TEST_F(MemoryTest, Expiry) {
  auto m = Open();
  m->SetString("default", "d", 0ms);
  m->SetString("never", "n", -1ms);
  m->SetString("second", "s", 1s);
  m->SetString("extended", "e", 1s);
  m->SetExpAt("extended", -1ms);
  m->SetExpAt("absent", -1ms);
  EXPECT_EQ(m->ItemCount(), 4u);  // SetExpAt created nothing

  // The clock now stands exactly on the expiry instant of "second", which already counts as
  // expired.
  clock_.Advance(1s);
  EXPECT_EQ(m->GetString("second"), "");
  m->SetExpAt("second", -1ms);  // expired: not brought back
  EXPECT_EQ(m->GetString("second"), "");

  // With the second already passed this makes 5 min - 1 ms, the last millisecond at which
  // "default" is alive.
  clock_.Advance(5min - 1s - 1ms);
  EXPECT_EQ(m->GetString("default"), "d");
  clock_.Advance(1ms);
  EXPECT_EQ(m->GetString("default"), "");

  clock_.Advance(24h * 365 * 50);
  EXPECT_EQ(m->GetString("never"), "n");
  EXPECT_EQ(m->GetString("extended"), "e");

  EXPECT_EQ(m->ItemCount(), 4u);  // expired entries stay until a clean-up pass
  m->DeleteExpired();
  EXPECT_EQ(m->ItemCount(), 2u);
}

TEST_F(MemoryTest, CleanupPassRunsInTheBackground) {
  auto m = memory::NewMemory(File(), 0ms, clock_.Options(10ms));
  m->SetString("a", "x", 1s);
  clock_.Advance(2s);
  // ItemCount includes expired entries, so zero shows that a pass dropped the entry, not merely
  // that reads hide it.
  EXPECT_TRUE(testing_support::Eventually([&] { return m->ItemCount() == 0; }));
}

TEST_F(MemoryTest, SaveAndLoadKeepKindsValuesAndExpiry) {
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end.
  const std::string binary("\0\xff\x01 two\n", 8);
  {
    auto m = Open();
    m->Set("bytes", Blob(binary), -1ms);
    m->SetString("text", "文字 \"quoted\"", 1h);
    m->SetString("gone", "old", 1s);
    for (std::size_t n = 0; n < 4; ++n) m->Set("len" + std::to_string(n), Blob(binary.substr(0, n)), -1ms);
    clock_.Advance(2s);  // "gone" is saved although expired
    m->Sync();
  }
  auto m = Open();
  // Three named entries and four "len" ones: loading keeps "gone" although it has expired.
  EXPECT_EQ(m->ItemCount(), 7u);
  Blob blob;
  for (std::size_t n = 0; n < 4; ++n) {
    ASSERT_TRUE(m->Get("len" + std::to_string(n), blob));
    EXPECT_EQ(blob.bytes, binary.substr(0, n));
  }
  ASSERT_TRUE(m->Get("bytes", blob));
  EXPECT_EQ(blob.bytes, binary);
  EXPECT_EQ(m->GetString("bytes"), "");
  EXPECT_EQ(m->Get("text", blob).error().Text(), "value not []byte");
  EXPECT_EQ(m->GetString("text"), "文字 \"quoted\"");
  EXPECT_EQ(m->GetString("gone"), "");

  // The file keeps the expiry instant, not the time left: 2 s passed before the save, so 1 h - 2 s
  // - 1 ms more reaches the last live millisecond.
  clock_.Advance(1h - 2s - 1ms);
  EXPECT_EQ(m->GetString("text"), "文字 \"quoted\"");
  clock_.Advance(1ms);
  EXPECT_EQ(m->GetString("text"), "");
  EXPECT_TRUE(m->Get("bytes", blob));
}

TEST_F(MemoryTest, EmptyMissingAndBrokenFilesLoadEmpty) {
  Open()->Sync();
  ASSERT_TRUE(std::filesystem::exists(File()));
  EXPECT_EQ(Open()->ItemCount(), 0u);

  std::filesystem::remove(File());
  EXPECT_EQ(Open()->ItemCount(), 0u);

  std::ofstream(File()) << "{not json";
  EXPECT_EQ(Open()->ItemCount(), 0u);
}

TEST_F(MemoryTest, SavesEveryIntervalAndStopsAtOnce) {
  auto m = memory::NewMemory(File(), 20ms, clock_.Options());
  m->SetString("k", "v", -1ms);
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return testing_support::ReadText(File()).find("\"k\"") != std::string::npos; }));

  // Both intervals are an hour, so a quick reset shows that the waiting thread is woken; the
  // missing file shows that destroying a store does not save it.
  auto idle = memory::NewMemory(Path("idle.db"), 1h, clock_.Options(1h));
  const auto start = std::chrono::steady_clock::now();
  idle.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(std::filesystem::exists(Path("idle.db")));
}

TEST_F(MemoryTest, InitMemorySavesAnEmptyStoreAtRelease) {
  global::SetBasePath(Path("base dir"));
  std::filesystem::create_directories(global::BasePath() + "/data");
  bootstrap::InitMemory();
  ASSERT_NE(memory::Default(), nullptr);
  bootstrap::Release();
  const std::string file = global::BasePath() + "/data/cache.db";
  ASSERT_TRUE(std::filesystem::exists(file));
  // A missing file would also load as empty, which is why its existence is asserted first.
  EXPECT_EQ(memory::NewMemory(file, 0ms)->ItemCount(), 0u);
  memory::SetDefault(nullptr);  // joins its saver before the folder goes
}

// A store handed out before a replacement stays whole for its holder.
TEST_F(MemoryTest, AStoreHeldThroughAReplacementStaysUsable) {
  memory::SetDefault(memory::NewMemory(Path("first.db"), 1h, clock_.Options(1h)));
  auto held = memory::Default();
  memory::SetDefault(memory::NewMemory(Path("second.db"), 1h, clock_.Options(1h)));
  held->SetString("k", "v", -1ms);
  EXPECT_EQ(held->GetString("k"), "v");
  EXPECT_EQ(memory::Default()->GetString("k"), "");
  held.reset();
  memory::SetDefault(nullptr);
}

}  // namespace
