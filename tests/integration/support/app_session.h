#pragma once
// Starts the real app under the harness's display and sound server, with a private HOME and
// XDG_DATA_HOME and Chromium's DevTools endpoint on a free loopback port, and evaluates
// JavaScript in any of its six pages (hidden ones too) through web/tests/e2e/devtools_eval.mjs.
//
//   auto app = AppSession::start();  // waits until all six pages loaded and the library was shown
//   auto r = app->eval("camera", "window.__BRIVEL__.invoke('recorder_state')");
//   // r: {"ok":true,"value":...} or {"ok":false,"error":"<the bare rejection>"}
//
// The app's standard output (its log, colour off, shell records at debug) is kept for checks.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/process.h"
#include "support/temp_dir.h"
#include "util/result.h"

namespace brivel::testing {

class AppSession {
 public:
  struct Options {
    std::vector<std::pair<std::string, std::string>> env;  // extra variables for the app
    bool wait_for_pages = true;
    std::string app = BRIVEL_APP_PATH;  // the program to start (the caption tests start their own build)
  };

  static Result<std::unique_ptr<AppSession>> start(Options options);
  // Started through a launcher (the argv before the app's path), e.g. a desktop session's
  // "run as its user"; the app's folders then belong to that user.
  struct Launcher {
    std::vector<std::string> argv;
    uid_t uid = 0;
    gid_t gid = 0;
  };
  static Result<std::unique_ptr<AppSession>> start(Options options, const Launcher& launcher);
  static Result<std::unique_ptr<AppSession>> start() { return start(Options{}); }
  ~AppSession();

  // Evaluates `expression` (awaited if a promise) in the page of `label` and gives the
  // {"ok", "value"|"error"} object; a harness failure is an error of the Result.
  Result<nlohmann::json> eval(const std::string& label, const std::string& expression,
                              std::chrono::seconds limit = std::chrono::seconds(30));

  std::string output();  // stdout and stderr so far
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds limit);
  // The exit code once the app has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  pid_t pid() const { return child_.pid(); }
  int devtools_port() const { return port_; }
  const std::filesystem::path& data_home() const { return data_; }

 private:
  AppSession() = default;
  void drain(int fd);
  TempDir dir_;
  std::filesystem::path data_;
  int port_ = 0;
  proc::Child child_;
  std::optional<int> exit_code_;
  std::mutex out_mutex_;
  std::string out_;
  bool stop_ = false;
  std::vector<std::thread> drains_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

}  // namespace brivel::testing
