/*
 * Drives the stop step with a hand-built session instead of a real capture: a fake encoder thread
 * is put into the controller, the stop is called, and the published states are awaited because the
 * finalisation goes on after the call returns. The finalize steps are lambdas that record what
 * reached them, which shows whether a project was written and with which counts. Further tests
 * cover the notice text for a kept recording, the disk reserve, and the ticker calling the stop by
 * itself. The steps run on another thread while using the test's locals, so a test waits for the
 * closing phase before it reads them.
 */
#include "recorder/session/stop_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

#include "recorder/session/space_reserve.h"
#include "recorder/session/stop_notice.h"
#include "recorder/session/ticker.h"

namespace brivel::recorder {
namespace {

using namespace std::chrono_literals;

// Filled from the stopping thread and from the finalising one, hence the lock. It is declared
// before the controller in each test because `fn` hands out a lambda holding `this`.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<nlohmann::json> states;
  EmitFn fn() {
    return [this](const std::string& event, const nlohmann::json& payload) {
      // The ticker also emits level events; keeping them out means `back()` is a recorder state.
      if (event != "recorder://state") return;
      std::lock_guard lk(m);
      states.push_back(payload);
      cv.notify_all();
    };
  }
  // Looks at the newest state alone, so a phase already overtaken by another does not count. The
  // condition is also tested before sleeping, so a state published before the call is found. Gives
  // false after 5 s without a match.
  bool wait_for_phase(const std::string& phase) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, 5s, [&] { return !states.empty() && states.back()["phase"] == phase; });
  }
};

// A recording in progress whose encoder thread ends when `release` is raised.
void start_fake_recording(RecorderController& rec, std::shared_ptr<std::atomic<bool>> release,
                          Status encoder_result = ok_status(), bool with_encoder = true) {
  // Held to the end of the function, so no other thread sees the phase without its session.
  // Nothing is emitted here: the first state a test receives comes from the stop or the ticker.
  auto state = rec.shared()->lock();
  RecordingSession s;
  s.project_id = "2026-12-16-abc123";
  s.clock = std::make_shared<RecordingClock>();
  if (with_encoder) {
    // The flag and the result are captured by value because the thread outlives this function.
    auto t = spawn_named("brivel-encode", [release, encoder_result]() -> Result<RecordingSummary> {
      while (!release->load()) std::this_thread::sleep_for(1ms);
      // Looked at after the release, so the failure arrives as the thread's result when it is
      // joined, not while starting it.
      if (!encoder_result) return encoder_result.failure();
      RecordingSummary summary;
      summary.project_id = "2026-12-16-abc123";
      // Differs from the 120 and 30 frames the salvage steps report, so a written count tells
      // which of them it came from.
      summary.frames_encoded = 90;
      summary.fps = 30;
      return summary;
    });
    s.encoder_thread.emplace(std::move(*t));
  }
  state->session = std::move(s);
  state->phase = RecorderPhase::recording();
}

// The reserves this process holds: their files have no name, only an open descriptor.
std::vector<std::filesystem::path> open_reserves() {
  std::vector<std::filesystem::path> found;
  // Linux lists the process's open descriptors here, which is the way to find a file that no
  // folder shows.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // For an unlinked file the link still reads as the old path with " (deleted)" after it, so the
    // name is compared by its beginning. The error code form is used because a descriptor may be
    // closed by another thread between the listing and this read; such an entry is skipped.
    const auto target = std::filesystem::read_symlink(fd.path(), ec);
    // Keeps the /proc path, not the target: the target's name no longer exists, while
    // `allocated_bytes` can still stat the file through the descriptor.
    if (!ec && target.filename().string().rfind(kSpaceReservePrefix, 0) == 0) found.push_back(fd.path());
  }
  return found;
}

