/*
 * Checks which displays and windows are offered as capture sources and how they are written to
 * JSON. A window is listed when window_is_collectable accepts it and window_source_entry can build
 * an entry from it. list_capture_sources then puts the displays before the windows that passed. If
 * capture is unsupported or the windows cannot be enumerated, the result is an error and not a
 * shorter list.
 */
#include "recorder/capture/capture_source.h"

#include <gtest/gtest.h>

#include "recorder/support/fake_capture_backend.h"

namespace brivel::recorder {
namespace {

using testing::FakeCaptureBackend;
using testing::monitor;

// By default the window passes every rule if its title does, so a test can break one rule at a
// time and know the cause of a refusal.
WindowCandidate window(int64_t id, std::optional<std::string> title, uint32_t w = 400, uint32_t h = 300) {
  WindowCandidate c;
  c.id = id;
  c.visible = true;
  c.geometry_ok = true;
  c.title = std::move(title);
  c.outer = PhysicalRect{10, 20, w, h};
  return c;
}

TEST(RecorderCaptureSources, WindowRulesTable) {
  struct Case {
    const char* name;
    WindowCandidate w;
    bool listed;
  };
  auto hidden = window(1, "隐藏");
  hidden.visible = false;
  auto tool = window(2, "工具");
  tool.tool = true;
  auto no_geometry = window(3, "x");
  no_geometry.geometry_ok = false;
  // geometry_ok stays true here, so the absent rectangle alone must be enough to refuse the
  // window.
  auto no_rect = window(4, "x");
  no_rect.outer.reset();
  // Both sides must be at least 96: 95 fails on either axis. The byte strings are invalid UTF-8 in
  // three ways: ff never occurs in it, ed a0 80 encodes a surrogate, and c0 af is a two-byte form
  // of a one-byte character.
  Case cases[] = {
      {"plain", window(10, "编辑器"), true},
      {"no title", window(11, std::nullopt), false},
      {"empty title", window(12, ""), false},
      {"blanks", window(13, " \t "), false},
      {"ideographic space and nbsp", window(14, "\u3000\u00a0"), false},
      {"invalid utf-8", window(15, std::string("ab\xff")), false},
      {"lone surrogate", window(16, std::string("\xed\xa0\x80")), false},
      {"overlong", window(17, std::string("\xc0\xaf")), false},
      {"95 wide", window(18, "窄", 95, 300), false},
      {"95 high", window(19, "矮", 300, 95), false},
      {"96x96", window(20, "正好", 96, 96), true},
      {"hidden", hidden, false},
      {"tool", tool, false},
      {"geometry unreadable", no_geometry, false},
      {"outer bounds unreadable", no_rect, false},
  };
  for (const auto& c : cases) {
    // The rules are split over the two functions, and a row passes only if both accept it. The
    // table does not fix which of them refuses.
    bool listed = window_is_collectable(c.w) && window_source_entry(c.w).has_value();
    EXPECT_EQ(listed, c.listed) << c.name;
  }
}

TEST(RecorderCaptureSources, TitleKeepsItsBlanks) {
  // Blanks count only when deciding whether a title is empty. The title itself is passed on
  // untrimmed.
  auto e = window_source_entry(window(5, "  演示  "));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "  演示  ");
  EXPECT_EQ(e->id, "window:5");
}

TEST(RecorderCaptureSources, DisplaysFirstThenWindowsInOrder) {
  FakeCaptureBackend b;
  auto left = monitor(7, -1280, 0, 1280, 1024);
  auto main = monitor(3, 0, 0, 3840, 2160, 1.5);
  // Display 7 gets no name here and is expected under a title made from its id.
  main.friendly_name = "DELL U2720Q";
  b.monitors = std::vector<windows::MonitorInfo>{left, main};
  // The window with the blank title falls out of the middle, and 900 stays before 800: the
  // backend's order is kept, not sorted by id.
  b.windows_list = std::vector<WindowCandidate>{window(900, "上面"), window(100, " "), window(800, "下面")};
  auto r = list_capture_sources(b);
  ASSERT_TRUE(r) << r.error();
  // Comparing the dumped text pins the order of the keys as well. The width stays 3840 despite the
  // scale of 1.5, so sizes are physical pixels.
  EXPECT_EQ(r->dump(),
            R"([{"id":"display:7","kind":"display","title":"显示器 7","width":1280,"height":1024,"isPrimary":false},)"
            R"({"id":"display:3","kind":"display","title":"DELL U2720Q","width":3840,"height":2160,"isPrimary":true},)"
            R"({"id":"window:900","kind":"window","title":"上面","width":400,"height":300,"isPrimary":false},)"
            R"({"id":"window:800","kind":"window","title":"下面","width":400,"height":300,"isPrimary":false}])");
}

TEST(RecorderCaptureSources, UnsupportedListsNothing) {
  FakeCaptureBackend b;
  b.supported = false;
  // A display is present, so an empty backend cannot be the cause of the error.
  b.monitors = std::vector<windows::MonitorInfo>{monitor(1, 0, 0, 100, 100)};
  auto r = list_capture_sources(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "当前系统不支持此操作: 此系统不支持屏幕捕获（无法连接 X 显示服务器，或它的像素格式不是 32 位 BGRX）");
}

TEST(RecorderCaptureSources, EnumerationFailureGivesNoPartialList) {
  FakeCaptureBackend b;
  b.monitors = std::vector<windows::MonitorInfo>{monitor(1, 0, 0, 100, 100)};
  // The displays could be read and only the windows fail, yet the whole call must fail.
  b.windows_list = err("连接已断开");
  auto r = list_capture_sources(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A Windows API call failed: 连接已断开");
}

}  // namespace
}  // namespace brivel::recorder
