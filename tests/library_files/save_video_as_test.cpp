/*
 * Tests saving a copy of a project's video to a place the user picks. A run finds the project and
 * its video, reads the manifest for the suggested name, asks for a target, checks that target,
 * asks again before replacing a file, and copies through a temporary file in the target folder.
 * The dialogs are scripted: answers are queued before a run, and hooks let a test change the disk
 * or throw while a dialog is open. Most tests compare the answer as one string and then look at
 * what is left on disk.
 */
#include "library_files/save_video_as.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "library_files/library_fakes.h"
#include "library_files/recorder_manifest_codec.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using brivel::testing::read_file;
using brivel::testing::ScriptedDialogs;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using nlohmann::json;

namespace brivel::library {
namespace {

// Looks only at the folder's direct entries, which is enough because the temporary file is made
// beside the target.
bool has_temp_files(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".brivel-save-")) return true;
  return false;
}

class LibrarySaveAs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root sits one level down so that targets beside it, in the data folder, can be tried as
    // well.
    root = t / "data" / "projects";
    fs::create_directories(root / "p1");
    video = std::string(20000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the usual block sizes, so a lost
    // or repeated block would change the content.
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 7 % 251);
    write_file(root / "p1" / "screen.mp4", video);
    write_file(root / "p1" / "project.json", R"({"schemaVersion": 1, "id": "p1", "title": "录制 2024-05-01 10:30",
      "createdAt": "2024-05-01T10:30:00+08:00", "capture": {"fps": 30, "width": 640, "height": 480,
      "durationSecs": 1.0, "framesEncoded": 30, "framesDropped": 0, "hasCursorTrack": true}})");
    fs::create_directories(t / "out");
  }
  // Queues the path that the save dialog will return, then runs the command for p1.
  std::string answer(const fs::path& chosen) {
    dialogs.save_answers.push_back(chosen);
    return run();
  }
  // Called directly with no queued answer, the dialog returns no path, which stands for a
  // cancelled dialog.
  std::string run(const std::string& id = "p1") {
    auto a = save_project_video_as(root, dialogs, recorder_manifest_codec(), id);
    return a.ok() ? "ok:" + a->dump() : a.error();
  }
  TempDir t;
  fs::path root;
  std::string video;
  ScriptedDialogs dialogs;
};

TEST_F(LibrarySaveAs, CopiesByteForByteWithTheDialogAsked) {
  // The extension is matched without regard to case, and the name is kept as the user typed it.
  fs::path target = t / "out" / "clip.MP4";
  EXPECT_EQ(answer(target), "ok:" + json(target.string()).dump());
  EXPECT_EQ(read_file(target), video);
  EXPECT_FALSE(has_temp_files(t / "out"));
  ASSERT_EQ(dialogs.save_requests.size(), 1u);
  const auto& r = dialogs.save_requests[0];
  EXPECT_EQ(r.owner_label, "library");
  EXPECT_EQ(r.title, "另存为原视频");
  EXPECT_EQ(r.filter_name, "MP4 视频");
  EXPECT_EQ(r.extensions, std::vector<std::string>{"mp4"});
  EXPECT_FALSE(r.directory.has_value());
  // The suggestion is the manifest's title after sanitizing, which turns the colon of the time
  // into an underscore.
  EXPECT_EQ(r.file_name, "录制 2024-05-01 10_30.mp4");
  EXPECT_TRUE(dialogs.questions.empty());
}

// The checks run in the order folder, video, manifest; each step here gets one further than the
// last, and none may open a dialog.
TEST_F(LibrarySaveAs, RefusalsBeforeTheDialog) {
  EXPECT_EQ(run("missing"), "项目不存在");
  fs::create_directories(root / "novideo");
  EXPECT_EQ(run("novideo"), "原视频文件不存在，可能已被移动或删除");
  fs::create_directories(root / "nomanifest");
  write_file(root / "nomanifest" / "screen.mp4", "v");
  EXPECT_EQ(run("nomanifest"), "No such file or directory (os error 2)");
  write_file(root / "p1" / "project.json", "{");
  std::string broken = run();
  EXPECT_NE(broken.find(" at line 1 column "), std::string::npos) << broken;
  EXPECT_TRUE(dialogs.save_requests.empty());
}

