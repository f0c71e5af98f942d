/*
 * Launches the app as a child process with folders and a DevTools port of its own, collects what
 * it prints, and runs JavaScript in its pages through a Node script. Starting sets the
 * environment, spawns, begins one reader thread per pipe and then waits for known log lines, so
 * readiness is judged from the collected text alone. Readers and waiters share that text and the
 * stop flag under one mutex. The readers hold a plain pointer to the session, so the destructor
 * ends the app, raises the flag and joins them before the members go.
 */
#include "integration/support/app_session.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace brivel::testing {
namespace {

constexpr const char* kLabels[] = {"library", "recorder", "area-picker", "area-frame", "camera", "annotation"};

}  // namespace

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose an unused port, which getsockname reads back. If either call
  // fails the result stays 0, which start reports as an error.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

Result<std::unique_ptr<AppSession>> AppSession::start(Options options) { return start(std::move(options), Launcher{}); }

Result<std::unique_ptr<AppSession>> AppSession::start(Options options, const Launcher& launcher) {
  std::unique_ptr<AppSession> s(new AppSession());
  s->data_ = s->dir_ / "data";
  std::filesystem::create_directories(s->dir_ / "home");
  std::filesystem::create_directories(s->data_);
  // The folders were made by the test's own user; a launcher that switches user needs them handed
  // over, or the app could not write its home and data.
  if (!launcher.argv.empty()) {
    for (const auto& d : {s->dir_.path(), s->dir_ / "home", s->data_})
      if (::chown(d.c_str(), launcher.uid, launcher.gid) != 0) return err("chown " + d.string());
  }
  s->port_ = free_loopback_port();
  if (s->port_ == 0) return err("no free loopback port");

  // The variables reach the app through this process's own environment, since SpawnOptions is
  // given none, so these objects have to outlive the spawn call.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  const std::string home = (s->dir_ / "home").string(), data = s->data_.string();
  const std::string debug = "127.0.0.1:" + std::to_string(s->port_);
  env.push_back(std::make_unique<ScopedEnv>("HOME", home.c_str()));
  env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", data.c_str()));
  env.push_back(std::make_unique<ScopedEnv>("QTWEBENGINE_REMOTE_DEBUGGING", debug.c_str()));
  env.push_back(std::make_unique<ScopedEnv>("QTWEBENGINE_DISABLE_SANDBOX", "1"));
  env.push_back(std::make_unique<ScopedEnv>("NO_COLOR", "1"));
  env.push_back(std::make_unique<ScopedEnv>("BRIVEL_LOG", "info,brivel_lib::shell=debug"));
  env.push_back(std::make_unique<ScopedEnv>("BRIVEL_BRIDGE_TEST_COMMAND", "1"));  // the bridge's echo command
  // Added last so that a caller's value replaces a default of the same name, as a test's own
  // BRIVEL_LOG does.
  for (const auto& [k, v] : options.env) env.push_back(std::make_unique<ScopedEnv>(k, v.c_str()));

  proc::SpawnOptions o;
  o.program = options.app;
  // The app's path becomes the launcher's last argument: {"run", "/s", "env"} gives the program
  // run with the arguments /s env APP.
  if (!launcher.argv.empty()) {
    o.program = launcher.argv.front();
    o.args.assign(launcher.argv.begin() + 1, launcher.argv.end());
    o.args.push_back(options.app);
  }
  o.out = proc::Stdio::Pipe;
  o.err = proc::Stdio::Pipe;
  o.nice = 0;
  auto child = proc::spawn(o);
  env.clear();
  if (!child) return std::move(child).take_error();
  s->child_ = std::move(*child);
  int out_fd = s->child_.take_stdout().release();
  int err_fd = s->child_.take_stderr().release();
  AppSession* raw = s.get();
  // Reading starts before any waiting: an undrained pipe would fill up and block the app in the
  // middle of its start. Each thread closes the descriptor it was given.
  s->drains_.emplace_back([raw, out_fd] { raw->drain(out_fd); });
  s->drains_.emplace_back([raw, err_fd] { raw->drain(err_fd); });

  if (options.wait_for_pages) {
    // The whole output is searched for each label, so the pages may load in any order, and each
    // label has its own 40 seconds.
    for (const char* label : kLabels) {
      if (!s->wait_for_output(std::string("页面已加载 window=") + label, std::chrono::seconds(40)))
        return err(std::string("page ") + label + " did not load:\n" + s->output());
    }
    // Set-up shows the library once more a moment after the start, undoing any hide before it:
    // a test begins once that is done.
    if (!s->wait_for_output("启动后已显示媒体库", std::chrono::seconds(40)))
      return err("the start never showed the library:\n" + s->output());
  }
  return s;
}

void AppSession::drain(int fd) {
  char buf[4096];
  for (;;) {
    {
      std::lock_guard lk(out_mutex_);
      if (stop_) break;
    }
    pollfd p{fd, POLLIN, 0};
    // The 100 ms timeout brings the loop back to the stop flag, so the destructor's join ends even
    // if a surviving process still holds the pipe open.
    int r = ::poll(&p, 1, 100);
    if (r <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard lk(out_mutex_);
    out_.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

AppSession::~AppSession() {
  // A code stored by wait_exit means the app has ended and its group was already signalled. The
  // pid test matters too: kill with 0 would signal the test's own process group.
  if (!exit_code_ && child_.pid() > 0) {
    ::kill(-child_.pid(), SIGKILL);  // the app and its web processes share its session's group
    child_.kill();
    child_.wait();
  }
  {
    std::lock_guard lk(out_mutex_);
    stop_ = true;
  }
  // Destroying a thread that is still joinable would terminate the test program.
  for (auto& t : drains_) t.join();
}

std::string AppSession::output() {
  std::lock_guard lk(out_mutex_);
  return out_;
}

bool AppSession::wait_for_output(const std::string& needle, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (output().find(needle) != std::string::npos) return true;
    // Once the app has ended no new line is coming, so the wait stops early after one last look
    // for text that arrived since the search above.
    if (exit_code_ || child_.try_wait()) return output().find(needle) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::optional<int> AppSession::wait_exit(std::chrono::milliseconds limit) {
  if (!exit_code_) exit_code_ = child_.wait_for(limit);
  if (exit_code_) ::kill(-child_.pid(), SIGKILL);  // web processes left behind, if any
  return exit_code_;
}

Result<nlohmann::json> AppSession::eval(const std::string& label, const std::string& expression,
                                        std::chrono::seconds limit) {
  const std::string script = std::string(BRIVEL_SOURCE_DIR) + "/web/tests/e2e/devtools_eval.mjs";
  auto r = proc::run_to_completion("node", {script, std::to_string(port_), label, expression},
                                   std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  if (!r) return std::move(r).take_error();
  if (r->timed_out) return err("devtools_eval timed out: " + r->err);
  // Takes the last line, so anything printed before the answer is ignored: for "note\n{}\n" end is
  // 6, start is 4 and the line begins at 5. Empty output gives an empty line, which fails to parse
  // below.
  auto end = r->out.find_last_not_of("\n");
  auto start = r->out.rfind('\n', end == std::string::npos ? 0 : end);
  std::string line = r->out.substr(start == std::string::npos ? 0 : start + 1);
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("devtools_eval: " + r->out + r->err);
  // An answer marked "harness" is the script's own failure and becomes an error; a rejection
  // inside the page is returned as an ordinary object with "ok" false.
  if (j.value("harness", false)) return err(j.value("error", std::string("devtools failure")));
  return j;
}

}  // namespace brivel::testing
