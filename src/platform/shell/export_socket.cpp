/*
 * Runs the WebSocket server on a thread of its own behind the FrameEndpoint interface. An anchor
 * object living on that thread receives the calls: starting and ending block until they have run
 * there, while tell_clients() only queues its work.
 */
#include "platform/shell/export_socket.h"

#include <QThread>

#include "platform/shell/export_socket_server.h"

namespace brivel::platform {
namespace {

class QtFrameEndpoint final : public exporting::FrameEndpoint {
 public:
  QtFrameEndpoint(QThread* thread, QObject* anchor) : thread_(thread), anchor_(anchor) {}

  // The server is deleted on its own thread, where its sockets live. The blocking call would
  // deadlock if the endpoint were destroyed from that same thread.
  ~QtFrameEndpoint() override {
    ExportSocketServer* server = server_;
    QMetaObject::invokeMethod(
        anchor_,
        [server] {
          if (!server) return;
          server->shut();
          delete server;
        },
        Qt::BlockingQueuedConnection);
    anchor_->deleteLater();  // deleted as the thread ends
    thread_->quit();
    // A QThread must have ended before it is deleted.
    thread_->wait();
    delete thread_;
  }

  uint16_t port() const override { return port_; }

  void tell_clients() override {
    // The pointer is copied, so the queued call does not touch the endpoint itself. Calls to the
    // anchor run in order, so one queued earlier runs before the destructor's delete.
    ExportSocketServer* server = server_;
    QMetaObject::invokeMethod(anchor_, [server] { if (server) server->tell(); }, Qt::QueuedConnection);
  }

  // Made on the endpoint's thread, so that the server and every socket it makes live there.
  QString start(exporting::FrameEndpointHandler handler) {
    QString why;
    // Blocking also keeps `handler` and `why`, captured by reference, alive until the lambda is
    // done.
    QMetaObject::invokeMethod(
        anchor_,
        [this, &handler, &why] {
          server_ = new ExportSocketServer(std::move(handler));
          port_ = server_->listen(&why);
        },
        Qt::BlockingQueuedConnection);
    return port_ != 0 ? QString() : why;
  }

 private:
  QThread* thread_;
  QObject* anchor_;  // lives on the thread: what the calls into it are queued to
  ExportSocketServer* server_ = nullptr;
  quint16 port_ = 0;
};

}  // namespace

Result<std::unique_ptr<exporting::FrameEndpoint>> open_qt_frame_endpoint(exporting::FrameEndpointHandler handler) {
  auto* thread = new QThread();
  thread->setObjectName(QStringLiteral("brivel-export-socket"));
  auto* anchor = new QObject();
  anchor->moveToThread(thread);
  thread->start();
  // From here the endpoint owns the thread and the anchor, so a failed start is cleaned up by its
  // destructor.
  auto endpoint = std::make_unique<QtFrameEndpoint>(thread, anchor);
  QString why = endpoint->start(std::move(handler));
  if (!why.isEmpty()) return err("无法打开导出帧端口: " + why.toStdString());
  return std::unique_ptr<exporting::FrameEndpoint>(std::move(endpoint));
}

}  // namespace brivel::platform
