// tarnik-gui-smoke PNG: the manager's whole start-up and its real window;
// once the page has its AppConfig answer and shows the title, a picture of
// the window goes to PNG and the page quits through the window's own quit.
// Prints "answered AppConfig at <unix ns>", "title <document title>",
// "snapshot <path>"; exit status 1 when a step did not happen.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tarnik-gui/app.h"

namespace {

std::string png;
bool failed = false;
bool asked = false;
int polls = 0;

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void quitPage(shell::Page& page) {
  page.Evaluate("window.runtime.Quit()", [](std::optional<std::string>) {});
}

void takePicture(shell::Page& page) {
  page.Snapshot(png, [&page](support::Status st) {
    if (st) {
      std::printf("snapshot %s\n", png.c_str());
    } else {
      std::printf("snapshot failed: %s\n", st.error().Text().c_str());
      failed = true;
    }
    std::fflush(stdout);
    quitPage(page);
  });
}

// Until the header shows the configured title (its transitions then get
// half a second to settle), or 15 s.
void poll(shell::Page& page) {
  page.Evaluate("document.title + '|' + (document.body.innerText.includes('TARNIK') ? 'shown' : '')",
                [&page](std::optional<std::string> out) {
                  std::string v = out.value_or("");
                  if (v.find("|shown") != std::string::npos) {
                    std::printf("title %s\n", v.substr(1, v.find('|') - 1).c_str());
                    std::fflush(stdout);
                    g_timeout_add(
                        500,
                        [](gpointer p) -> gboolean {
                          takePicture(*static_cast<shell::Page*>(p));
                          return G_SOURCE_REMOVE;
                        },
                        &page);
                    return;
                  }
                  if (++polls > 150) {
                    std::printf("the title never showed (last: %s)\n", v.c_str());
                    failed = true;
                    quitPage(page);
                    return;
                  }
                  g_timeout_add(
                      100,
                      [](gpointer p) -> gboolean {
                        poll(*static_cast<shell::Page*>(p));
                        return G_SOURCE_REMOVE;
                      },
                      &page);
                });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tarnik-gui-smoke PNG\n", stderr);
    return 2;
  }
  png = argv[1];
  int rc = gui::Main([](shell::Page& page, std::string_view op) {
    if (op != "components.App.AppConfig" || asked) return;
    asked = true;
    std::printf("answered AppConfig at %lld\n", nowNs());
    std::fflush(stdout);
    poll(page);
  });
  if (!asked) std::printf("the page never asked AppConfig\n");
  return rc != 0 || failed || !asked ? 1 : 0;
}
