#include "platform/desktop/qt_file_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

#include "log/log.h"

namespace brivel::platform {
namespace {

constexpr const char* kModule = "brivel_lib::platform::file_opener";

// Empty on success, else the D-Bus error text.
std::string call_file_manager(const char* method, const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return "no session bus";
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
  QString uri = QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded);
  call << QStringList{uri} << QString();
  QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
  if (reply.type() == QDBusMessage::ErrorMessage) return (reply.errorName() + ": " + reply.errorMessage()).toStdString();
  return {};
}

Status open_with_default_handler(const std::filesystem::path& folder) {
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
  if (!QDesktopServices::openUrl(url)) return err("无法打开文件夹 " + folder.string());
  return ok_status();
}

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
