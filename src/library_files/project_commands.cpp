/*
 * Carries out the library page's commands on a project folder and brings the library window
 * forward. Commands that take a folder turn the id into a path first and stop with a message if
 * that fails. The opening commands tell the page which project to show by an event, while the
 * pending-open slot serves a page that asks for itself.
 */
#include "library_files/project_commands.h"

#include <system_error>

#include "library_files/io_error.h"
#include "library_files/project_dirs.h"
#include "log/log.h"
#include "shell/window_labels.h"

namespace fs = std::filesystem;
using json = brivel::PageJson;

namespace brivel::library {
namespace {

constexpr const char* kCommandsModule = "brivel_lib::commands";

}  // namespace

Answer delete_project(const fs::path& projects_root, const std::string& id) {
  auto dir = project_dir_by_id(projects_root, id);
  if (!dir) return err("项目不存在");
  std::error_code ec;
  fs::remove_all(*dir, ec);  // never follows links: a linked folder loses only its link
  if (ec) return err(io_error_text(ec));
  return json(nullptr);
}

Answer reveal_project_video(const fs::path& projects_root, FileOpener& opener, const std::string& id) {
  auto dir = project_dir_by_id(projects_root, id);
  if (!dir) return err("项目不存在");
  // The path is checked to lie in the project's folder before the file manager gets it.
  BRIVEL_TRY_ASSIGN(auto video, project_video_path(projects_root, *dir));
  Status shown = opener.reveal_file(video);
  if (!shown) return err("打开视频文件路径失败：" + shown.error());
  return json(nullptr);
}

Answer open_library(WindowShell& windows, MainLoop& loop, const std::optional<std::string>& project_id) {
  // Without the window this returns before the event is sent, unlike open_project_by_id, which
  // sends it regardless.
  if (!windows.window_exists(kLibraryWindow)) {
    LOG_WARN(kCommandsModule, "library 窗口不存在（可能已被销毁）");
    return json(nullptr);
  }
  Status shown = windows.show_window(kLibraryWindow);
  // A failed show is logged and not returned; unminimising and focusing are still tried.
  if (!shown) LOG_WARN(kCommandsModule, "显示媒体库窗口失败: " + shown.error());
  windows.unminimize_window(kLibraryWindow);
  windows.focus_window(kLibraryWindow);
  if (project_id) (void)loop.emit_event(kOpenProjectEvent, json(*project_id));
  return json(nullptr);
}

Answer open_project_by_id(WindowShell& windows, MainLoop& loop, const std::string& project_id) {
  if (windows.window_exists(kLibraryWindow)) show_library(windows);
  (void)loop.emit_event(kOpenProjectEvent, json(project_id));
  return json(nullptr);
}

Answer take_pending_open(UiState& ui) {
  // Taking empties the slot, so a second call answers null until another id is stored.
  auto id = ui.pending_open.take();
  return id ? json(*id) : json(nullptr);
}

}  // namespace brivel::library
