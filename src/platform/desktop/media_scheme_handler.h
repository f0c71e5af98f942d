#pragma once
// The "media" scheme on Qt WebEngine. Qt 6.4 lets a handler neither set the status nor the
// header fields: a served file goes back as a seekable QFile and WebEngine applies the Range
// itself by seeking it; every refusal fails the job with the nearest error. The decision is
// decide_media_request's; this class only maps it.
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>
#include <functional>

namespace brivel::platform {

class ProjectMediaHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `projects_root` is asked on every request (it creates the folder when missing).
  explicit ProjectMediaHandler(std::function<std::filesystem::path()> projects_root, QObject* parent = nullptr);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::function<std::filesystem::path()> projects_root_;
};

}  // namespace brivel::platform
