#pragma once
// The server object of the frame endpoint: made, used and deleted on the endpoint's thread,
// where every slot runs.
#include <QObject>
#include <QWebSocketServer>
#include <vector>

#include "export/frame_endpoint.h"

class QWebSocket;

namespace brivel::platform {

class ExportSocketServer : public QObject {
  Q_OBJECT
 public:
  explicit ExportSocketServer(exporting::FrameEndpointHandler handler);

  // Listens on 127.0.0.1 and a free port; the port, or 0 with `why` set.
  quint16 listen(QString* why);
  // Closes the server and drops every connection.
  void shut();
  // Tells every client the handler's status (the frames written, or the failure).
  void tell();

 private:
  void on_new_connection();
  void on_frame(uint64_t connection, const QByteArray& message);
  void answer(const exporting::FrameReply& reply);
  void drop(QWebSocket* socket);

  exporting::FrameEndpointHandler handler_;
  QWebSocketServer server_;
  std::vector<QWebSocket*> sockets_;
  uint64_t acknowledged_ = 0;
  uint64_t connections_ = 0;  // the last connection's number
  bool failed_ = false;
};

}  // namespace brivel::platform