TEST_F(LibrarySaveAs, CancelAnswersNull) {
  EXPECT_EQ(run(), "ok:null");
  EXPECT_EQ(dialogs.save_requests.size(), 1u);
}

TEST_F(LibrarySaveAs, TargetsThatAreRefused) {
  fs::create_directories(t / "out" / "folder.mp4");
  // By its text a path through this link lies outside the library, but it resolves to the inside,
  // so targets must be compared after resolving.
  fs::create_directory_symlink(root, t / "out" / "into-library");
  // Writing through this link would overwrite the original recording, although the link itself
  // lies outside the root.
  fs::create_symlink(root / "p1" / "screen.mp4", t / "out" / "video-link.mp4");
  fs::create_directories(t / "data" / "projects-old");
  struct Case {
    fs::path target;
    std::string expected;
  };
  // ".mp4" alone is a name without an extension to std::filesystem, so it fails like "clip" does.
  // The library check comes before the question about replacing, so an existing screen.mp4 gets a
  // refusal and not a prompt.
  const Case cases[] = {
      {t / "out" / "clip.mov", "请选择有效的 MP4 文件名"},
      {t / "out" / "clip", "请选择有效的 MP4 文件名"},
      {t / "out" / ".mp4", "请选择有效的 MP4 文件名"},
      {t / "out" / "a.mp4x", "请选择有效的 MP4 文件名"},
      {"relative/clip.mp4", "请选择有效的 MP4 文件名"},
      {t / "nowhere" / "clip.mp4", "另存为文件夹不存在"},
      {root / "p1" / "screen.mp4", "请选择媒体库之外的位置，避免覆盖原始录制"},
      {root / "copy.mp4", "请选择媒体库之外的位置，避免覆盖原始录制"},
      {t / "out" / "into-library" / "p1" / "x.mp4", "请选择媒体库之外的位置，避免覆盖原始录制"},
      {t / "out" / "video-link.mp4", "请选择媒体库之外的位置，避免覆盖原始录制"},
      {t / "out" / "folder.mp4", "所选位置不是视频文件，请更换文件名"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.target), c.expected) << c.target;
  EXPECT_TRUE(dialogs.questions.empty());
  EXPECT_EQ(read_file(root / "p1" / "screen.mp4"), video);
  // Beside the projects folder is outside it: the data folder and a look-alike sibling.
  EXPECT_EQ(answer(t / "data" / "a.mp4"), "ok:" + json((t / "data" / "a.mp4").string()).dump());
  // "projects-old" begins with the text "projects", so this fails if the root is compared as a
  // string and not by components.
  EXPECT_EQ(answer(t / "data" / "projects-old" / "b.mp4"),
            "ok:" + json((t / "data" / "projects-old" / "b.mp4").string()).dump());
}

TEST_F(LibrarySaveAs, ReplaceAsksAndHonoursTheAnswer) {
  fs::path target = t / "out" / "old.mp4";
  write_file(target, "old content");
  dialogs.confirm_answers = {false};
  // Declining the replacement gives the same null as cancelling the save dialog, and the old file
  // stays as it was.
  EXPECT_EQ(answer(target), "ok:null");
  EXPECT_EQ(read_file(target), "old content");
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].owner, "library");
  EXPECT_EQ(dialogs.questions[0].title, "确认替换视频");
  EXPECT_EQ(dialogs.questions[0].message, target.string() + " 已存在，是否替换？");

  dialogs.confirm_answers = {true};
  EXPECT_EQ(answer(target), "ok:" + json(target.string()).dump());
  EXPECT_EQ(read_file(target), video);
  EXPECT_FALSE(has_temp_files(t / "out"));
}

