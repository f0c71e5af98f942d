/*
 * Drives choose_export_path with a scripted Dialogs and checks its answer together with the target
 * it leaves in ExportState. The fixture writes one project to a temporary folder, and the script
 * decides what the save dialog and the overwrite question answer or throw. The refusals tested
 * before the dialog keep an earlier stored target, while a cancel or failure once the dialog has
 * been asked leaves none. A test sets the script first, calls choose, then looks at the recorded
 * requests and at the target, which it reads under the state's lock.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <stdexcept>

#include "export/export_commands.h"
#include "export/export_test_support.h"
#include "support/temp_dir.h"

namespace brivel::exporting {
namespace {
namespace fs = std::filesystem;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using nlohmann::json;

// Answers the dialogs from a script, records what was asked, and can act while "open".
class ScriptedDialogs : public Dialogs {
 public:
  // Empty plays a cancelled dialog, which choose_export_path answers with JSON null and not with
  // an error.
  std::optional<fs::path> save_answer;
  bool save_throws = false;
  bool confirm_answer = false;
  bool confirm_throws = false;
  // Runs inside save_file on the caller's thread, after the request is recorded and before the
  // script throws or answers, so a test can change the state at the moment a real dialog would be
  // waiting.
  std::function<void()> while_open;

  std::vector<SaveDialogRequest> saves;
  struct Question {
    std::string owner, title, message;
  };
  std::vector<Question> questions;

  std::optional<fs::path> save_file(const SaveDialogRequest& request) override {
    saves.push_back(request);
    if (while_open) while_open();
    if (save_throws) throw std::runtime_error("no portal");
    return save_answer;
  }
  bool confirm(const std::string& owner, const std::string& title, const std::string& message) override {
    questions.push_back({owner, title, message});
    if (confirm_throws) throw std::runtime_error("dialog gone");
    return confirm_answer;
  }
};

class ExportChoosePath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "p1");
    fs::create_directories(out_);
    write_file(root_ / "p1/project.json", R"({"id":"p1","title":"My Demo"})");
    write_file(root_ / "p1/screen.mp4", "video");
  }
  Result<PageJson> choose(const std::string& id = "p1", const std::string& format = "mp4") {
    return choose_export_path(state_, services_, dialogs_, id, format);
  }
  // The guard from lock() lives to the end of the full expression, so the target is copied out
  // under the lock and the caller holds nothing afterwards.
  std::optional<ExportTarget> stored_target() { return state_.lock()->target; }
  void store_target(const fs::path& p) { state_.lock()->target = ExportTarget{p, "p1", ExportFormat::Mp4}; }
  // The session has no encoder started for it; its presence in the state is enough to count as a
  // running export.
  void store_dummy_session() { state_.lock()->session = std::make_unique<ExportSession>(); }

  TempDir dir_;
  // Members are initialised in declaration order: dir_ has to come before root_ and out_, and
  // root_ before services_, which is built from it.
  fs::path root_ = dir_ / "projects";
  fs::path out_ = dir_ / "out";
  ExportState state_;
  ExportServices services_ = testing::services_for(root_);
  ScriptedDialogs dialogs_;
};

TEST_F(ExportChoosePath, RefusalsBeforeTheDialogLeaveTheTarget) {
  // Put in place first, so that the last check can tell a target left alone from one that was
  // never set.
  store_target(out_ / "kept.mp4");
  fs::create_directories(root_ / "badjson");
  write_file(root_ / "badjson/project.json", "{not json");
  fs::create_directories(root_ / "nojson");
  struct Case {
    std::string id, format, answer;
  };
  const Case cases[] = {
      {"p1", "MP4", "未知导出格式"},
      {"p1", "mov", "未知导出格式"},
      {"ghost", "mp4", "项目不存在"},
      {"nojson", "mp4", "No such file or directory"},
      {"badjson", "mp4", "stand-in manifest reader: bad manifest"},
  };
  for (const auto& c : cases) {
    auto r = choose(c.id, c.format);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.answer) << c.id << " " << c.format;
  }
  // Set after the table, because a session in the state would get in the way of the errors the
  // rows expect.
  store_dummy_session();
  auto running = choose();
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), "已有导出正在进行");
  EXPECT_TRUE(dialogs_.saves.empty());
  ASSERT_TRUE(stored_target());
  EXPECT_EQ(stored_target()->path, out_ / "kept.mp4");
}

TEST_F(ExportChoosePath, TheDialogIsAskedAsTheFormatNeeds) {
  dialogs_.save_answer = std::nullopt;
  EXPECT_EQ(*choose("p1", "webm"), json(nullptr));
  ASSERT_EQ(dialogs_.saves.size(), 1u);
  const auto& req = dialogs_.saves[0];
  EXPECT_EQ(req.owner_label, "library");
  EXPECT_EQ(req.title, "选择导出文件夹和文件名");
  EXPECT_EQ(req.filter_name, "WEBM 文件");
  EXPECT_EQ(req.extensions, std::vector<std::string>{"webm"});
  // The suggested name is the manifest's title plus the format's extension.
  EXPECT_EQ(req.file_name, "My Demo.webm");
  EXPECT_FALSE(req.directory);  // no export finished yet

  // previous.mp4 is not created: that its folder exists is enough for the folder to be offered as
  // the starting place.
  state_.lock()->last_output = out_ / "previous.mp4";
  (void)choose();
  EXPECT_EQ(dialogs_.saves.back().directory, out_);
  state_.lock()->last_output = dir_ / "gone/previous.mp4";
  (void)choose();
  EXPECT_FALSE(dialogs_.saves.back().directory);
}

TEST_F(ExportChoosePath, ANewFileIsStoredAsTheTarget) {
  dialogs_.save_answer = out_ / "clip.mp4";
  auto r = choose();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json((out_ / "clip.mp4").string()));
  EXPECT_TRUE(dialogs_.questions.empty());
  auto t = stored_target();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, out_ / "clip.mp4");
  EXPECT_EQ(t->project_id, "p1");
  EXPECT_EQ(t->format, ExportFormat::Mp4);
}

TEST_F(ExportChoosePath, FailuresAfterTheStartLeaveNoTarget) {
  write_file(out_ / "taken.gif", "old");
  struct Case {
    std::optional<fs::path> chosen;
    bool save_throws, confirm_answer, confirm_throws;
    std::string format;
    std::optional<std::string> error;  // nullopt: answered null
  };
  // Two rows set confirm_answer to true on purpose: a yes cannot get past the rule that protects
  // the recording, and a question that throws is an error whatever the script would have answered.
  const Case cases[] = {
      {std::nullopt, false, false, false, "mp4", std::nullopt},                       // cancelled
      {std::nullopt, true, false, false, "mp4", "打开保存窗口失败：no portal"},
      {fs::path("rel/clip.mp4"), false, false, false, "mp4", "请选择有效的导出文件夹"},
      {out_ / "clip.gif", false, false, false, "mp4", "文件名需要以 .mp4 结尾"},
      {root_ / "p1/screen.mp4", false, true, false, "mp4", "导出文件不能覆盖原始录制，请选择其他文件名或文件夹"},
      {out_ / "taken.gif", false, false, false, "gif", std::nullopt},                 // declined to replace
      {out_ / "taken.gif", false, true, true, "gif", "确认覆盖失败：dialog gone"},
  };
  for (const auto& c : cases) {
    // Stored afresh for each row, so an empty slot afterwards is the work of this call and not of
    // an earlier row.
    store_target(out_ / "earlier.mp4");
    dialogs_.save_answer = c.chosen;
    dialogs_.save_throws = c.save_throws;
    dialogs_.confirm_answer = c.confirm_answer;
    dialogs_.confirm_throws = c.confirm_throws;
    auto r = choose("p1", c.format);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, json(nullptr));
    }
    EXPECT_FALSE(stored_target()) << (c.chosen ? c.chosen->string() : "cancel");
  }
}

TEST_F(ExportChoosePath, AnExistingFileIsReplacedOnlyWhenConfirmed) {
  // The link's destination is never created, so a check that follows links, as fs::exists does,
  // would find nothing and skip the question.
  fs::create_symlink(dir_ / "nowhere", out_ / "dangling.mp4");  // exists as far as the file system says
  write_file(out_ / "taken.mp4", "old");
  for (const char* name : {"taken.mp4", "dangling.mp4"}) {
    dialogs_.questions.clear();
    dialogs_.save_answer = out_ / name;
    dialogs_.confirm_answer = true;
    auto r = choose();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json((out_ / name).string()));
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_EQ(dialogs_.questions[0].owner, "library");
    EXPECT_EQ(dialogs_.questions[0].title, "确认覆盖导出文件");
    EXPECT_EQ(dialogs_.questions[0].message, (out_ / name).string() + " 已存在，是否替换？");
    ASSERT_TRUE(stored_target());
  }
}

TEST_F(ExportChoosePath, TheLockIsFreeWhileTheDialogIsOpen) {
  dialogs_.save_answer = out_ / "clip.mp4";
  dialogs_.while_open = [this] {
    // Another thread must get the lock now; then an export starts meanwhile.
    auto other = std::async(std::launch::async, [this] { store_dummy_session(); });
    // This wait runs on the thread that is inside choose_export_path. Were the state's lock held
    // across the dialog, store_dummy_session could not finish within the ten seconds.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  };
  auto r = choose();
  ASSERT_FALSE(r);
  // The session appeared after the dialog had opened, so this answer shows that the state is
  // looked at again once the dialog closes, before a target is stored.
  EXPECT_EQ(r.error(), "已有导出正在进行");
  EXPECT_FALSE(stored_target());
}

}  // namespace
}  // namespace brivel::exporting
