// The real save dialog and replace question under Xvfb, asked from a worker thread and
// answered by the test on the main thread; then with Qt's Chinese texts as the app loads them.
#include "platform/desktop/qt_dialogs.h"
#include "platform/shell/qt_texts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <atomic>
#include <thread>
#include <vector>

#include "integration/library/library_qt_app.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {

// Returns null while no match is on screen, so callers can poll it from spin_until. The visibility
// test matters because a dialog that was closed but not yet deleted can still be listed among the
// top-level widgets.
template <class T>
T* find_top_level(const char* object_name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->objectName() == object_name && t->isVisible()) return t;
  return nullptr;
}

TEST(LibraryQtDialogs, SaveDialogAndQuestionAnsweredByTheTest) {
  library_test_app();
  TempDir t;
  QWidget owner;
  owner.setWindowTitle("library");
  owner.resize(300, 200);
  owner.show();
  // The owner is looked up by label: "library" gives the window, another label gives null. The
  // parentWidget checks below depend on this lookup.
  platform::QtDialogs dialogs([&](const std::string& label) -> QWidget* { return label == "library" ? &owner : nullptr; });

  SaveDialogRequest request;
  request.owner_label = "library";
  request.title = "另存为原视频";
  request.filter_name = "MP4 视频";
  request.extensions = {"mp4"};
  request.file_name = "录制 2024-05-01 10_30.mp4";

  std::optional<std::filesystem::path> chosen;
  std::atomic<bool> saved{false};
  // save_file blocks its caller until the dialog is answered, so it runs here while the main
  // thread keeps the event loop going. chosen is a plain value: it is written before saved is set,
  // and the main thread reads it after the join.
  std::thread worker([&] {
    chosen = dialogs.save_file(request);
    saved = true;
  });
  QFileDialog* dialog = nullptr;
  // The predicate runs between calls to processEvents, so this succeeds only if the dialog is
  // shown without a nested event loop that holds the main thread until it closes.
  ASSERT_TRUE(spin_until([&] { return (dialog = find_top_level<QFileDialog>("brivel-save-dialog")) != nullptr; }, 20));
  EXPECT_EQ(dialog->windowTitle().toStdString(), "另存为原视频");
  EXPECT_EQ(dialog->parentWidget(), &owner);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // Qt's own overwrite prompt has to be off, as the replace question is a separate confirm() call,
  // tested further down.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
  EXPECT_EQ(dialog->nameFilters(), QStringList{"MP4 视频 (*.mp4)"});
  EXPECT_TRUE(dialog->isModal());
  // fileNameEdit is the object name inside Qt's own widget dialog; a native platform dialog would
  // have no such child.
  auto* name_edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name_edit, nullptr);
  EXPECT_EQ(name_edit->text().toStdString(), "录制 2024-05-01 10_30.mp4");
  EXPECT_FALSE(saved);  // the worker waits while the main thread runs on

  // A name without the extension comes back as typed: no default suffix is added.
  dialog->setDirectory(QString::fromStdString(t.path().string()));
  name_edit->setText("clip");
  // accept() is protected in QFileDialog, so it is called by name through the meta-object. On the
  // same thread that is a direct call.
  QMetaObject::invokeMethod(dialog, "accept");  // as the Save button does
  ASSERT_TRUE(spin_until([&] { return saved.load(); }, 10));
  worker.join();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, t.path() / "clip");

  // Cancel answers nothing.
  saved = false;
  // chosen still holds the path of the first round, so finding it empty afterwards shows that the
  // cancelled call really returned no value.
  std::thread cancel_worker([&] {
    chosen = dialogs.save_file(request);
    saved = true;
  });
  ASSERT_TRUE(spin_until([&] { return (dialog = find_top_level<QFileDialog>("brivel-save-dialog")) != nullptr; }, 20));
  dialog->reject();
  ASSERT_TRUE(spin_until([&] { return saved.load(); }, 10));
  cancel_worker.join();
  EXPECT_FALSE(chosen.has_value());

  // The replace question: informational, Yes and No, owned by the window.
  for (bool yes : {true, false}) {
    std::atomic<bool> answered{false};
    // Starts as the opposite of the expected answer, so the final check cannot pass on the initial
    // value.
    bool answer = !yes;
    std::thread asker([&] {
      answer = dialogs.confirm("library", "确认替换视频", "/tmp/a.mp4 已存在，是否替换？");
      answered = true;
    });
    QMessageBox* box = nullptr;
    ASSERT_TRUE(spin_until([&] { return (box = find_top_level<QMessageBox>("brivel-confirm-dialog")) != nullptr; }, 20));
    EXPECT_EQ(box->windowTitle().toStdString(), "确认替换视频");
    EXPECT_EQ(box->text().toStdString(), "/tmp/a.mp4 已存在，是否替换？");
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->parentWidget(), &owner);
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    ASSERT_TRUE(spin_until([&] { return answered.load(); }, 10));
    asker.join();
    EXPECT_EQ(answer, yes);
  }
}

}  // namespace
}  // namespace brivel::testing

