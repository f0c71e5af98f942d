/*
 * Turns a stopped recording into a finished project folder. post_process_recording sets the drop
 * count, writes the cursor track, mixes the sound and finishes the camera, noting the results in
 * the summary it returns; write_finished_project builds the manifest from that summary, so it has
 * to come second. The thumbnail is made last, on a detached thread, from the screen.mp4 that the
 * mux may have replaced. finalize_steps wraps these as callables for the stop step, along with a
 * salvage step.
 */
#include "recorder/finalize/finalize.h"

#include <system_error>

#include "log/log.h"
#include "proc/process.h"
#include "proc/sidecar.h"
#include "recorder/cursor/cursor_journal.h"
#include "recorder/finalize/audio_mux.h"
#include "recorder/finalize/salvage.h"
#include "util/file_sync.h"
#include "util/named_thread.h"

namespace brivel::recorder {
namespace {

namespace fs = std::filesystem;
constexpr const char* kFinalizeLogModule = "brivel_lib::recorder";

// Pads with leading zeros and never cuts: 7 at width 2 gives 07, 123 at width 2 stays 123.
std::string digits(long v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

std::string two_digits(int v) { return digits(v, 2); }

struct LocalNow {
  std::tm tm{};
  long offset = 0;
  uint32_t nanos = 0;
};

LocalNow local_now() {
  auto now = std::chrono::system_clock::now();
  auto since = now.time_since_epoch();
  // floor rounds towards the earlier second even before 1970, so the remainder stays within 0 to
  // 999999999 and fits the unsigned nanos field.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  LocalNow out;
  out.nanos = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  std::time_t t = static_cast<std::time_t>(secs.count());
  localtime_r(&t, &out.tm);
  out.offset = out.tm.tm_gmtoff;
  return out;
}

}  // namespace

void write_cursor_track(const RecordingSummary& summary, const std::vector<CursorSample>& samples) {
  CursorTrack track;
  track.capture_rect = {summary.capture_x, summary.capture_y, summary.capture_width, summary.capture_height};
  track.scale_factor = summary.scale_factor;
  track.samples = samples;
  Status s = write_cursor_track_file(summary.project_folder / "cursor.json", track);
  // Returning here keeps the journal, which must not be removed before cursor.json is written.
  if (!s) {
    LOG_WARN(kFinalizeLogModule, "写入 cursor.json 失败: " + s.error());
    return;
  }
  std::error_code ignored;  // the journal was its copy for a crash; cursor.json holds it now
  fs::remove(summary.project_folder / kCursorJournalName, ignored);
}

RecordingSummary post_process_recording(RecordingSummary summary, const DroppedFrameCounter& frames_dropped,
                                        const std::optional<std::vector<CursorSample>>& cursor_track,
                                        const std::vector<PcmTrack>& pcm_tracks, const FinalizeOptions& options) {
  const MediaTools tools = options.tools ? *options.tools : MediaTools::resolve();
  // Frames the capture could not queue, and those the encoder thread let go while behind.
  summary.frames_dropped = (frames_dropped ? frames_dropped->load() : 0) + summary.frames_skipped;
  if (cursor_track) write_cursor_track(summary, *cursor_track);
  mux_audio_tracks(summary, pcm_tracks, tools);
  // The camera step gets the screen's length computed from encoded frames, by the same function
  // the manifest uses, so 450 frames at 30 fps mean 15 s to both.
  summary.has_camera = finish_camera_track(summary.project_folder, tools, options.camera_wait,
                                           duration_secs_for(summary.frames_encoded, summary.fps));
  return summary;
}

std::string recording_title(const std::tm& local) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return "录制 " + std::string(buf, n);
}

std::string rfc3339_local(const std::tm& local, long utc_offset_seconds, uint32_t nanoseconds) {
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 5 are written as 2025-06.
  std::string out = digits(local.tm_year + 1900L, 4) + "-" + two_digits(local.tm_mon + 1) + "-" +
                    two_digits(local.tm_mday) + "T" + two_digits(local.tm_hour) + ":" + two_digits(local.tm_min) + ":" +
                    two_digits(local.tm_sec);
  if (nanoseconds != 0) {
    // The padding to nine digits carries the value: 45000000 ns becomes 045000000 and is cut to
    // .045, while 45678000 keeps six digits as .045678.
    std::string nine = digits(nanoseconds, 9);
    size_t keep = nanoseconds % 1000000 == 0 ? 3 : nanoseconds % 1000 == 0 ? 6 : 9;
    out += "." + nine.substr(0, keep);
  }
  // The sign is written apart from the magnitude so that it survives a zero hour: -1800 gives
  // -00:30, and 19800 gives +05:30.
  long minutes = (utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds) / 60;
  out += utc_offset_seconds < 0 ? "-" : "+";
  out += two_digits(static_cast<int>(minutes / 60)) + ":" + two_digits(static_cast<int>(minutes % 60));
  return out;
}

std::string rfc3339_local_now() {
  LocalNow now = local_now();
  return rfc3339_local(now.tm, now.offset, now.nanos);
}

ProjectManifest build_finished_manifest(const RecordingSummary& summary, std::string title, std::string created_at,
                                        bool has_cursor_track) {
  ProjectManifest m;
  m.schema_version = kManifestSchemaVersion;
  m.id = summary.project_id;
  m.title = std::move(title);
  m.created_at = std::move(created_at);
  m.capture.fps = summary.fps;
  m.capture.width = summary.width;
  m.capture.height = summary.height;
  m.capture.duration_secs = duration_secs_for(summary.frames_encoded, summary.fps);
  m.capture.frames_encoded = summary.frames_encoded;
  m.capture.frames_dropped = summary.frames_dropped;
  m.capture.has_cursor_track = has_cursor_track;
  m.capture.has_audio = summary.has_audio;
  m.capture.has_camera = summary.has_camera;
  return m;
}

fs::path thumbnail_temp_path(const fs::path& thumbnail) {
  fs::path temp = thumbnail;
  // Staying in the same folder lets the later replacement be a rename within one file system, and
  // the .jpg ending tells ffmpeg which format to write.
  temp.replace_extension("tmp.jpg");
  return temp;
}

Status make_thumbnail(const std::string& ffmpeg, const fs::path& screen, const fs::path& thumbnail,
                      const proc::RunLimit& limit) {
  // Written beside and renamed over, so a reader never sees half a JPEG.
  const fs::path temp = thumbnail_temp_path(thumbnail);
  const auto allowed = limit.for_units(proc::mebibytes_of({screen}));
  auto run = proc::run_to_completion(ffmpeg,
                                     {"-hide_banner", "-loglevel", "error", "-y", "-ss", "0.4", "-i", screen.string(),
                                      "-frames:v", "1", "-q:v", "4", temp.string()},
                                     allowed);
  std::error_code ec;
  Status outcome;
  // The order matters: run may be read only once it is known to hold a result. Exit code 0 is not
  // enough, since ffmpeg can end cleanly without a picture, for example when 0.4 s lies past the
  // end of the video.
  if (!run) outcome = err("生成缩略图失败: " + run.error());
  else if (run->timed_out) outcome = err("生成缩略图超时（" + proc::seconds_text(allowed) + "），已终止");
  else if (run->code != 0 || fs::symlink_status(temp, ec).type() != fs::file_type::regular)
    outcome = err("生成缩略图失败（code " + std::to_string(run->code) + "）");
  else if (Status moved = sync_and_replace(temp, thumbnail); !moved)
    outcome = err("生成缩略图失败: " + moved.error());
  if (!outcome) fs::remove(temp, ec);
  return outcome;
}

bool write_finished_project(const RecordingSummary& summary, const std::string& ffmpeg,
                            const proc::RunLimit& thumbnail_limit) {
  const fs::path& folder = summary.project_folder;
  std::error_code ec;
  // Asks the disk whether the track exists, so a recording whose cursor.json was never written is
  // not marked as having one.
  bool has_cursor = fs::symlink_status(folder / "cursor.json", ec).type() == fs::file_type::regular;
  std::string title = recording_title(local_now().tm);
  std::string created_at = rfc3339_local_now();
  ProjectManifest manifest = build_finished_manifest(summary, std::move(title), std::move(created_at), has_cursor);
  Status written = write_project_manifest(folder / "project.json", manifest);
  if (!written) {
    LOG_WARN(kFinalizeLogModule, "写项目清单失败: " + written.error());
    return false;
  }
  // The lambda owns copies of its strings, paths and limit because the detached thread may outlive
  // this call and its reference parameters.
  auto thumb = spawn_named("brivel-thumb", [ffmpeg, thumbnail_limit, screen = folder / "screen.mp4",
                                            jpg = folder / "thumbnail.jpg"] {
    // Nothing waits for this thread, which may outlive the process's static objects (the
    // log among them): its outcome goes unreported, and a failure leaves no file behind.
    (void)make_thumbnail(ffmpeg, screen, jpg, thumbnail_limit);
  });
  // A thread that could not be started costs just the thumbnail; the answer stays true, as
  // project.json is already written.
  if (thumb) thumb->detach();
  return true;
}

FinalizeSteps finalize_steps(FinalizeOptions options) {
  FinalizeSteps steps;
  // Each step holds its own copy of options, so the steps can outlive the argument; without preset
  // tools, the lookup happens when a step runs, not here.
  steps.post_process = [options](RecordingSummary summary, const DroppedFrameCounter& dropped,
                                 const std::optional<std::vector<CursorSample>>& cursor,
                                 const std::vector<PcmTrack>& pcm) {
    return post_process_recording(std::move(summary), dropped, cursor, pcm, options);
  };
  steps.write_project = [options](const RecordingSummary& summary) {
    const std::string ffmpeg = options.tools ? options.tools->ffmpeg : proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg");
    const proc::RunLimit limit = options.tools ? options.tools->limits.thumbnail : MediaToolLimits{}.thumbnail;
    (void)write_finished_project(summary, ffmpeg, limit);
  };
  steps.salvage = [options](RecordingSummary started) {
    return salvage_recording(std::move(started), options.tools ? *options.tools : MediaTools::resolve());
  };
  return steps;
}

}  // namespace brivel::recorder
