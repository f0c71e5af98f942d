#pragma once
// One portal request's answer: the Response signal of its Request object, waited for in an
// event loop of the calling thread.
#include <QDBusConnection>
#include <QEventLoop>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace brivel::portal {

class PortalRequest : public QObject {
  Q_OBJECT
 public:
  struct Answer {
    uint code = 2;  // 0 success, 1 cancelled by the user, 2 other
    QVariantMap results;
  };

  // Listens on `path` from now on, so an answer that comes before the call returns is not lost.
  PortalRequest(QDBusConnection bus, QString path);
  ~PortalRequest() override;
  // The answer, or none when the time limit passed first.
  std::optional<Answer> wait(int timeout_ms);

 public Q_SLOTS:
  void onResponse(uint code, const QVariantMap& results);

 private:
  QDBusConnection bus_;
  QString path_;
  QEventLoop loop_;
  std::optional<Answer> answer_;
};

}  // namespace brivel::portal
