#pragma once
// The camera steps of finalisation: wait for the camera page's upload to end (its marker
// camera.pending goes away, or says "failed"), then turn camera.webm into camera.mp4 on the
// screen's time line: 30 fps, H.264 main without B-frames, a 1/90000 time base, and the
// first frame held over the seconds the upload began after the screen (camera.offset).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recorder/encode/stream_probe.h"

namespace brivel::recorder {

inline constexpr std::chrono::milliseconds kCameraUploadWait{15000};
inline constexpr std::chrono::milliseconds kCameraUploadPoll{50};
inline constexpr uintmax_t kMinCameraBytes = 1024;  // smaller camera.webm files are deleted unread
inline constexpr const char* kCameraUnfinishedWarning = "摄像头数据未能完整落盘，保留原始 WebM，不转码不完整片段";
inline constexpr const char* kCameraTranscodeWarning = "摄像头轨转码失败，保留 webm 原始数据";

enum class CameraUpload { Over, Unfinished };

// Polls <folder>/camera.pending until it is gone (Over), reads exactly "failed" or the wait
// runs out (Unfinished, with the warning logged). Any other content keeps it waiting.
CameraUpload wait_for_camera_upload(const std::filesystem::path& folder,
                                    std::chrono::milliseconds limit = kCameraUploadWait,
                                    std::chrono::milliseconds poll = kCameraUploadPoll);

// The upload's start on the recording's time line from <folder>/camera.offset, when it is
// there and reads as a finite number greater than 0.
std::optional<double> read_camera_offset(const std::filesystem::path& folder);

// "fps=30,scale=in_range=auto:out_range=tv,format=yuv420p", with
// "tpad=start_mode=clone:start_duration={offset}" after fps=30 when there is an offset.
std::string camera_video_filter(std::optional<double> offset);

// `end`: where the screen's track ends. The camera track stops there: frames the camera page
// let reach the file after the stop (its encoder's last ones) never run past the screen.
std::vector<std::string> camera_transcode_args(const std::filesystem::path& webm, const std::string& filter,
                                               const std::filesystem::path& output,
                                               std::optional<double> end = std::nullopt);

// camera.webm → camera.tmp.mp4 → camera.mp4; answers has camera. camera.tmp.mp4 counts only
// when ffprobe finds frames and a duration in it; it is flushed to disk before the rename.
// The transcode may take tools.limits.camera_transcode for `recording_seconds`; past that it is
// killed and the webm kept.
bool transcode_camera_track(const std::filesystem::path& folder, const MediaTools& tools,
                            double recording_seconds = 0);

// The wait, then the transcode when the upload is over.
bool finish_camera_track(const std::filesystem::path& folder, const MediaTools& tools,
                         std::chrono::milliseconds wait_limit = kCameraUploadWait, double recording_seconds = 0);

// The camera step of an interrupted recording's recovery. Nobody writes the upload any more
// (the app that did is gone), so a marker still holding "writing" only says the finish never
// came: every chunk that was answered is in camera.webm, and it is transcoded; the marker
// goes once camera.mp4 is made. A "failed" marker keeps the raw file, as at a stop.
bool recover_camera_track(const std::filesystem::path& folder, const MediaTools& tools, double recording_seconds);

}  // namespace brivel::recorder
