/*
 * Brings up a headless desktop through helper scripts and gives tests a handle on its programs,
 * screen, windows and share controls. Starting runs the start script and reads back the env file
 * it leaves in the session folder. Programs then go through the run script, which screenshots and
 * sway queries build on, while the share controls call the control script directly with the
 * session folder as first argument. Spawned programs are remembered by process group, and stopping
 * kills those before the stop script takes down the desktop itself.
 */
#include "integration/support/wayland_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace brivel::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 60s;  // two loaded cores: sway and the portal take a few seconds

std::string producer_path() { return std::string(BRIVEL_BUILD_DIR) + "/bin/brivel_screencast_producer"; }

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// "P6 W H 255" and the RGB rows, as grim writes them.
Result<RgbImage> parse_ppm(const std::string& data) {
  std::istringstream in(data);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // A maximum of 255 means one byte per channel, which the size sum below relies on.
  if (!in || magic != "P6" || maxval != 255 || width <= 0 || height <= 0) return err("grim gave no PPM picture");
  // The read position stands on the single whitespace byte after 255, so one is added. For "P6\n2
  // 1\n255\n" it is 10, the pixels start at 11 and take 2*1*3 = 6 bytes. Only one byte may be
  // skipped, since a pixel byte can itself look like whitespace.
  auto start = static_cast<size_t>(in.tellg()) + 1;
  auto bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  if (data.size() < start + bytes) return err("grim's picture is cut short");
  RgbImage image{width, height, {}};
  image.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                   data.begin() + static_cast<std::ptrdiff_t>(start + bytes));
  return image;
}

}  // namespace

