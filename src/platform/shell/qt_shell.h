#pragma once
// The application shell on Qt: the six windows by label, the event queue to every page, the
// window operations, the tray and the global shortcuts. Lives on the main thread; MainLoop and
// WindowShell calls may come from any thread (see their headers).
#include <QObject>
#include <QIcon>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app/command_handler.h"
#include "shell/shell_api.h"
#include "platform/x11/excluded_windows.h"
#include "platform/shell/global_keys.h"
#include "platform/shell/schemes.h"
#include "windows/input_region.h"
#include "windows/monitors.h"

class QSystemTrayIcon;
class QMenu;
class QWebEngineProfile;

namespace brivel::platform {

class PageBridge;
class ShellWindow;

class QtShell : public QObject, public ShellApi {
  Q_OBJECT
 public:
  // Main thread, with QApplication running. Creates nothing yet.
  QtShell(AppConfig config, MediaRequestHandler media);
  ~QtShell() override;

  // Creates the six windows in configuration order, each with its page and bridge; shows
  // the visible ones. An error names the window that could not be made.
  Status create_windows();
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  // The monitor layer that current_monitor asks (set once, before the first command). Without
  // one, current_monitor falls back to Qt's idea of the window's screen.
  void set_monitor_provider(std::shared_ptr<windows::MonitorProvider> monitors) { monitors_ = std::move(monitors); }
  // Called by a page's bridge on the main thread.
  void dispatch(const std::string& label, const std::string& command, nlohmann::json args, CommandReply reply);

  ShellWindow* window(const std::string& label) const;
  const AppConfig& config() const { return config_; }
  // The windows that set_capture_excluded keeps out of display captures, for the capture layer.
  std::shared_ptr<const x11::ExcludedWindows> capture_exclusions() const { return exclusions_; }

  // MainLoop
  Status emit_event(const std::string& event, const PageJson& payload) override;
  void post_to_main(std::function<void()> task) override;
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  [[noreturn]] void exit_app(int code) override;
  // WindowShell
  Status show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void unminimize_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  bool window_visible(const std::string& label) override;
  bool window_exists(const std::string& label) override;
  // Shows later when called off the main thread, so only an unknown label is reported.
  std::optional<PhysicalRect> window_rect(const std::string& label) override;
  void set_window_position(const std::string& label, int32_t x, int32_t y) override;
  void set_window_size(const std::string& label, uint32_t width, uint32_t height) override;
  void set_always_on_top(const std::string& label, bool on_top) override;
  void set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Status start_dragging(const std::string& label) override;
  Status start_resize_dragging(const std::string& label, ResizeEdge edge) override;
  // Which part of the window takes the pointer (rectangles in its logical pixels); none: all
  // of it. The X11 input shape only: what the window draws stays as it is.
  Status set_input_region(const std::string& label, const std::optional<std::vector<windows::LogicalRect>>& rects);
  std::optional<MonitorGeometry> current_monitor(const std::string& label) override;
  Result<std::string> window_url(const std::string& label) override;
  Status set_capture_excluded(const std::string& label, bool excluded) override;
  bool compositing_manager_running() override;
  void stack_below(const std::string& label, const std::string& sibling) override;
  bool has_default_icon() override;
  // TrayShell
  Status create_tray(TraySpec spec) override;
  Status register_global_shortcut(const GlobalShortcut& shortcut, std::function<void(KeyState)> handler) override;

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `fn(window)` on the main thread for a known label (later when called off it).
  void with_window(const std::string& label, std::function<void(ShellWindow&)> fn);
  // Runs a query on the main thread and waits for it when called off it.
  template <class R>
  R query(std::function<R()> fn);
  void deliver_events();
  // While the annotation overlay is up the recorder bar keeps its clicks: window managers lay
  // a focused, undecorated, monitor-sized window above all others, the bar included, so the
  // overlay leaves the bar's rectangle out of its input region (no ink there; the bar is kept
  // out of the recording anyway). Set again once the overlay is focused: a window manager
  // reads a window's input region into its frame when it changes, not when it takes it in.
  void leave_bar_its_clicks();
  void keep_bar_off_library();
  // Main thread: the library (or the bar) shown or focused by the app, so the library's next
  // activation is the user turning to it (or not).
  void note_turn_to(const std::string& label);
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Any thread (the recorder's events): whether a recording runs, for keep_bar_off_library.
  void note_recorder_state(const PageJson& payload);

  AppConfig config_;
  MediaRequestHandler media_;
  QIcon icon_;
  std::thread::id main_thread_;
  QWebEngineProfile* profile_ = nullptr;
  std::vector<ShellWindow*> windows_;
  std::map<std::string, ShellWindow*> by_label_;
  std::vector<PageBridge*> bridges_;
  CommandHandler handler_;
  std::shared_ptr<windows::MonitorProvider> monitors_;
  std::shared_ptr<x11::ExcludedWindows> exclusions_ = std::make_shared<x11::ExcludedWindows>();
  GlobalKeys keys_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;

  struct QueuedEvent {
    std::string name;
    std::string payload;  // JSON text
  };
  std::mutex events_mutex_;
  std::deque<QueuedEvent> events_;
  bool delivery_posted_ = false;
  std::atomic<bool> recording_runs_{false};
  bool library_asked_for_ = false;  // main thread
};

}  // namespace brivel::platform