// A dialog layer that breaks down answers with the step that failed, and nothing is written.
TEST_F(LibrarySaveAs, ABrokenDialogLayerNamesTheFailedStep) {
  fs::path target = t / "out" / "old.mp4";
  write_file(target, "old content");
  struct Case {
    bool save_breaks, confirm_breaks;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{true, false, "打开保存窗口失败：no portal"},
                                         {false, true, "确认替换失败：dialog gone"}}) {
    // The exception must be caught inside the command: the answer joins the step's own message
    // with the text of what().
    dialogs.on_save = [&] { if (c.save_breaks) throw std::runtime_error("no portal"); };
    dialogs.on_confirm = [&] { if (c.confirm_breaks) throw std::runtime_error("dialog gone"); };
    // Set again on each pass, because the pass whose save dialog throws never gets to use it.
    dialogs.confirm_answers = {true};
    EXPECT_EQ(answer(target), c.want);
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_FALSE(has_temp_files(t / "out"));
  }
}

TEST_F(LibrarySaveAs, FolderVanishingAfterTheDialogOrDuringTheQuestion) {
  fs::path target = t / "gone" / "a.mp4";
  fs::create_directories(t / "gone");
  // The folder exists while the dialog is open and is gone when it returns, so it has to be
  // checked after the choice.
  dialogs.on_save = [&] { fs::remove_all(t / "gone"); };
  EXPECT_EQ(answer(target), "另存为文件夹不存在");

  dialogs.on_save = nullptr;
  fs::create_directories(t / "gone");
  write_file(target, "old");
  dialogs.confirm_answers = {true};
  // This time the folder passes the first check and vanishes during the question, so the copy step
  // must notice it by itself and give the same message.
  dialogs.on_confirm = [&] { fs::remove_all(t / "gone"); };
  EXPECT_EQ(answer(target), "另存为文件夹不存在");
}

TEST_F(LibrarySaveAs, UnwritableFolderLeavesNoTemporaryFile) {
  // Root ignores permissions: a folder on a full device gives the write failure instead.
  fs::path ro = t / "ro";
  fs::create_directories(ro);
  ::chmod(ro.c_str(), 0555);
  // Asks the system whether the mode is really enforced for this user, so that the check is
  // skipped where it could not hold.
  bool enforced = ::access(ro.c_str(), W_OK) != 0;
  if (enforced) {
    std::string got = answer(ro / "a.mp4");
    EXPECT_TRUE(got.starts_with("无法写入所选文件夹：")) << got;
    EXPECT_FALSE(has_temp_files(ro));
  }
  ::chmod(ro.c_str(), 0755);
  // A copy that fails part-way (a source that cannot be read as a file) removes its temporary file.
  Status s = copy_video_via_temp(root / "p1", t / "out" / "c.mp4", root);
  ASSERT_FALSE(s.ok());
  // On Linux a folder can be opened for reading and only the read fails, with EISDIR, so this
  // failure carries the copy step's prefix and not the one for an unreadable source.
  EXPECT_EQ(s.error(), "另存为失败：Is a directory (os error 21)");
  EXPECT_FALSE(has_temp_files(t / "out"));
  // The target name must not appear after a failed copy, not even with partial content.
  EXPECT_FALSE(fs::exists(t / "out" / "c.mp4"));
}

TEST_F(LibrarySaveAs, CopyChecksTheTargetAgain) {
  // The copy function is called directly here, without the dialog checks before it, and must
  // refuse a target inside the library by itself.
  EXPECT_EQ(copy_video_via_temp(root / "p1" / "screen.mp4", root / "p1" / "x.mp4", root).error(),
            "请选择媒体库之外的位置，避免覆盖原始录制");
  // A missing source is reported under its own prefix, and no temporary file may be left behind.
  EXPECT_EQ(copy_video_via_temp(t / "none.mp4", t / "out" / "x.mp4", root).error(),
            "读取原视频失败：No such file or directory (os error 2)");
  EXPECT_FALSE(has_temp_files(t / "out"));
}

}  // namespace
}  // namespace brivel::library
