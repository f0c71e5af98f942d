#include "app/app_config.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

TEST(AppConfig, SixWindowsInOrder) {
  AppConfig c = generated_context();
  EXPECT_EQ(c.product_name, "Brivel");
  EXPECT_EQ(c.version, "0.1.2");
  EXPECT_EQ(c.identifier, "com.brivel.app");
  struct Row {
    const char* label;
    const char* page;
    const char* title;
    uint32_t w, h, min_w, min_h;
    bool visible, transparent, resizable, focus;
  } rows[] = {
      {"library", "/index.html", "映川", 1100, 720, 860, 560, true, false, true, true},
      {"recorder", "/recorder.html", "映川 · 录制", 960, 128, 0, 0, false, true, false, false},
      {"area-picker", "/area.html", "映川 · 选区", 1280, 800, 0, 0, false, true, false, true},
      {"area-frame", "/frame.html", "映川 · 框选范围", 1280, 800, 0, 0, false, true, false, false},
      {"camera", "/camera.html", "映川 · 摄像头", 288, 200, 200, 140, false, true, true, true},
      {"annotation", "/annotation.html", "映川 · 标注", 1280, 800, 0, 0, false, true, false, false},
  };
  ASSERT_EQ(c.windows.size(), std::size(rows));
  for (size_t i = 0; i < c.windows.size(); ++i) {
    const WindowConfig& w = c.windows[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.page, r.page);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.width, r.w);
    EXPECT_EQ(w.height, r.h);
    EXPECT_EQ(w.min_width, r.min_w);
    EXPECT_EQ(w.min_height, r.min_h);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.decorations, !r.transparent);
    EXPECT_EQ(w.always_on_top, r.transparent);
    EXPECT_EQ(w.skip_taskbar, r.transparent);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_EQ(w.focus, r.focus);
  }
  EXPECT_EQ(find_window_config(c, "camera"), &c.windows[4]);
  EXPECT_EQ(find_window_config(c, "nope"), nullptr);
  // No Windows-only forms of the schemes.
  for (const char* gone : {"ipc:", "asset:", "localhost"})
    EXPECT_EQ(c.content_security_policy.find(gone), std::string::npos) << gone;
}

}  // namespace
}  // namespace brivel
