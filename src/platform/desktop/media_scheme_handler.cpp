#include "platform/desktop/media_scheme_handler.h"

#include <QFile>
#include <QMap>
#include <QWebEngineUrlRequestJob>

#include "log/log.h"
#include "media_protocol/media_request.h"

namespace brivel::platform {
namespace {

QWebEngineUrlRequestJob::Error job_error_for(int status) {
  switch (status) {
    case 400: return QWebEngineUrlRequestJob::UrlInvalid;
    case 403: return QWebEngineUrlRequestJob::RequestDenied;
    case 404: return QWebEngineUrlRequestJob::UrlNotFound;
    default: return QWebEngineUrlRequestJob::RequestFailed;  // 416, 500
  }
}

}  // namespace

ProjectMediaHandler::ProjectMediaHandler(std::function<std::filesystem::path()> projects_root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), projects_root_(std::move(projects_root)) {}

void ProjectMediaHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  media::MediaRequest request;
  // Still percent-encoded: decoding is the decision's first step ("%FF" must stay visible).
  request.path = job->requestUrl().path(QUrl::FullyEncoded).toStdString();
  const auto headers = job->requestHeaders();
  for (auto it = headers.begin(); it != headers.end(); ++it)
    if (it.key().compare("range", Qt::CaseInsensitive) == 0) request.range = it.value().toStdString();
  // Whether WebEngine shows us the Range field or consumes it itself.
  LOG_DEBUG("brivel_lib::media_protocol", "media 请求头",
            {{"range", request.range.value_or("none")}, {"count", std::to_string(headers.size())}});

  media::MediaDecision d = media::decide_media_request(projects_root_(), request);
  int status = d.status;
  if (status == 200 || status == 206) {
    // The job owns the file: it closes when the job ends, however many range requests follow.
    auto* file = new QFile(job);
    if (file->open(d.fd.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      media::log_media_request(request, status);
      job->reply(QByteArray::fromStdString(media::content_type_for(d.file)), file);
      return;
    }
    status = 500;
  }
  media::log_media_request(request, status);
  job->fail(job_error_for(status));
}

}  // namespace brivel::platform
