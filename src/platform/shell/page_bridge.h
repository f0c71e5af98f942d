#pragma once
// One bridge object per page, published to it over QWebChannel as "brivel". The window's
// label is bound here natively; the page never sends it. Calls answer through signals so a
// command can take as long as it needs (the page's module matches answers by call id).
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

class QWebEnginePage;
class QWidget;

namespace brivel::platform {

class QtShell;

class PageBridge : public QObject {
  Q_OBJECT
 public:
  PageBridge(std::string label, QtShell* shell, QWebEnginePage* page, QWidget* window);
  const std::string& label() const { return label_; }

  // A command call: the answer comes back as answered(callId, ok, json).
  Q_INVOKABLE void invoke(int callId, const QString& command, const QString& argsJson);
  // A call whose one argument is a long text (an export frame: hundreds of kilobytes of
  // base64), passed as it is rather than inside a JSON text, which the page and the shell
  // would each have to write and read over again. The command gets the same {key: text}.
  Q_INVOKABLE void invokeText(int callId, const QString& command, const QString& key, const QString& text);
  // Native move and resize drags of this page's window; "" on success, else the reason.
  Q_INVOKABLE QString startDragging();
  Q_INVOKABLE QString startResizeDragging(const QString& edge);
  // The part of this page's window that takes the pointer: JSON [{x, y, width, height}] in
  // the page's pixels, or null for all of it; "" on success, else the reason.
  Q_INVOKABLE QString setInputRegion(const QString& rectsJson);
  // A context menu of [{id, text}] at (x, y) in the window's logical pixels; the chosen id
  // (or "" for none) comes back as menuClosed(callId, id).
  Q_INVOKABLE void popupMenu(int callId, const QString& itemsJson, double x, double y);

 signals:
  void answered(int callId, bool ok, const QString& json);
  void eventEmitted(const QString& name, const QString& payloadJson);
  void menuClosed(int callId, const QString& id);

 private:
  bool from_own_page() const;
  void call(int callId, const QString& command, const std::function<nlohmann::json()>& read_args);
  std::string label_;
  QtShell* shell_;
  QPointer<QWebEnginePage> page_;
  QPointer<QWidget> window_;
};

}  // namespace brivel::platform