// Rows are packed without padding: in an image 4 wide, (2, 1) starts at byte (1*4 + 2)*3 = 18. The
// index is not checked, so x and y must lie inside the image.
RgbImage::Pixel RgbImage::at(int x, int y) const {
  auto i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::string WaylandSession::script_path(const std::string& name) {
  return std::string(BRIVEL_SOURCE_DIR) + "/scripts/harness/wayland/" + name;
}

std::string WaylandSession::consumer_path() { return std::string(BRIVEL_BUILD_DIR) + "/bin/brivel_screencast_consume"; }

bool WaylandSession::available() {
  // Switching to the session's user needs root; the daemons must be installed.
  if (::geteuid() != 0) return false;
  for (const char* program : {"sway", "Xwayland", "grim", "dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse",
                              "setpriv", "pactl", "xdpyinfo"})
    if (!proc::find_program(program)) return false;
  // These are checked at fixed paths, not through the program search used above.
  return executable("/usr/libexec/xdg-desktop-portal") && executable("/usr/libexec/xdg-permission-store") &&
         executable("/usr/bin/python3") && executable(producer_path()) && executable(consumer_path());
}

Result<std::unique_ptr<WaylandSession>> WaylandSession::start(Options options) {
  std::unique_ptr<WaylandSession> s(new WaylandSession());
  // The session's user must reach its folder through ours.
  ::chmod(s->dir_.path().c_str(), 0755);
  // Set before the start script runs, because stop needs it to clean up a desktop that came up
  // only in part.
  s->session_dir_ = s->dir_.path() / "session";
  // These are arguments of env: the leading NAME=value sets the variable, and the first word after
  // it, the start script, is the command that env runs.
  std::vector<std::string> args = {"BRIVEL_SCREENCAST_PRODUCER=" + producer_path(), script_path("start"),
                                   s->session_dir_.string(), "--output",
                                   std::to_string(options.width) + "x" + std::to_string(options.height),
                                   // a test that crashes or is killed leaves no desktop behind
                                   "--owner", std::to_string(::getpid())};
  // Without the frontend the screencast option has no effect, as it is looked at only when the
  // portal is on.
  if (!options.portal) {
    args.emplace_back("--no-portal");
  } else if (!options.screencast) {
    args.emplace_back("--no-screencast");
  }
  BRIVEL_TRY_ASSIGN(auto out, proc::run_to_completion("env", args, kStartLimit));
  if (out.code != 0) {
    s->stop();
    return err("the Wayland session did not start (" + std::to_string(out.code) + "): " + out.out + out.err);
  }
  std::ifstream env(s->session_dir_ / "env");
  std::string line;
  while (std::getline(env, line)) {
    // Splits at the first '=' only, so a value may contain more of them: A=unix:path=/x gives the
    // key A and the value unix:path=/x.
    auto eq = line.find('=');
    if (eq != std::string::npos) s->env_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  // Also catches a missing or unreadable env file, from which the loop above reads nothing.
  if (s->env_value("WAYLAND_DISPLAY").empty()) {
    s->stop();
    return err("the Wayland session wrote no env file");
  }
  return s;
}

WaylandSession::~WaylandSession() { stop(); }

void WaylandSession::stop() {
  if (stopped_) return;
  // Set first, so that the destructor does nothing more after a failed start or a test has already
  // called stop.
  stopped_ = true;
  // The programs go before the desktop they are connected to. The negative pid reaches whatever
  // they started in the same group as well.
  for (pid_t group : spawned_groups_) ::kill(-group, SIGKILL);
  spawned_groups_.clear();
  if (!session_dir_.empty()) (void)proc::run_to_completion(script_path("stop"), {session_dir_.string()}, 30s);
}

// Gives the first match; an absent key and an empty value both come back as "".
std::string WaylandSession::env_value(const std::string& key) const {
  for (const auto& [k, v] : env_)
    if (k == key) return v;
  return "";
}

Result<fs::path> WaylandSession::user_dir(const std::string& name) {
  fs::path path = dir_.path() / "users" / name;
  std::error_code ec;
  // An existing folder is no error, so asking twice for one name gives the same path.
  fs::create_directories(path, ec);
  if (ec) return err("cannot make " + path.string() + ": " + ec.message());
  ::chmod((dir_.path() / "users").c_str(), 0755);
  // The folder itself is private to the session's user, while its parent above is opened to 0755
  // so that this user can pass through it.
  if (::chown(path.c_str(), user_uid(), user_gid()) != 0 || ::chmod(path.c_str(), 0700) != 0)
    return err("cannot give " + path.string() + " to the session's user");
  return path;
}

namespace {

// env KEY=VALUE... through the run script: the session's user, the session's variables.
std::vector<std::string> run_args(const fs::path& session_dir, const std::vector<std::string>& argv,
                                  const std::vector<std::pair<std::string, std::string>>& extra_env) {
  // For screenshot this gives SESSION env HOME=SESSION/home grim -t ppm -. The extra variables
  // follow HOME, and env lets the later assignment win, so a caller can replace HOME too.
  std::vector<std::string> args = {session_dir.string(), "env", "HOME=" + (session_dir / "home").string()};
  for (const auto& [k, v] : extra_env) args.push_back(k + "=" + v);
  args.insert(args.end(), argv.begin(), argv.end());
  return args;
}

}  // namespace

Result<proc::Output> WaylandSession::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                         const std::vector<std::pair<std::string, std::string>>& extra_env) {
  // A program that ends with a non-zero code is still a result here, not an error; callers check
  // the code themselves.
  return proc::run_to_completion(script_path("run"), run_args(session_dir_, argv, extra_env), limit);
}

Result<proc::Child> WaylandSession::spawn(const std::vector<std::string>& argv,
                                          const std::vector<std::pair<std::string, std::string>>& extra_env,
                                          proc::Stdio out, proc::Stdio err_stream) {
  proc::SpawnOptions options;
  options.program = script_path("run");
  options.args = run_args(session_dir_, argv, extra_env);
  options.out = out;
  options.err = err_stream;
  options.nice = 0;
  BRIVEL_TRY_ASSIGN(auto child, proc::spawn(options));
  // Lets stop end the program even when the test did not keep the returned Child.
  spawned_groups_.push_back(child.pid());  // spawn starts a new session: its pid is the group's
  return child;
}

Result<RgbImage> WaylandSession::screenshot() {
  BRIVEL_TRY_ASSIGN(auto out, run({"grim", "-t", "ppm", "-"}, 20s));
  if (out.code != 0) return err("grim failed (" + std::to_string(out.code) + ")");
  return parse_ppm(out.out);
}

Status WaylandSession::save_screenshot(const fs::path& png) {
  // The picture comes back over standard output and is written by the test process, so the target
  // may be a folder the session's user cannot write to.
  BRIVEL_TRY_ASSIGN(auto out, run({"grim", "-t", "png", "-"}, 20s));
  if (out.code != 0 || out.out.empty()) return err("grim failed (" + std::to_string(out.code) + ")");
  std::ofstream f(png, std::ios::binary | std::ios::trunc);
  f << out.out;
  if (!f) return err("cannot write " + png.string());
  return ok_status();
}

Result<proc::Child> WaylandSession::open_wayland_window(const std::string& rgb_hex, const std::string& app_id) {
  // The text cursor hidden and no padding: the window is its colour throughout.
  return spawn({"foot", "--app-id", app_id, "--title", app_id, "-o", "colors.background=" + rgb_hex, "-o",
                "main.pad=0x0", "sh", "-c", "printf '\\033[?25l'; exec sleep 100000"});
}

Result<proc::Child> WaylandSession::open_x_window(const std::string& rgb_hex, const std::string& title) {
  return spawn({std::string(BRIVEL_BUILD_DIR) + "/bin/brivel_x_colour_window", rgb_hex, title});
}

Result<nlohmann::json> WaylandSession::sway(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"swaymsg", "-r"};
  argv.insert(argv.end(), args.begin(), args.end());
  BRIVEL_TRY_ASSIGN(auto out, run(argv, 20s));
  // Parsing without exceptions gives a discarded value for bad text, so a failed command and an
  // unreadable answer end in the same error below.
  auto answer = nlohmann::json::parse(out.out, nullptr, false);
  if (out.code != 0 || answer.is_discarded()) return err("swaymsg failed: " + out.out + out.err);
  return answer;
}

