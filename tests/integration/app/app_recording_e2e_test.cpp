// A whole recording through the real app, as a user makes one: a window flashing once a
// second in step with a beep on the speaker, the pointer moved and clicked, a camera
// recording uploaded by the camera page's commands, a pause in the middle. Then the project
// folder is read back with ffprobe/ffmpeg and the shared readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "integration/app/flash_beep_fixture.h"
#include "integration/app/media_onsets.h"
#include "integration/support/app_session.h"
#include "recorder/cursor/cursor_track.h"
#include "recorder/finalize/manifest.h"
#include "util/base64.h"
#include "util/text_file.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;

json eval_ok(AppSession& app, const std::string& page, const std::string& js) {
  auto r = app.eval(page, js, std::chrono::seconds(60));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return json();
  EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  return (*r)["value"];
}

std::string probe(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(file.string());
  auto r = proc::run_to_completion("ffprobe", all, 60s);
  EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out : std::string();
}

std::vector<uint8_t> make_camera_webm(const std::filesystem::path& path) {
  auto r = proc::run_to_completion(
      "ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=3",
                 "-c:v", "libvpx", "-b:v", "150k", "-pix_fmt", "yuv420p", path.string()},
      60s);
  EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void xdotool(const std::vector<std::string>& args) {
  auto r = proc::run_to_completion("xdotool", args, 10s);
  EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
}

// The in-page run: the phase listener, the start, then 3 s, pause, 1 s, resume, 2 s, stop on
// the page's own timers, so the lengths do not depend on how fast the test reaches the page.
// The source is the display with an area of it: the fixture and the pointer lie inside it,
// and the encoder keeps up with its frames on a busy test machine.
std::string recording_script(const std::string& source) {
  return R"JS((async () => {
  const B = window.__BRIVEL__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  window.__phases = [];
  window.__marks = {};
  await B.listen('recorder://state', (e) => {
    window.__phases.push(e.payload.phase);
    if (e.payload.phase === 'paused') window.__pausedAt = e.payload.elapsedSec;
  });
  const mark = (name) => { window.__marks[name] = performance.now(); };
  mark('startCalled');
  const started = await B.invoke('start_recording', { sourceId: ')JS" +
         source + R"JS(', fps: )JS" + std::to_string(kFps) + R"JS(, systemAudio: true, crop: {x: 0, y: 0, width: 320, height: 320} });
  mark('started');
  window.__run = (async () => {
    await sleep(3000);
    mark('pauseCalled'); await B.invoke('pause_recording'); mark('paused');
    await sleep(1000);
    mark('resumeCalled'); await B.invoke('resume_recording'); mark('resumed');
    await sleep(2000);
    window.__recorded = (await B.invoke('recorder_state')).elapsedSec;
    mark('stopCalled'); const id = await B.invoke('stop_recording'); mark('stopped');
    return id;
  })().then((id) => ({ id }), (e) => ({ error: String(e) }));
  return started;
})())JS";
}

// Consecutive repeats (the ticker republishes the phase) folded into one.
std::vector<std::string> phase_runs(const json& phases) {
  std::vector<std::string> out;
  for (const auto& p : phases) {
    std::string s = p.get<std::string>();
    if (out.empty() || out.back() != s) out.push_back(s);
  }
  return out;
}

