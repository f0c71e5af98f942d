/*
 * Shows a file or folder in the desktop's file manager by trying two routes in turn. Both public
 * methods go through show_or_open(), which first makes a blocking D-Bus call and, if that returns
 * an error text, starts xdg-open on the folder. The two waits add up: with the default timeout a
 * failing request can take about 6 s.
 */
#include "platform/desktop/qt_file_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

#include "log/log.h"
#include "proc/process.h"
#include "util/utf8.h"

namespace brivel::platform {
namespace {

constexpr const char* kModule = "brivel_lib::platform::file_opener";
constexpr std::chrono::milliseconds kXdgOpenWait{3000};

// Empty on success, else the D-Bus error text.
std::string call_file_manager(const char* method, const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return "no session bus";
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
  QString uri = QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded);
  // The method takes a list of URIs and then a startup id, which is left blank.
  call << QStringList{uri} << QString();
  // A timeout comes back as an ErrorMessage, as does a missing service, so both lead to the
  // fallback.
  QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
  if (reply.type() == QDBusMessage::ErrorMessage) return (reply.errorName() + ": " + reply.errorMessage()).toStdString();
  return {};
}

// xdg-open reports a folder with no handler by its exit status (QDesktopServices reports
// success as soon as it has started it). One still running after the wait has started a
// handler that stays in the foreground: that is a success too.
Status open_with_default_handler(const std::filesystem::path& folder) {
  const std::string failure = "无法打开文件管理器：" + utf8_lossy(folder.string());
  auto program = proc::find_program("xdg-open");
  if (!program) return err(failure);
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString(QUrl::FullyEncoded);
  proc::SpawnOptions options;
  options.program = *program;
  options.args = {uri.toStdString()};
  auto child = proc::spawn(options);
  if (!child) {
    LOG_DEBUG(kModule, "xdg-open 无法启动", {{"error", child.error()}});
    return err(failure);
  }
  const std::optional<int> code = child->wait_for(kXdgOpenWait);
  if (code && *code != 0) {
    LOG_DEBUG(kModule, "xdg-open 失败", {{"code", std::to_string(*code)}});
    return err(failure);
  }
  return ok_status();
}

// `target` is what the file manager is asked to show, `folder` what xdg-open gets. For the file
// /v/a.mp4 the folder is /v, since xdg-open on the file itself would start the application for
// that file type.
Status show_or_open(const char* method, const std::filesystem::path& target, const std::filesystem::path& folder,
                    std::chrono::milliseconds timeout) {
  std::string failure = call_file_manager(method, target, timeout);
  if (failure.empty()) return ok_status();
  LOG_DEBUG(kModule, "文件管理器不可用，改为直接打开文件夹", {{"error", failure}});
  return open_with_default_handler(folder);
}

}  // namespace

QtFileOpener::QtFileOpener(std::chrono::milliseconds dbus_timeout) : timeout_(dbus_timeout) {}

Status QtFileOpener::reveal_file(const std::filesystem::path& file) {
  return show_or_open("ShowItems", file, file.parent_path(), timeout_);
}

Status QtFileOpener::open_folder(const std::filesystem::path& folder) {
  return show_or_open("ShowFolders", folder, folder, timeout_);
}

}  // namespace brivel::platform