// Returns 0 when the stat fails, which makes a "holds at least" check fail too.
uint64_t allocated_bytes(const std::filesystem::path& open_fd) {
  struct stat st {};
  if (::stat(open_fd.c_str(), &st) != 0) return 0;
  // `st_blocks` counts units of 512 bytes whatever the file system's block size, so 4 MiB needs
  // 8192 of them. The file's length would not do: a sparse file has the length without the blocks.
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

TEST(StopSession, RefusedOutsideRecordingAndPaused) {
  Events events;
  RecorderController rec(events.fn());
  auto r = stop_recorder_session(rec, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "录制状态错误: 当前状态（idle）不能停止");
  rec.shared()->lock()->phase = RecorderPhase::failed("编码器错误: x");
  EXPECT_EQ(stop_recorder_session(rec, {}).error(), "录制状态错误: 当前状态（failed）不能停止");
  EXPECT_EQ(rec.shared()->lock()->phase.error, "编码器错误: x");  // the failed text stays
  // This phase may be stopped, but no session was stored, so the refusal comes from the second
  // check and has its own text.
  rec.shared()->lock()->phase = RecorderPhase::recording();
  EXPECT_EQ(stop_recorder_session(rec, {}).error(), "录制状态错误: 没有进行中的录制");
  // A refusal publishes nothing, so the user interface keeps the state it had.
  EXPECT_TRUE(events.states.empty());
}

TEST(StopSession, FinalizingThenIdleWithTheProjectWritten) {
  Events events;
  RecorderController rec(events.fn());
  // Stays false until the finalizing state has been examined; the finalisation cannot get past the
  // encoder before that.
  auto release = std::make_shared<std::atomic<bool>>(false);
  start_fake_recording(rec, release);
  std::optional<RecordingSummary> written;
  std::mutex m;
  FinalizeSteps steps;
  steps.post_process = [](RecordingSummary s, const DroppedFrameCounter& dropped,
                          const std::optional<std::vector<CursorSample>>& cursor, const std::vector<PcmTrack>&) {
    s.frames_dropped = dropped ? dropped->load() : 0;
    EXPECT_FALSE(cursor.has_value());  // the session had no sampler
    return s;
  };
  steps.write_project = [&](const RecordingSummary& s) {
    std::lock_guard lk(m);
    written = s;
  };
  // Must come before the stop, which takes the session out of the shared state. The 4 travels
  // through the shared counter to `post_process` and from there into the written summary.
  rec.shared()->lock()->session->frames_dropped->store(4);

  // The encoder is still waiting for `release`, so getting an id back at all shows that the call
  // does not wait for the encoder.
  auto id = stop_recorder_session(rec, steps);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "2026-12-16-abc123");
  ASSERT_TRUE(events.wait_for_phase("finalizing"));
  // The session has left the shared state by now, so the event carries no project and no elapsed
  // time.
  EXPECT_TRUE(events.states.back()["projectId"].is_null());
  EXPECT_EQ(events.states.back()["elapsedSec"], 0.0);
  // Only one finalisation at a time.
  EXPECT_EQ(stop_recorder_session(rec, steps).error(), "录制状态错误: 当前状态（finalizing）不能停止");
  release->store(true);
  ASSERT_TRUE(events.wait_for_phase("idle"));
  std::lock_guard lk(m);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->frames_encoded, 90u);
  EXPECT_EQ(written->frames_dropped, 4u);
}

TEST(StopSession, EncoderErrorEndsInFailedWithoutAProject) {
  Events events;
  RecorderController rec(events.fn());
  // Already raised: the encoder ends with its failure as soon as it runs.
  auto release = std::make_shared<std::atomic<bool>>(true);
  start_fake_recording(rec, release, Error::encoder("ffmpeg 退出码 1"));
  bool wrote = false;
  FinalizeSteps steps;
  steps.write_project = [&](const RecordingSummary&) { wrote = true; };
  ASSERT_TRUE(stop_recorder_session(rec, steps).ok());
  ASSERT_TRUE(events.wait_for_phase("failed"));
  // The session has no `started` summary and there is no salvage step, so nothing is kept and the
  // failure stands without the "stopped and saved" lead.
  EXPECT_EQ(events.states.back()["error"], "编码器错误: ffmpeg 退出码 1");
  EXPECT_FALSE(wrote);
}

