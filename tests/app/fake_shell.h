#pragma once
// A scripted ShellApi for the core's tests: records every call in order, lets a test choose
// which windows exist, which capture exclusions and shortcuts fail, and runs posted tasks
// when asked.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_api.h"

namespace brivel::testing {

class FakeShell : public ShellApi {
 public:
  std::set<std::string> windows = {"library", "recorder", "area-picker", "area-frame", "camera", "annotation"};
  std::set<std::string> exclusion_fails;  // labels whose capture exclusion fails
  std::set<char> taken_keys;              // shortcuts another program holds
  bool icon = true;
  std::string tray_error;

  struct Emitted {
    std::string event;
    nlohmann::json payload;
  };

  std::vector<std::string> calls() {
    std::lock_guard lk(m_);
    return calls_;
  }
  std::vector<Emitted> emitted() {
    std::lock_guard lk(m_);
    return emitted_;
  }
  TraySpec tray;
  std::map<char, std::function<void(KeyState)>> shortcuts;
  std::optional<int> exit_code;

  Status emit_event(const std::string& event, const PageJson& payload) override {
    std::lock_guard lk(m_);
    emitted_.push_back({event, payload});
    calls_.push_back("emit " + event);
    return {};
  }
  void post_to_main(std::function<void()> task) override { task(); }
  // Stands in for the shell's timer: a thread of its own waits out the delay, then runs the task.
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::thread([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    }).detach();
  }
  void exit_app(int code) override {
    record("exit " + std::to_string(code));
    exit_code = code;
  }
  Status show_window(const std::string& l) override {
    record("show " + l);
    return {};
  }
  void hide_window(const std::string& l) override { record("hide " + l); }
  void unminimize_window(const std::string& l) override { record("unminimize " + l); }
  void focus_window(const std::string& l) override { record("focus " + l); }
  bool window_visible(const std::string&) override { return false; }
  bool window_exists(const std::string& l) override { return windows.count(l) > 0; }
  std::optional<PhysicalRect> window_rect(const std::string&) override { return std::nullopt; }
  void set_window_position(const std::string& l, int32_t, int32_t) override { record("position " + l); }
  void set_window_size(const std::string& l, uint32_t, uint32_t) override { record("size " + l); }
  void set_always_on_top(const std::string& l, bool) override { record("on-top " + l); }
  void set_ignore_cursor_events(const std::string& l, bool) override { record("click-through " + l); }
  Status start_dragging(const std::string&) override { return {}; }
  Status start_resize_dragging(const std::string&, ResizeEdge) override { return {}; }
  std::optional<MonitorGeometry> current_monitor(const std::string&) override { return std::nullopt; }
  Result<std::string> window_url(const std::string&) override { return err("no page address in this fake"); }
  Status set_capture_excluded(const std::string& l, bool excluded) override {
    record(std::string(excluded ? "exclude " : "include ") + l);
    if (excluded && exclusion_fails.count(l)) return err("not supported");
    return {};
  }
  bool compositing_manager_running() override { return true; }
  void stack_below(const std::string& l, const std::string& sibling) override {
    record("stack " + l + " below " + sibling);
  }
  bool has_default_icon() override { return icon; }
  Status create_tray(TraySpec spec) override {
    record("tray " + spec.id);
    if (!tray_error.empty()) return err(tray_error);
    tray = std::move(spec);
    return {};
  }
  Status register_global_shortcut(const GlobalShortcut& s, std::function<void(KeyState)> handler) override {
    record(std::string("shortcut ") + (s.alt ? "Alt+" : "") + (s.shift ? "Shift+" : "") + s.key);
    if (taken_keys.count(s.key)) return err("taken");
    shortcuts[s.key] = std::move(handler);
    return {};
  }

 private:
  void record(std::string c) {
    std::lock_guard lk(m_);
    calls_.push_back(std::move(c));
  }
  std::mutex m_;
  std::vector<std::string> calls_;
  std::vector<Emitted> emitted_;
};

}  // namespace brivel::testing
