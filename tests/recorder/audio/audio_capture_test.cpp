/*
 * Checks audio capture from opening a source to its end, against a fake backend instead of real
 * devices. A start builds the stream on a named thread and returns a handle holding a queue of
 * chunks and a stop flag. Tests push samples through the fake device's control block and read them
 * from the queue. Since the stream is dropped on its own thread after the flag is raised, tests
 * that stop a capture poll for the drop.
 */
#include "recorder/audio/audio_capture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <thread>

#include "recorder/support/fake_audio_backend.h"
#include "recorder/support/log_capture.h"

namespace brivel::recorder {
namespace {

using testing::AudioLogCapture;
using testing::fake_input;
using testing::fake_output;
using testing::FakeAudioBackend;
using testing::FakeAudioDevice;
using namespace std::chrono_literals;

// Copies the values in the machine's own byte order, as a device would deliver them. T has to be
// trivially copyable.
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& v) {
  std::vector<std::byte> out(v.size() * sizeof(T));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// Builds each float from four bytes, lowest first, so the check of the little-endian layout does
// not depend on the machine's own order. An incomplete sample at the end would be ignored.
std::vector<float> floats_of(const AudioChunk& c) {
  std::vector<float> out(c.samples.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = c.samples.data() + 4 * i;
    uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 3000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, in case the condition came true during the final sleep.
  return pred();
}

std::shared_ptr<FakeAudioBackend> backend_with_mic(std::shared_ptr<FakeAudioDevice> mic) {
  auto b = std::make_shared<FakeAudioBackend>();
  b->inputs.push_back(std::move(mic));
  return b;
}

TEST(AudioCapture, ConvertsEachSampleFormatToLittleEndianFloats) {
  struct Case {
    SampleFormat format;
    std::vector<std::byte> input;
    std::vector<float> expected;
  };
  // Signed samples are divided by 32768, so 16384 gives 0.5. Unsigned ones are first moved down by
  // 32768: 49152 becomes 16384 and also gives 0.5. Floats pass unchanged, and 1.5 is not clipped.
  std::vector<Case> cases = {
      {SampleFormat::I16, bytes_of<int16_t>({-32768, 0, 32767, 16384}), {-1.0f, 0.0f, 32767.0f / 32768.0f, 0.5f}},
      {SampleFormat::U16, bytes_of<uint16_t>({0, 32768, 65535, 49152}), {-1.0f, 0.0f, 32767.0f / 32768.0f, 0.5f}},
      {SampleFormat::F32, bytes_of<float>({-1.0f, 0.25f, 1.5f, -0.0f}), {-1.0f, 0.25f, 1.5f, -0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sample_format_name(c.format)));
    // An uncommon rate and channel count, so a stream opened with fixed defaults would show up in
    // the checks below.
    auto mic = fake_input("Mic", {44100, 3, c.format});
    auto handle = start_audio_capture(backend_with_mic(mic), AudioSourceKind::microphone(0), 2000ms);
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(mic->control->rate, 44100u);
    EXPECT_EQ(mic->control->channels, 3u);
    EXPECT_EQ(mic->control->format, c.format);
    EXPECT_TRUE(mic->control->started);
    mic->control->deliver(c.input);
    auto got = handle->chunks.recv_for(1s);
    ASSERT_EQ(got.status, RecvStatus::Item);
    EXPECT_EQ(got.item->sample_rate, 44100u);
    EXPECT_EQ(got.item->channels, 3u);
    EXPECT_EQ(got.item->samples.size(), c.expected.size() * 4);
    EXPECT_EQ(floats_of(*got.item), c.expected);
    handle->stop->store(true);
    // Waits for this case's stream to be gone before the next one starts.
    EXPECT_TRUE(wait_for([&] { return mic->control->dropped.load(); }));
  }
}

TEST(AudioCapture, SourceThreadsCarryTheirNames) {
  auto b = std::make_shared<FakeAudioBackend>();
  auto mic = fake_input("Mic");
  auto out = fake_output("Speaker");
  b->inputs.push_back(mic);
  b->output = out;
  auto m = start_audio_capture(b, AudioSourceKind::microphone(0));
  auto s = start_audio_capture(b, AudioSourceKind::system_sound());
  ASSERT_TRUE(m.ok() && s.ok());
  EXPECT_EQ(mic->control->built_on_thread, "brivel-mic");
  // Fifteen characters, the longest thread name Linux accepts.
  EXPECT_EQ(out->control->built_on_thread, "brivel-loopback");
  m->stop->store(true);
  s->stop->store(true);
  EXPECT_TRUE(wait_for([&] { return mic->control->dropped && out->control->dropped; }));
}

// Walks through the start in order: finding the device, reading its format, building the stream,
// starting it. Every failure has to reach the caller as an error with the common prefix followed
// by the text of the stage that failed.
TEST(AudioCapture, StartFailuresCarryTheSourcesText) {
  struct Case {
    const char* what;
    // A factory and not a finished backend, so a case's fakes are created only when it runs.
    std::function<std::shared_ptr<FakeAudioBackend>()> make;
    AudioSourceKind kind;
    std::string message;
  };
  auto mic_with = [](std::function<void(FakeAudioDevice&)> edit) {
    // Copies edit, because the returned function is called long after mic_with has ended.
    return [edit] {
      auto mic = fake_input("Mic");
      edit(*mic);
      return backend_with_mic(mic);
    };
  };
  std::vector<Case> cases = {
      {"index beyond the list", mic_with([](FakeAudioDevice&) {}), AudioSourceKind::microphone(7),
       "音频采集初始化失败: 找不到索引为 7 的麦克风"},
      {"list fails", [] { auto b = std::make_shared<FakeAudioBackend>(); b->list_error = "no server"; return b; },
       AudioSourceKind::microphone(0), "音频采集初始化失败: 枚举输入设备失败: no server"},
      {"no default output", [] { return std::make_shared<FakeAudioBackend>(); }, AudioSourceKind::system_sound(),
       "音频采集初始化失败: 没有默认输出设备"},
      {"output format", [] { auto b = std::make_shared<FakeAudioBackend>(); auto o = fake_output("S"); o->output_format.reset(); b->output = o; return b; },
       AudioSourceKind::system_sound(), "音频采集初始化失败: 输出设备配置失败: not available"},
      {"input format", mic_with([](FakeAudioDevice& d) { d.input_format.reset(); }), AudioSourceKind::microphone(0),
       "音频采集初始化失败: 输入设备配置失败: not available"},
      {"24-bit", mic_with([](FakeAudioDevice& d) { d.input_format->sample_format = SampleFormat::I24; }),
       AudioSourceKind::microphone(0), "音频采集初始化失败: 不支持的采样格式 I24"},
      {"32-bit int", mic_with([](FakeAudioDevice& d) { d.input_format->sample_format = SampleFormat::I32; }),
       AudioSourceKind::microphone(0), "音频采集初始化失败: 不支持的采样格式 I32"},
      {"64-bit float", mic_with([](FakeAudioDevice& d) { d.input_format->sample_format = SampleFormat::F64; }),
       AudioSourceKind::microphone(0), "音频采集初始化失败: 不支持的采样格式 F64"},
      {"build", mic_with([](FakeAudioDevice& d) { d.build_error = "busy"; }), AudioSourceKind::microphone(0),
       "音频采集初始化失败: 创建音频流失败: busy"},
      {"start", mic_with([](FakeAudioDevice& d) { d.start_error = "refused"; }), AudioSourceKind::microphone(0),
       "音频采集初始化失败: 启动音频流失败: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = start_audio_capture(c.make(), c.kind, 2000ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(AudioCapture, StreamThatFailsToStartIsDropped) {
  auto mic = fake_input("Mic");
  mic->start_error = "refused";
  auto r = start_audio_capture(backend_with_mic(mic), AudioSourceKind::microphone(0));
  ASSERT_FALSE(r.ok());
  // The start has already returned its error, but the stream belongs to the capture thread, so its
  // drop may come slightly later.
  EXPECT_TRUE(wait_for([&] { return mic->control->dropped.load(); }));
}

TEST(AudioCapture, SlowSourceTimesOutAndStopsOnceItHasOpened) {
  auto mic = fake_input("Mic");
  // Far longer than the 50 ms the caller waits, so the timeout comes first and the stream opens
  // with nobody waiting for it.
  mic->build_delay = 300ms;
  auto r = start_audio_capture(backend_with_mic(mic), AudioSourceKind::microphone(0), 50ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "音频采集初始化超时");
  // The late stream opens, sees the raised stop flag at its next check and is dropped.
  EXPECT_TRUE(wait_for([&] { return mic->control->dropped.load(); }));
  // Shows that the stream really opened late and was then closed, not that it was given up before
  // starting.
  EXPECT_TRUE(mic->control->started);
}

TEST(AudioCapture, StopFlagEndsTheStreamAndClosesTheQueue) {
  auto mic = fake_input("Mic");
  auto handle = start_audio_capture(backend_with_mic(mic), AudioSourceKind::microphone(0));
  ASSERT_TRUE(handle.ok()) << handle.error();
  handle->stop->store(true);
  // The queue closes only when the stream is gone, so the drop is awaited first.
  ASSERT_TRUE(wait_for([&] { return mic->control->dropped.load(); }));
  // The dropped stream took the callback state, the queue's last sender, with it.
  EXPECT_EQ(handle->chunks.recv_for(1s).status, RecvStatus::Closed);
}

// Calls the send function directly, without a device or thread, on a queue of two so that the full
// case is easy to reach.
TEST(AudioCapture, SendDropsEmptyFullAndOrphanedChunks) {
  auto q = make_bounded_queue<AudioChunk>(2);
  AudioCallbackState state{q.sender, 48000, 2, CaptureTimeline(48000), nullptr};
  std::vector<float> one = {0.5f, -0.5f};
  send_audio_chunk(state, {});
  // Timeout means empty but still open; Closed would mean that the sender had gone.
  EXPECT_EQ(q.receiver.try_recv().status, RecvStatus::Timeout);
  for (int i = 0; i < 3; ++i) send_audio_chunk(state, one);  // the third finds the queue full
  EXPECT_EQ(q.receiver.try_recv().status, RecvStatus::Item);
  auto second = q.receiver.try_recv();
  ASSERT_EQ(second.status, RecvStatus::Item);
  EXPECT_EQ(second.item->samples.size(), 8u);
  // Two floats take 8 bytes. Equal capacity shows that a chunk holds no spare memory while it
  // waits in the queue.
  EXPECT_EQ(second.item->samples.capacity(), 8u);
  EXPECT_EQ(q.receiver.try_recv().status, RecvStatus::Timeout);
  q.receiver.close();
  send_audio_chunk(state, one);  // nobody receives any more: dropped without a word
}

// An error reported by a running stream is logged once and nothing more: the stream stays open,
// and a packet delivered afterwards still arrives.
TEST(AudioCapture, StreamErrorIsAWarningAndCaptureGoesOn) {
  AudioLogCapture log;
  auto mic = fake_input("Mic");
  auto handle = start_audio_capture(backend_with_mic(mic), AudioSourceKind::microphone(0));
  ASSERT_TRUE(handle.ok()) << handle.error();
  mic->control->fail("Connection terminated");
  auto warnings = log.containing("音频流错误: Connection terminated");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("WARN"), std::string::npos);
  EXPECT_FALSE(mic->control->dropped);
  mic->control->deliver(bytes_of<float>({0.1f, 0.2f}));
  EXPECT_EQ(handle->chunks.recv_for(1s).status, RecvStatus::Item);
  handle->stop->store(true);
  EXPECT_TRUE(wait_for([&] { return mic->control->dropped.load(); }));
}

}  // namespace
}  // namespace brivel::recorder
