/*
 * Finishes project folders that hold a screen.mp4 but no project.json. The root scan hands over
 * one folder at a time; each is locked, its video remuxed and probed, and the findings gathered in
 * a RecordingSummary that the cursor, audio and camera steps work with. The manifest is built from
 * that summary and written after those steps, because its presence marks the folder as done: a run
 * cut short earlier leaves the folder to be picked up again. Trouble with the video or the
 * manifest ends the attempt, while an unreadable cursor journal or a missing audio format note is
 * only logged.
 */
#include "recorder/finalize/recover.h"

#include <sys/stat.h>

#include <charconv>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "proc/process.h"
#include "recorder/audio/audio_pcm_file.h"
#include "recorder/camera/finalize_camera.h"
#include "recorder/cursor/cursor_journal.h"
#include "recorder/finalize/audio_mux.h"
#include "recorder/encode/faststart_remux.h"
#include "recorder/finalize/finalize.h"
#include "recorder/finalize/manifest.h"
#include "recorder/session/start.h"
#include "util/file_lock.h"
#include "util/text_file.h"

namespace brivel::recorder {
namespace {

namespace fs = std::filesystem;
constexpr const char* kModule = "brivel_lib::recorder";

// Links are not followed, so a symlink to a regular file answers false, as does a missing path or
// one that cannot be examined.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

struct VideoShape {
  uint32_t width = 0, height = 0, fps = 0;
};

// Takes the leading digits and ignores what follows. Empty text, text without leading digits and a
// number too large for 32 bits all give 0, which the caller has to handle.
uint32_t read_u32(std::string_view s) {
  uint32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// "1920,1080,30/1" from ffprobe for the first video stream.
Result<VideoShape> probe_video_shape(const fs::path& screen, const MediaTools& tools) {
  auto run = proc::run_to_completion(tools.ffprobe,
                                     {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=width,height,r_frame_rate", "-of", "csv=p=0", screen.string()},
                                     tools.limits.probe.for_units(proc::mebibytes_of({screen})));
  if (!run) return err(run.error());
  if (run->timed_out || run->code != 0) return err(unconfirmed_timeline_message(screen));
  std::string line = run->out.substr(0, run->out.find('\n'));
  // For "1920,1080,30/1" a is 4 and b is 9. Without a first comma the second search starts at npos
  // and finds nothing either, so the check below catches both cases.
  size_t a = line.find(','), b = line.find(',', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return err(unconfirmed_timeline_message(screen));
  VideoShape shape{read_u32(line.substr(0, a)), read_u32(line.substr(a + 1, b - a - 1)), 0};
  std::string rate = line.substr(b + 1);
  size_t slash = rate.find('/');
  // With no slash, substr(0, npos) takes the whole text, and the denominator becomes 1.
  uint32_t num = read_u32(rate.substr(0, slash));
  uint32_t den = slash == std::string::npos ? 1 : read_u32(rate.substr(slash + 1));
  // Rounds to the nearest whole rate: 30000/1001 gives (30000 + 500) / 1001 = 30, where plain
  // division would give 29. A zero denominator becomes fps 0, which the next check refuses.
  shape.fps = den == 0 ? 0 : (num + den / 2) / den;
  if (shape.width == 0 || shape.height == 0 || shape.fps == 0) return err(unconfirmed_timeline_message(screen));
  return shape;
}

// The local time screen.mp4 was last written: when the recording ended, near enough.
std::tm last_written_local(const fs::path& screen, uint32_t& nanos) {
  struct stat st {};
  // The current time stands in when stat fails, with nanos left at 0.
  std::time_t t = std::time(nullptr);
  nanos = 0;
  if (::stat(screen.c_str(), &st) == 0) {
    t = st.st_mtim.tv_sec;
    nanos = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  }
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::vector<PcmTrack> noted_pcm_tracks(const fs::path& folder) {
  std::vector<PcmTrack> tracks;
  for (const char* name : {"system.pcm", "mic.pcm"}) {
    fs::path pcm = folder / name;
    if (!is_regular(pcm)) continue;
    auto format = read_pcm_format(pcm);
    // Raw PCM has no header, so without the note its rate and channels are unknown. Only this
    // track is skipped; the other can still be mixed in.
    if (!format) {
      LOG_WARN(kModule, "中断的录制缺少音轨格式记录，未混入: " + pcm.string());
      continue;
    }
    tracks.push_back({pcm, format->first, format->second});
  }
  return tracks;
}

}  // namespace

RecoveryOutcome recover_project_folder(const fs::path& folder, const MediaTools& tools) {
  const fs::path screen = folder / "screen.mp4";
  if (is_regular(folder / "project.json") || !is_regular(screen)) return RecoveryOutcome::NotInterrupted;
  // Looked up before the lock is taken, so that fail can tell a lock file found in the folder from
  // one that came with this attempt.
  const bool lock_was_there = is_regular(folder / kRecordingLockName);
  auto locked = FileLock::try_acquire(folder / kRecordingLockName);
  // Two layers of result: an error means locking itself failed, an empty value means somebody else
  // holds the lock.
  if (!locked) {
    LOG_WARN(kModule, "中断的录制无法锁定，未恢复: " + folder.string() + ": " + locked.error());
    return RecoveryOutcome::Unrecoverable;
  }
  if (!*locked) return RecoveryOutcome::Recording;  // another recorder is writing it
  // Held in a local until the function returns, so the lock covers every step below, the manifest
  // included.
  FileLock lock = std::move(**locked);

  auto fail = [&](const std::string& why) {
    if (lock_was_there) lock.keep_file();  // the folder stays as it was found
    LOG_WARN(kModule, "中断的录制无法恢复，保留原样: " + folder.string() + ": " + why);
    return RecoveryOutcome::Unrecoverable;
  };
  // Comes before the probe because a fragmented file carries no frame count in its index, and
  // frames_encoded is taken from that probe.
  if (Status remuxed = remux_faststart(screen, tools.ffmpeg); !remuxed) return fail(remuxed.error());
  auto facts = probe_video_streams(screen, tools.ffprobe, tools.limits.probe);
  if (!facts) return fail(facts.error());
  auto shape = probe_video_shape(screen, tools);
  if (!shape) return fail(shape.error());

  RecordingSummary summary;
  summary.project_id = folder.filename().string();
  summary.project_folder = folder;
  summary.frames_encoded = facts->video_frames;
  summary.frames_dropped = 0;  // not known any more
  summary.width = shape->width;
  summary.height = shape->height;
  summary.fps = shape->fps;
  // The video's own size serves as the capture size unless the cursor journal below supplies the
  // real rectangle.
  summary.capture_width = shape->width;
  summary.capture_height = shape->height;

  // The journal is optional: a file that cannot be read is passed over silently, one that cannot
  // be parsed is logged, and recovery goes on in both cases.
  if (auto text = read_text_file(folder / kCursorJournalName); text) {
    if (auto track = parse_cursor_journal(*text); track) {
      summary.capture_x = track->capture_rect.x;
      summary.capture_y = track->capture_rect.y;
      summary.capture_width = track->capture_rect.width;
      summary.capture_height = track->capture_rect.height;
      summary.scale_factor = track->scale_factor;
      // Called once the rectangle and scale are in the summary, since it is handed the summary
      // along with the samples.
      write_cursor_track(summary, track->samples);
    } else {
      LOG_WARN(kModule, "中断的录制的光标记录无法读取: " + track.error());
    }
  }
  mux_audio_tracks(summary, noted_pcm_tracks(folder), tools);
  summary.has_camera = recover_camera_track(folder, tools, facts->video_duration);

  uint32_t nanos = 0;
  std::tm when = last_written_local(screen, nanos);
  // Whether there is a cursor track is asked of the disk after the attempt to write it, so a
  // cursor.json that was not made is not announced.
  ProjectManifest manifest = build_finished_manifest(summary, recording_title(when),
                                                     rfc3339_local(when, when.tm_gmtoff, nanos),
                                                     is_regular(folder / "cursor.json"));
  // ffprobe's duration is used because the fps was rounded: 30000 frames at 30000/1001 last 1001
  // seconds, but 30000 / 30 would say 1000.
  manifest.capture.duration_secs = facts->video_duration;
  if (Status written = write_project_manifest(folder / "project.json", manifest); !written)
    return fail("写项目清单失败: " + written.error());
  (void)make_thumbnail(tools.ffmpeg, screen, folder / "thumbnail.jpg", tools.limits.thumbnail);
  LOG_INFO(kModule, "已恢复中断的录制: " + folder.string(),
           {{"durationSecs", std::to_string(facts->video_duration)}, {"hasAudio", summary.has_audio ? "true" : "false"}});
  return RecoveryOutcome::Recovered;
}

void recover_interrupted_recordings(const fs::path& projects_root, const MediaTools& tools) {
  std::error_code ec;
  std::vector<fs::path> folders;
  // A root that is missing or cannot be opened sets ec and yields no folders. An error part way
  // ends the listing, and the folders found so far are still handled.
  for (fs::directory_iterator it(projects_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A symlink to a directory is not followed, so recovery stays with real folders under the
    // root.
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) folders.push_back(it->path());
  }
  for (const auto& folder : folders) {
    // Only this outcome is logged here: recover_project_folder logs success and failure itself,
    // and a folder that needs nothing passes without a word.
    if (recover_project_folder(folder, tools) == RecoveryOutcome::Recording)
      LOG_INFO(kModule, "录制进行中，不恢复: " + folder.string());
  }
}

}  // namespace brivel::recorder
