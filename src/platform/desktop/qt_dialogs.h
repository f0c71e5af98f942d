#pragma once
// The save dialog and the Yes/No question on Qt. Called from worker threads: each dialog is
// built and shown on the main thread with open() (never exec(), so no nested event loop runs
// inside a command) and the calling worker waits for its answer, holding no lock.
#include <functional>
#include <string>

#include "shell/desktop_api.h"

class QWidget;

namespace brivel::platform {

class QtDialogs : public Dialogs {
 public:
  // `window_for_label` gives the window a dialog belongs to (nullptr: none), on the main thread.
  explicit QtDialogs(std::function<QWidget*(const std::string& label)> window_for_label);

  std::optional<std::filesystem::path> save_file(const SaveDialogRequest& request) override;
  bool confirm(const std::string& owner_label, const std::string& title, const std::string& message) override;

 private:
  std::function<QWidget*(const std::string&)> window_for_label_;
};

}  // namespace brivel::platform
