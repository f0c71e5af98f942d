// The audio sources and writers on a real PulseAudio server: the harness's (null sink "spk"
// described as TestSpeaker, source "fakemic" described as FakeMic), or a private one of the
// test's own where the test must kill the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <thread>

#include "log/log.h"
#include "platform/pulse/pulse_audio_backend.h"
#include "proc/process.h"
#include "recorder/audio/audio_capture.h"
#include "recorder/audio/audio_devices.h"
#include "recorder/audio/pcm_writer.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"

namespace brivel::recorder {
namespace {

using brivel::testing::ScopedEnv;
using brivel::testing::TempDir;
using namespace std::chrono_literals;

// A 16-bit stereo sine at 48 kHz made by sox.
std::filesystem::path make_tone(const TempDir& dir, double seconds, double amplitude) {
  auto path = dir / "tone.wav";
  auto r = proc::run_to_completion("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", path.string(), "synth",
                                           std::to_string(seconds), "sine", "440", "vol", std::to_string(amplitude)},
                                   10s);
  EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
  return path;
}

// A player with a small buffer: with paplay's default of ~2 s the null sink hands its monitor
// the sound about a second late, which would be the player's delay, not ours.
Result<proc::Child> play_on_test_speaker(const std::filesystem::path& wav) {
  proc::SpawnOptions o;
  o.program = "paplay";
  o.args = {"-d", "spk", "--latency-msec=20", wav.string()};
  return proc::spawn(o);
}

std::vector<float> floats_of(const uint8_t* p, size_t bytes) {
  std::vector<float> out(bytes / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                    uint32_t(p[4 * i + 3]) << 24;
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

double rms_of(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * double(x);
  return v.empty() ? 0.0 : std::sqrt(sum / double(v.size()));
}

class LogLines {
 public:
  LogLines() {
    log::configure(log::parse_filter(std::string("info")), false);
    log::set_sink_for_tests([this](std::string_view l) {
      std::lock_guard lk(m_);
      lines_.emplace_back(l);
    });
  }
  ~LogLines() { log::set_sink_for_tests(nullptr); }
  bool has(const std::string& text) {
    std::lock_guard lk(m_);
    return std::any_of(lines_.begin(), lines_.end(), [&](auto& l) { return l.find(text) != std::string::npos; });
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

TEST(PulseAudio, ListsTheHarnessDevicesWithoutMonitors) {
  auto backend = platform::pulse::make_pulse_audio_backend();
  auto answer = list_audio_devices_command(*backend);
  ASSERT_TRUE(answer.ok());
  const auto& j = *answer;
  EXPECT_EQ(j["outputDevice"], "TestSpeaker") << j.dump();
  ASSERT_TRUE(j["microphones"].is_array());
  bool fake_mic = false;
  for (size_t k = 0; k < j["microphones"].size(); ++k) {
    const auto& m = j["microphones"][k];
    EXPECT_EQ(m["id"], std::to_string(k));
    std::string name = m["name"];
    EXPECT_EQ(name.find("Monitor"), std::string::npos) << j.dump();
    EXPECT_NE(name, "TestSpeaker");
    fake_mic |= name == "FakeMic";
  }
  EXPECT_TRUE(fake_mic) << j.dump();
}

TEST(PulseAudio, NoServerGivesAnEmptyListAtOnce) {
  TempDir dir;
  ScopedEnv server("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str());
  auto backend = platform::pulse::make_pulse_audio_backend();
  auto started = std::chrono::steady_clock::now();
  auto answer = list_audio_devices_command(*backend);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(), R"({"microphones":[],"outputDevice":null})");
  auto r = start_audio_capture(backend, AudioSourceKind::system_sound());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "音频采集初始化失败: 没有默认输出设备");
}

TEST(PulseAudio, MicrophoneBeyondTheListFailsTheStart) {
  auto r = start_audio_capture(platform::pulse::make_pulse_audio_backend(), AudioSourceKind::microphone(7));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "音频采集初始化失败: 找不到索引为 7 的麦克风");
}

struct CapturedTone {
  std::vector<size_t> frames_per_chunk;
  std::vector<float> samples;
};

// Plays a 2 s tone into the test speaker and collects what the source delivers meanwhile.
CapturedTone capture_while_playing(const TempDir& dir, AudioSourceHandle& handle) {
  CapturedTone out;
  auto player = play_on_test_speaker(make_tone(dir, 2.0, 0.5));
  EXPECT_TRUE(player.ok()) << player.error();
  if (!player.ok()) return out;
  // Until the player is done (and a little after), however long a busy machine makes that.
  auto limit = std::chrono::steady_clock::now() + 15s;
  std::optional<std::chrono::steady_clock::time_point> until;
  while (std::chrono::steady_clock::now() < (until ? *until : limit)) {
    if (!until && player->try_wait()) until = std::chrono::steady_clock::now() + 300ms;
    auto got = handle.chunks.recv_for(100ms);
    if (got.status != RecvStatus::Item) continue;
    EXPECT_EQ(got.item->sample_rate, 48000u);
    EXPECT_EQ(got.item->channels, 2u);
    out.frames_per_chunk.push_back(got.item->samples.size() / 8);
    auto f = floats_of(got.item->samples.data(), got.item->samples.size());
    out.samples.insert(out.samples.end(), f.begin(), f.end());
  }
  handle.stop->store(true);
  return out;
}

// The loud part of the capture is the tone: a sine of amplitude 0.5 has an rms of 0.354.
void expect_the_tone(const CapturedTone& c) {
  ASSERT_GT(c.frames_per_chunk.size(), 20u);
  std::vector<size_t> sizes = c.frames_per_chunk;
  std::sort(sizes.begin(), sizes.end());
  // ~10 ms fragments: the typical chunk is a few hundred frames, never seconds of sound.
  EXPECT_LE(sizes[sizes.size() / 2], 2400u);
  EXPECT_LE(sizes.back(), 24000u);

  std::vector<float> loud;
  for (size_t i = 0; i + 960 <= c.samples.size(); i += 960) {
    std::vector<float> block(c.samples.begin() + long(i), c.samples.begin() + long(i + 960));
    if (rms_of(block) > 0.1) loud.insert(loud.end(), block.begin(), block.end());
  }
  ASSERT_GT(loud.size(), 48000u * 2u * 3u / 2u) << "less than 1.5 s of the 2 s tone arrived";
  EXPECT_NEAR(rms_of(loud), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(PulseAudio, SystemSoundCarriesTheToneInSmallChunks) {
  TempDir dir;
  auto handle = start_audio_capture(platform::pulse::make_pulse_audio_backend(), AudioSourceKind::system_sound());
  ASSERT_TRUE(handle.ok()) << handle.error();
  expect_the_tone(capture_while_playing(dir, *handle));
}

// FakeMic is the speaker's sound remapped as an ordinary source: the microphone path.
TEST(PulseAudio, MicrophoneCarriesTheTone) {
  TempDir dir;
  auto backend = platform::pulse::make_pulse_audio_backend();
  std::optional<uint64_t> index;
  for (const auto& m : list_audio_devices(*backend).microphones)
    if (m.name == "FakeMic") index = std::stoull(m.id);
  ASSERT_TRUE(index.has_value());
  auto handle = start_audio_capture(backend, AudioSourceKind::microphone(*index));
  ASSERT_TRUE(handle.ok()) << handle.error();
  expect_the_tone(capture_while_playing(dir, *handle));
}

// A PulseAudio server of this test's own, so killing it leaves the harness's server alone.
class PrivatePulse {
 public:
  PrivatePulse() {
    runtime_ = dir_ / "runtime";
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    auto script = dir_ / "start-pulse";
    brivel::testing::write_script(
        script, "XDG_RUNTIME_DIR='" + runtime_.string() + "' HOME='" + dir_.path().string() +
                    "' exec pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit "
                    "--log-target=file:'" + (dir_ / "pulse.log").string() + "' -L module-native-protocol-unix "
                    "-L 'module-null-sink sink_name=spk rate=48000 format=float32le channels=2 "
                    "sink_properties=device.description=PrivateSpeaker'\n");
    auto r = proc::run_to_completion(script.string(), {}, 20s);
    EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
    for (int i = 0; i < 100 && !std::filesystem::exists(runtime_ / "pulse" / "native"); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream pid_file(runtime_ / "pulse" / "pid");
    pid_file >> pid_;
  }
  ~PrivatePulse() { kill(); }
  std::string server() const { return "unix:" + (runtime_ / "pulse" / "native").string(); }
  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    pid_ = 0;
  }

 private:
  TempDir dir_;
  std::filesystem::path runtime_;
  pid_t pid_ = 0;
};

TEST(PulseAudio, KillingTheServerMidCaptureIsAWarning) {
  PrivatePulse pulse;
  ASSERT_GT(pulse.pid(), 0);
  ScopedEnv server("PULSE_SERVER", pulse.server().c_str());
  LogLines log;
  auto handle = start_audio_capture(platform::pulse::make_pulse_audio_backend(), AudioSourceKind::system_sound());
  ASSERT_TRUE(handle.ok()) << handle.error();
  // The null sink plays silence; the monitor still delivers it.
  EXPECT_EQ(handle->chunks.recv_for(2s).status, RecvStatus::Item);
  pulse.kill();
  for (int i = 0; i < 100 && !log.has("音频流错误: "); ++i) std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(log.has("音频流错误: ")) << "no stream warning after the server went";
  handle->stop->store(true);
  // Once the source has dropped its stream the queue closes; nothing crashed on the way.
  RecvStatus last = RecvStatus::Item;
  for (int i = 0; i < 50 && last != RecvStatus::Closed; ++i) last = handle->chunks.recv_for(100ms).status;
  EXPECT_EQ(last, RecvStatus::Closed);
}

// Plays into the test speaker through a running pacat fed in real time, 10 ms per block:
// silence until the recording clock reaches `tone_at`, then a 440 Hz tone for one second.
// The player is connected and warm before the recording starts, so its own start-up and
// the sink's re-configuration for a new stream take no part in what the test measures.
class PacedPlayer {
 public:
  explicit PacedPlayer(double tone_at) : tone_at_(tone_at) {
    proc::SpawnOptions o;
    o.program = "pacat";
    o.args = {"--playback", "-d", "spk", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
              "--latency-msec=10"};
    o.in = proc::Stdio::Pipe;
    auto child = proc::spawn(o);
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return;
    child_ = std::move(*child);
    feeder_ = std::thread([this] { feed(); });
  }
  ~PacedPlayer() {
    done_ = true;
    if (feeder_.joinable()) feeder_.join();
    (void)child_.wait_for(5s);
  }
  void follow(SharedClock clock) {
    std::lock_guard lk(m_);
    clock_ = std::move(clock);
  }
  // The clock's reading when the first tone block went to the player.
  double tone_started_at() {
    std::lock_guard lk(m_);
    return started_at_;
  }
  bool finished() const { return finished_; }

 private:
  void feed() {
    UniqueFd in = child_.take_stdin();
    // A pipe holds ~170 ms of this sound by default; a backlog there would be the player's
    // delay. One page keeps it near one block.
    (void)::fcntl(in.get(), F_SETPIPE_SZ, 4096);
    constexpr size_t kFrames = 480;
    std::vector<float> block(kFrames * 2);
    auto next = std::chrono::steady_clock::now();
    size_t tone_frames = 0;
    double phase = 0;
    while (!done_) {
      double elapsed = -1;
      {
        std::lock_guard lk(m_);
        if (clock_) elapsed = clock_->elapsed_seconds();
        if (elapsed >= tone_at_ && started_at_ < 0) started_at_ = elapsed;
      }
      bool tone = started_at_ >= 0 && tone_frames < 48000;
      for (size_t f = 0; f < kFrames; ++f) {
        float v = tone ? float(0.5 * std::sin(phase)) : 0.0f;
        if (tone) phase += 2 * M_PI * 440.0 / 48000.0;
        block[2 * f] = block[2 * f + 1] = v;
      }
      if (tone) tone_frames += kFrames;
      if (started_at_ >= 0 && !tone) finished_ = true;
      if (!proc::write_all(in.get(), block.data(), block.size() * sizeof(float)).ok()) break;
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }

  double tone_at_;
  proc::Child child_;
  std::thread feeder_;
  std::mutex m_;
  SharedClock clock_;
  double started_at_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<bool> finished_{false};
};

TEST(PulseAudio, StuckServerNeverHangsTheListing) {
  PrivatePulse pulse;
  ASSERT_GT(pulse.pid(), 0);
  ScopedEnv server("PULSE_SERVER", pulse.server().c_str());
  ::kill(pulse.pid(), SIGSTOP);  // accepts connections, answers nothing
  auto backend = platform::pulse::make_pulse_audio_backend();
  auto started = std::chrono::steady_clock::now();
  auto answer = list_audio_devices_command(*backend);
  auto took = std::chrono::steady_clock::now() - started;
  ::kill(pulse.pid(), SIGCONT);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(), R"({"microphones":[],"outputDevice":null})");
  EXPECT_LT(took, 6s);
  auto mic = start_audio_capture(backend, AudioSourceKind::microphone(0));
  ASSERT_FALSE(mic.ok());
}

struct ToneTiming {
  double played_at = -1;
  double found_at = -1;
};

// One recording of the system sound with a real clock; the tone starts 2 s in.
ToneTiming record_tone_two_seconds_in(const TempDir& dir) {
  ToneTiming t;
  PacedPlayer player(2.0);
  std::this_thread::sleep_for(500ms);

  auto clock = std::make_shared<RecordingClock>();
  player.follow(clock);
  auto handle = start_audio_capture(platform::pulse::make_pulse_audio_backend(), AudioSourceKind::system_sound());
  EXPECT_TRUE(handle.ok()) << handle.error();
  if (!handle.ok()) return t;
  StopFlag writers_stop = std::make_shared<std::atomic<bool>>(false);
  auto writer = spawn_pcm_writer(
      PcmWriterArgs{std::move(*handle), dir / "system.pcm", clock, writers_stop, "system", nullptr});
  EXPECT_TRUE(writer.ok()) << writer.error();
  if (!writer.ok()) return t;

  for (int i = 0; i < 200 && !player.finished(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(player.finished());
  std::this_thread::sleep_for(200ms);
  writers_stop->store(true);
  auto track = writer->join();
  EXPECT_TRUE(track.ok() && track->has_value());
  if (!track.ok() || !track->has_value()) return t;
  EXPECT_EQ((*track)->sample_rate, 48000u);
  EXPECT_EQ((*track)->channels, 2u);

  std::string file = brivel::testing::read_file(dir / "system.pcm");
  auto samples = floats_of(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  size_t onset = 0;
  while (onset < samples.size() && std::fabs(samples[onset]) < 0.05f) ++onset;
  t.played_at = player.tone_started_at();
  if (onset < samples.size()) t.found_at = double(onset / 2) / 48000.0;
  return t;
}

// The tone starts 2 s after the recording does; in the written track it must start ~2 s in.
// The writer places a chunk by when it arrives, so a scheduling stall on a loaded machine
// shows up as lateness; a stall is not repeatable, a misplaced track is: up to three tries.
TEST(PulseAudio, ToneLandsAtItsTimeOnTheRecordingClock) {
  std::string tries;
  for (int attempt = 0; attempt < 3; ++attempt) {
    TempDir dir;
    ToneTiming t = record_tone_two_seconds_in(dir);
    ASSERT_GE(t.found_at, 0.0) << "the tone is not in the track";
    ASSERT_GE(t.played_at, 1.99);
    tries += " played at " + std::to_string(t.played_at) + " s, found at " + std::to_string(t.found_at) + " s;";
    RecordProperty("tone_timing", tries);
    if (std::fabs(t.found_at - t.played_at) <= 0.08) return;
  }
  ADD_FAILURE() << "the tone was not within 80 ms of its time:" << tries;
}

}  // namespace
}  // namespace brivel::recorder
