/*
 * Takes the process from its entry to its end on the main thread. Logging and the configuration
 * come first, then the settings Qt takes in at start-up (URL schemes, environment variables,
 * attributes), then QApplication, the shell with its windows, the set-up hooks and the command
 * handler. A step whose failure is checked ends in fail_start with code 101; otherwise the event
 * loop runs and its result becomes the exit code.
 */
#include "platform/shell/run.h"

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_config.h"
#include "log/log.h"
#include "platform/shell/chromium_flags.h"
#include "platform/shell/dialog_texts.h"
#include "platform/shell/qt_shell.h"
#include "platform/shell/key_repeat.h"
#include "platform/shell/qt_texts.h"
#include "proc/process.h"
#include "util/named_thread.h"

// Stays outside the namespaces because Q_INIT_RESOURCE declares an external function, which inside
// one would get a namespaced name and fail to link.
static void init_web_resources() {
  Q_INIT_RESOURCE(web);
  Q_INIT_RESOURCE(app_icon);
}

namespace brivel::platform {
namespace {

constexpr size_t kConfigStackBytes = 8u * 1024u * 1024u;

// _Exit runs no destructors or atexit handlers and flushes no stdio buffers, hence the flushes by
// hand.
[[noreturn]] void fail_start(const std::string& message) {
  log::flush();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(101);
}

void add_chromium_flags() {
  const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string flags = chromium_flags(old ? old : "", gpu_render_node_present());
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

// The shell's windows are X windows (key grabs, placement, input shapes, the capture layer's
// window ids): on a Wayland desktop Qt would pick its Wayland platform where it is installed,
// so Xwayland is asked for unless the user chose a platform.
void prefer_xcb_platform() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  const char* x_display = std::getenv("DISPLAY");
  if ((!chosen || !*chosen) && x_display && *x_display) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace

void run(int argc, char** argv, ShellWiring wiring) {
  init_web_resources();
  log::init_from_env();
  quiet_qt_logging();
  proc::ignore_sigpipe();

  auto config_thread = spawn_named("", [] { return generated_context(); }, kConfigStackBytes);
  if (!config_thread) fail_start("unable to create thread with 8MiB stack: " + config_thread.error());
  // An empty result after the join means the configuration could not be built; join waits, so
  // nothing below runs without one.
  auto config = config_thread->join();
  if (!config) fail_start("创建应用配置时发生了不可恢复的错误 (panicked)");

  register_url_schemes();
  add_chromium_flags();
  prefer_xcb_platform();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* app = new QApplication(argc, argv);  // lives until the process ends
  // On Unix QApplication's constructor adopts the user's locale, so this must follow it: with a
  // decimal comma, strtod would read "1.5" as 1.
  std::setlocale(LC_NUMERIC, "C");
  install_qt_translations(*app);
  use_detectable_key_repeat();
  QApplication::setApplicationName(QString::fromStdString(config->product_name));
  QApplication::setApplicationVersion(QString::fromStdString(config->version));
  QApplication::setOrganizationDomain(QStringLiteral("brivel.app"));
  // Windows are hidden rather than destroyed, so hiding the last visible one must not end the
  // event loop.
  QApplication::setQuitOnLastWindowClosed(false);

  auto shell = std::make_shared<QtShell>(std::move(*config), std::move(wiring.media));
  if (Status s = shell->create_windows(); !s) fail_start("Failed to setup app: " + s.error());

  auto ctx = setup_app(shell, std::move(wiring.app.hooks));
  if (!ctx) fail_start("Failed to setup app: error encountered during setup hook: " + ctx.error());
  // Built after setup_app because the wiring's handler copies the recorder and export state that
  // the hooks register.
  CommandHandler handler =
      wiring.app.make_command_handler ? wiring.app.make_command_handler(*ctx) : stand_in_command_handler();
  if (bridge_test_command_asked_for())
    handler = with_dialog_texts_command(with_bridge_test_command(std::move(handler), shell));
  shell->set_command_handler(std::move(handler));
  LOG_INFO("brivel_lib", "映川已启动");

  int code = app->exec();
  log::flush();
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace brivel::platform
