// Another local user (nobody) against core's host: the control port taken
// before the host starts, and a program's log in a folder that user can write.

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "tests/support/core_process.h"

namespace {

using testing_support::Eventually;
using testing_support::kFixture;
using testing_support::ReadText;
using testing_support::RunCore;

constexpr uid_t kNobody = 65534;

// fn run in a child that has become nobody; the child's pid. Its exit status
// is 3 when it could not become nobody.
pid_t asNobody(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
  ::_exit(fn());
}

int exitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program of nobody's on the control port before the host: it answers
// every request "success" and passes on, through `heard`, all it was sent.
// It lets go of the port when `stop` closes.
int squat(int ready, int stop, int heard) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(58425);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(sock, 16) != 0) return 4;
  (void)!::write(ready, "L", 1);
  for (;;) {
    pollfd p[2] = {{sock, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) return 5;
    if (p[1].revents != 0) return 0;
    int c = ::accept(sock, nullptr, nullptr);
    if (c < 0) continue;
    pollfd r{c, POLLIN, 0};
    char buf[4096];
    for (ssize_t n; ::poll(&r, 1, 500) > 0 && (n = ::read(c, buf, sizeof buf)) > 0;) (void)!::write(heard, buf, n);
    const char reply[] = "{\"Tp\":\"ping\",\"Content\":\"\\\"success\\\"\"}\n";
    (void)!::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);  // the client may be gone
    ::close(c);
  }
}

class Trust : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  }
  std::string Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"cli", "--base-path", dir_.string()});
    return RunCore(dir_.string(), args).out;
  }
};

// With nobody on the port, the client sends no token and says why; once
// nobody lets go, the host's channel answers without a restart.
TEST_F(Trust, AListenerOfAnotherUserOnTheControlPortGetsNoToken) {
  int ready[2], stop[2], heard[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(heard), 0);
  pid_t squatter = asNobody([&] {
    ::close(stop[1]);
    ::close(heard[0]);
    return squat(ready[1], stop[0], heard[1]);
  });
  for (int fd : {ready[1], stop[0], heard[1]}) ::close(fd);
  char mark = 0;
  ASSERT_EQ(::read(ready[0], &mark, 1), 1) << "nobody could not listen";
  ::close(ready[0]);

  testing_support::Child host(dir_.string(), testing_support::kCore, {"--base-path", dir_.string()});
  ASSERT_TRUE(Eventually([&] { return ReadText(Path("logs/core.log")).find("listen fail") != std::string::npos; }));
  const std::string token = ReadText(Path("control.token"));
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Cli({"ping"}),
            "dial tcp fail 127.0.0.1:58425 the control port is held by uid 65534; the token was not sent\n");
  EXPECT_EQ(Cli({"stop", "web"}).find("success"), std::string::npos);

  ::close(stop[1]);
  std::string received;
  char buf[4096];
  for (ssize_t n; (n = ::read(heard[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  ::close(heard[0]);
  EXPECT_EQ(exitStatus(squatter), 0);
  EXPECT_EQ(received, "") << "nothing at all goes to another user's listener";

  EXPECT_TRUE(Eventually([&] { return Cli({"ping"}) == "success\n"; }, std::chrono::seconds(10)));
  EXPECT_TRUE(host.Proc().Interrupt());
  host.Finish();
}

// nobody owns the folder a program's log is in and points the log at a file
// only root may write: core does not write through that link, and says so.
TEST_F(Trust, ALogLinkInAFolderAnotherUserCanWriteIsNotFollowed) {
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  const std::string shared = Path("shared"), secret = Path("secret"), log = shared + "/web.log";
  ASSERT_TRUE(platform::MakeDirs(shared));
  ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(platform::WriteSecretFile(secret, "root only\n"));
  ASSERT_EQ(exitStatus(asNobody([&] { return ::symlink(secret.c_str(), log.c_str()) == 0 ? 0 : 1; })), 0);

  ASSERT_TRUE(platform::MakeDirs(Path("data")));
  ASSERT_TRUE(platform::WriteFileAtomic(Path("data/web.yaml"),
                                        "binary: " + kFixture +
                                            "\nargs:\n    - outln:one\n    - sleep:50\n    - outln:two\n    - "
                                            "forever\nlog-file: " +
                                            log + "\nenable: true\n",
                                        0644));
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  const std::string refusal = "a link in a folder others can write is not followed";
  ASSERT_TRUE(Eventually([&] { return ReadText(Path("logs/core.log")).find(refusal) != std::string::npos; }))
      << ReadText(Path("logs/core.log"));
  EXPECT_TRUE(Eventually([&] { return Cli({}).find("| web  | running |") != std::string::npos; }));
  host.Stop();
  EXPECT_EQ(ReadText(secret), "root only\n");
  const std::string logged = ReadText(Path("logs/core.log"));
  EXPECT_EQ(logged.find(refusal), logged.rfind(refusal)) << "said once a run";
}

}  // namespace
