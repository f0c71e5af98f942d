#include "app/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/fake_shell.h"
#include "app/page_rules.h"
#include "log/log.h"

namespace brivel {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

class AppSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure(log::parse_filter(std::nullopt), false);
    log::set_sink_for_tests([this](std::string_view l) {
      std::lock_guard lk(m);
      lines.emplace_back(l);
    });
  }
  void TearDown() override {
    log::set_sink_for_tests(nullptr);
    log::configure(log::parse_filter(std::nullopt), true);
  }
  std::vector<std::string> warnings() {
    std::lock_guard lk(m);
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.find(" WARN ") != std::string::npos) out.push_back(l);
    return out;
  }
  static std::vector<std::string> only(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  SetupHooks quick_hooks() {
    SetupHooks h;
    h.library_show_delay = 0ms;
    return h;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

TEST_F(AppSetup, RegistersInOrderAndBuildsTheTray) {
  auto shell = std::make_shared<FakeShell>();
  std::vector<std::string> order;
  EmitFn seen;
  SetupHooks hooks = quick_hooks();
  hooks.register_recorder = [&](EmitFn e) {
    order.push_back("recorder");
    seen = e;
    return Status{};
  };
  hooks.register_export_state = [&] {
    order.push_back("export");
    return Status{};
  };
  auto ctx = setup_app(shell, hooks);
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(order, (std::vector<std::string>{"recorder", "export"}));
  EXPECT_EQ(seen, ctx->emit);
  ASSERT_TRUE(ctx->ui);
  EXPECT_FALSE(ctx->ui->pending_open.peek());
  EXPECT_FALSE(ctx->ui->area_selection.peek());
  EXPECT_FALSE(ctx->ui->camera_file.peek());
  EXPECT_FALSE(ctx->ui->pending_frame_rect.peek());

  EXPECT_EQ(shell->tray.id, "main");
  EXPECT_EQ(shell->tray.tooltip, "映川 · 演示录屏");
  ASSERT_EQ(shell->tray.items.size(), 3u);
  EXPECT_EQ(shell->tray.items[0].id, "library");
  EXPECT_EQ(shell->tray.items[0].text, "打开媒体库");
  EXPECT_EQ(shell->tray.items[1].id, "recorder");
  EXPECT_EQ(shell->tray.items[1].text, "显示录制栏");
  EXPECT_EQ(shell->tray.items[2].id, "quit");
  EXPECT_EQ(shell->tray.items[2].text, "退出映川");
  EXPECT_EQ(only(shell->calls(), "shortcut"),
            (std::vector<std::string>{"shortcut Alt+Shift+R", "shortcut Alt+Shift+E"}));
}

TEST_F(AppSetup, MissingIconEndsSetUp) {
  auto shell = std::make_shared<FakeShell>();
  shell->icon = false;
  auto ctx = setup_app(shell, quick_hooks());
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), "应用图标缺失");
  EXPECT_TRUE(only(shell->calls(), "tray").empty());
}

TEST_F(AppSetup, TrayFailureEndsSetUpWithItsError) {
  auto shell = std::make_shared<FakeShell>();
  shell->tray_error = "no tray";
  auto ctx = setup_app(shell, quick_hooks());
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), "no tray");
}

TEST_F(AppSetup, CaptureExclusionIsAllOrNothing) {
  struct Case {
    std::set<std::string> missing;
    std::set<std::string> fails;
    std::vector<std::string> calls;
    std::string warned;  // label, or empty
  } cases[] = {
      {{}, {}, {"exclude recorder", "exclude camera", "exclude area-picker", "exclude area-frame"}, ""},
      {{}, {"camera"}, {"exclude recorder", "exclude camera", "include recorder"}, "camera"},
      {{"recorder"}, {}, {"exclude camera", "exclude area-picker", "exclude area-frame"}, ""},
      {{}, {"recorder"}, {"exclude recorder"}, "recorder"},
      {{}, {"area-frame"},
       {"exclude recorder", "exclude camera", "exclude area-picker", "exclude area-frame", "include recorder",
        "include camera", "include area-picker"},
       "area-frame"},
  };
  for (const auto& c : cases) {
    lines.clear();
    FakeShell shell;
    for (auto& l : c.missing) shell.windows.erase(l);
    shell.exclusion_fails = c.fails;
    exclude_windows_from_capture(shell);
    std::vector<std::string> calls = shell.calls();
    EXPECT_EQ(calls, c.calls);
    auto w = warnings();
    if (c.warned.empty()) {
      EXPECT_TRUE(w.empty());
    } else {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_NE(w[0].find(" WARN brivel_lib::windows: 窗口 " + c.warned +
                          " 设置采集排除失败（可能是不支持的 Windows 版本）"),
                std::string::npos)
          << w[0];
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "exclude annotation"), 0);
  }
}

