// The file manager reveal against a stand-in FileManager1 service on a private session bus,
// and the fallback to the default folder handler (a stand-in xdg-open) without it.
#include "platform/desktop/qt_file_opener.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <signal.h>
#include <unistd.h>

#include "integration/library/library_qt_app.h"
#include "proc/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace brivel::testing {
namespace {

// Stand-in for a file manager: records every ShowItems / ShowFolders call and answers it.
class FakeFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.FileManager1\">"
        "<method name=\"ShowItems\"><arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
        "<method name=\"ShowFolders\"><arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
        "</interface>");
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::lock_guard lk(m);
      QStringList uris = message.arguments().value(0).toStringList();
      calls.push_back(message.member().toStdString() + " " + uris.join(',').toStdString());
    }
    connection.send(message.createReply());
    return true;
  }
  std::vector<std::string> recorded() {
    std::lock_guard lk(m);
    return calls;
  }

 private:
  std::mutex m;
  std::vector<std::string> calls;
};

// A private session bus for this process: dbus-daemon started here and killed at the end.
class PrivateBus {
 public:
  PrivateBus() {
    proc::SpawnOptions o;
    o.program = "dbus-daemon";
    o.args = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
    o.out = proc::Stdio::Pipe;
    auto c = proc::spawn(o);
    if (!c) return;
    child = std::move(*c);
    UniqueFd out = child.take_stdout();
    char buf[512];
    std::string line;
    while (line.find('\n') == std::string::npos) {
      ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    address = line.substr(0, line.find('\n'));
  }
  ~PrivateBus() { child.kill(); }
  proc::Child child;
  std::string address;
};

TEST(LibraryFileOpener, RevealsThroughFileManagerOrOpensTheFolder) {
  TempDir t;
  fs::create_directories(t / "proj dir");
  write_file(t / "proj dir" / "screen.mp4", "v");
  const fs::path video = t / "proj dir" / "screen.mp4";

  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());
  // Stand-in for the desktop's folder opener, first on PATH.
  fs::path bin = t / "bin";
  fs::create_directories(bin);
  fs::path opened = t / "opened.txt";
  write_script(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opened.string() + "'\n");
  std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ScopedEnv path_env("PATH", path.c_str());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);

  library_test_app();
  platform::QtFileOpener opener;

  // No file manager on the bus yet: the folder is opened instead.
  Status fallback = opener.reveal_file(video);
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  ASSERT_TRUE(spin_until([&] { return fs::exists(opened) && !read_file(opened).empty(); }, 10));
  std::string arg = read_file(opened);
  std::string folder_uri =
      QUrl::fromLocalFile(QString::fromStdString((t / "proj dir").string())).toString(QUrl::FullyEncoded).toStdString();
  EXPECT_EQ(arg, folder_uri + "\n");
  EXPECT_EQ(arg.find("screen.mp4"), std::string::npos) << arg;

  // With the stand-in service, the file itself is shown, as a file URI.
  QDBusConnection fm = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "fake-file-manager");
  ASSERT_TRUE(fm.isConnected());
  // The service answers on a thread of its own: the opener's call blocks the main thread.
  QThread service_thread;
  FakeFileManager service;
  service.moveToThread(&service_thread);
  service_thread.start();
  ASSERT_TRUE(fm.registerVirtualObject("/org/freedesktop/FileManager1", &service));
  ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));
  Status shown = opener.reveal_file(video);
  ASSERT_TRUE(shown.ok()) << shown.error();
  Status folder = opener.open_folder(t / "proj dir");
  ASSERT_TRUE(folder.ok()) << folder.error();
  auto calls = service.recorded();
  std::string file_uri = QUrl::fromLocalFile(QString::fromStdString(video.string())).toString(QUrl::FullyEncoded).toStdString();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "ShowItems " + file_uri);
  EXPECT_NE(calls[0].find("proj%20dir/screen.mp4"), std::string::npos);
  EXPECT_EQ(calls[1].rfind("ShowFolders file://", 0), 0u) << calls[1];
  EXPECT_EQ(read_file(opened), arg);  // the fallback was not used again
  fm.unregisterObject("/org/freedesktop/FileManager1");
  QDBusConnection::disconnectFromBus("fake-file-manager");
  service_thread.quit();
  service_thread.wait();
}

// No file manager on the bus and xdg-open missing or failing: the answer names the folder.
TEST(LibraryFileOpener, NoFileManagerAndNoHandlerSaysSo) {
  TempDir t;
  fs::create_directories(t / "proj dir");
  write_file(t / "proj dir" / "screen.mp4", "v");
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);
  library_test_app();
  platform::QtFileOpener opener;
  const std::string failure = "无法打开文件管理器：" + (t / "proj dir").string();
  const std::string folder_uri =
      QUrl::fromLocalFile(QString::fromStdString((t / "proj dir").string())).toString(QUrl::FullyEncoded).toStdString();
  const fs::path given = t / "given.txt";  // each xdg-open's argument, a line each
  const fs::path pids = t / "pids.txt";    // the handlers left running, ended below
  struct Case {
    const char* name;
    std::optional<std::string> script;  // the stand-in xdg-open's last line; none: no xdg-open on PATH
    std::string want;                   // empty: success
  };
  for (const auto& c : std::vector<Case>{
           {"no handler for folders", "exit 3\n", failure},
           {"no xdg-open at all", std::nullopt, failure},
           {"a handler that opens and ends", "exit 0\n", ""},
           {"a handler that stays in the foreground", "echo $$ >> '" + pids.string() + "'\nexec /bin/sleep 60\n", ""},
       }) {
    const fs::path bin = t / "bin";
    fs::remove_all(bin);
    fs::remove(given);
    fs::create_directories(bin);
    if (c.script) write_script(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + given.string() + "'\n" + *c.script);
    ScopedEnv path_env("PATH", bin.string().c_str());
    for (Status s : {opener.reveal_file(t / "proj dir" / "screen.mp4"), opener.open_folder(t / "proj dir")}) {
      if (c.want.empty()) EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
      else EXPECT_EQ(s.ok() ? std::string("ok") : s.error(), c.want) << c.name;
    }
    // Both calls open the folder itself, as its file URI.
    if (c.script) EXPECT_EQ(read_file(given), folder_uri + "\n" + folder_uri + "\n") << c.name;
    else EXPECT_FALSE(fs::exists(given)) << c.name;
  }
  std::istringstream left(read_file(pids));
  int ended = 0;
  for (pid_t pid; left >> pid; ++ended) EXPECT_EQ(::kill(pid, SIGKILL), 0) << pid;
  EXPECT_EQ(ended, 2);
}

}  // namespace
}  // namespace brivel::testing