TEST(AppRecording, FlashBeepCursorAndCameraEndToEnd) {
  TempDir work;
  std::vector<uint8_t> webm = make_camera_webm(work / "camera-source.webm");
  ASSERT_GT(webm.size(), 4096u);
  ASSERT_LT(webm.size(), 90000u);  // its base64 travels inside one command-line argument (128 KiB at most)

  FlashBeepFixture fixture;
  ASSERT_EQ(fixture.error(), "");
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;

  json sources = eval_ok(a, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')");
  ASSERT_TRUE(sources.is_array() && !sources.empty()) << sources.dump();
  std::string display = sources[0]["id"];

  json started = eval_ok(a, "recorder", recording_script(display));
  auto t0 = Clock::now();
  ASSERT_TRUE(started.is_object() && started.contains("projectId")) << started.dump() << a.output();
  std::string id = started["projectId"];
  auto folder = a.data_home() / "com.brivel.app/projects" / id;

  // The pointer: a few moves, then a click inside the fixture window (nothing reacts to it),
  // well before the pause.
  xdotool({"mousemove", "300", "400"});
  xdotool({"mousemove", "200", "250"});
  auto click_at = Clock::now();
  xdotool({"mousemove", "100", "100", "click", "1"});

  // The camera page's side, as the page does it: open the upload, send a chunk about every
  // half second, and close it once the phase has left recording and paused.
  constexpr size_t kChunk = 24 * 1024;
  std::string chunks;
  for (size_t off = 0; off < webm.size(); off += kChunk)
    chunks += (chunks.empty() ? "'" : ", '") + base64_encode(webm.data() + off, std::min(kChunk, webm.size() - off)) + "'";
  json camera = eval_ok(a, "camera", R"JS((async () => {
  const B = window.__BRIVEL__;
  const projectId = )JS" + json(id).dump() + R"JS(;
  const chunks = [)JS" + chunks + R"JS(];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let left;
  const leftRecording = new Promise((r) => { left = r; setTimeout(r, 30000); });
  await B.listen('recorder://state', (e) => {
    if (e.payload.phase !== 'recording' && e.payload.phase !== 'paused') left();
  });
  const begun = await B.invoke('begin_camera_file', { projectId });
  let total = 0;
  for (const chunkB64 of chunks) {
    total = await B.invoke('write_camera_chunk', { projectId, chunkB64 });
    await sleep(500);
  }
  await leftRecording;
  const finished = await B.invoke('finish_camera_file', { projectId });
  return { begun, total, finished };
})())JS");
  EXPECT_TRUE(camera["begun"].is_null()) << camera.dump();
  EXPECT_EQ(camera["total"], webm.size()) << camera.dump();
  EXPECT_EQ(camera["finished"], true) << camera.dump();

  json run = eval_ok(a, "recorder", "window.__run");
  ASSERT_TRUE(run.is_object() && run.contains("id")) << run.dump() << a.output();
  EXPECT_EQ(run["id"], id);

  // Finalisation ends in idle or failed; the page waits for it on its own timer.
  json seen = eval_ok(a, "recorder", R"JS(new Promise((resolve) => {
    const started = performance.now();
    const check = () => {
      const last = window.__phases[window.__phases.length - 1];
      if (last === 'idle' || last === 'failed' || performance.now() - started > 40000)
        resolve({ phases: window.__phases, marks: window.__marks, recorded: window.__recorded,
                  pausedAt: window.__pausedAt });
      else setTimeout(check, 50);
    };
    check();
  }))JS");
  fixture.stop();
  json phases = seen["phases"];
  json marks = seen["marks"];
  EXPECT_EQ(phase_runs(phases), (std::vector<std::string>{"recording", "paused", "recording", "finalizing", "idle"}))
      << phases.dump() << a.output();
  double seg1 = (marks["pauseCalled"].get<double>() - marks["started"].get<double>()) / 1000.0;
  double seg2 = (marks["stopCalled"].get<double>() - marks["resumed"].get<double>()) / 1000.0;
  std::printf("start took %.3f s; recorded segments (page timers) %.3f s + %.3f s\n",
              (marks["started"].get<double>() - marks["startCalled"].get<double>()) / 1000.0, seg1, seg2);

  // screen.mp4: H.264 yuv420p plus AAC, about 5 s, every frame the encoder counted.
  auto screen = folder / "screen.mp4";
  EXPECT_EQ(probe(screen, {"-select_streams", "v:0", "-show_entries", "stream=codec_name,pix_fmt", "-of", "csv=p=0"}),
            "h264,yuv420p\n");
  EXPECT_EQ(probe(screen, {"-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}), "aac\n");
  std::string counted =
      probe(screen, {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"});
  long frames = counted.empty() ? -1 : std::stol(counted);
  double duration = std::stod(
      "0" + probe(screen, {"-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0"}));
  std::printf("screen.mp4: %ld frames, %.3f s\n", frames, duration);
  // The clock runs from inside start_recording, a moment before the page hears back, so the
  // recording is 5 s and the rest of the start (audio, threads, the answer) long.
  double recorded = seen["recorded"].get<double>();
  std::printf("recorder clock at the stop: %.3f s\n", recorded);
  // The frame of the last slot lasts one frame past the stop.
  EXPECT_NEAR(duration, recorded + 1.0 / kFps, 2.0 / kFps);
  EXPECT_GE(recorded, 5.0);
  EXPECT_LT(recorded, 5.0 + 1.0);

  // The shared reader takes project.json; its frame count is the file's.
  auto manifest_text = read_text_file(folder / "project.json");
  ASSERT_TRUE(manifest_text.ok()) << manifest_text.error();
  auto manifest = recorder::parse_project_manifest(*manifest_text);
  ASSERT_TRUE(manifest.ok()) << manifest.error() << *manifest_text;
  EXPECT_EQ(manifest->id, id);
  EXPECT_EQ(manifest->capture.fps, static_cast<uint32_t>(kFps));
  EXPECT_EQ(static_cast<long>(manifest->capture.frames_encoded), frames);
  EXPECT_TRUE(manifest->capture.has_audio);
  EXPECT_TRUE(manifest->capture.has_camera);
  EXPECT_TRUE(manifest->capture.has_cursor_track);

  // The flash and the beep land together in the muxed file.
  auto flashes = flash_onsets(screen, flash_crop(fixture.geometry()));
  auto tones = tone_onsets(screen);
  ASSERT_TRUE(flashes.ok()) << flashes.error();
  ASSERT_TRUE(tones.ok()) << tones.error();
  // The first moments are left out: the streams start there (a flash or a beep may be half
  // over), and while ffmpeg sets up its encoder the first frames wait in the full queue.
  constexpr double kStartUp = 0.7;
  // The last video frame lasts a frame past the stop, but the sound ends at the stop: a flash
  // shown in that frame has its beep after the stop, so only flashes before it are paired.
  constexpr double kPairing = 0.040;
  std::vector<double> settled;
  for (double f : *flashes)
    if (f >= kStartUp && f + kPairing <= recorded) settled.push_back(f);
  std::vector<double> offsets = pair_offsets(settled, *tones);
  for (double o : pair_offsets(*flashes, *tones)) std::printf("(with the start-up: %+.1f ms)\n", o * 1000.0);
  std::string listing;
  for (double f : *flashes) listing += " " + std::to_string(f);
  listing += " | tones";
  for (double t : *tones) listing += " " + std::to_string(t);
  std::printf("flashes%s\n", listing.c_str());
  for (double o : offsets) std::printf("beep minus flash in screen.mp4: %+.1f ms\n", o * 1000.0);
  for (const auto& e : fixture.events())
    std::printf("fixture: flash shown %+.1f ms after its beep was sent\n",
                std::chrono::duration<double, std::milli>(e.flash_shown - e.beep_sent).count());
  EXPECT_GE(offsets.size(), 4u) << listing;
  EXPECT_EQ(offsets.size(), settled.size()) << listing;
  for (double o : offsets) EXPECT_LE(std::fabs(o), kPairing) << listing;

  // cursor.json: a press and a release where and when the click was.
  auto cursor_text = read_text_file(folder / "cursor.json");
  ASSERT_TRUE(cursor_text.ok()) << cursor_text.error();
  auto cursor = recorder::parse_cursor_track(*cursor_text);
  ASSERT_TRUE(cursor.ok()) << cursor.error();
  auto down = std::find_if(cursor->samples.begin(), cursor->samples.end(),
                           [](const auto& s) { return s.kind == recorder::CursorEventKind::Down; });
  ASSERT_NE(down, cursor->samples.end()) << *cursor_text;
  auto up = std::find_if(down, cursor->samples.end(),
                         [](const auto& s) { return s.kind == recorder::CursorEventKind::Up; });
  ASSERT_NE(up, cursor->samples.end()) << *cursor_text;
  // The clock started a little before the test had the answer (t0), and xdotool takes a
  // moment to start: the press comes after click_t, and before the pause.
  double click_t = std::chrono::duration<double>(click_at - t0).count();
  EXPECT_GE(down->t, click_t) << *cursor_text;
  EXPECT_LT(down->t, seen["pausedAt"].get<double>()) << *cursor_text;
  EXPECT_GE(up->t, down->t);
  EXPECT_LT(up->t - down->t, 0.5);
  EXPECT_NEAR(down->x * cursor->capture_rect.width, 100, 2);
  EXPECT_NEAR(down->y * cursor->capture_rect.height, 100, 2);
  EXPECT_NEAR(up->x * cursor->capture_rect.width, 100, 2);

  // camera.mp4 on the 90 kHz time base.
  EXPECT_EQ(probe(folder / "camera.mp4", {"-select_streams", "v:0", "-show_entries", "stream=time_base", "-of", "csv=p=0"}),
            "1/90000\n");

  // The thumbnail comes from its own thread after idle.
  auto thumb = folder / "thumbnail.jpg";
  for (auto until = Clock::now() + 10s; Clock::now() < until && !std::filesystem::exists(thumb);)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(std::filesystem::is_regular_file(thumb));
  std::this_thread::sleep_for(300ms);  // let the thumbnail's writer finish before the listing

  // Nothing else: no PCM, no marker, no temporary file. The uploaded WebM stays, with the
  // offset of its start that its transcode used.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"camera.mp4", "camera.offset", "camera.webm", "cursor.json", "project.json",
                                          "screen.mp4", "thumbnail.jpg"}));
}

}  // namespace
}  // namespace brivel::testing
