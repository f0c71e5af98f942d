/*
 * Plays a tone pattern in 10 ms blocks, flashes a window along with it and keeps a pair of
 * steady-clock times for each beep. The constructor maps the window, opens one of two players and
 * starts the thread only if that worked. With the prompt player one loop writes a block per tick
 * and flashes as the first tone block goes out; with the buffered player a second thread writes
 * ahead and the flash waits for the stream's playback position. done_ ends the loops, m_ guards
 * the event list, and the thread must be joined before the stream and the X connection it uses are
 * closed.
 */
#include "integration/app/flash_beep_fixture.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace brivel::testing {
namespace {

constexpr size_t kBlockFrames = 480;  // 10 ms at 48 kHz
constexpr int kWarmUpBlocks = 50;     // the player connected and playing before the first tone

// The X server handles a connection's requests in order, so once this reply arrives everything
// sent before it has been processed. The reply's content is not needed.
void sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

// The prompt player: a blocking playback stream that holds about 10 ms ahead.
struct FlashBeepFixture::Prompt {
  pa_simple* stream = nullptr;
  ~Prompt() {
    if (stream) pa_simple_free(stream);
  }
  // Returns an empty string on success, otherwise the reason, which the constructor stores in
  // error_.
  std::string open() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    // 10 ms is 480 frames of two 4-byte floats, 3840 bytes: the same size as one block of run().
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    int error = 0;
    stream = pa_simple_new(nullptr, "flash-beep-fixture", PA_STREAM_PLAYBACK, "spk", "beeps", &spec, nullptr, &attr,
                           &error);
    return stream ? "" : std::string("pa_simple_new: ") + pa_strerror(error);
  }
};

// The buffered player: one playback stream of 2 s on its own main loop, kept full.
struct FlashBeepFixture::Buffered {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::thread writer;

  ~Buffered() {
    // Stopping the loop first ends its thread, so no callback can run while the stream and context
    // are released without the lock. The loop is freed last because the context was built on its
    // API. The writer must already be joined, which run_buffered() does before it returns.
    if (loop) pa_threaded_mainloop_stop(loop);
    if (stream) pa_stream_unref(stream);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  std::string open() {
    loop = pa_threaded_mainloop_new();
    if (!loop || pa_threaded_mainloop_start(loop) < 0) return "no main loop";
    pa_threaded_mainloop_lock(loop);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "flash-beep-fixture");
    // The callback only wakes the thread waiting below, which then reads the new state for itself.
    pa_context_set_state_callback(
        context, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop);
    std::string failure;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) failure = "context connect";
    // The wait gives up the lock while it sleeps and takes it again before returning. As the state
    // is checked under the lock, a change cannot slip in between the check and the wait, and an
    // unrelated signal merely causes another check.
    while (failure.empty() && pa_context_get_state(context) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) failure = "context failed";
      else pa_threaded_mainloop_wait(loop);
    }
    if (failure.empty()) {
      pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      stream = pa_stream_new(context, "flash-beep-fixture", &spec, nullptr);
      pa_stream_set_state_callback(
          stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
          loop);
      pa_stream_set_write_callback(
          stream,
          [](pa_stream*, size_t, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
          loop);
      pa_buffer_attr attr;
      std::memset(&attr, 0xff, sizeof attr);
      // 2 s is 96000 frames of 8 bytes, 768000 bytes, or 200 blocks written ahead.
      attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(2000 * PA_USEC_PER_MSEC, &spec));
      // Timing is refreshed automatically and interpolated in between, so played() can be polled
      // far more often than the server reports.
      auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
      if (pa_stream_connect_playback(stream, "spk", &attr, flags, nullptr, nullptr) < 0) failure = "stream connect";
      while (failure.empty() && pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) failure = "stream failed";
        else pa_threaded_mainloop_wait(loop);
      }
    }
    // Failures after the lock was taken also pass through here, so it is released on every path.
    pa_threaded_mainloop_unlock(loop);
    return failure;
  }

  // The stream's playback position in seconds (the sample being played now), if known.
  std::optional<double> played() {
    pa_threaded_mainloop_lock(loop);
    pa_usec_t t = 0;
    // The call fails until the first timing data has arrived from the server; callers treat that
    // as not yet playing.
    bool known = pa_stream_get_time(stream, &t) == 0;
    pa_threaded_mainloop_unlock(loop);
    if (!known) return std::nullopt;
    return static_cast<double>(t) / 1e6;
  }
};

