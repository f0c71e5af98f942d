/*
 * Lets a test play both sides of an audio library. A backend hands out the devices put into it;
 * building a stream on a device moves the caller's two callbacks into a control block that device
 * and stream share, and the test pushes packets or errors through that block. Destroying the
 * stream clears the callbacks under the block's mutex, so later pushes do nothing. Script the
 * failures and formats before the call that reads them.
 */
#pragma once
// A stand-in audio library for unit tests: devices with scripted names, formats and
// failures, and streams whose callbacks the test drives by hand.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recorder/audio/audio_backend.h"

namespace brivel::recorder::testing {

// What the test sees of the one stream a fake device built.
struct FakeStreamControl {
  // Guards the two callbacks. It is held while a callback runs, so a callback must not destroy the
  // stream or deliver again: the mutex is not recursive.
  std::mutex m;
  AudioDataCallback on_data;
  AudioErrorCallback on_error;
  uint32_t rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  std::string built_on_thread;
  // Only recorded for the test; deliver() does not look at it, so packets also pass before
  // start().
  std::atomic<bool> started{false};
  std::atomic<bool> dropped{false};

  // Arrived now, of an age the library does not know, unless the test says otherwise.
  void deliver(std::span<const std::byte> bytes, std::optional<PacketTiming> timing = std::nullopt) {
    std::lock_guard lk(m);
    if (on_data) on_data(bytes, timing ? *timing : PacketTiming{std::chrono::steady_clock::now(), std::nullopt});
  }
  void fail(const std::string& message) {
    std::lock_guard lk(m);
    if (on_error) on_error(message);
  }
};

class FakeStream : public AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeStreamControl> c, std::optional<std::string> start_error)
      : control_(std::move(c)), start_error_(std::move(start_error)) {}
  // Like a real stream, dropping it releases its callbacks (and the queue sender they hold).
  ~FakeStream() override {
    std::lock_guard lk(control_->m);
    control_->on_data = nullptr;
    control_->on_error = nullptr;
    // Set after the callbacks are gone, so a test that reads true knows that what they captured
    // has been released.
    control_->dropped = true;
  }
  Status start() override {
    if (start_error_) return err(*start_error_);
    control_->started = true;
    return {};
  }

 private:
  std::shared_ptr<FakeStreamControl> control_;
  std::optional<std::string> start_error_;
};

struct FakeAudioDevice : AudioDevice {
  std::optional<std::string> device_name;
  std::optional<StreamFormat> input_format;   // nullopt: format_error
  std::optional<StreamFormat> output_format;  // nullopt: format_error
  std::string format_error = "not available";
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  std::chrono::milliseconds build_delay{0};
  std::function<void()> on_build;  // runs first thing in build_input_stream
  // One block per device: a second build replaces the callbacks and format of the first, so a
  // device serves one live stream at a time.
  std::shared_ptr<FakeStreamControl> control = std::make_shared<FakeStreamControl>();

  std::optional<std::string> name() const override { return device_name; }
  Result<StreamFormat> default_input_format() const override {
    if (input_format) return *input_format;
    return err(format_error);
  }
  Result<StreamFormat> default_output_format() const override {
    if (output_format) return *output_format;
    return err(format_error);
  }
  Result<std::unique_ptr<AudioStream>> build_input_stream(uint32_t rate, uint16_t channels, SampleFormat format,
                                                          AudioDataCallback on_data,
                                                          AudioErrorCallback on_error) const override {
    // Hook, delay and scripted error come in this order, so a failing build also takes build_delay
    // and leaves the control block untouched.
    if (on_build) on_build();
    std::this_thread::sleep_for(build_delay);
    if (build_error) return err(*build_error);
    // Linux thread names take at most 16 bytes with the terminating zero.
    char thread_name[16] = {};
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
    std::lock_guard lk(control->m);
    control->on_data = std::move(on_data);
    control->on_error = std::move(on_error);
    control->rate = rate;
    control->channels = channels;
    control->format = format;
    control->built_on_thread = thread_name;
    // start_error is copied into the stream here; changing it on the device afterwards does not
    // affect this stream.
    return std::unique_ptr<AudioStream>(std::make_unique<FakeStream>(control, start_error));
  }
};

// Leaves output_format empty, so asking this device for its output format gives format_error.
inline std::shared_ptr<FakeAudioDevice> fake_input(std::optional<std::string> name, StreamFormat f = {48000, 2, SampleFormat::F32}) {
  auto d = std::make_shared<FakeAudioDevice>();
  d->device_name = std::move(name);
  d->input_format = f;
  return d;
}

inline std::shared_ptr<FakeAudioDevice> fake_output(std::optional<std::string> name, StreamFormat f = {48000, 2, SampleFormat::F32}) {
  auto d = std::make_shared<FakeAudioDevice>();
  d->device_name = std::move(name);
  d->output_format = f;
  return d;
}

struct FakeAudioBackend : AudioBackend {
  std::vector<AudioDevicePtr> inputs;
  std::optional<std::string> list_error;
  AudioDevicePtr output;

  Result<std::vector<AudioDevicePtr>> input_devices() override {
    if (list_error) return err(*list_error);
    return inputs;
  }
  AudioDevicePtr default_output_device() override { return output; }
};

}  // namespace brivel::recorder::testing
