/*
 * Tests the splitting of multi-line fields, the generated codes and the tables derived from
 * Fields(). The table test spells out every column name, so adding, renaming or moving a column in
 * a model must be matched here.
 */
#include "tarnik-gui/backend/model/model.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace model {
namespace {

TEST(Model, GetArgsAndGetEnvSplitLines) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"", {}},
      {"  -a \n\n -b", {"-a", "-b"}},        // three lines, the second empty
      {"\t-a\r\n-b\t", {"\t-a\r", "-b\t"}},  // only blanks are trimmed
      {"one", {"one"}},
      {"   \n \n", {}},
      {"a b\n c d ", {"a b", "c d"}},
      {"x\n", {"x"}},
  };
  // Args and Env share one splitter, so the same text must give the same items in both.
  for (const auto& c : cases) {
    Worker w;
    w.Args = c.text;
    w.Env = c.text;
    EXPECT_EQ(w.GetArgs(), c.want) << c.text;
    EXPECT_EQ(w.GetEnv(), c.want) << c.text;
  }
}

TEST(Model, NewUUIDIsVersion4LowerCase) {
  // The fixed 4 checks the version digit, and [89ab] the two variant bits, which leave just those
  // four digits possible.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = NewUUID();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
    seen.insert(*id);
  }
  // A repeated code would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Model, BeforeCreateKeepsASetCode) {
  Tunnel fresh;
  ASSERT_TRUE(fresh.BeforeCreate().has_value());
  EXPECT_EQ(fresh.base.Code.size(), 36u);
  Tunnel set;
  set.base.Code = "mine";
  ASSERT_TRUE(set.BeforeCreate().has_value());
  EXPECT_EQ(set.base.Code, "mine");
}

TEST(Model, TablesNameTheirColumnsInOrder) {
  struct Case {
    orm::Table table;
    std::string name;
    std::vector<std::string> columns;
  };
  // The shared columns come first in each table; id is not among the columns TableOf lists.
  const std::vector<std::string> base{"code", "version", "created_at", "updated_at"};
  auto with = [&](std::vector<std::string> own) {
    auto all = base;
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  const std::vector<Case> cases{
      {orm::TableOf<Client>(), "client", with({"name", "key", "address", "tls"})},
      {orm::TableOf<Tunnel>(), "tunnel", with({"name", "bind_ip", "bind_port", "key", "address", "tls"})},
      {orm::TableOf<P2P>(), "p2_p", with({"name", "bind_ip", "bind_port", "key", "address", "tls"})},
      {orm::TableOf<Worker>(), "worker", with({"name", "dir", "binary", "args", "env", "check_kind", "check_target"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table.name, c.name);
    std::vector<std::string> got;
    for (const auto& col : c.table.columns) {
      got.push_back(col.name);
      // The key column alone is marked secret, so in the worker table, which has no key, no column
      // may be.
      EXPECT_EQ(col.secret, col.name == "key") << c.name << "." << col.name;
    }
    EXPECT_EQ(got, c.columns) << c.name;
  }
}

}  // namespace
}  // namespace model
