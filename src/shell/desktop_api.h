#pragma once
// Native dialogs and the file manager, as the core asks for them. The Qt shell implements
// them on the main thread; tests script them. The dialog calls block the calling worker
// thread (never the main thread) until the user answers, and hold no lock meanwhile.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace brivel {

struct SaveDialogRequest {
  std::string owner_label;               // the window the dialog belongs to
  std::string title;
  std::string filter_name;               // e.g. "MP4 视频"
  std::vector<std::string> extensions;   // without dots, e.g. {"mp4"}
  std::optional<std::filesystem::path> directory;
  std::string file_name;                 // the proposed name
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen path, or nullopt when the user cancelled.
  virtual std::optional<std::filesystem::path> save_file(const SaveDialogRequest& request) = 0;
  // Yes/No question; true for Yes.
  virtual bool confirm(const std::string& owner_label, const std::string& title, const std::string& message) = 0;
};

// Called on a command's own thread: it waits for the file manager or xdg-open.
class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Shows the file selected in its folder (the file manager), falling back to opening the folder.
  virtual Status reveal_file(const std::filesystem::path& file) = 0;
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace brivel