TEST_F(AppSetup, TakenRecordShortcutWarnsAndSkipsTheOther) {
  auto shell = std::make_shared<FakeShell>();
  shell->taken_keys = {'R'};
  auto ctx = setup_app(shell, quick_hooks());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(only(shell->calls(), "shortcut"), (std::vector<std::string>{"shortcut Alt+Shift+R"}));
  EXPECT_EQ(shell->shortcuts.count('E'), 0u);
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("全局热键注册失败（录制仍可用悬浮条控制）: taken"), std::string::npos) << w[0];
}

TEST_F(AppSetup, ShortcutWarningTexts) {
  auto shell = std::make_shared<FakeShell>();
  shell->taken_keys = {'E'};
  auto ctx = setup_app(shell, quick_hooks());
  ASSERT_TRUE(ctx) << ctx.error();
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find(" WARN brivel_lib: 全局热键注册失败（录制仍可用悬浮条控制）: taken"), std::string::npos) << w[0];
  EXPECT_EQ(shell->shortcuts.count('R'), 1u);
}

TEST_F(AppSetup, LibraryIsShownAfterTheDelay) {
  auto shell = std::make_shared<FakeShell>();
  SetupHooks hooks;
  hooks.library_show_delay = 150ms;
  ASSERT_TRUE(setup_app(shell, hooks));
  EXPECT_TRUE(only(shell->calls(), "show").empty());
  std::vector<std::string> tail;
  for (int i = 0; i < 100 && tail.size() < 3; ++i) {
    std::this_thread::sleep_for(20ms);
    auto calls = shell->calls();
    tail.clear();
    for (auto& c : calls)
      if (c.find(" library") != std::string::npos) tail.push_back(c);
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"show library", "unminimize library", "focus library"}));
}

TEST_F(AppSetup, DefaultTrayActions) {
  FakeShell shell;
  int placed = 0;
  auto place = [&] { ++placed; };
  handle_tray_menu_event(shell, shell, "recorder", place);
  EXPECT_EQ(placed, 1);
  EXPECT_TRUE(shell.calls().empty());  // the library is not hidden
  handle_tray_menu_event(shell, shell, "library", place);
  handle_tray_menu_event(shell, shell, "Library", place);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show library", "unminimize library", "focus library"}));
  handle_tray_menu_event(shell, shell, "quit", place);
  EXPECT_EQ(shell.exit_code, 0);

  FakeShell icon;
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  handle_tray_icon_event(icon, {K::Click, B::Right, true});
  handle_tray_icon_event(icon, {K::Click, B::Left, false});
  handle_tray_icon_event(icon, {K::DoubleClick, B::Left, true});
  EXPECT_TRUE(icon.calls().empty());
  handle_tray_icon_event(icon, {K::Click, B::Left, true});
  EXPECT_EQ(icon.calls().size(), 3u);
}

TEST(AppPageRules, CameraPermissionsOnlyForTheCameraPage) {
  EXPECT_EQ(grant_camera_permissions("camera", PermissionKind::Camera), PermissionDecision::Grant);
  EXPECT_EQ(grant_camera_permissions("camera", PermissionKind::Microphone), PermissionDecision::Grant);
  EXPECT_EQ(grant_camera_permissions("camera", PermissionKind::Other), PermissionDecision::NoDecision);
  for (const char* l : {"library", "recorder", "Camera", "camera ", ""})
    EXPECT_EQ(grant_camera_permissions(l, PermissionKind::Camera), PermissionDecision::NoDecision) << l;
  EXPECT_TRUE(hide_library_on_close("library", WindowEventKind::CloseRequested));
  EXPECT_FALSE(hide_library_on_close("library", WindowEventKind::Other));
  EXPECT_FALSE(hide_library_on_close("recorder", WindowEventKind::CloseRequested));
}

}  // namespace
}  // namespace brivel
