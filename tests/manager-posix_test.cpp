// Who may change what the manager writes: whatever the umask, no other user
// can write a file of it (and so point root at a database or program of
// their own), and only the owner reads the entries' keys. Nor does another
// user find anything that opens tarnik-web in a command line or in what it
// prints.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "tests/support/core_process.h"
#include "tests/support/web.h"

namespace {

using nlohmann::json;
using testing_support::ReadText;
using testing_support::Web;

unsigned modeOf(const std::filesystem::path& path) {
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
      const unsigned mode = modeOf(e.path());
      // A folder others may write would let them replace the files in it;
      // every file may hold a key.
      EXPECT_EQ(mode & 077, 0u) << name << " " << std::oct << mode;
      if (!e.is_regular_file()) continue;
      names.push_back(name);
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
    std::filesystem::permissions(dir_ / "data/core/data", std::filesystem::perms(0700));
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

/// The files under dir that the user nobody can open for reading, as the
/// kernel answers a child that has become nobody.
std::vector<std::string> readableByNobody(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path().string());
  }
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    for (std::size_t i = 0; i < files.size(); ++i) {
      int fd = ::open(files[i].c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0) continue;
      ::close(fd);
      std::string line = std::to_string(i) + "\n";
      (void)!::write(fds[1], line.data(), line.size());
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"the child could not become nobody"};
  std::vector<std::string> readable;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) readable.push_back(files[std::stoul(line)]);
  return readable;
}

// Definitions, pid files and logs hold tunnel keys: another local user reads
// none of them, on a fresh start and after an older build left them 0644.
TEST_F(ManagerFiles, NoOtherUserReadsKeysDefinitionsLogsOrTheDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));  // a base folder anyone may enter
  const std::string core = (dir_ / "data/core").string();
  auto run = [&] {
    Web web(dir_.string());
    ASSERT_TRUE(web.Up());
    testing_support::Host host(core);
    ASSERT_TRUE(host.Ready());
    json entries = web.Call("Worker", "WorkerList");
    if (!entries.is_array()) {
      ASSERT_EQ(web.Call("Worker", "WorkerCreate",
                         {{{"name", "w"}, {"binary", testing_support::kFixture}, {"args", "outln:key-1\nforever"}}}),
                "1");
      entries = web.Call("Worker", "WorkerList");
    }
    ASSERT_EQ(web.Call("Worker", "WorkerStatus", {entries[0]["code"], 1}), "1");
    const std::string code = entries[0]["code"];
    // The program ran and wrote its pid file and its log.
    ASSERT_TRUE(testing_support::Eventually(
        [&] { return ReadText(core + "/logs/" + code + ".log").find("key-1") != std::string::npos; }));
    EXPECT_TRUE(std::filesystem::exists(core + "/pid/" + code + ".yaml.pid"));
    EXPECT_EQ(readableByNobody(dir_ / "data"), std::vector<std::string>{});
    (void)Checked();
    EXPECT_EQ(web.Call("Worker", "WorkerStatus", {code, 2}), "1");
    host.Stop();
    EXPECT_EQ(web.Quit(), 0);
  };
  run();
  // As an older build left them: folders and programs 0755, other files 0644.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "data")) {
    const bool program =
        (e.status().permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    std::filesystem::permissions(e.path(), std::filesystem::perms(program ? 0755 : 0644));
  }
  std::filesystem::permissions(dir_ / "data", std::filesystem::perms(0755));
  ASSERT_FALSE(readableByNobody(dir_ / "data").empty());
  run();
}

using ManagerStateReads = testing_support::TempDirTest;

// The processes running `core cli watch`, by pid.
std::vector<int> watches() {
  std::vector<int> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(std::string("cli\0watch", 9)) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// A page left open reads the state every few seconds: every read goes
// through one `core cli watch`, not a process each, and the host logs none.
TEST_F(ManagerStateReads, OneWatchServesEveryRead) {
  Web web(dir_.string());
  ASSERT_TRUE(web.Up());
  testing_support::Child host(Path("data/core"), Path("data/core/core"), {});
  ASSERT_TRUE(testing_support::Eventually([] { return testing_support::ControlPortOpen(); }));
  const json query = json::array({{{"epoch", ""}, {"since", 0}, {"codes", json::array()}}});
  std::vector<int> first;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(web.Call("Service", "ServiceWorkers", query)["reachable"], true) << i;
    if (i == 0) first = watches();
    EXPECT_EQ(watches(), first) << "read " << i;
  }
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(testing_support::ReadText(Path("data/core/logs/core.log")).find("\"status\""), std::string::npos);
  // A host that went and came back is read again through a watch.
  (void)host.Proc().Interrupt();
  host.Finish();
  EXPECT_EQ(web.Call("Service", "ServiceWorkers", query)["reachable"], false);
  testing_support::Child again(Path("data/core"), Path("data/core/core"), {});
  ASSERT_TRUE(testing_support::Eventually([] { return testing_support::ControlPortOpen(); }));
  EXPECT_EQ(web.Call("Service", "ServiceWorkers", query)["reachable"], true);
  EXPECT_EQ(web.Quit(), 0);
  // The watch ends with the manager.
  EXPECT_TRUE(testing_support::Eventually([] { return watches().empty(); }));
}

