#pragma once
// One top-level window of the configuration with its web view. Never destroyed: closing
// hides it (the library by the close rule; the others by Qt's default for a top-level).
#include <QWebEnginePage>
#include <QWidget>
#include <string>

#include "app/app_config.h"

class QWebEngineView;
class QWebEngineProfile;

namespace brivel::platform {

// A page that stays on the app scheme: any other navigation or new window is refused, so
// no foreign page can reach the bridge. Permission requests follow the camera rule.
class ShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  ShellPage(std::string label, QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value, QString* result) override;

 private:
  void on_permission(const QUrl& origin, Feature feature);
  std::string label_;
  bool refuse_all_ = false;  // a refused popup's page
};

class ShellWindow : public QWidget {
  Q_OBJECT
 public:
  ShellWindow(const WindowConfig& config, QWebEngineProfile* profile);
  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }
  QWebEngineView* view() const { return view_; }
  ShellPage* page() const { return page_; }

 signals:
  // Shown, hidden, moved, resized (also by the window manager), or focused or let go of: a
  // focused window has been taken in by the window manager.
  void placed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void mark_skip_taskbar();
  // A decorated window whose frame leaves the work area is cut to fit and centred in it.
  void keep_frame_in_work_area();
  WindowConfig config_;
  QWebEngineView* view_ = nullptr;
  ShellPage* page_ = nullptr;
};

}  // namespace brivel::platform
