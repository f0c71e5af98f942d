/*
 * Saves a copy of a project's video where the user chooses, keeping the target out of the projects
 * folder. The source and manifest are checked first, then the dialogs run, and the copy goes
 * through a temporary file that is renamed over the target. The target is validated after the
 * dialog, before the copy and just before the rename, since the disk can change between these
 * steps. Cancelling either dialog answers null, not an error.
 */
#include "library_files/save_video_as.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "library_files/io_error.h"
#include "library_files/project_dirs.h"
#include "library_files/sanitize_file_name.h"
#include "shell/window_labels.h"
#include "util/text_file.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace brivel::library {
namespace {

constexpr const char* kInLibrary = "请选择媒体库之外的位置，避免覆盖原始录制";

bool has_mp4_extension(const fs::path& target) {
  std::string name = target.filename().string();
  size_t dot = name.rfind('.');
  // A name such as ".mp4" is a hidden file without an extension, so a dot in first place does not
  // count.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "mp4";
}

uint64_t random_u64() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng();
}

fs::path temp_path_in(const fs::path& folder) {
  char name[40];
  // The name takes 33 characters, 13 before the 16 hex digits and 4 after, so it fits the array
  // with its terminator.
  std::snprintf(name, sizeof name, ".brivel-save-%016llx.tmp", static_cast<unsigned long long>(random_u64()));
  return folder / name;
}

Status write_all_fd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(io_error_text_errno(errno));
    // A write may take fewer bytes than asked; the loop goes on with the rest.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return ok_status();
}

// Copies into the temporary file, makes it durable, checks the target again (it may have
// changed during the copy) and renames over it; the caller removes the temporary file on failure.
Status copy_and_move(int src, UniqueFd tmp, const fs::path& tmp_path, const fs::path& target,
                     const fs::path& projects_root) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(io_error_text_errno(errno));
    if (n == 0) break;
    if (Status w = write_all_fd(tmp.get(), buf, static_cast<size_t>(n)); !w) return w;
  }
  // Synced before the rename, so that the target name is not given to data still waiting to reach
  // the disk.
  if (::fsync(tmp.get()) != 0) return err(io_error_text_errno(errno));
  // Released first so that UniqueFd does not close it again; closed by hand because close can
  // report a late write error.
  if (::close(tmp.release()) != 0) return err(io_error_text_errno(errno));
  if (Status v = validate_video_save_target(target, projects_root); !v) return v;
  // Replaces an existing target in one step: other programs see the old file or the complete new
  // one.
  if (::rename(tmp_path.c_str(), target.c_str()) != 0) return err(io_error_text_errno(errno));
  return ok_status();
}

}  // namespace

Status validate_video_save_target(const fs::path& target, const fs::path& projects_root) {
  if (!target.is_absolute() || !has_mp4_extension(target)) return err("请选择有效的 MP4 文件名");
  std::error_code ec;
  fs::path parent = target.parent_path();
  if (!fs::is_directory(fs::status(parent, ec)) || ec) return err("另存为文件夹不存在");
  fs::path root = fs::canonical(projects_root, ec);
  if (ec) return err(io_error_text(ec));
  fs::path canon_parent = fs::canonical(parent, ec);
  if (ec) return err(io_error_text(ec));
  // The resolved parent is compared, so a link elsewhere that leads into the projects folder is
  // caught too.
  if (path_within(canon_parent, root)) return err(kInLibrary);
  auto st = fs::status(target, ec);
  bool exists = !ec && fs::exists(st);
  if (exists) {
    fs::path canon_target = fs::canonical(target, ec);
    // The parent may lie outside while the target itself is a link to a recording, so an existing
    // target is resolved as well.
    if (!ec && path_within(canon_target, root)) return err(kInLibrary);
    if (!fs::is_regular_file(st)) return err("所选位置不是视频文件，请更换文件名");
  }
  return ok_status();
}

Status copy_video_via_temp(const fs::path& source, const fs::path& target, const fs::path& projects_root) {
  if (Status v = validate_video_save_target(target, projects_root); !v) return v;
  UniqueFd src(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src.valid()) return err("读取原视频失败：" + io_error_text_errno(errno));
  fs::path folder = target.parent_path();
  if (folder.empty()) return err("另存为文件夹不存在");
  // Placed in the target's own folder because rename cannot cross file systems.
  fs::path tmp_path = temp_path_in(folder);
  // O_EXCL makes the open fail if the name is taken. That case returns before the cleanup below,
  // so a file made by someone else is not removed.
  UniqueFd tmp(::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!tmp.valid()) return err("无法写入所选文件夹：" + io_error_text_errno(errno));
  Status moved = copy_and_move(src.get(), std::move(tmp), tmp_path, target, projects_root);
  if (!moved) {
    ::unlink(tmp_path.c_str());  // best effort; the only thing a failed save can leave behind
    return err("另存为失败：" + moved.error());
  }
  return ok_status();
}

Result<PageJson> save_project_video_as(const fs::path& projects_root, Dialogs& dialogs,
                                       const ManifestCodec& manifests, const std::string& id) {
  auto dir = project_dir_by_id(projects_root, id);
  if (!dir) return err("项目不存在");
  // The video and manifest are read before the dialog opens, so a broken project is reported
  // without first asking for a place.
  BRIVEL_TRY_ASSIGN(auto source, project_video_path(projects_root, *dir));
  BRIVEL_TRY_ASSIGN(auto text, read_utf8_file(*dir / "project.json", io_error_text_errno));
  BRIVEL_TRY_ASSIGN(auto manifest, manifests.read(text));

  SaveDialogRequest request;
  request.owner_label = kLibraryWindow;
  request.title = "另存为原视频";
  request.filter_name = "MP4 视频";
  request.extensions = {"mp4"};
  request.file_name = sanitize_file_name(manifest.title, "mp4");
  // A dialog layer that breaks down throws; that is the failed dialog job.
  std::optional<fs::path> chosen;
  try {
    chosen = dialogs.save_file(request);
  } catch (const std::exception& e) {
    return err(std::string("打开保存窗口失败：") + e.what());
  }
  if (!chosen) return PageJson(nullptr);
  const fs::path target = *chosen;

  // Comes before the replace question, so the user is not asked to confirm a target that would be
  // refused.
  BRIVEL_TRY(validate_video_save_target(target, projects_root));
  std::error_code ec;
  if (fs::exists(fs::status(target, ec)) && !ec) {
    std::string shown = utf8_lossy(target.string());
    bool replace = false;
    try {
      replace = dialogs.confirm(kLibraryWindow, "确认替换视频", shown + " 已存在，是否替换？");
    } catch (const std::exception& e) {
      return err(std::string("确认替换失败：") + e.what());
    }
    if (!replace) return PageJson(nullptr);
  }
  BRIVEL_TRY(copy_video_via_temp(source, target, projects_root));
  // The path may hold bytes that are not UTF-8, which JSON text cannot carry, so the answer is a
  // readable form and not necessarily the exact path.
  return PageJson(utf8_lossy(target.string()));
}

}  // namespace brivel::library