using ManagerFrozenHost = testing_support::TempDirTest;

// A host that takes connections and never answers (stopped, as a debugger
// or a full disk may hold it) holds no more than a few of the manager's call
// threads: a burst of the pages' state reads is answered at once from the
// last read, the other calls answer, and the reads that wait for core end
// with its time limit.
TEST_F(ManagerFrozenHost, StateReadsHoldAFewCallThreads) {
  using testing_support::Eventually;
  Web web(dir_.string());
  ASSERT_TRUE(web.Up());
  testing_support::Child host(Path("data/core"), Path("data/core/core"), {});
  ASSERT_TRUE(Eventually([] { return testing_support::ControlPortOpen(); }));
  const json query = json::array({{{"epoch", ""}, {"since", 0}, {"codes", json::array()}}});
  ASSERT_EQ(web.Call("Service", "ServiceWorkers", query)["reachable"], true);
  ASSERT_EQ(::kill(host.Proc().Pid(), SIGSTOP), 0);

  constexpr int kReads = 64;
  constexpr int kHeld = 4;  // the read that runs core and the few that wait for it
  std::vector<json> answers(kReads);
  std::atomic<int> answered{0};
  std::vector<std::thread> reads;
  for (int i = 0; i < kReads; ++i) {
    reads.emplace_back([&, i] {
      answers[i] = web.Call("Service", "ServiceWorkers", query);
      ++answered;
    });
  }
  EXPECT_TRUE(Eventually([&] { return answered >= kReads - kHeld; })) << answered;
  httplib::Client c("127.0.0.1", web.Port());
  c.set_connection_timeout(1, 0);
  c.set_read_timeout(1, 0);
  auto config =
      c.Post("/bind/components/App/AppConfig", {{"Authorization", "Bearer " + web.Token()}}, "[]", "application/json");
  // No early return while the reads run: their threads are joined below.
  EXPECT_EQ(config ? config->status : -1, 200) << httplib::to_string(config.error());

  // The held reads end with core's time limit, saying why.
  EXPECT_TRUE(Eventually([&] { return answered == kReads; }, std::chrono::seconds(90)));
  for (auto& r : reads) r.join();
  int unanswered = 0;
  for (const auto& a : answers) {
    ASSERT_TRUE(a.is_object()) << a;
    if (a["reachable"] == false) {
      ++unanswered;
      EXPECT_FALSE(a["message"].get<std::string>().empty()) << a;
    }
  }
  EXPECT_GE(unanswered, 1);
  EXPECT_LE(unanswered, kHeld);
  ::kill(host.Proc().Pid(), SIGCONT);
  EXPECT_EQ(web.Quit(), 0);
}

/// What the user nobody reads: every process's command line, a line each,
/// and "opened FILE" when it can read `file` (spelt apart in the script, whose
/// own command line is among those read).
std::string seenByNobody(const std::string& file) {
  testing_support::Child nobody("/", "setpriv",
                                {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c",
                                 "for f in /proc/[0-9]*/cmdline; do tr '\\0' ' ' < \"$f\" 2>/dev/null; echo; done;"
                                 "[ -n \"$1\" ] && cat \"$1\" > /dev/null 2>&1 && echo \"open\"\"ed $1\"; true",
                                 "sh", file});
  auto seen = nobody.Finish();
  EXPECT_TRUE(seen.exit.Success()) << seen.err;
  return seen.out;
}

