/*
 * Lets a worker thread put a dialog on screen and block until it is answered. save_file() and
 * confirm() wrap the building of their dialog in a lambda, ask_on_main_thread() queues it to the
 * application's thread, and the worker sleeps on a future. The dialog's finished and destroyed
 * signals both feed the same one-shot answer function, so the first of them settles the result and
 * the other is dropped.
 */
#include "platform/desktop/qt_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <future>
#include <memory>

#include "log/log.h"
#include "platform/shell/dialog_stacking.h"

namespace brivel::platform {
namespace {

constexpr const char* kModule = "brivel_lib::platform::dialogs";

// False also when there is no application object, so the caller tests for that separately.
bool on_main_thread() {
  return QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `show` on the main thread; it gets a one-shot answer function. Waits for the answer.
template <class T>
T ask_on_main_thread(std::function<void(std::function<void(T)>)> show, T when_impossible) {
  if (QCoreApplication::instance() == nullptr || on_main_thread()) {
    // Waiting here would freeze the event loop the dialog needs.
    LOG_ERROR(kModule, "对话框只能从后台线程请求");
    return when_impossible;
  }
  // The promise and the flag are shared because copies of the answer function sit in the signal
  // connections and can outlive this call. The flag is a plain bool: only handlers on the main
  // thread touch it.
  auto promise = std::make_shared<std::promise<T>>();
  auto answered = std::make_shared<bool>(false);
  std::future<T> answer = promise->get_future();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [show = std::move(show), promise, answered]() {
        show([promise, answered](T value) {
          // A second set_value() on a promise throws, and finished is normally followed by
          // destroyed, so the later answer has to stop here.
          if (*answered) return;
          *answered = true;
          promise->set_value(std::move(value));
        });
      },
      Qt::QueuedConnection);
  return answer.get();
}

// Extensions come without a dot: "Video" with mp4 and mkv gives "Video (*.mp4 *.mkv)", the form
// QFileDialog parses.
QString name_filter(const SaveDialogRequest& r) {
  QStringList patterns;
  for (const auto& ext : r.extensions) patterns << QStringLiteral("*.") + QString::fromStdString(ext);
  return QString::fromStdString(r.filter_name) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
}

// Where a save dialog opens when the caller has no folder of its own: the user's videos
// folder, else home (never the process's working directory).
QString default_save_folder() {
  const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  // The location may be unknown (empty) or name a folder that does not exist; both fall through to
  // home.
  if (!movies.isEmpty() && QDir(movies).exists()) return movies;
  return QDir::homePath();
}

}  // namespace

QtDialogs::QtDialogs(std::function<QWidget*(const std::string& label)> window_for_label)
    : window_for_label_(std::move(window_for_label)) {}

std::optional<std::filesystem::path> QtDialogs::save_file(const SaveDialogRequest& request) {
  using Answer = std::optional<std::filesystem::path>;
  auto windows = window_for_label_;
  return ask_on_main_thread<Answer>(
      [request, windows](std::function<void(Answer)> done) {
        QWidget* owner = windows ? windows(request.owner_label) : nullptr;
        auto* dialog = new QFileDialog(owner, QString::fromStdString(request.title));
        dialog->setObjectName(QStringLiteral("brivel-save-dialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // The caller asks its own replace question and refuses a name without its extension.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog->setDefaultSuffix(QString());
        dialog->setNameFilter(name_filter(request));
        dialog->setDirectory(request.directory ? QString::fromStdString(request.directory->string())
                                               : default_save_folder());
        dialog->selectFile(QString::fromStdString(request.file_name));
        open_above_overlays(*dialog);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
          if (result != QDialog::Accepted || dialog->selectedUrls().isEmpty()) return done(std::nullopt);
          QUrl url = dialog->selectedUrls().first();
          // toLocalFile() gives an empty string for a remote URL, which would become an empty
          // path; the choice is answered like a cancel instead.
          if (!url.isLocalFile()) {
            LOG_WARN(kModule, "所选位置不是本地文件路径", {{"url", url.toString().toStdString()}});
            return done(std::nullopt);
          }
          done(std::filesystem::path(url.toLocalFile().toStdString()));
        });
        // When the owner window is destroyed first, it deletes the dialog as its child and
        // finished never comes; this answer then releases the waiting worker. After a normal
        // finish it is ignored.
        QObject::connect(dialog, &QObject::destroyed, [done] { done(std::nullopt); });
        dialog->open();
      },
      std::nullopt);
}

bool QtDialogs::confirm(const std::string& owner_label, const std::string& title, const std::string& message) {
  auto windows = window_for_label_;
  return ask_on_main_thread<bool>(
      [owner_label, title, message, windows](std::function<void(bool)> done) {
        QWidget* owner = windows ? windows(owner_label) : nullptr;
        auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(title),
                                    QString::fromStdString(message), QMessageBox::Yes | QMessageBox::No, owner);
        box->setObjectName(QStringLiteral("brivel-confirm-dialog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        open_above_overlays(*box);
        QObject::connect(box, &QMessageBox::finished, box, [box, done](int) {
          // No clicked button maps to NoButton, so everything but a click on Yes counts as false.
          done(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
        });
        QObject::connect(box, &QObject::destroyed, [done] { done(false); });
        box->open();
      },
      false);
}

}  // namespace brivel::platform
