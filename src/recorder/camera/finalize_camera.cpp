/*
 * Turns an uploaded camera.webm into camera.mp4 by way of a temporary file. A normal stop goes
 * through finish_camera_track, which polls the marker until the upload ends; recovery looks at the
 * marker once and does not wait. Both then call transcode_camera_track, which builds the ffmpeg
 * command from the stored offset and the recording length, probes the result and only then
 * replaces the final file. Failures come back as false, meaning no camera track.
 */
#include "recorder/camera/finalize_camera.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "proc/process.h"
#include "recorder/camera/camera_file.h"
#include "util/file_sync.h"
#include "util/number_format.h"

namespace brivel::recorder {
namespace {

namespace fs = std::filesystem;
constexpr const char* kCameraLogModule = "brivel_lib::recorder::encoder";
constexpr size_t kMaxSmallFile = 4096;

// Reads at most kMaxSmallFile bytes and drops the rest. A short file sets eofbit and failbit but
// not badbit, so it still counts as read and gcount gives its length.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxSmallFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is refused even when it points to a
  // regular file.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool transcoded_file_usable(const fs::path& tmp, const MediaTools& tools) {
  if (!is_plain_file(tmp)) return false;
  return probe_video_streams(tmp, tools.ffprobe, tools.limits.probe).ok();
}

}  // namespace

CameraUpload wait_for_camera_upload(const fs::path& folder, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds poll) {
  const fs::path marker = folder / kCameraMarker;
  // The steady clock keeps the wait unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code ec;
    (void)fs::symlink_status(marker, ec);
    if (ec) return CameraUpload::Over;  // gone (or unreadable as an entry): the upload has ended
    std::optional<std::string> text = read_small_file(marker);
    // The marker's absence is tested before the deadline, so even a zero limit accepts an upload
    // that is already over. The match is exact: "failed" with a trailing newline would keep the
    // loop waiting.
    if ((text && *text == "failed") || std::chrono::steady_clock::now() >= deadline) {
      LOG_WARN(kCameraLogModule, kCameraUnfinishedWarning);
      return CameraUpload::Unfinished;
    }
    std::this_thread::sleep_for(poll);
  }
}

std::optional<double> read_camera_offset(const fs::path& folder) {
  std::optional<std::string> text = read_small_file(folder / kCameraOffsetFile);
  if (!text) return std::nullopt;
  std::optional<double> d = parse_double(trim(*text));
  // An offset of zero or less counts as none, which leaves the padding filter out altogether.
  if (!d || !std::isfinite(*d) || *d <= 0) return std::nullopt;
  return d;
}

std::string camera_video_filter(std::optional<double> offset) {
  // fps comes first so that tpad pads a constant-rate stream: an offset of 2 s becomes 60 copies
  // of the first frame.
  std::string filter = "fps=30,";
  if (offset) filter += "tpad=start_mode=clone:start_duration=" + format_fixed(*offset, 6) + ",";
  return filter + "scale=in_range=auto:out_range=tv,format=yuv420p";
}

std::vector<std::string> camera_transcode_args(const fs::path& webm, const std::string& filter, const fs::path& output,
                                               std::optional<double> end) {
  // -xerror and explode make ffmpeg fail on damaged input, where it might otherwise carry on and
  // exit with 0. -y lets it overwrite a temporary file left by an earlier run.
  std::vector<std::string> args = {
      "-hide_banner", "-loglevel", "error", "-y", "-xerror", "-err_detect", "explode", "-i", webm.string(),
      "-vf", filter, "-c:v", "libx264", "-profile:v", "main", "-bf", "0", "-g", "30", "-preset", "veryfast",
      "-crf", "20", "-an", "-movflags", "+faststart", "-video_track_timescale", "90000"};
  // Placed after the input and before the output name, -t limits the output. The held first frame
  // counts towards it: with a 2 s offset and an end of 10 s, at most 8 s of camera movement
  // remain.
  if (end && std::isfinite(*end) && *end > 0) {
    args.push_back("-t");
    args.push_back(format_fixed(*end, 6));
  }
  args.push_back(output.string());
  return args;
}

bool transcode_camera_track(const fs::path& folder, const MediaTools& tools, double recording_seconds) {
  const fs::path webm = folder / kCameraFile;
  std::error_code ec;
  auto st = fs::symlink_status(webm, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  uintmax_t size = fs::file_size(webm, ec);
  if (ec) return false;
  // 1023 bytes are deleted, 1024 go on to the transcode.
  if (size < kMinCameraBytes) {
    fs::remove(webm, ec);
    return false;
  }
  // Being in the same folder keeps the temporary file on the target's file system, which a rename
  // needs.
  const fs::path tmp = folder / "camera.tmp.mp4";
  const fs::path mp4 = folder / "camera.mp4";
  const std::optional<double> offset = read_camera_offset(folder);
  // The offset is added because the padded frames have to be encoded as well.
  const auto allowed = tools.limits.camera_transcode.for_units(recording_seconds + offset.value_or(0));
  // A length of 0 means unknown here, so no end is set and the whole upload is kept.
  const std::optional<double> end = recording_seconds > 0 ? std::optional<double>(recording_seconds) : std::nullopt;
  auto run =
      proc::run_to_completion(tools.ffmpeg, camera_transcode_args(webm, camera_video_filter(offset), tmp, end), allowed);
  if (run && run->timed_out) {
    LOG_WARN(kCameraLogModule, "摄像头轨转码超时（" + proc::seconds_text(allowed) +
                                   "），已终止，保留 webm 原始数据");
    fs::remove(tmp, ec);
    return false;
  }
  // The order matters: the replacement is reached only after a clean exit and a successful probe,
  // so an existing camera.mp4 survives a failed attempt. The webm is kept on success too.
  bool ok = run && run->code == 0 && transcoded_file_usable(tmp, tools) && sync_and_replace(tmp, mp4).ok();
  if (!ok) {
    LOG_WARN(kCameraLogModule, kCameraTranscodeWarning);
    fs::remove(tmp, ec);
    return false;
  }
  LOG_INFO(kCameraLogModule, "摄像头轨已归一化: " + mp4.string());
  return true;
}

bool recover_camera_track(const fs::path& folder, const MediaTools& tools, double recording_seconds) {
  const fs::path marker = folder / kCameraMarker;
  std::error_code ec;
  const bool marked = fs::symlink_status(marker, ec).type() == fs::file_type::regular;
  // Only a marker that is a regular file is read; with none present, recovery goes straight to the
  // transcode.
  if (marked && read_small_file(marker) == std::optional<std::string>("failed")) {
    LOG_WARN(kCameraLogModule, kCameraUnfinishedWarning);
    return false;
  }
  if (!transcode_camera_track(folder, tools, recording_seconds)) return false;
  // Removed only after success, so a failed transcode leaves the marker as it was.
  if (marked) fs::remove(marker, ec);
  return true;
}

bool finish_camera_track(const fs::path& folder, const MediaTools& tools, std::chrono::milliseconds wait_limit,
                         double recording_seconds) {
  // An upload that failed or timed out is not transcoded, and its webm stays in place.
  if (wait_for_camera_upload(folder, wait_limit) != CameraUpload::Over) return false;
  return transcode_camera_track(folder, tools, recording_seconds);
}

}  // namespace brivel::recorder
