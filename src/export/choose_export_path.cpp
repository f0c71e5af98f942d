/*
 * Asks the user where an export should go and stores the answer as the target in ExportState.
 * Project and format are checked before the dialog opens; the chosen path is validated, and an
 * overwrite confirmed, before it is stored. The state is locked only before and after the dialogs,
 * never while one waits on the user.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "export/export_commands.h"
#include "export/export_target.h"
#include "shell/window_labels.h"
#include "util/text_file.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace brivel::exporting {
namespace fs = std::filesystem;
using json = PageJson;

namespace {

bool exists_in_any_form(const fs::path& p) {
  // symlink_status does not follow links, so a dangling symlink also counts as existing and brings
  // up the replace question.
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

Result<json> choose_export_path(ExportState& state, const ExportServices& services, Dialogs& dialogs,
                                const std::string& project_id, const std::string& format) {
  auto parsed = parse_export_format(format);
  if (!parsed) return err("未知导出格式");
  auto project_dir = services.project_dir_by_id(project_id);
  if (!project_dir) return err("项目不存在");
  BRIVEL_TRY_ASSIGN(auto manifest, read_text_file(*project_dir / "project.json"));
  BRIVEL_TRY_ASSIGN(auto title, services.manifest_title(manifest));

  std::optional<fs::path> start_folder;
  {
    auto slots = state.lock();
    if (slots->session) return err("已有导出正在进行");
    // The earlier choice is dropped already here, so cancelling a dialog leaves no target.
    slots->target.reset();
    if (slots->last_output) start_folder = slots->last_output->parent_path();
  }

  SaveDialogRequest request;
  request.owner_label = kLibraryWindow;
  request.title = "选择导出文件夹和文件名";
  request.filter_name = export_filter_label(*parsed);
  request.extensions = {std::string(export_extension(*parsed))};
  request.file_name = services.default_file_name(title, *parsed);
  std::error_code ec;
  // A last folder that has since vanished is passed over; with ec, a failed lookup gives false
  // instead of throwing.
  if (start_folder && !start_folder->empty() && fs::is_directory(*start_folder, ec)) request.directory = start_folder;

  // A dialog layer that breaks down throws; that is the failed wait for the dialog.
  std::optional<fs::path> chosen;
  try {
    chosen = dialogs.save_file(request);
  } catch (const std::exception& e) {
    return err(std::string("打开保存窗口失败：") + e.what());
  }
  if (!chosen) return json(nullptr);

  BRIVEL_TRY(validate_export_target(*chosen, *project_dir, *parsed));

  if (exists_in_any_form(*chosen)) {
    bool replace = false;
    try {
      replace = dialogs.confirm(kLibraryWindow, "确认覆盖导出文件", utf8_lossy(chosen->string()) + " 已存在，是否替换？");
    } catch (const std::exception& e) {
      return err(std::string("确认覆盖失败：") + e.what());
    }
    if (!replace) return json(nullptr);
  }

  auto slots = state.lock();
  // Checked again because an export may have begun while the dialogs were open.
  if (slots->session) return err("已有导出正在进行");
  slots->target = ExportTarget{*chosen, project_id, *parsed};
  return json(utf8_lossy(chosen->string()));
}

}  // namespace brivel::exporting
