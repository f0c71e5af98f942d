/*
 * Tests the commands that delete, reveal and open projects and that hand over a pending id. Each
 * one returns an Answer, which message_of flattens to a single string for comparison. Disk effects
 * are checked on a temporary projects root holding one project, p1, while file manager, window and
 * event traffic is read back from fakes. The two ways of opening differ when the library window is
 * gone, and separate tests pin down both.
 */
#include "library_files/project_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library_files/library_fakes.h"
#include "library_files/project_dirs.h"
#include "log/log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using brivel::testing::FakeOpener;
using brivel::testing::LibraryFakeShell;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using nlohmann::json;

namespace brivel::library {
namespace {

// A success gives "ok:" plus the JSON, so a command with nothing to return reads "ok:null"; an
// error gives its bare message.
std::string message_of(const Answer& a) { return a.ok() ? "ok:" + a->dump() : a.error(); }

class LibraryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root = t / "projects";
    fs::create_directories(root / "p1");
    write_file(root / "p1" / "screen.mp4", "video");
  }
  TempDir t;
  fs::path root;
};

// Links are tried both inside a deleted project and as the project folder itself; in both cases
// only the link may go, never its target.
TEST_F(LibraryCommands, DeleteRemovesLinksWithoutFollowingThem) {
  fs::create_directories(t / "outside");
  write_file(t / "outside" / "sentinel", "keep me");
  fs::create_directory_symlink(t / "outside", root / "p1" / "link-out");
  fs::create_symlink(t / "outside" / "sentinel", root / "p1" / "file-link");
  fs::create_directory_symlink(t / "outside", root / "linked-project");

  EXPECT_EQ(message_of(delete_project(root, "p1")), "ok:null");
  EXPECT_FALSE(fs::exists(root / "p1"));
  EXPECT_EQ(message_of(delete_project(root, "p1")), "项目不存在");
  EXPECT_EQ(message_of(delete_project(root, "linked-project")), "ok:null");
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked-project")));
  EXPECT_EQ(brivel::testing::read_file(t / "outside" / "sentinel"), "keep me");
  // This path leads back to the root, which exists, so the refusal has to come from the id rules
  // and not from a failed lookup.
  EXPECT_EQ(message_of(delete_project(root, "../projects")), "项目不存在");
}

TEST_F(LibraryCommands, RevealAsksTheFileManagerForTheCanonicalVideo) {
  FakeOpener opener;
  EXPECT_EQ(message_of(reveal_project_video(root, opener, "p1")), "ok:null");
  ASSERT_EQ(opener.revealed.size(), 1u);
  // The path is compared in canonical form because the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(opener.revealed[0], fs::canonical(root / "p1" / "screen.mp4"));

  EXPECT_EQ(message_of(reveal_project_video(root, opener, "nope")), "项目不存在");
  fs::create_directories(root / "empty");
  // The project exists but has no screen.mp4, which gets a different message from an unknown id.
  EXPECT_EQ(message_of(reveal_project_video(root, opener, "empty")), "原视频文件不存在，可能已被移动或删除");
  opener.failure = "no file manager";
  EXPECT_EQ(message_of(reveal_project_video(root, opener, "p1")), "打开视频文件路径失败：no file manager");
}

TEST_F(LibraryCommands, OpenLibraryShowsAndSendsOnlyWithAnId) {
  LibraryFakeShell shell;
  EXPECT_EQ(message_of(open_library(shell, shell, std::nullopt)), "ok:null");
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show:library", "unminimize:library", "focus:library"}));
  // Without an id the window is brought forward and no event follows.
  EXPECT_TRUE(shell.events.empty());

  shell.calls.clear();
  EXPECT_EQ(message_of(open_library(shell, shell, std::string("abc"))), "ok:null");
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].name, "library://open-project");
  EXPECT_EQ(shell.events[0].payload, json("abc"));
}

TEST_F(LibraryCommands, OpenLibraryLogsWhenTheWindowIsGoneOrWillNotShow) {
  std::vector<std::string> lines;
  log::configure(log::parse_filter(std::string("info")), false);
  log::set_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  LibraryFakeShell gone;
  gone.library_exists = false;
  EXPECT_EQ(message_of(open_library(gone, gone, std::string("abc"))), "ok:null");
  EXPECT_TRUE(gone.calls.empty());
  // With the window gone the id is dropped, unlike in open_project_by_id, yet the caller still
  // gets success; the log carries the only trace.
  EXPECT_TRUE(gone.events.empty());

  LibraryFakeShell stubborn;
  stubborn.show_error = "boom";
  EXPECT_EQ(message_of(open_library(stubborn, stubborn, std::nullopt)), "ok:null");
  // A failing show does not stop the sequence: unminimize and focus are still tried.
  EXPECT_EQ(stubborn.calls, (std::vector<std::string>{"show:library", "unminimize:library", "focus:library"}));
  // The sink writes to the local vector, so it must be taken out before the first ASSERT, which
  // returns from the test on failure.
  log::set_sink_for_tests(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARN"), std::string::npos);
  EXPECT_NE(lines[0].find("library 窗口不存在（可能已被销毁）"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("显示媒体库窗口失败: boom"), std::string::npos) << lines[1];
}

TEST_F(LibraryCommands, OpenProjectByIdSendsEvenWithoutTheWindow) {
  LibraryFakeShell shell;
  shell.library_exists = false;
  // No projects root is passed, so the id cannot be looked up here and travels on unchecked.
  EXPECT_EQ(message_of(open_project_by_id(shell, shell, "does-not-exist")), "ok:null");
  EXPECT_TRUE(shell.calls.empty());
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].payload, json("does-not-exist"));
  shell.library_exists = true;
  (void)open_project_by_id(shell, shell, "x");
  // The earlier call recorded nothing, so all three entries come from the call just made.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show:library", "unminimize:library", "focus:library"}));
}

TEST_F(LibraryCommands, TakePendingOpenEmptiesTheSlot) {
  UiState ui;
  EXPECT_EQ(message_of(take_pending_open(ui)), "ok:null");
  ui.pending_open.replace("p1");
  // The id comes back as a JSON string, hence the quotes, and taking it empties the slot for the
  // next call.
  EXPECT_EQ(message_of(take_pending_open(ui)), "ok:\"p1\"");
  EXPECT_EQ(message_of(take_pending_open(ui)), "ok:null");
}

}  // namespace
}  // namespace brivel::library
