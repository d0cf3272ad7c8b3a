/*
 * Exercises the process-wide table with workers built on the fixture program. The first test
 * starts none of them and checks keys and snapshots; the second starts one to see that removal
 * waits for its end. The counts need a table with no other entries.
 */
#include "core/pkg/worker/registry.h"

#include "support/platform/process.h"

#include "tests/support/testdir.h"

namespace worker {
namespace {

using testing_support::kFixture;

std::shared_ptr<Service> sleeper(const std::string& name) {
  Config c;
  c.Name = name;
  c.Def.Binary = kFixture;
  c.Def.Args = {"forever"};
  return *NewWorker(c);
}

TEST(Registry, SetGetDelRange) {
  auto first = sleeper("abc.yaml");
  ASSERT_TRUE(Set("abc.yaml", first));
  auto again = Set("abc.yaml", sleeper("abc.yaml"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "already exists");
  EXPECT_EQ(Get("abc.yaml"), first);
  // Keys keep their letter case.
  EXPECT_EQ(Get("ABC.yaml"), nullptr);
  ASSERT_TRUE(Set("ABC.yaml", sleeper("ABC.yaml")));
  ASSERT_TRUE(Set("x.yaml", sleeper("x.yaml")));
  Del("never-set.yaml");

  // Every entry of the snapshot is visited, whatever the visitor does.
  int visits = 0;
  Range([&](const std::string& key, const std::shared_ptr<Service>&) {
    ++visits;
    // Del takes the lock alone, so this would deadlock if Range still held it.
    Del(key);
    (void)Set("added-" + key, sleeper(key));
  });
  EXPECT_EQ(visits, 3);
  int left = 0;
  Range([&](const std::string& key, const std::shared_ptr<Service>&) {
    ++left;
    Del(key);
  });
  // What the first pass added is left: added-abc.yaml, added-ABC.yaml and added-x.yaml.
  EXPECT_EQ(left, 3);
  visits = 0;
  Range([&](const std::string&, const std::shared_ptr<Service>&) { ++visits; });
  EXPECT_EQ(visits, 0);
}

TEST(Registry, DelWaitsForTheProgramToEnd) {
  auto w = sleeper("run.yaml");
  ASSERT_TRUE(Set("run.yaml", w));
  ASSERT_TRUE(w->Start());
  std::string pid = w->State().Pid;
  ASSERT_FALSE(pid.empty());
  Del("run.yaml");
  EXPECT_EQ(Get("run.yaml"), nullptr);
  // Checked once, without retrying: the process must be gone when Del returns.
  EXPECT_FALSE(platform::ProcessExecutable(std::stoi(pid)));
  EXPECT_FALSE(w->State().IsRunning);
}

}  // namespace
}  // namespace worker
