#pragma once
// A headless Wayland desktop for tests, started by scripts/harness/wayland/start: sway
// (software renderer) with Xwayland, a session bus, PipeWire with WirePlumber and
// pipewire-pulse, the real xdg-desktop-portal frontend and a stand-in ScreenCast backend
// (a stand-in for a desktop's own backend, which needs a GPU here). Everything in it runs as
// one unprivileged user, as a desktop user's session does: a program that talks to it runs as
// that user too (run, spawn), and writes only where that user may (user_dir).
//
//   auto s = WaylandSession::start();          // ready: the portal offers ScreenCast
//   auto shot = (*s)->screenshot();            // sway's real output, RGB
//   (*s)->move_pointer(200, 100);              // reported in the stream's cursor metadata
//   (*s)->end_stream();                        // the desktop stops the share
//
// The destructor stops everything it started (whole process groups), even after a failed test.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/process.h"
#include "support/temp_dir.h"
#include "util/result.h"

namespace brivel::testing {

// Pixels of a screenshot, 3 bytes (R, G, B) each, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  struct Pixel {
    int r = 0, g = 0, b = 0;
  };
  Pixel at(int x, int y) const;
};

class WaylandSession {
 public:
  struct Options {
    int width = 1280;  // the one output, HEADLESS-1 at 0,0
    int height = 720;
    bool portal = true;      // the xdg-desktop-portal frontend
    bool screencast = true;  // the stand-in ScreenCast backend behind it
  };

  // False when the harness's programs (sway, Xwayland, grim, the portal) are not installed:
  // tests then skip instead of failing.
  static bool available();
  static Result<std::unique_ptr<WaylandSession>> start(Options options);
  static Result<std::unique_ptr<WaylandSession>> start() { return start(Options{}); }
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // Ends everything the session started; safe to call twice.
  void stop();

  // The session's folder (its env file, logs, the runtime folder "run").
  const std::filesystem::path& dir() const { return session_dir_; }
  // The session's variables (WAYLAND_DISPLAY, DISPLAY, DBUS_SESSION_BUS_ADDRESS, ...), as the
  // env file gives them: the environment a program started in the session needs.
  const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }
  std::string env_value(const std::string& key) const;
  uid_t user_uid() const { return 65534; }
  gid_t user_gid() const { return 65534; }

  // A new folder in the session's directory that the session's user owns (for a program's
  // HOME, data or output).
  Result<std::filesystem::path> user_dir(const std::string& name);

  // Runs argv as the session's user in the session's environment plus `extra_env`, to its end
  // or `limit` (then killed: timed_out set).
  Result<proc::Output> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                           const std::vector<std::pair<std::string, std::string>>& extra_env = {});
  // Starts argv the same way and returns at once; the child has its own process group, killed
  // by stop() if still running then.
  Result<proc::Child> spawn(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& extra_env = {},
                            proc::Stdio out = proc::Stdio::Null, proc::Stdio err = proc::Stdio::Null);

  // sway's real output through grim (wlr-screencopy).
  Result<RgbImage> screenshot();
  Status save_screenshot(const std::filesystem::path& png);

  // The stand-in backend's test controls (scripts/harness/wayland/control).
  Status end_stream();                    // the desktop stops the share: node removed, session closed
  Status remove_stream_nodes();           // only the nodes go (a monitor unplugged); sessions stay
  Status move_pointer(int x, int y);      // the pointer's position, in output pixels
  Status set_chooser(bool pick);          // false: the next choices are cancelled by the "user"
  Result<nlohmann::json> backend_state(); // starts, choices, live sessions and streams

  // Test windows: a Wayland-native one (foot, app_id `app_id`) and an X one under Xwayland
  // (title and class `title`), each filled with one colour ("RRGGBB"). sway tiles them side
  // by side in the order they open. Killing the child closes the window.
  Result<proc::Child> open_wayland_window(const std::string& rgb_hex, const std::string& app_id);
  Result<proc::Child> open_x_window(const std::string& rgb_hex, const std::string& title);
  // sway's mapped windows: [{"id", "name", "app_id" (Wayland) or "class" (X), "shell"
  // ("xdg_shell" | "xwayland"), "rect": {"x","y","width","height"}}], in tree order.
  Result<nlohmann::json> windows();
  // Waits until `count` windows are mapped and the screen shows them (two frames alike).
  Status wait_for_windows(size_t count, std::chrono::milliseconds limit);
  // A sway command (swaymsg ARGS), e.g. {"[app_id=left]", "swap", "container", "with", "mark", "x"}
  // or {"seat", "-", "cursor", "set", "10", "20"}; its JSON answer.
  Result<nlohmann::json> sway(const std::vector<std::string>& args);

  // The harness's tools: a script of scripts/harness/wayland/ (e.g. "portal_client.py") and
  // the PipeWire consumer a portal client hands the stream to.
  static std::string script_path(const std::string& name);
  static std::string consumer_path();

 private:
  WaylandSession() = default;
  Result<proc::Output> script(const std::string& name, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit);
  TempDir dir_;
  std::filesystem::path session_dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<pid_t> spawned_groups_;
  bool stopped_ = false;
};

}  // namespace brivel::testing
