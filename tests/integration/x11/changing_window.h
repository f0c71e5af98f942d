#pragma once
// An override-redirect 24-bit window on a connection of its own that paints itself a new
// colour `hz` times a second from a thread of its own (as a video or animation beneath a
// window the capture keeps out), and what is exposed again at once, as a real client does.
// Stopped and destroyed when the object goes.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace brivel::testing {

class ChangingWindow {
 public:
  ChangingWindow(int16_t x, int16_t y, uint16_t w, uint16_t h, double hz) {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    const uint32_t values[] = {0, 1, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, win_);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, win_, 0, nullptr);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    thread_ = std::thread([this, w, h, hz] {
      const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / hz));
      auto due = std::chrono::steady_clock::now();
      const xcb_rectangle_t all{0, 0, w, h};
      for (uint32_t i = 0; !stop_; ++i) {
        // Colours far apart in every channel, so one frame out of step cannot pass as in step.
        const uint32_t colour = ((i * 97) % 256) << 16 | ((i * 53 + 128) % 256) << 8 | ((255 - i * 31) % 256);
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c_, win_, gc_, 1, &all);
        xcb_flush(c_);
        changes_++;
        due += period;
        while (!stop_ && std::chrono::steady_clock::now() < due) {
          bool exposed = false;
          while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
            exposed = exposed || (ev->response_type & 0x7f) == XCB_EXPOSE;
            std::free(ev);
          }
          if (exposed) {
            xcb_poly_fill_rectangle(c_, win_, gc_, 1, &all);
            xcb_flush(c_);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }
  ~ChangingWindow() {
    stop_ = true;
    thread_.join();
    xcb_destroy_window(c_, win_);
    xcb_flush(c_);
    xcb_disconnect(c_);
  }
  ChangingWindow(const ChangingWindow&) = delete;
  ChangingWindow& operator=(const ChangingWindow&) = delete;
  xcb_window_t window() const { return win_; }
  // To the bottom of the stack, under every managed window.
  void lower() {
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c_, win_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  uint32_t changes() const { return changes_; }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> changes_{0};
  std::thread thread_;
};

}  // namespace brivel::testing