// Another user reads every command line and all tarnik-web printed, while a
// page uses it and while --open hands the browser its page: nothing there is
// the secret or an address token still good, and the page handed over is
// theirs to read only.
TEST_F(ManagerFiles, NoOtherUserFindsAKeyToTheManager) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));  // a base folder anyone may enter
  // A stand-in browser: keeps what it was given, and runs until let go.
  const auto browser = dir_ / "browser";
  std::filesystem::create_directory(browser);
  std::filesystem::permissions(browser, std::filesystem::perms(0700));
  std::ofstream(browser / "open")
      << "#!/bin/sh\n"
         "d=$(dirname \"$0\")\n"
         "printf '%s\\n' \"$@\" > \"$d/args\"\n"
         "cat \"$1\" > \"$d/page.part\" && mv \"$d/page.part\" \"$d/page\"\n"
         "i=0; while [ ! -e \"$d/go\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
  std::filesystem::permissions(browser / "open", std::filesystem::perms(0700));

  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "--open" : "printed address");
    std::vector<std::string> env = platform::Environ();
    env.push_back("BROWSER=" + (browser / "open").string());
    Web web(dir_.string(),
            {.args = open ? std::vector<std::string>{"--open"} : std::vector<std::string>{}, .env = env});
    ASSERT_TRUE(web.Up()) << web.Printed();
    int port = web.Port();
    // Every 32-digit hex string found, tried where a token opens something: refused.
    auto noKeyIn = [&](const std::string& seen) -> std::size_t {
      std::set<std::string> found;
      const std::regex hex("[0-9a-f]{32,}");
      for (std::sregex_iterator it(seen.begin(), seen.end(), hex), end; it != end; ++it) {
        const std::string run = it->str();
        for (std::size_t at = 0; at + 32 <= run.size(); ++at) found.insert(run.substr(at, 32));
      }
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30, 0);
      for (const auto& t : found) {
        for (const char* path : {"/_tarnik/session", "/bind/components/App/AppConfig"}) {
          auto r = c.Post(path, {{"Authorization", "Bearer " + t}}, "[]", "text/plain");
          EXPECT_EQ(r ? r->status : -1, 401) << path << " opened by " << t;
        }
      }
      return found.size();
    };

    std::string redirect;
    if (open) {
      // The browser was handed a file, and the address printed names no token.
      std::smatch m;
      const std::string first = web.Printed();
      ASSERT_TRUE(std::regex_search(
          first, m,
          std::regex(
              R"(^tarnik-web listening on http://127\.0\.0\.1:\d+/ \(opened in the browser through (/.+/data/open/tarnik-web-\d+\.html)\)\n)")))
          << first;
      redirect = m[1];
      ASSERT_TRUE(testing_support::Eventually([&] { return std::filesystem::exists(browser / "page"); }));
      EXPECT_EQ(ReadText(browser / "args"), redirect + "\n");
      EXPECT_EQ(modeOf(redirect), 0600u);
      EXPECT_EQ(modeOf(std::filesystem::path(redirect).parent_path()), 0700u);
      const std::string page = ReadText(browser / "page");
      ASSERT_TRUE(std::regex_search(page, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
          << page;
      EXPECT_EQ(std::stoi(m[1]), port);
      const std::string addressToken = m[2];

      const std::string seen = seenByNobody(redirect);
      EXPECT_NE(seen.find(redirect), std::string::npos) << "the scan saw no opener";
      EXPECT_EQ(seen.find("opened "), std::string::npos) << "another user read " << redirect;
      EXPECT_EQ(seen.find(addressToken), std::string::npos);
      noKeyIn(seen + web.Printed());

      // The browser's page trades the token; the file goes with it.
      ASSERT_TRUE(web.Trade(addressToken));
      EXPECT_TRUE(testing_support::Eventually([&] { return !std::filesystem::exists(redirect); }));
      std::ofstream(browser / "go").close();
    }
    ASSERT_EQ(web.Token().size(), 32u);
    EXPECT_EQ(web.Call("App", "AppConfig").is_object(), true);
    // A page session: what another user reads holds nothing that opens it.
    const std::string seen = seenByNobody(redirect);
    EXPECT_NE(seen.find("tarnik-web"), std::string::npos) << "the scan saw no tarnik-web";
    EXPECT_EQ(seen.find(web.Token()), std::string::npos);
    EXPECT_EQ(web.Printed().find(web.Token()), std::string::npos);
    const std::size_t tried = noKeyIn(seen + web.Printed());
    if (!open) {
      EXPECT_GE(tried, 1u) << "the printed, spent token was not found";
    }
    EXPECT_EQ(web.Quit(), 0);
    if (open) {
      EXPECT_FALSE(std::filesystem::exists(redirect));
    }
  }
}

}  // namespace
