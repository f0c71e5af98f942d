#pragma once
// A fixture that shows the same moment to the screen and to the speaker: once a second a
// square X11 window turns white for 200 ms while a 1 kHz tone of the same length plays into
// the harness's null sink "spk". One thread drives both from one 10 ms tick, so their timing
// is shared; it logs when each flash and each tone started, on the steady clock.
//
// The tone goes through a libpulse-simple playback stream fed in real time with a 10 ms
// target buffer (paplay's default of ~2 s would delay the sound by the player's own
// backlog); its start plays at the write time plus the stream's latency. With a buffered
// player the tone goes through a playback stream of 2 s instead, written ahead as a player
// does, and each flash is shown when the server's clock says its tone starts to play.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/app/media_onsets.h"
#include "proc/process.h"

namespace brivel::testing {

struct FlashBeepEvent {
  std::chrono::steady_clock::time_point flash_shown;  // after the X server confirmed the white fill
  // When the tone starts to play: the write of its first block plus the stream's latency.
  std::chrono::steady_clock::time_point beep_sent;
};

enum class FlashBeepPlayer { Prompt, Buffered2s };

struct FlashBeepGeometry {
  int16_t x = 60, y = 60;
  uint16_t size = 200;
};

// The middle half of the flash window, where a recording's frames are read for its flashes:
// clear of the edges that scaling and the encoder blur.
inline CropRect flash_crop(const FlashBeepGeometry& g) { return {g.x + g.size / 4, g.y + g.size / 4, g.size / 2, g.size / 2}; }

class FlashBeepFixture {
 public:
  // `period_blocks`: the time from one flash to the next, in 10 ms blocks.
  explicit FlashBeepFixture(FlashBeepGeometry geometry = {}, FlashBeepPlayer player = FlashBeepPlayer::Prompt,
                            int period_blocks = kPeriodBlocks);
  ~FlashBeepFixture();
  FlashBeepFixture(const FlashBeepFixture&) = delete;
  FlashBeepFixture& operator=(const FlashBeepFixture&) = delete;

  // Empty when the window and the player are up; otherwise what failed.
  const std::string& error() const { return error_; }
  const FlashBeepGeometry& geometry() const { return geometry_; }
  std::vector<FlashBeepEvent> events();
  void stop();

  static constexpr double kToneHz = 1000.0;
  static constexpr double kToneAmplitude = 0.5;
  static constexpr int kOnBlocks = 20;       // 200 ms of white and tone
  static constexpr int kPeriodBlocks = 100;  // once a second

 private:
  void run();
  void run_buffered();
  void fill(uint32_t pixel);
  struct Buffered;

  FlashBeepGeometry geometry_;
  int period_blocks_ = kPeriodBlocks;
  std::string error_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  uint32_t white_ = 0, black_ = 0;
  struct Prompt;
  std::shared_ptr<Prompt> prompt_;
  std::shared_ptr<Buffered> buffered_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex m_;
  std::vector<FlashBeepEvent> events_;
};

}  // namespace brivel::testing
