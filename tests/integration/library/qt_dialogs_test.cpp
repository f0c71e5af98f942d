// The real save dialog and replace question under Xvfb, asked from a worker thread and
// answered by the test on the main thread.
#include "platform/desktop/qt_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <thread>

#include "integration/library/library_qt_app.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {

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
  platform::QtDialogs dialogs([&](const std::string& label) -> QWidget* { return label == "library" ? &owner : nullptr; });

  SaveDialogRequest request;
  request.owner_label = "library";
  request.title = "另存为原视频";
  request.filter_name = "MP4 视频";
  request.extensions = {"mp4"};
  request.file_name = "录制 2024-05-01 10_30.mp4";

  std::optional<std::filesystem::path> chosen;
  std::atomic<bool> saved{false};
  std::thread worker([&] {
    chosen = dialogs.save_file(request);
    saved = true;
  });
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = find_top_level<QFileDialog>("brivel-save-dialog")) != nullptr; }, 20));
  EXPECT_EQ(dialog->windowTitle().toStdString(), "另存为原视频");
  EXPECT_EQ(dialog->parentWidget(), &owner);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
  EXPECT_EQ(dialog->nameFilters(), QStringList{"MP4 视频 (*.mp4)"});
  EXPECT_TRUE(dialog->isModal());
  auto* name_edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name_edit, nullptr);
  EXPECT_EQ(name_edit->text().toStdString(), "录制 2024-05-01 10_30.mp4");
  EXPECT_FALSE(saved);  // the worker waits while the main thread runs on

  // A name without the extension comes back as typed: no default suffix is added.
  dialog->setDirectory(QString::fromStdString(t.path().string()));
  name_edit->setText("clip");
  QMetaObject::invokeMethod(dialog, "accept");  // as the Save button does
  ASSERT_TRUE(spin_until([&] { return saved.load(); }, 10));
  worker.join();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, t.path() / "clip");

  // Cancel answers nothing.
  saved = false;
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
