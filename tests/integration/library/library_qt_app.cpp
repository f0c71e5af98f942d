/*
 * Builds the process's one QApplication on the first call, after registering the custom URL
 * schemes, and returns the same object on later calls.
 */
#include "integration/library/library_qt_app.h"

#include <QApplication>
#include <QWebEngineUrlScheme>

#include <cstdlib>

namespace brivel::testing {

QApplication& library_test_app() {
  static QApplication* app = [] {
    for (const char* name : {"media", "app"}) {
      QWebEngineUrlScheme scheme(name);
      scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
      scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                      QWebEngineUrlScheme::LocalAccessAllowed);
      QWebEngineUrlScheme::registerScheme(scheme);
    }
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // QApplication keeps references to argc and argv, so both must outlive this lambda; hence the
    // statics.
    static int argc = 1;
    static char name[] = "brivel-library-tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace brivel::testing
