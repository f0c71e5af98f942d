#pragma once
// The steps of finalisation that work on the project folder: post-processing (cursor.json,
// the audio mux, the camera track) and project.json with the thumbnail. Post-processing never
// fails as a whole: a step that goes wrong logs a warning, leaves its inputs and clears its
// manifest flag.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recorder/audio/pcm_writer.h"
#include "recorder/camera/finalize_camera.h"
#include "recorder/cursor/cursor_track.h"
#include "recorder/encode/encoder.h"
#include "recorder/encode/encoder_summary.h"
#include "recorder/encode/stream_probe.h"
#include "recorder/finalize/manifest.h"
#include "recorder/session/controller.h"
#include "recorder/session/session.h"
#include "recorder/session/stop_session.h"

namespace brivel::recorder {

// Knobs that tests turn; the defaults are the product's.
struct FinalizeOptions {
  std::optional<MediaTools> tools;  // resolved from the sidecars when absent
  std::chrono::milliseconds camera_wait = kCameraUploadWait;
};

// cursor.json from the summary's capture rectangle and scale; a failure is the warning
// "写入 cursor.json 失败: {}".
void write_cursor_track(const RecordingSummary& summary, const std::vector<CursorSample>& samples);

// frames dropped, cursor.json, the audio mux, the camera wait and transcode, in that order.
RecordingSummary post_process_recording(RecordingSummary summary, const DroppedFrameCounter& frames_dropped,
                                        const std::optional<std::vector<CursorSample>>& cursor_track,
                                        const std::vector<PcmTrack>& pcm_tracks, const FinalizeOptions& options = {});

// "录制 2025-06-01 14:05" for a local time.
std::string recording_title(const std::tm& local);
// RFC 3339 with the local offset (never "Z") and a fraction only when it is not zero, in the
// fewest of 3, 6 or 9 digits that are exact: 2025-06-01T14:05:09.045678900+08:00.
std::string rfc3339_local(const std::tm& local, long utc_offset_seconds, uint32_t nanoseconds);
std::string rfc3339_local_now();

// The manifest of a finished recording (durationSecs = frames ÷ max(fps, 1)).
ProjectManifest build_finished_manifest(const RecordingSummary& summary, std::string title, std::string created_at,
                                        bool has_cursor_track);

// <name>.tmp.jpg beside the thumbnail: where ffmpeg writes it before the rename.
std::filesystem::path thumbnail_temp_path(const std::filesystem::path& thumbnail);

// ffmpeg -ss 0.4 ... -frames:v 1 -q:v 4 into thumbnail_temp_path, synced and renamed over
// `thumbnail`. A run past `limit` is killed ("生成缩略图超时（N 秒），已终止"); any failure
// leaves no temporary file and the thumbnail as it was.
Status make_thumbnail(const std::string& ffmpeg, const std::filesystem::path& screen,
                      const std::filesystem::path& thumbnail, const proc::RunLimit& limit = MediaToolLimits{}.thumbnail);

// Writes project.json for a post-processed summary and, when that worked, starts
// "brivel-thumb" (never joined; its outcome is not reported). Answers whether project.json was
// written; a failure is the warning "写项目清单失败: {}". Runs under the controller lock.
bool write_finished_project(const RecordingSummary& summary, const std::string& ffmpeg,
                            const proc::RunLimit& thumbnail_limit = MediaToolLimits{}.thumbnail);

// The product's post-processing and project write for the stop step's finalisation
// (finalize_recording in stop_session.h).
FinalizeSteps finalize_steps(FinalizeOptions options = {});

}  // namespace brivel::recorder
