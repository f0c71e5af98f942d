#pragma once
// The two URL schemes: "app" serves the embedded pages from the ":/web" resource, "media"
// serves project files through a handler that the media module installs.
#include <QWebEngineUrlSchemeHandler>
#include <functional>

class QWebEngineUrlRequestJob;

namespace brivel::platform {

// The media scheme's request logic; it must answer or fail the job before it returns.
using MediaRequestHandler = std::function<void(QWebEngineUrlRequestJob* job)>;

// Must run before QApplication exists.
void register_url_schemes();

// The MIME type the app scheme serves a page file with.
QByteArray mime_type_for_page_file(const QString& path);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

class MediaSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit MediaSchemeHandler(MediaRequestHandler handler, QObject* parent = nullptr)
      : QWebEngineUrlSchemeHandler(parent), handler_(std::move(handler)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  MediaRequestHandler handler_;
};

}  // namespace brivel::platform