FlashBeepFixture::FlashBeepFixture(FlashBeepGeometry geometry, FlashBeepPlayer player, int period_blocks)
    : geometry_(geometry), period_blocks_(period_blocks) {
  c_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c_)) {
    error_ = "no X connection";
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  white_ = screen->white_pixel;
  black_ = screen->black_pixel;
  window_ = xcb_generate_id(c_);
  // Override-redirect: the window manager neither moves nor decorates it, and it stays above
  // the app's own windows as long as it is raised.
  uint32_t values[] = {black_, 1};
  // The values must follow the order of the mask bits: background pixel first, then
  // override-redirect.
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, geometry_.x, geometry_.y, geometry_.size,
                    geometry_.size, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c_, window_);
  sync(c_);

  if (player == FlashBeepPlayer::Buffered2s) {
    buffered_ = std::make_shared<Buffered>();
    error_ = buffered_->open();
    if (error_.empty()) thread_ = std::thread([this] { run_buffered(); });
    return;
  }

  prompt_ = std::make_shared<Prompt>();
  error_ = prompt_->open();
  if (error_.empty()) thread_ = std::thread([this] { run(); });
}

FlashBeepFixture::~FlashBeepFixture() {
  // Joins before the disconnect because the thread draws on c_, and before the members go because
  // the mutex, the flag and the event list are destroyed ahead of thread_.
  stop();
  if (c_) xcb_disconnect(c_);
}

// Can be called again, since a joined thread is no longer joinable. The prompt player is released
// only after the join because run() holds its raw stream pointer. The logged events stay readable.
void FlashBeepFixture::stop() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  prompt_.reset();
}

std::vector<FlashBeepEvent> FlashBeepFixture::events() {
  // Hands out a copy made under the lock, so it can be called while the thread is still adding
  // events.
  std::lock_guard lk(m_);
  return events_;
}

void FlashBeepFixture::fill(uint32_t pixel) {
  // The background itself changes, so an exposure repaints the current colour.
  xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXEL, &pixel);
  uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // Changing the background does not repaint by itself. A zero width and height clear the whole
  // window to the new colour, and the sync makes the caller's next clock reading come after that.
  xcb_clear_area(c_, 0, window_, 0, 0, 0, 0);
  sync(c_);
}