namespace {

// Walks the tree from the top and adds a node before its children, which gives tree order.
// Outputs, workspaces and plain containers have no "shell" and are not listed, but their children
// are still visited.
void collect_windows(const nlohmann::json& node, nlohmann::json& into) {
  auto shell = node.find("shell");
  auto rect = node.find("rect");
  // A node without a "visible" field counts as visible.
  if (shell != node.end() && rect != node.end() && node.value("visible", true)) {
    nlohmann::json w = {{"id", node.value("id", 0)}, {"name", node.value("name", "")}, {"shell", *shell},
                        {"rect", {{"x", rect->value("x", 0)}, {"y", rect->value("y", 0)},
                                  {"width", rect->value("width", 0)}, {"height", rect->value("height", 0)}}}};
    // An X window has no string app_id, so the type is checked before copying; its class is taken
    // from window_properties instead.
    if (auto app_id = node.find("app_id"); app_id != node.end() && app_id->is_string()) w["app_id"] = *app_id;
    if (auto x = node.find("window_properties"); x != node.end() && x->is_object()) w["class"] = x->value("class", "");
    into.push_back(w);
  }
  // sway keeps floating windows in a list apart from the tiled ones, so both are followed, tiled
  // first.
  for (const char* key : {"nodes", "floating_nodes"})
    if (auto children = node.find(key); children != node.end() && children->is_array())
      for (const auto& child : *children) collect_windows(child, into);
}

}  // namespace

Result<nlohmann::json> WaylandSession::windows() {
  BRIVEL_TRY_ASSIGN(auto tree, sway({"-t", "get_tree"}));
  nlohmann::json all = nlohmann::json::array();
  collect_windows(tree, all);
  return all;
}

Status WaylandSession::wait_for_windows(size_t count, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The last screenshot taken while the count was right. It starts empty and a parsed picture
  // never is, so success needs at least two screenshots.
  std::vector<std::uint8_t> previous;
  while (std::chrono::steady_clock::now() < until) {
    auto listed = windows();
    if (listed.ok() && listed->size() == count) {
      auto shot = screenshot();
      // A window can be in the tree before its content is painted. If the first picture is A and
      // the next is B, B becomes the one to match, and only a repeat of it ends the wait.
      if (shot.ok() && shot->rgb == previous) return ok_status();
      if (shot.ok()) previous = std::move(shot->rgb);
    }
    std::this_thread::sleep_for(100ms);
  }
  return err("sway did not show " + std::to_string(count) + " windows in time");
}

Result<proc::Output> WaylandSession::script(const std::string& name, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit) {
  // The scripts take the session folder as their first argument, so they know which desktop is
  // meant.
  std::vector<std::string> all = {session_dir_.string()};
  all.insert(all.end(), args.begin(), args.end());
  BRIVEL_TRY_ASSIGN(auto out, proc::run_to_completion(script_path(name), all, limit));
  // Unlike run, a non-zero exit is an error here, so the control methods below need no check of
  // their own.
  if (out.code != 0) return err(name + " " + (args.empty() ? "" : args[0]) + " failed: " + out.out + out.err);
  return out;
}

Status WaylandSession::end_stream() {
  BRIVEL_TRY(script("control", {"end-stream"}, 20s));
  return ok_status();
}

Status WaylandSession::remove_stream_nodes() {
  // The extra word "node" is all that sets this request apart from end_stream.
  BRIVEL_TRY(script("control", {"end-stream", "node"}, 20s));
  return ok_status();
}

Status WaylandSession::move_pointer(int x, int y) {
  BRIVEL_TRY(script("control", {"pointer", std::to_string(x), std::to_string(y)}, 20s));
  return ok_status();
}

Status WaylandSession::set_chooser(bool pick) {
  BRIVEL_TRY(script("control", {"chooser", pick ? "pick" : "cancel"}, 20s));
  return ok_status();
}

Result<nlohmann::json> WaylandSession::backend_state() {
  BRIVEL_TRY_ASSIGN(auto out, script("control", {"state"}, 20s));
  // The answer is a snapshot, so a test that wants to see a change has to ask again and compare,
  // as with the "choices" count.
  auto state = nlohmann::json::parse(out.out, nullptr, false);
  if (state.is_discarded()) return err("the backend's state is not JSON: " + out.out);
  return state;
}

}  // namespace brivel::testing
