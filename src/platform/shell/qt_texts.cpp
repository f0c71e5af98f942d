#include "platform/shell/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

#include "log/log.h"

namespace brivel::platform {
namespace {

constexpr const char* kModule = "brivel_lib::shell";

}  // namespace

void install_qt_translations(QCoreApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // qt_zh_CN pulls qtbase_zh_CN in; qtwebengine_zh_CN holds the web views' menu texts.
  for (const char* catalogue : {"qt_zh_CN", "qtwebengine_zh_CN"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QString::fromLatin1(catalogue), folder)) {
      QCoreApplication::installTranslator(translator);
    } else {
      delete translator;
      LOG_WARN(kModule, "未找到 Qt 的中文翻译，Qt 自带的文字将显示为英文",
               {{"catalogue", catalogue}, {"folder", folder.toStdString()}});
    }
  }
}

void quiet_qt_logging() {
  if (log::enabled(log::Level::Debug, "qt.webenginecontext")) return;
  // QT_LOGGING_RULES, read after these rules, can still turn it back on.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext=false"));
}

}  // namespace brivel::platform
