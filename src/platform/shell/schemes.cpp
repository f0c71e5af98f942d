/*
 * Answers the web views' requests for the two custom schemes. An app request is checked, mapped to
 * a path in the embedded resources and answered from memory with a type chosen by suffix; a media
 * request is passed to the installed handler. Each app request ends in one reply or one failure.
 */
#include "platform/shell/schemes.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "log/log.h"

namespace brivel::platform {

void register_url_schemes() {
  for (const char* name : {"app", "media"}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure scheme gives its pages a secure context, without which Chromium withholds camera
    // and microphone capture.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

QByteArray mime_type_for_page_file(const QString& path) {
  struct Entry {
    const char* suffix;
    const char* type;
  };
  static const Entry kTypes[] = {
      {".html", "text/html"},      {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},        {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},       {".jpg", "image/jpeg"},     {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".woff2", "font/woff2"},   {".woff", "font/woff"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  // The dot is part of each suffix, so "a.mjs" does not match ".js" and the table's order does not
  // matter; "a.js.map" falls through to the default.
  for (const auto& e : kTypes)
    if (path.endsWith(QLatin1String(e.suffix), Qt::CaseInsensitive)) return e.type;
  return "application/octet-stream";
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // path() leaves out query and fragment and decodes percent escapes, so the check below sees
  // "%2e" as a dot.
  QString path = job->requestUrl().path();
  if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
  // Resource paths cannot leave ":/web", but refuse dot segments rather than rely on it.
  if (path.contains(QLatin1String("/.")) || path.contains(QLatin1Char('\\'))) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  QFile file(QStringLiteral(":/web") + path);
  if (!file.open(QIODevice::ReadOnly)) {
    LOG_DEBUG("brivel_lib::shell", "页面文件不存在", {{"path", path.toStdString()}});
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job reads the body after this function returns, so it cannot be a local object like the
  // file.
  auto* body = new QBuffer(job);  // lives as long as the job
  body->setData(file.readAll());
  body->open(QIODevice::ReadOnly);
  job->reply(mime_type_for_page_file(path), body);
}

void MediaSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (handler_) {
    handler_(job);
    return;
  }
  job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

}  // namespace brivel::platform
