/*
 * Records what library code asks of the desktop and answers from fields that a test sets
 * beforehand. Nothing is deferred: posted tasks and dialog hooks run inside the call, so a test
 * can check the recorded lists as soon as the code under test returns. The lists keep call order
 * and are not cleared here.
 */
#pragma once
// Stand-ins for the shell, the file manager and the native dialogs in library tests.
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop_api.h"
#include "shell/main_loop.h"
#include "shell/window_shell.h"

namespace brivel::testing {

class LibraryFakeShell : public WindowShell, public MainLoop {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  bool library_exists = true;
  // Stays in force until the test resets it, so each show_window fails meanwhile.
  std::optional<std::string> show_error;
  std::vector<std::string> calls;  // "show:library", "unminimize:library", "focus:library"
  std::vector<Event> events;

  Status emit_event(const std::string& event, const PageJson& payload) override {
    events.push_back({event, payload});
    return ok_status();
  }
  // The task has finished before this returns, so code that posts while holding a lock its task
  // also takes would deadlock here.
  void post_to_main(std::function<void()> task) override { task(); }
  // No timer here: the task runs at once.
  void post_to_main_after(std::chrono::milliseconds, std::function<void()> task) override { task(); }
  // Leaves no trace, so a test cannot tell from this fake that an exit was asked for.
  void exit_app(int) override {}
  void hide_window(const std::string& label) override { calls.push_back("hide:" + label); }
  void unminimize_window(const std::string& label) override { calls.push_back("unminimize:" + label); }
  void focus_window(const std::string& label) override { calls.push_back("focus:" + label); }
  // Does not follow show_window or hide_window: a window just shown is still reported as not
  // visible.
  bool window_visible(const std::string&) override { return false; }
  // library_exists matters to the label "library" alone; any other label is reported as existing.
  bool window_exists(const std::string& label) override { return label != "library" || library_exists; }
  Status show_window(const std::string& label) override {
    // Recorded before the error is considered, so a failed show is still seen in calls.
    calls.push_back("show:" + label);
    if (show_error) return err(*show_error);
    return ok_status();
  }
  // The library's commands need none of these: each leaves a trace in `calls` should one be made.
  std::optional<PhysicalRect> window_rect(const std::string& label) override {
    calls.push_back("rect:" + label);
    return std::nullopt;
  }
  void set_window_position(const std::string& label, int32_t, int32_t) override {
    calls.push_back("position:" + label);
  }
  void set_window_size(const std::string& label, uint32_t, uint32_t) override { calls.push_back("size:" + label); }
  void set_always_on_top(const std::string& label, bool) override { calls.push_back("on-top:" + label); }
  void set_ignore_cursor_events(const std::string& label, bool) override { calls.push_back("click-through:" + label); }
  Status start_dragging(const std::string& label) override {
    calls.push_back("drag:" + label);
    return ok_status();
  }
  Status start_resize_dragging(const std::string& label, ResizeEdge) override {
    calls.push_back("resize-drag:" + label);
    return ok_status();
  }
  std::optional<MonitorGeometry> current_monitor(const std::string& label) override {
    calls.push_back("monitor:" + label);
    return std::nullopt;
  }
  Result<std::string> window_url(const std::string& label) override {
    calls.push_back("url:" + label);
    // A fixed failure: code that needs the address takes its error path with this fake.
    return err("no page address in this fake");
  }
  Status set_capture_excluded(const std::string& label, bool) override {
    calls.push_back("exclude:" + label);
    return ok_status();
  }
  bool compositing_manager_running() override { return true; }
  void stack_below(const std::string& label, const std::string&) override { calls.push_back("stack:" + label); }
  bool has_default_icon() override { return true; }
};

class FakeOpener : public FileOpener {
 public:
  std::vector<std::filesystem::path> revealed, opened;
  // Affects reveal_file only, which still records the path before failing; open_folder succeeds
  // regardless.
  std::optional<std::string> failure;
  Status reveal_file(const std::filesystem::path& file) override {
    revealed.push_back(file);
    if (failure) return err(*failure);
    return ok_status();
  }
  Status open_folder(const std::filesystem::path& folder) override {
    opened.push_back(folder);
    return ok_status();
  }
};

// Answers each dialog from a script; `on_*` hooks run while the dialog is "open".
class ScriptedDialogs : public Dialogs {
 public:
  // Taken from the front, one for each dialog. A nullopt entry gives the same result as an empty
  // queue, so a test can place one before a real path to script a first dialog without a choice.
  std::deque<std::optional<std::filesystem::path>> save_answers;
  std::deque<bool> confirm_answers;
  std::function<void()> on_save, on_confirm;
  std::vector<SaveDialogRequest> save_requests;
  struct Question {
    std::string owner, title, message;
  };
  std::vector<Question> questions;

  std::optional<std::filesystem::path> save_file(const SaveDialogRequest& request) override {
    save_requests.push_back(request);
    // The hook runs after the request is recorded and before the answer is looked up, so it can
    // inspect save_requests or still push the answer for this very dialog.
    if (on_save) on_save();
    if (save_answers.empty()) return std::nullopt;
    auto a = save_answers.front();
    save_answers.pop_front();
    return a;
  }
  bool confirm(const std::string& owner_label, const std::string& title, const std::string& message) override {
    questions.push_back({owner_label, title, message});
    if (on_confirm) on_confirm();
    // Without a scripted answer the question is declined, so a test must queue true for an action
    // to go ahead. The question is recorded either way.
    if (confirm_answers.empty()) return false;
    bool a = confirm_answers.front();
    confirm_answers.pop_front();
    return a;
  }
};

}  // namespace brivel::testing
