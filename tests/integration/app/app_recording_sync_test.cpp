// Sound on the recording's time line in the real app: sound that is already playing when the
// recording starts is there from its first moment, for the system sound and the microphone,
// and beeps from a player that buffers 2 s ahead land with their flashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "integration/app/flash_beep_fixture.h"
#include "integration/app/media_onsets.h"
#include "integration/app/page_eval.h"
#include "integration/support/app_session.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json eval_ok(AppSession& app, const std::string& page, const std::string& js) {
  return expect_page_value(app, page, js, std::chrono::seconds(90));  // a start on a busy machine
}

// Starts a recording with `args` (a JS object text without sourceId), lets it run `seconds`
// on the page's timer, stops it and waits for the phase to come back to idle. The project id.
std::string record(AppSession& a, const std::string& args, double seconds) {
  json sources = eval_ok(a, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')");
  EXPECT_TRUE(sources.is_array() && !sources.empty()) << sources.dump();
  if (!sources.is_array() || sources.empty()) return "";
  std::string display = sources[0]["id"];
  json done = eval_ok(a, "recorder", R"JS((async () => {
  const B = window.__BRIVEL__;
  const phases = [];
  await B.listen('recorder://state', (e) => phases.push(e.payload.phase));
  const started = await B.invoke('start_recording', Object.assign({ sourceId: ')JS" + display + "' }, " + args + R"JS());
  await new Promise((r) => setTimeout(r, )JS" + std::to_string(static_cast<int>(seconds * 1000)) + R"JS());
  await B.invoke('stop_recording');
  const t0 = performance.now();
  while (phases[phases.length - 1] !== 'idle' && phases[phases.length - 1] !== 'failed' && performance.now() - t0 < 60000)
    await new Promise((r) => setTimeout(r, 50));
  return { id: started.projectId, last: phases[phases.length - 1] };
})())JS");
  EXPECT_EQ(done["last"], "idle") << done.dump() << a.output();
  return done.contains("id") ? done["id"].get<std::string>() : "";
}

// A steady 440 Hz tone of 60 s, longer than any start takes on a busy machine.
std::filesystem::path make_tone(const std::filesystem::path& dir) {
  auto wav = dir / "tone.wav";
  auto r = proc::run_to_completion("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                              "sine=frequency=440:sample_rate=48000:duration=60", "-af", "volume=4",
                                              "-ac", "2", wav.string()},
                                   60s);
  EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
  return wav;
}

// A player with its default buffering (about 2 s ahead), the way sound already plays when a
// user presses record. Once at the harness's default sink, whose monitor is the system
// sound and the test microphone's master.
TEST(AppRecording, SoundAlreadyPlayingIsThereFromTheFirstMoment) {
  TempDir work;
  auto tone = make_tone(work.path());
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  json devices = eval_ok(a, "recorder", "window.__BRIVEL__.invoke('list_audio_devices')");
  std::string fakemic;
  for (const auto& m : devices["microphones"])
    if (m["name"] == "FakeMic") fakemic = m["id"];
  ASSERT_FALSE(fakemic.empty()) << devices.dump();

  struct Case {
    const char* name;
    std::string args;
  } cases[] = {
      {"system sound", "{ systemAudio: true }"},
      {"microphone", "{ systemAudio: false, micDevice: '" + fakemic + "' }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proc::SpawnOptions o;
    o.program = "paplay";
    o.args = {"-d", "spk", tone.string()};
    o.nice = 0;
    auto player = proc::spawn(o);
    ASSERT_TRUE(player.ok()) << player.error();
    std::this_thread::sleep_for(1500ms);
    std::string id = record(a, c.args, 3.0);
    EXPECT_FALSE(player->try_wait().has_value());  // the tone went on through the recording
    player->kill();
    player->wait();
    ASSERT_FALSE(id.empty());
    auto screen = a.data_home() / "com.brivel.app/projects" / id / "screen.mp4";
    auto first = first_sound(screen, 0.1);
    ASSERT_TRUE(first.ok()) << first.error();
    std::printf("%s: sound from %.3f s\n", c.name, *first);
    EXPECT_LE(*first, 0.1);
  }
}

// The beeps come from a stream that holds 2 s of sound ahead of the speaker; each flash is
// shown when its beep starts to play. The video is recorded from an area around the fixture,
// at 60 fps: a flash shows in the first frame captured after it, and a frame's slot is the
// nearest to its capture, so at 30 fps the video alone would put a flash up to 50 ms late.
TEST(AppRecording, BeepsFromABufferedPlayerLandWithTheirFlashes) {
  FlashBeepFixture fixture({}, FlashBeepPlayer::Buffered2s);
  ASSERT_EQ(fixture.error(), "");
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  std::this_thread::sleep_for(2500ms);  // the player's buffer full and its beeps under way
  std::string id = record(a, "{ fps: 60, systemAudio: true, crop: {x: 0, y: 0, width: 320, height: 320} }", 7.0);
  fixture.stop();
  ASSERT_FALSE(id.empty());
  auto screen = a.data_home() / "com.brivel.app/projects" / id / "screen.mp4";
  auto flashes = flash_onsets(screen, flash_crop(fixture.geometry()));
  auto tones = tone_onsets(screen);
  ASSERT_TRUE(flashes.ok()) << flashes.error();
  ASSERT_TRUE(tones.ok()) << tones.error();
  std::vector<double> settled;
  for (double f : *flashes)
    if (f >= 0.7 && f <= 6.9) settled.push_back(f);
  std::vector<double> offsets = pair_offsets(settled, *tones);
  std::string listing;
  for (double f : *flashes) listing += " " + std::to_string(f);
  listing += " | tones";
  for (double t : *tones) listing += " " + std::to_string(t);
  for (double o : offsets) std::printf("beep minus flash: %+.1f ms\n", o * 1000.0);
  EXPECT_GE(offsets.size(), 5u) << listing;
  EXPECT_EQ(offsets.size(), settled.size()) << listing;
  for (double o : offsets) EXPECT_LE(std::fabs(o), 0.040) << listing;
}

}  // namespace
}  // namespace brivel::testing
