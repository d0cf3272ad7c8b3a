/*
 * Starts a program that shows a file to the desktop user, and makes the folder such files go in.
 * The command is first settled as a list of words with a resolved program in front, then spawned
 * with its standard streams on /dev/null. A detached thread collects the child's exit, so success
 * means only that the program was started.
 */
#include "support/platform/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <sstream>
#include <thread>
#include <vector>

#include "support/platform/file.h"
#include "support/platform/process.h"

extern char** environ;

namespace platform {
namespace {

// The words of one $BROWSER entry with the file put in: "firefox -new-tab %s".
std::vector<std::string> openerWords(const std::string& entry, const std::string& path) {
  std::vector<std::string> words;
  std::istringstream in(entry);
  bool placed = false;
  for (std::string w; in >> w;) {
    // The path goes in after the split, so one with spaces stays a single argument. Only the first
    // "%s" of each word is replaced.
    if (auto at = w.find("%s"); at != std::string::npos) {
      w.replace(at, 2, path);
      placed = true;
    }
    words.push_back(std::move(w));
  }
  // A blank entry stays empty rather than becoming the path alone, which openerFor would take for
  // the program.
  if (!words.empty() && !placed) words.push_back(path);
  return words;
}

// The command that opens path: the first $BROWSER entry found, else xdg-open.
support::Result<std::vector<std::string>> openerFor(const std::string& path) {
  const std::string browser = GetEnv("BROWSER");
  std::string_view rest = browser;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto words = openerWords(std::string(rest.substr(0, colon)), path);
    if (!words.empty()) {
      if (auto found = LookPath(words[0])) {
        words[0] = *found;
        return words;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  auto xdg = LookPath("xdg-open");
  if (!xdg) return support::Fail("no program to open " + path + " with: set BROWSER or install xdg-utils (xdg-open)");
  return std::vector<std::string>{*xdg, path};
}

}  // namespace

support::Status OpenOnDesktop(const std::string& path) {
  auto words = openerFor(path);
  if (!words) return std::unexpected(words.error());
  // These pointers lead into the strings of words, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  for (auto& w : *words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Our sockets and files stay ours: a browser that outlives us holds no port of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the blocked mask survive exec: without this reset the child would inherit
  // the SIGINT and SIGTERM block of PrepareStopWait and the ignored SIGPIPE of IgnoreBrokenPipe.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal sets above take effect only with their flags named here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(support::SystemError("start", (*words)[0], rc));
  // Reaped whenever it ends, which may be never while we run (a browser itself).
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

support::Result<std::string> HandOverDir(const std::string& dataDir) {
  const std::string dir = dataDir + "/open";
  if (auto made = MakePrivateDir(dir); !made) return std::unexpected(made.error());
  return dir;
}

}  // namespace platform
