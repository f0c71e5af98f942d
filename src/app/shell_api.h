#pragma once
// What the core asks of the application shell. The Qt shell implements it in
// src/platform/shell; tests hand the core a fake. Every call may come from any thread:
// the shell posts window work to the main thread and never waits for it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace brivel {

struct PhysicalRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

class ShellApi {
 public:
  virtual ~ShellApi() = default;

  // Queues an event for every listener of every page (FIFO, delivered on the main thread).
  virtual Status emit_event(const std::string& event, const nlohmann::json& payload) = 0;
  // Runs `task` on the main thread later; never waits.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Ends the process with `code` after flushing the log.
  virtual void exit_app(int code) = 0;

  // Window operations by label, best-effort (a failure or an unknown label is ignored).
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual bool window_visible(const std::string& label) = 0;

  // Whether a window with this label exists (a window can be destroyed while the app runs).
  virtual bool window_exists(const std::string& label) {
    (void)label;
    return true;
  }
  // show_window for callers that log its failure; the shell's description of the error.
  virtual Status try_show_window(const std::string& label) {
    show_window(label);
    return ok_status();
  }
};

// To show the library: show, unminimise and focus, in this order.
inline void show_library(ShellApi& shell) {
  shell.show_window("library");
  shell.unminimize_window("library");
  shell.focus_window("library");
}

}  // namespace brivel
