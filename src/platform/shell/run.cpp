#include "platform/shell/run.h"

#include <QApplication>
#include <QWebEngineView>
#include <cstdlib>

#include "log/log.h"
#include "proc/process.h"

static void init_web_resources() { Q_INIT_RESOURCE(web); }

namespace brivel::platform {

void run(int argc, char** argv) {
  init_web_resources();
  log::init_from_env();
  proc::ignore_sigpipe();
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle(QString::fromUtf8("映川"));
  view.resize(1180, 760);
  view.load(QUrl(QStringLiteral("qrc:/web/index.html")));
  view.show();
  LOG_INFO("brivel_lib", "映川已启动");
  int code = app.exec();
  log::flush();
  std::_Exit(code);
}

}  // namespace brivel::platform