// A recording whose encoder failed or ended early: what the salvage finds on disk is kept
// and the user told so; only when nothing is left does the old failure stand.
TEST(StopSession, AFailedOrEndedEncoderStillWritesTheProjectAndSaysWhy) {
  struct Case {
    const char* name;
    Status encoder;
    bool salvage_finds_frames;
    StopCause cause;
    const char* phase;
    // Empty stands for a null error in the event, as after a plain stop.
    std::string error;
    std::optional<uint64_t> frames_written;  // none: no project written
  };
  const Error broken = Error::encoder("写入 ffmpeg 失败: Broken pipe");
  // With a failed encoder the salvage decides, whatever the cause: frames found give a project of
  // 120, none give the bare failure. With a good encoder the cause decides: `EncoderEnded` takes
  // the salvage's 120, `Requested` the encoder's own 90.
  const std::vector<Case> cases = {
      {"write failed, file plays", broken, true, StopCause::EncoderEnded, "failed",
       "录制出错，已停止并保存: 编码器错误: 写入 ffmpeg 失败: Broken pipe", 120},
      {"failed at a requested stop", broken, true, StopCause::Requested, "failed",
       "录制出错，已停止并保存: 编码器错误: 写入 ffmpeg 失败: Broken pipe", 120},
      {"write failed, nothing plays", broken, false, StopCause::EncoderEnded, "failed",
       "编码器错误: 写入 ffmpeg 失败: Broken pipe", std::nullopt},
      // Stopped by itself: the count is the file's, not the encoder's.
      {"capture ended", ok_status(), true, StopCause::EncoderEnded, "failed", kCaptureEndedNotice, 120},
      {"plain stop", ok_status(), true, StopCause::Requested, "idle", "", 90},
  };
  const auto folder = std::filesystem::temp_directory_path() / "brivel-stop-kept" / "2026-12-16-abc123";
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    RecorderController rec(events.fn());
    start_fake_recording(rec, std::make_shared<std::atomic<bool>>(true), c.encoder);
    // Real space on the temporary disk, placed beside the project folder and not in it.
    auto reserve = hold_space_reserve(folder.parent_path(), uint64_t{1} << 20);
    ASSERT_TRUE(reserve.ok()) << reserve.error();
    {
      // The scope gives the controller lock back before the stop, which needs it.
      auto state = rec.shared()->lock();
      RecordingSummary started;
      started.project_id = "2026-12-16-abc123";
      started.project_folder = folder;
      started.fps = 30;
      // What the salvage starts from: folder and frame rate are known, the frame count is not.
      state->session->started = started;
      // From here the session owns the reserve, so releasing it is up to the finalisation.
      state->session->space_reserve = std::move(reserve).value();
    }
    std::mutex m;
    std::optional<RecordingSummary> written;
    bool post_processed = false;
    FinalizeSteps steps;
    steps.post_process = [&](RecordingSummary s, const DroppedFrameCounter&,
                             const std::optional<std::vector<CursorSample>>&, const std::vector<PcmTrack>&) {
      std::lock_guard lk(m);
      post_processed = true;
      return s;
    };
    steps.write_project = [&](const RecordingSummary& s) {
      std::lock_guard lk(m);
      written = s;
    };
    steps.salvage = [&](RecordingSummary started) -> Result<RecordingSummary> {
      EXPECT_TRUE(open_reserves().empty()) << "the reserve must be free before the salvage";
      // An error here means nothing on disk can be kept, so the encoder's failure becomes the
      // final text.
      if (!c.salvage_finds_frames) return err("无法确认完整视频时间轴");
      started.frames_encoded = 120;
      return started;
    };

    ASSERT_TRUE(stop_recorder_session(rec, steps, c.cause).ok());
    ASSERT_TRUE(events.wait_for_phase(c.phase));
    EXPECT_EQ(events.states.back()["error"], c.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.error));
    // Holds for the plain stop too, where the salvage and its own check of the reserve are not
    // needed.
    EXPECT_TRUE(open_reserves().empty());
    std::lock_guard lk(m);
    ASSERT_EQ(written.has_value(), c.frames_written.has_value());
    // Post-processing and writing go together: without a summary to keep, neither runs.
    EXPECT_EQ(post_processed, c.frames_written.has_value());
    if (written) {
      EXPECT_EQ(written->frames_encoded, *c.frames_written);
    }
  }
  std::filesystem::remove_all(folder.parent_path());
}

