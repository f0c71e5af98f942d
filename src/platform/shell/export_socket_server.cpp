/*
 * Accepts WebSocket clients that the handler admits, passes their binary messages to it as frames
 * and sends its replies back to all of them. Both on_frame() and tell() end in answer(), which
 * sends either a new count of written frames or a failure. A failure is final: `failed_` then
 * stops new clients, frames and status reports.
 */
#include "platform/shell/export_socket_server.h"

#include <QHostAddress>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtEndian>
#include <algorithm>

#include "log/log.h"

namespace brivel::platform {

ExportSocketServer::ExportSocketServer(exporting::FrameEndpointHandler handler)
    : handler_(std::move(handler)), server_(QStringLiteral("brivel-export"), QWebSocketServer::NonSecureMode) {
  server_.setMaxPendingConnections(16);
  connect(&server_, &QWebSocketServer::newConnection, this, &ExportSocketServer::on_new_connection);
}

quint16 ExportSocketServer::listen(QString* why) {
  if (server_.listen(QHostAddress::LocalHost, 0)) return server_.serverPort();
  *why = server_.errorString();
  return 0;
}

void ExportSocketServer::shut() {
  server_.close();
  // The list is emptied first, because abort() can emit disconnected() at once: drop() then finds
  // nothing and does not schedule a second delete.
  for (QWebSocket* s : std::exchange(sockets_, {})) {
    s->abort();
    delete s;
  }
}

void ExportSocketServer::on_new_connection() {
  // One signal may stand for several waiting connections, so the queue is drained until it gives
  // null.
  while (QWebSocket* socket = server_.nextPendingConnection()) {
    const QString token = QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("token"));
    // After a failure the handler is no longer asked and newcomers are refused.
    const bool admitted = !failed_ && handler_.admit(token.toStdString(), socket->origin().toStdString());
    LOG_DEBUG("export", admitted ? "frame client admitted" : "frame client refused",
              {{"origin", socket->origin().toStdString()}});
    if (!admitted) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
      socket->deleteLater();
      continue;
    }
    // Taken over from server_, so the socket now belongs to this object.
    socket->setParent(this);
    // Qt checks a message's size only once a whole frame of it is read: capping the frame too
    // refuses a single oversized frame at its header, before its payload is buffered.
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(handler_.max_message_bytes));
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(handler_.max_message_bytes));
    // Numbers start at 1 and are not reused, so the handler can tell a reconnected client from its
    // earlier connection.
    const uint64_t connection = ++connections_;
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, connection](const QByteArray& message) { on_frame(connection, message); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
    sockets_.push_back(socket);
  }
}

void ExportSocketServer::on_frame(uint64_t connection, const QByteArray& message) {
  // Messages already on their way when the intake failed are ignored.
  if (failed_) return;
  answer(handler_.frame(connection, reinterpret_cast<const uint8_t*>(message.constData()),
                        static_cast<size_t>(message.size())));
}

void ExportSocketServer::tell() {
  // The status function is optional; without one nothing is sent.
  if (!failed_ && handler_.status) answer(handler_.status());
}

// A failure goes out as text and a count as binary, so a client can tell them apart by the message
// type.
void ExportSocketServer::answer(const exporting::FrameReply& reply) {
  if (!reply.failure.empty()) {
    log::write(log::Level::Warn, "export", "frame intake failed", {{"why", reply.failure}});
    // Every client learns why, then the endpoint takes no more frames.
    failed_ = true;
    const QString why = QString::fromStdString(reply.failure);
    for (QWebSocket* s : sockets_) {
      s->sendTextMessage(why);
      s->flush();
      s->close(QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("frame refused"));
    }
    return;
  }
  // An unchanged count is not sent again; as the last count starts at 0, a reply of 0 written
  // frames sends nothing at first.
  if (reply.written == acknowledged_) return;
  acknowledged_ = reply.written;
  // The frames written so far, to every client: each waits for its own frames to be in.
  QByteArray ack(8, '\0');
  // The count is eight bytes, lowest first: 3 goes out as 03 00 00 00 00 00 00 00.
  qToLittleEndian<quint64>(reply.written, ack.data());
  for (QWebSocket* s : sockets_) s->sendBinaryMessage(ack);
}

void ExportSocketServer::drop(QWebSocket* socket) {
  auto it = std::find(sockets_.begin(), sockets_.end(), socket);
  if (it == sockets_.end()) return;
  sockets_.erase(it);
  // Deleted later, because this runs inside the socket's own disconnected() signal.
  socket->deleteLater();
}

}  // namespace brivel::platform
