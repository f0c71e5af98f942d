#pragma once
// Qt's own texts and log output, set up once at start-up.

class QCoreApplication;

namespace brivel::platform {

// Installs Qt's Chinese catalogues (dialog buttons, the file dialog, context menus) from the
// system's translations folder; a missing catalogue is logged and Qt's English stays.
void install_qt_translations(QCoreApplication& app);

// QtWebEngine prints its whole start-up configuration at every start; keep it for
// BRIVEL_LOG=debug. Call before the first web view exists.
void quiet_qt_logging();

}  // namespace brivel::platform