TEST(StopNotice, AFullDiskIsNamedWithItsFreeSpaceAnyOtherCauseByItsText) {
  const Error exited = Error::encoder("ffmpeg 录制异常退出（code 1）");
  const std::filesystem::path root = "/data/com.brivel.app/projects";
  struct Case {
    std::optional<Error> failure;
    StopCause cause;
    std::optional<uint64_t> available;
    std::optional<std::string> text;
  };
  const std::string full = "磁盘空间不足，录制已停止并保存（剩余 ";
  const std::string where = " MB，位于 /data/com.brivel.app/projects）";
  const std::string failed = "录制出错，已停止并保存: 编码器错误: ffmpeg 录制异常退出（code 1）";
  // The free space is printed in MiB with one decimal: 5 << 19 bytes is 2.5, and 1000 bytes round
  // to 0.0. Exactly `kLowSpaceBytes` no longer counts as full, and an unknown free space leaves
  // the cause's own text. `DiskLow` names the disk by itself, without a failure.
  const std::vector<Case> cases = {
      {exited, StopCause::EncoderEnded, 0, full + "0.0" + where},
      {exited, StopCause::Requested, uint64_t{5} << 19, full + "2.5" + where},
      {std::nullopt, StopCause::AudioEnded, 1000, full + "0.0" + where},  // the sound's write failed first
      {exited, StopCause::EncoderEnded, kLowSpaceBytes, failed},
      {exited, StopCause::Requested, std::nullopt, failed},
      {std::nullopt, StopCause::EncoderEnded, std::nullopt, std::string(kCaptureEndedNotice)},
      {std::nullopt, StopCause::AudioEnded, uint64_t{1} << 40, std::string(kAudioEndedNotice)},
      {std::nullopt, StopCause::DiskLow, uint64_t{40} << 20, full + "40.0" + where},  // stopped before it filled
      {std::nullopt, StopCause::Requested, 0, std::nullopt},  // a stop that went well says nothing
  };
  for (const Case& c : cases) EXPECT_EQ(kept_recording_notice(c.failure, c.cause, root, c.available), c.text);
}

