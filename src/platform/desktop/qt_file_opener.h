#pragma once
// The file manager through D-Bus (org.freedesktop.FileManager1 ShowItems / ShowFolders),
// falling back to opening the folder with xdg-open; when neither works the answer says
// "无法打开文件管理器：{folder}". Called off the main thread (QDBusConnection is thread-safe and
// a blocking call needs no event loop in the caller); the D-Bus call still waits at most ~3 s,
// as does xdg-open, so the page's answer never takes the default 25 s.
#include <chrono>

#include "shell/desktop_api.h"

namespace brivel::platform {

class QtFileOpener : public FileOpener {
 public:
  explicit QtFileOpener(std::chrono::milliseconds dbus_timeout = std::chrono::milliseconds(3000));

  Status reveal_file(const std::filesystem::path& file) override;
  Status open_folder(const std::filesystem::path& folder) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace brivel::platform
