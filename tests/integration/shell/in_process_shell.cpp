/*
 * Starts Qt and the shell inside the test process and pumps events until a condition holds. The
 * start keeps a fixed order: resources, environment and URL schemes come before the QApplication,
 * and the shell with its windows after it.
 */
#include "integration/shell/in_process_shell.h"

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/app_config.h"
#include "platform/shell/qt_shell.h"
#include "platform/shell/schemes.h"

// The macro declares a function, so it has to be expanded outside any namespace to link.
static void init_web_resources() { Q_INIT_RESOURCE(web); }

namespace brivel::testing {

bool spin_events_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

InProcessShell start_shell_in_process(const char* name) {
  init_web_resources();
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  platform::register_url_schemes();
  // QApplication keeps a reference to argc and uses argv for its whole life, so both are static.
  static int argc = 1;
  static char program[64];
  std::strncpy(program, name, sizeof program - 1);
  static char* argv[] = {program, nullptr};
  InProcessShell s;
  s.app = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  s.shell = new platform::QtShell(generated_context(), {});
  if (!s.shell->create_windows()) s.shell = nullptr;
  return s;
}

}  // namespace brivel::testing
