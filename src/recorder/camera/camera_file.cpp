/*
 * Stores an uploaded camera recording through a single session slot: begin fills it, chunk writes
 * append through it, and finish empties it. Each step does its slot work inside the slot's
 * callback, so the session's file and byte count change together. On disk, the marker exists
 * before the video file is opened and is deleted only after a successful fsync, so its absence
 * tells finalisation that the data is complete.
 */
#include "recorder/camera/camera_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proc/process.h"
#include "util/base64.h"
#include "util/number_format.h"
#include "util/text_file.h"

namespace brivel::recorder {
namespace fs = std::filesystem;
using json = PageJson;

namespace {

// Call this straight after the failing system call, since later calls may overwrite errno.
std::string sys_error() { return std::strerror(errno); }

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

Result<json> begin_camera_file(UiState& ui, const CameraFileDeps& deps, const std::string& project_id) {
  auto folder = deps.project_dir ? deps.project_dir(project_id) : std::nullopt;
  if (!folder) return err("项目不存在");
  const fs::path webm = *folder / kCameraFile;
  const fs::path marker = fs::path(webm).replace_extension("pending");
  const fs::path offset = *folder / kCameraOffsetFile;

  return ui.camera_file.with([&](std::optional<CameraFileSession>& slot) -> Result<json> {
    // An open session blocks another begin, even for the same project, until a finish empties the
    // slot.
    if (slot) return err("上一段摄像头数据还未保存完成");
    if (auto w = write_text_file(marker, "writing", false); !w) return err("创建摄像头文件失败: " + w.error());

    // A stale offset from an earlier upload of this project must never apply to this one.
    remove_quietly(offset);
    std::optional<double> elapsed = deps.recording_elapsed ? deps.recording_elapsed(project_id) : std::nullopt;
    if (elapsed) (void)write_text_file(offset, format_fixed(*elapsed, 6), false);  // best-effort: 0 when missing

    UniqueFd fd(::open(webm.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      // The text is taken before the cleanup, whose own file calls can change errno.
      std::string e = sys_error();
      remove_quietly(marker);
      remove_quietly(offset);
      return err("创建摄像头文件失败: " + e);
    }
    // The slot is filled last, so a begin that failed leaves it empty and can be repeated.
    slot = CameraFileSession{project_id, webm, std::make_shared<UniqueFd>(std::move(fd)), 0};
    return json(nullptr);
  });
}

Result<json> write_camera_chunk(UiState& ui, const std::string& project_id, const std::string& chunk_b64) {
  return ui.camera_file.with([&](std::optional<CameraFileSession>& slot) -> Result<json> {
    if (!slot) return err("摄像头会话未开始");
    if (slot->project_id != project_id) return err("摄像头会话属于其他项目");
    auto bytes = base64_decode_strict(chunk_b64);
    if (!bytes) return err("base64 解码失败: " + bytes.error());
    // An empty chunk writes nothing and still answers the current total.
    if (!bytes->empty()) {
      int fd = slot->file->get();
      // bytes_written grows only after a whole chunk. If 1200 bytes of a chunk land after 5000
      // good ones, the file is cut from 6200 back to 5000. The seek is needed too: ftruncate
      // leaves the offset at 6200, and the next write would leave a gap of zeros.
      if (auto w = proc::write_all(fd, bytes->data(), bytes->size()); !w) {
        // Cut a partly written chunk off again, so the next chunk follows the last whole one.
        if (::ftruncate(fd, static_cast<off_t>(slot->bytes_written)) == 0)
          ::lseek(fd, static_cast<off_t>(slot->bytes_written), SEEK_SET);
        return err("写入摄像头数据失败: " + w.error());
      }
      slot->bytes_written += bytes->size();
    }
    return json(slot->bytes_written);
  });
}

Result<bool> finish_camera_session(CameraFileSession session, bool success) {
  const fs::path marker = fs::path(session.path).replace_extension("pending");
  int fd = session.file->get();
  // When the sync fails the marker keeps its "writing" text, so the upload is not taken for
  // complete.
  if (::fsync(fd) != 0) {
    std::string e = sys_error();
    session.file->reset();
    return err(e);
  }
  session.file->reset();
  if (success) {
    std::error_code ec;
    fs::remove(marker, ec);
    if (ec) return err(ec.message());
    // Exactly 1024 bytes still answers false, although the marker is already gone.
    return session.bytes_written > 1024;
  }
  BRIVEL_TRY(write_text_file(marker, "failed", false));
  return false;
}

Result<json> finish_camera_file(UiState& ui, const std::string& project_id, std::optional<bool> success) {
  return ui.camera_file.with([&](std::optional<CameraFileSession>& slot) -> Result<json> {
    // Without a session this answers false, not an error, so a repeated finish does no harm.
    if (!slot) return json(false);
    if (slot->project_id != project_id) return err("摄像头会话属于其他项目");
    CameraFileSession session = std::move(*slot);
    // Moving from an optional leaves it engaged, so it is reset explicitly. Doing so before the
    // closing step lets a new upload begin even if that step fails.
    slot.reset();
    auto r = finish_camera_session(std::move(session), success.value_or(true));
    if (!r) return err("收尾摄像头文件失败: " + r.error());
    return json(*r);
  });
}

}  // namespace brivel::recorder