namespace brivel::testing {
namespace {

// True when at least one character lies in U+4E00 to U+9FFF, the basic block of CJK ideographs.
// Mixed text counts: "MP4 视频" passes through 视, while "Save" does not. Chinese punctuation alone
// is outside the range.
bool has_cjk(const QString& text) {
  for (QChar c : text)
    if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff) return true;
  return false;
}

// Qt's catalogues, as the app installs them at its start, for this test alone.
class QtChinese {
 public:
  // install_qt_translations is not asked for what it installed; the translators are found as
  // direct children of the application. One that was there before would be collected, and later
  // removed, as well.
  QtChinese() {
    platform::install_qt_translations(library_test_app());
    for (QObject* child : library_test_app().children())
      if (auto* t = qobject_cast<QTranslator*>(child)) installed_.push_back(t);
  }
  // Puts back untranslated Qt texts for tests that run later in the same process, as they share
  // one QApplication. Deleting a translator also takes it off the application's list of children.
  ~QtChinese() {
    for (QTranslator* t : installed_) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
  }
  bool loaded() const { return !installed_.empty(); }

 private:
  std::vector<QTranslator*> installed_;
};

// Every text of Qt's own in the save dialog and the replace question reads Chinese, and a
// dialog asked without a folder opens in the videos folder, else home.
TEST(LibraryQtDialogs, QtsOwnTextsAreChineseAndTheStartFolderIsTheVideosFolder) {
  library_test_app();
  QtChinese chinese;
  ASSERT_TRUE(chinese.loaded()) << "qt6-translations-l10n is not installed";
  TempDir t;
  std::filesystem::create_directories(t / "config");
  // The entry names a folder that does not exist yet, which is what the first start_folder() call
  // below needs to see the fallback to home.
  write_file(t / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + (t / "影片").string() + "\"\n");
  ScopedEnv config("XDG_CONFIG_HOME", (t / "config").c_str());
  QWidget owner;
  owner.resize(300, 200);
  owner.show();
  platform::QtDialogs dialogs([&](const std::string&) -> QWidget* { return &owner; });
  SaveDialogRequest request;
  request.owner_label = "library";
  request.title = "选择导出文件夹和文件名";
  request.filter_name = "MP4 视频";
  request.extensions = {"mp4"};
  request.file_name = "a.mp4";

  // Opens the dialog from a worker, reads the folder it starts in, then cancels it so that the
  // worker can end. Each call makes a new request, so changes to the disk or to request.directory
  // between calls show up in the next answer.
  auto start_folder = [&]() -> std::string {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      (void)dialogs.save_file(request);
      done = true;
    });
    QFileDialog* dialog = nullptr;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // string. That is why dialog is tested for null below.
    EXPECT_TRUE(spin_until([&] { return (dialog = find_top_level<QFileDialog>("brivel-save-dialog")) != nullptr; }, 20));
    std::string folder = dialog ? dialog->directory().absolutePath().toStdString() : "";
    if (dialog) dialog->reject();
    EXPECT_TRUE(spin_until([&] { return done.load(); }, 10));
    worker.join();
    return folder;
  };
  EXPECT_EQ(start_folder(), QDir::homePath().toStdString()) << "no videos folder yet: home";
  // The configuration stays as it was and just the folder appears, so the changed answer shows
  // that its existence is checked per request.
  std::filesystem::create_directories(t / "影片");
  EXPECT_EQ(start_folder(), (t / "影片").string());
  request.directory = t.path();
  EXPECT_EQ(start_folder(), t.path().string()) << "the caller's folder holds";
  request.directory.reset();

  std::thread worker([&] { (void)dialogs.save_file(request); });
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = find_top_level<QFileDialog>("brivel-save-dialog")) != nullptr; }, 20));
  QStringList texts;
  for (auto* label : dialog->findChildren<QLabel*>())
    if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
  for (auto* button : dialog->findChildren<QPushButton*>())
    if (button->isVisible() && !button->text().isEmpty()) texts << button->text();
  // Guards the loop below against passing on an empty list. Five are expected at least: three
  // labels (look in, file name, file type) and the two buttons, save and cancel.
  EXPECT_GE(texts.size(), 5) << texts.join(" | ").toStdString();
  for (const QString& text : texts) EXPECT_TRUE(has_cjk(text)) << text.toStdString();
  // has_cjk accepts a text with a single Chinese character, so leftover English beside it would
  // slip through; this looks for the known English words themselves.
  for (const char* english : {"Look in", "File name", "Files of type", "Save", "Cancel"})
    EXPECT_FALSE(texts.join(' ').contains(QLatin1String(english))) << english;
  // The join that follows blocks the main thread with no event loop running, so the worker has to
  // be released from within reject() itself. The click on No below relies on the same.
  dialog->reject();
  worker.join();

  std::thread asker([&] { (void)dialogs.confirm("library", "确认覆盖导出文件", "/tmp/a.mp4 已存在，是否替换？"); });
  QMessageBox* box = nullptr;
  ASSERT_TRUE(spin_until([&] { return (box = find_top_level<QMessageBox>("brivel-confirm-dialog")) != nullptr; }, 20));
  const QString yes = box->button(QMessageBox::Yes)->text(), no = box->button(QMessageBox::No)->text();
  // Just the first character is compared, since a mnemonic such as (&Y) may follow it in the
  // button's text.
  EXPECT_TRUE(yes.startsWith(QStringLiteral("是"))) << yes.toStdString();
  EXPECT_TRUE(no.startsWith(QStringLiteral("否"))) << no.toStdString();
  box->button(QMessageBox::No)->click();
  asker.join();
}

}  // namespace
}  // namespace brivel::testing