TEST(SpaceReserve, TheRecordingStopsWhileTheDiskCanStillHoldACopyOfItsVideo) {
  const uint64_t mb = uint64_t{1} << 20;
  struct Case {
    uint64_t available, screen;
    bool stop;
  };
  // The limit is the margin plus the size of the screen video, and meeting it exactly is enough:
  // with 100 MiB recorded, margin + 100 MiB goes on and one byte less stops.
  const std::vector<Case> cases = {
      {kFinishMarginBytes + 100 * mb, 100 * mb, false},
      {kFinishMarginBytes + 100 * mb - 1, 100 * mb, true},
      {kFinishMarginBytes, 0, false},
      {kFinishMarginBytes - 1, 0, true},  // a disk that was nearly full at the start
      {0, 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(too_little_room_to_finish(c.available, c.screen), c.stop);

  // Each reserve holds real blocks under no name, so listing and recovery never see one, and
  // two instances recording beside each other keep their own: the first to finish leaves the
  // other's in place.
  const auto folder = std::filesystem::temp_directory_path() / "brivel-reserve-test";
  // Leftovers of an interrupted run would break the checks that the folder is empty.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto first = hold_space_reserve(folder, 4 * mb);
  auto second = hold_space_reserve(folder, 4 * mb);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  auto held = open_reserves();
  ASSERT_EQ(held.size(), 2u);
  // The reserve must take the space for real; otherwise releasing it would give nothing back.
  for (const auto& fd : held) EXPECT_GE(allocated_bytes(fd), 4 * mb);
  first->release();
  EXPECT_FALSE(first->held());
  held = open_reserves();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_GE(allocated_bytes(held[0]), 4 * mb);
  { SpaceReserve gone = std::move(second).value(); }
  // The moved-to reserve went out of scope without a call to `release`, so destroying it must
  // close the descriptor as well.
  EXPECT_TRUE(open_reserves().empty());
  // Where it cannot be made (no folder, more than the disk holds), nothing is left.
  EXPECT_FALSE(hold_space_reserve(folder / "no-such-folder", 4 * mb).ok());
  // 2^62 bytes are 4 EiB, more than the disk is expected to hold, so the request fails for lack of
  // room and not for a missing folder.
  EXPECT_FALSE(hold_space_reserve(folder, uint64_t{1} << 62).ok());
  EXPECT_TRUE(open_reserves().empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove_all(folder);
}

// The ticker and the stop together, on real threads: an encoder that ends on its own takes
// the recording out of "recording" within a tick or two, and its state is never "recording"
// again.
TEST(StopSession, TheTickerStopsARecordingWhoseEncoderEnded) {
  Events events;
  RecorderController rec(events.fn());
  FinalizeSteps steps;
  steps.salvage = [](RecordingSummary s) -> Result<RecordingSummary> {
    s.frames_encoded = 30;
    return s;
  };
  // Runs on the ticker's thread and refers to `rec` and `steps`, which therefore have to outlive
  // the ticker; the join below sees to that.
  rec.set_self_stop([&](StopCause cause) { (void)stop_recorder_session(rec, steps, cause); });
  auto release = std::make_shared<std::atomic<bool>>(false);
  start_fake_recording(rec, release, Error::encoder("写入 ffmpeg 失败: Broken pipe"));
  SharedFlag ended;
  SharedFlag ticker_stop;
  {
    auto state = rec.shared()->lock();
    RecordingSummary started;
    started.project_folder = std::filesystem::temp_directory_path() / "brivel-ticker-stop";
    started.fps = 30;
    state->session->started = started;
    // Both flags are copied out now because the stop removes the session. The copies share their
    // value with it, so raising `ended` is seen by the ticker.
    ended = state->session->encoder_ended;
    ticker_stop = state->session->ticker_stop;
  }
  auto ticker = spawn_status_ticker(ticker_stop, rec.shared(), rec.emit(), make_level_cell(), thread_sleep(),
                                    rec.self_stop());
  ASSERT_TRUE(ticker.ok());
  // Room for about three rounds at the ticker's 0.12 s period, so the recording is being reported
  // when the encoder ends.
  std::this_thread::sleep_for(300ms);
  const auto ended_at = std::chrono::steady_clock::now();
  // The fake encoder does not raise this flag itself. It is what the ticker looks at; `release`
  // then lets the thread finish so that it can be joined.
  ended->store(true);
  release->store(true);
  ASSERT_TRUE(events.wait_for_phase("finalizing"));
  EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 1s);
  ASSERT_TRUE(events.wait_for_phase("failed"));
  // The ticker has to end without the test raising its stop flag. Once it is joined it can add no
  // late state, so the check below covers whatever it published.
  ASSERT_TRUE(ticker->join().ok());
  std::lock_guard lk(events.m);
  auto first_after = std::find_if(events.states.begin(), events.states.end(),
                                  [](const nlohmann::json& j) { return j["phase"] == "finalizing"; });
  for (auto it = first_after; it != events.states.end(); ++it) EXPECT_NE((*it)["phase"], "recording");
  EXPECT_EQ(events.states.back()["error"], "录制出错，已停止并保存: 编码器错误: 写入 ffmpeg 失败: Broken pipe");
}

TEST(StopSession, MissingEncoderThreadNeverLeavesFinalizing) {
  Events events;
  RecorderController rec(events.fn());
  // The last argument leaves the encoder thread out of an otherwise normal session.
  start_fake_recording(rec, std::make_shared<std::atomic<bool>>(true), ok_status(), false);
  auto r = stop_recorder_session(rec, {});
  EXPECT_EQ(r.error(), "录制状态错误: 编码线程缺失");
  // The caller gets the error and the phase moves on to failed with the same text, so a later
  // start does not find the recorder stuck in finalizing.
  ASSERT_TRUE(events.wait_for_phase("failed"));
  EXPECT_EQ(rec.shared()->lock()->phase.error, "录制状态错误: 编码线程缺失");
}

}  // namespace
}  // namespace brivel::recorder
