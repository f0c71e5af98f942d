#include "integration/app/flash_beep_fixture.h"

#include <fcntl.h>

#include <cmath>
#include <cstdlib>

namespace brivel::testing {
namespace {

constexpr size_t kBlockFrames = 480;  // 10 ms at 48 kHz
constexpr int kWarmUpBlocks = 50;     // the player connected and playing before the first tone

void sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

FlashBeepFixture::FlashBeepFixture(FlashBeepGeometry geometry) : geometry_(geometry) {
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
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, geometry_.x, geometry_.y, geometry_.size,
                    geometry_.size, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c_, window_);
  sync(c_);

  proc::SpawnOptions o;
  o.program = "pacat";
  o.args = {"--playback", "-d", "spk", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
            "--latency-msec=10", "--client-name=flash-beep-fixture"};
  o.in = proc::Stdio::Pipe;
  o.nice = 0;  // a starved player would sound the beep late: the fixture's fault, not the recorder's
  auto child = proc::spawn(o);
  if (!child) {
    error_ = "pacat: " + child.error();
    return;
  }
  player_ = std::move(*child);
  thread_ = std::thread([this] { run(); });
}

FlashBeepFixture::~FlashBeepFixture() {
  stop();
  if (c_) xcb_disconnect(c_);
}

void FlashBeepFixture::stop() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  if (player_.pid() > 0 && !player_.reaped()) {
    player_.close_stdin();
    if (!player_.wait_for(std::chrono::seconds(3))) player_.kill();
  }
}

std::vector<FlashBeepEvent> FlashBeepFixture::events() {
  std::lock_guard lk(m_);
  return events_;
}

void FlashBeepFixture::fill(uint32_t pixel) {
  // The background itself changes, so an exposure repaints the current colour.
  xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXEL, &pixel);
  uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_clear_area(c_, 0, window_, 0, 0, 0, 0);
  sync(c_);
}

void FlashBeepFixture::run() {
  UniqueFd in = player_.take_stdin();
  // One page of pipe keeps the backlog ahead of the player near one block.
  (void)::fcntl(in.get(), F_SETPIPE_SZ, 4096);
  std::vector<float> block(kBlockFrames * 2);
  double phase = 0;
  auto next = std::chrono::steady_clock::now();
  for (long k = 0; !done_; ++k) {
    long in_period = (k - kWarmUpBlocks) % kPeriodBlocks;
    bool on = k >= kWarmUpBlocks && in_period < kOnBlocks;
    for (size_t f = 0; f < kBlockFrames; ++f) {
      float v = on ? static_cast<float>(kToneAmplitude * std::sin(phase)) : 0.0f;
      if (on) phase += 2 * M_PI * kToneHz / 48000.0;
      block[2 * f] = block[2 * f + 1] = v;
    }
    if (!on) phase = 0;
    FlashBeepEvent event;
    event.beep_sent = std::chrono::steady_clock::now();
    if (!proc::write_all(in.get(), block.data(), block.size() * sizeof(float)).ok()) break;
    if (on && in_period == 0) {
      fill(white_);
      event.flash_shown = std::chrono::steady_clock::now();
      std::lock_guard lk(m_);
      events_.push_back(event);
    } else if (k >= kWarmUpBlocks && in_period == kOnBlocks) {
      fill(black_);
    }
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  fill(black_);
}

}  // namespace brivel::testing
