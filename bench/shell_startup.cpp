// Start-up time and memory of the app: time from exec until all six pages have loaded, and
// the proportional set size (PSS) of the app and its web processes once it has settled.
// Prints figures; never passes or fails on them.
//
//   scripts/harness/start /tmp/h && BRIVEL_HARNESS_DIR=/tmp/h build/bench/bench_shell_startup [RUNS]
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc/process.h"
#include "support/harness_env.h"
#include "support/proc_stats.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

}  // namespace

// Returns 2 without a harness folder and 1 when the app cannot be spawned. A run that times out or
// loses the app early still ends in 0, with -1 in the time columns it never reached.
int main(int argc, char** argv) {
  if (!brivel::bench::load_harness_env()) return 2;
  // The app is found relative to this binary, so both must come from one build tree:
  // build/bench/bench_shell_startup leads to build/bin/Brivel.
  const fs::path app = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "Brivel";
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  // One throwaway home serves all runs: the first finds it empty, later ones find whatever the app
  // left there. It is set after the harness lines are loaded, so it wins over a HOME among them.
  const fs::path home = fs::temp_directory_path() / ("brivel-bench-" + std::to_string(::getpid()));
  fs::create_directories(home / "data");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  ::setenv("NO_COLOR", "1", 1);
  ::setenv("BRIVEL_LOG", "info,brivel_lib::shell=debug", 1);
  brivel::proc::ignore_sigpipe();

  std::printf("%s\n", brivel::bench::machine_line().c_str());
  std::printf("run  set-up-done-ms  six-pages-loaded-ms  pss-app-MiB  pss-web-MiB  pss-total-MiB  processes\n");
  for (int run = 1; run <= runs; ++run) {
    brivel::proc::SpawnOptions o;
    o.program = app.string();
    o.out = brivel::proc::Stdio::Pipe;
    o.nice = 0;
    // Taken before the spawn, so the cost of creating the process is part of both times.
    const auto t0 = Clock::now();
    auto child = brivel::proc::spawn(o);
    if (!child) {
      std::fprintf(stderr, "cannot start %s: %s\n", app.c_str(), child.error().c_str());
      return 1;
    }
    brivel::UniqueFd out = child->take_stdout();
    std::string log;
    std::set<std::string> loaded;
    double loaded_ms = -1, started_ms = -1;
    while (Clock::now() - t0 < std::chrono::seconds(60) && loaded.size() < 6) {
      pollfd p{out.get(), POLLIN, 0};
      // The 100 ms limit brings the loop back to its 60 s check even when the app prints nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out.get(), buf, sizeof buf);
      // End of file means that the app has closed its output, so no further page can be reported.
      if (n <= 0) break;
      log.append(buf, static_cast<size_t>(n));
      // The whole log is searched again after every read, because a marker may arrive cut in two.
      // The set keeps a window found again from counting twice.
      for (size_t at = log.find("页面已加载 window="); at != std::string::npos;
           at = log.find("页面已加载 window=", at + 1)) {
        size_t s = at + std::string("页面已加载 window=").size();
        loaded.insert(log.substr(s, log.find('\n', s) - s));
      }
      if (started_ms < 0 && log.find("映川已启动") != std::string::npos)
        started_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (loaded.size() == 6)
        loaded_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // let the pages settle
    std::set<pid_t> family = brivel::bench::tree_pids(child->pid());
    // The app's own share is kept apart; the web column sums all its descendants, whatever their
    // kind.
    long app_kib = brivel::bench::pss_kib(child->pid()), web_kib = 0;
    for (pid_t pid : family)
      if (pid != child->pid()) web_kib += brivel::bench::pss_kib(pid);
    std::printf("%3d  %15.0f  %19.0f  %11.1f  %11.1f  %13.1f  %9zu\n", run, started_ms, loaded_ms, static_cast<double>(app_kib) / 1024.0,
                static_cast<double>(web_kib) / 1024.0, static_cast<double>(app_kib + web_kib) / 1024.0, family.size());
    std::fflush(stdout);
    ::kill(-child->pid(), SIGKILL);
    child->kill();
    // Reaped before the next run starts, since that run uses the same home.
    child->wait();
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