void FlashBeepFixture::run() {
  pa_simple* out = prompt_->stream;
  std::vector<float> block(kBlockFrames * 2);
  const auto block_time = std::chrono::microseconds(1'000'000 * kBlockFrames / 48000);
  double phase = 0;
  auto next = std::chrono::steady_clock::now();
  for (long k = 0; !done_; ++k) {
    // With the default period, k = 50 gives 0 and starts a tone, k = 69 gives 19 and is its last
    // block, k = 70 gives 20 and turns the window black, and k = 150 gives 0 again. During the
    // warm-up the remainder is negative, so the tests on k are needed as well.
    long in_period = (k - kWarmUpBlocks) % period_blocks_;
    bool on = k >= kWarmUpBlocks && in_period < kOnBlocks;
    for (size_t f = 0; f < kBlockFrames; ++f) {
      float v = on ? static_cast<float>(kToneAmplitude * std::sin(phase)) : 0.0f;
      if (on) phase += 2 * M_PI * kToneHz / 48000.0;
      block[2 * f] = block[2 * f + 1] = v;
    }
    // Each tone begins at phase zero and so rises from silence the same way.
    if (!on) phase = 0;
    int error = 0;
    if (pa_simple_write(out, block.data(), block.size() * sizeof(float), &error) < 0) break;
    if (on && in_period == 0) {
      // The stream's latency runs to the end of what was written: the tone starts a block before.
      const pa_usec_t latency = pa_simple_get_latency(out, &error);
      FlashBeepEvent event;
      // Taken before fill(), whose round trip to the X server would otherwise be added to the
      // time. With a latency of 25 ms the block just written starts 15 ms from now.
      event.beep_sent = std::chrono::steady_clock::now() + std::chrono::microseconds(latency) - block_time;
      fill(white_);
      event.flash_shown = std::chrono::steady_clock::now();
      std::lock_guard lk(m_);
      events_.push_back(event);
    } else if (k >= kWarmUpBlocks && in_period == kOnBlocks) {
      fill(black_);
    }
    // The deadline advances from the previous deadline, not from the current time, so a slow tick
    // is caught up and the delay does not build up.
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  fill(black_);
}

namespace {

// Block k of the tone pattern: the warm-up, then on for kOnBlocks of every period.
bool tone_on(long k, int period_blocks) {
  // Block k starts k times 10 ms into the stream, which lets run_buffered() turn a beep's number
  // into a playback position.
  return k >= kWarmUpBlocks && (k - kWarmUpBlocks) % period_blocks < FlashBeepFixture::kOnBlocks;
}

}  // namespace

void FlashBeepFixture::run_buffered() {
  Buffered& b = *buffered_;
  // The writer keeps the 2 s buffer full, as a player does; the flashes follow the sound out.
  b.writer = std::thread([this, &b] {
    std::vector<float> block(kBlockFrames * 2);
    double phase = 0;
    for (long k = 0; !done_; ++k) {
      bool on = tone_on(k, period_blocks_);
      for (size_t f = 0; f < kBlockFrames; ++f) {
        float v = on ? static_cast<float>(kToneAmplitude * std::sin(phase)) : 0.0f;
        if (on) phase += 2 * M_PI * kToneHz / 48000.0;
        block[2 * f] = block[2 * f + 1] = v;
      }
      if (!on) phase = 0;
      pa_threaded_mainloop_lock(b.loop);
      // The wait frees the lock so the write callback can signal that there is room. done_ is
      // tested again after each wake-up, so a stop does not write another block.
      while (!done_ && pa_stream_writable_size(b.stream) < block.size() * sizeof(float))
        pa_threaded_mainloop_wait(b.loop);
      // With no free callback the library copies the data, so the same block can be refilled for
      // the next round.
      if (!done_) pa_stream_write(b.stream, block.data(), block.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
      pa_threaded_mainloop_unlock(b.loop);
    }
  });
  const double block_s = static_cast<double>(kBlockFrames) / 48000.0;
  for (long beep = 0; !done_; ++beep) {
    // With the default period beep 0 starts at 0.5 s of the stream and beep 1 at 1.5 s.
    const double starts = (kWarmUpBlocks + static_cast<double>(beep) * period_blocks_) * block_s;
    auto played = b.played();
    while (!done_ && (!played || *played < starts)) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      played = b.played();
    }
    // A stop during the wait leaves without logging a beep that was not reached.
    if (done_) break;
    FlashBeepEvent event;
    event.beep_sent = std::chrono::steady_clock::now();  // its tone plays now
    fill(white_);
    event.flash_shown = std::chrono::steady_clock::now();
    {
      std::lock_guard lk(m_);
      events_.push_back(event);
    }
    // An unknown position counts as 0 and keeps the window white. Beep 0 turns black at 0.7 s.
    while (!done_ && b.played().value_or(0) < starts + kOnBlocks * block_s)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fill(black_);
  }
  pa_threaded_mainloop_lock(b.loop);
  // The writer may be asleep waiting for room and would not notice done_ by itself. Signalling
  // under the lock means it cannot fall between the writer's check and its wait. The join then
  // ends its use of the stream.
  pa_threaded_mainloop_signal(b.loop, 0);
  pa_threaded_mainloop_unlock(b.loop);
  if (b.writer.joinable()) b.writer.join();
}

}  // namespace brivel::testing
