// The frame endpoint's transport alone: the real app's library page sends frame-sized binary
// messages over a WebSocket to a Qt WebSockets server in this process (as it is, and with its
// TCP connections tuned), and to a server that is not Qt (bench/support/frame_sink.mjs: Node
// and the `ws` package), which acknowledge each whole frame; and, when asked for, POSTs each
// frame with fetch to that server's HTTP side. Prints, per way of sending, the page's time in
// send() and until the acknowledgement, and when the server saw the first and last byte of
// each frame. The "no DevTools" rows send after the evaluating call has returned. No export runs.
//
//   scripts/harness/start /tmp/h && BRIVEL_HARNESS_DIR=/tmp/h build/bench/bench_export_socket_transport [FRAMES [ONLY]]
// ONLY: run the ways whose name holds one of these texts ("|" between them), e.g. "HTTP".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "integration/support/app_session.h"
#include "proc/process.h"
#include "support/harness_env.h"
#include "support/proc_stats.h"

using namespace std::chrono_literals;

namespace {

// Counts the bytes of every binary frame as it comes; once a whole picture's bytes are in,
// answers with their count, and notes how long that picture took from its first byte.
// With `tuned` the TCP connections are accepted here, set to send at once (no Nagle wait for the
// answers) with a large receive buffer, and then handed to the WebSocket server.
class Receiver : public QObject {
 public:
  explicit Receiver(bool frames, bool tuned = false) : frames_(frames) {
    if (tuned) {
      tcp_.listen(QHostAddress::LocalHost, 0);
      connect(&tcp_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* t = tcp_.nextPendingConnection()) {
          t->setSocketOption(QAbstractSocket::LowDelayOption, 1);
          t->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 << 20);
          server_.handleConnection(t);
        }
      });
    } else {
      server_.listen(QHostAddress::LocalHost, 0);
    }
    connect(&server_, &QWebSocketServer::newConnection, this, [this] {
      while (QWebSocket* s = server_.nextPendingConnection()) {
        s->setParent(this);
        s->setMaxAllowedIncomingMessageSize(64ull << 20);
        s->setMaxAllowedIncomingFrameSize(64ull << 20);
        connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& t) {
          state_[s] = {t.toULongLong(), 0, 0};
        });
        if (frames_)
          connect(s, &QWebSocket::binaryFrameReceived, this, [this, s](const QByteArray& b, bool) { take(s, b.size()); });
        else
          connect(s, &QWebSocket::binaryMessageReceived, this, [this, s](const QByteArray& b) { take(s, b.size()); });
      }
    });
    clock_.start();
  }
  quint16 port() const { return tcp_.isListening() ? tcp_.serverPort() : server_.serverPort(); }

 private:
  void take(QWebSocket* s, qint64 n) {
    State& st = state_[s];
    if (st.got == 0) st.first = clock_.nsecsElapsed();
    st.got += static_cast<quint64>(n);
    if (st.picture == 0 || st.got < st.picture) return;
    st.got = 0;
    s->sendTextMessage(QString::number(static_cast<double>(clock_.nsecsElapsed() - st.first) / 1e6));
  }

  bool frames_;
  QTcpServer tcp_;
  QWebSocketServer server_{QStringLiteral("bench"), QWebSocketServer::NonSecureMode};
  QElapsedTimer clock_;
  struct State {
    quint64 picture, got;
    qint64 first;
  };
  std::map<QWebSocket*, State> state_;
};

// Sends `frames` pictures of `bytes` each, whole or in `chunk`-byte messages, waiting for each
// one's acknowledgement: medians of the time in send(), until the answer, and the server's span.
// `url` is ws://... for a WebSocket, http://... for one fetch POST per picture. With `detached`
// the sends run after the DevTools call has returned, so no inspector session watches them;
// the figures are read back by a later call.
std::string page_script(const std::string& url, int frames, int bytes, int chunk, int sockets, bool detached) {
  const bool http = url.rfind("http", 0) == 0;
  std::string open = http ? " const ws = null;"
                          : " const ws = new WebSocket('" + url + "'); ws.binaryType = 'arraybuffer';"
                            " await new Promise((ok, no) => { ws.onopen = ok; ws.onerror = no; });"
                            " let answer = null; ws.onmessage = (e) => { const r = answer; answer = null; r && r(Number(e.data)); };";
  std::string sendOne = http ? "  const t1 = performance.now(); const s = Number(await (await fetch('" + url +
                                   "frame', {method: 'POST', body: buf})).text()); const t2 = performance.now();"
                             : "  const got = new Promise((r) => (answer = r));"
                               "  const chunk = " + std::to_string(chunk) + " || buf.length;"
                               "  for (let at = 0; at < buf.length; at += chunk) ws.send(buf.subarray(at, Math.min(buf.length, at + chunk)));"
                               "  const t1 = performance.now(); const s = await got; const t2 = performance.now();";
  std::string run =
      "(async () => { const one = async () => {" + open +
      " const buf = new Uint8Array(" + std::to_string(bytes) + "); for (let k = 0; k < buf.length; k += 4096) buf[k] = k;"
      " if (ws) ws.send(String(buf.length)); const send = [], ack = [], server = [];"
      " for (let f = 0; f < " + std::to_string(frames) + "; f++) { const t0 = performance.now();" + sendOne +
      "  send.push(t1 - t0); ack.push(t2 - t0); server.push(s); }"
      " if (ws) ws.close(); return {send, ack, server}; };"
      " const t0 = performance.now(); const all = await Promise.all(Array.from({length: " + std::to_string(sockets) + "}, one));"
      " const wall = performance.now() - t0; const med = (a) => a.sort((x, y) => x - y)[a.length >> 1];"
      " const flat = (k) => all.flatMap((r) => r[k]);"
      " return {send: med(flat('send')), ack: med(flat('ack')), server: med(flat('server')), max: Math.max(...flat('ack')), wall}; })()";
  if (!detached) return run;
  return "(window.__transport = null, " + run + ".then((v) => (window.__transport = v), (e) => (window.__transport = {error: String(e)})), true)";
}

// The node frame sink (not Qt) on a free port: its port, with the child kept running in `child`.
quint16 start_node_sink(brivel::proc::Child* child) {
  brivel::proc::SpawnOptions o;
  o.program = "node";
  o.args = {std::string(BRIVEL_SOURCE_DIR) + "/bench/support/frame_sink.mjs", std::string(BRIVEL_SOURCE_DIR) + "/web/node_modules"};
  o.out = brivel::proc::Stdio::Pipe;
  o.nice = 0;
  auto c = brivel::proc::spawn(o);
  if (!c) return 0;
  *child = std::move(*c);
  brivel::UniqueFd out = child->take_stdout();
  std::string line;
  char ch;
  while (::read(out.get(), &ch, 1) == 1 && ch != '\n') line += ch;
  return static_cast<quint16>(std::atoi(line.c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 10;
  // Runs only the ways whose name holds one of these ("|" between them).
  std::vector<std::string> only;
  for (std::string rest = argc > 2 ? argv[2] : ""; !rest.empty();) {
    auto bar = rest.find('|');
    only.push_back(rest.substr(0, bar));
    rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
  }
  if (!brivel::bench::load_harness_env()) return 2;
  QCoreApplication qapp(argc, argv);
  Receiver whole(false), pieces(true), tuned(false, true);
  std::thread driver([&] {
    auto started = brivel::testing::AppSession::start();
    if (!started) {
      std::fprintf(stderr, "app: %s\n", started.error().c_str());
      QMetaObject::invokeMethod(&qapp, &QCoreApplication::quit);
      return;
    }
    auto& app = **started;
    std::printf("%s, %d frames each\n", brivel::bench::machine_line().c_str(), frames);
    brivel::proc::Child sink;
    const quint16 node_port = start_node_sink(&sink);
    if (node_port == 0) std::printf("the node frame sink did not start: its rows are skipped\n");
    enum class Server { Qt, QtFrames, QtTuned, NodeWs, NodeHttp };
    struct Way {
      const char* name;
      Server server;
      int bytes, chunk = 0;
      int sockets = 1;
      bool detached = false;
    };
    const int rgba720 = 1280 * 720 * 4, i420_1080 = 1920 * 1080 * 3 / 2, rgba1080 = 1920 * 1080 * 4;
    auto url_of = [&](Server s) {
      quint16 port = s == Server::Qt ? whole.port() : s == Server::QtFrames ? pieces.port() : s == Server::QtTuned ? tuned.port() : node_port;
      return std::string(s == Server::NodeHttp ? "http" : "ws") + "://127.0.0.1:" + std::to_string(port) + "/";
    };
    auto app_eval = [&](const std::string& e) -> brivel::Result<nlohmann::json> {
      auto r = app.eval("library", e, 600s);
      if (!r.ok() || !(*r)["ok"].get<bool>()) return brivel::err(r.ok() ? r->dump() : r.error());
      return (*r)["value"];
    };
    for (int round = 0; round < 2; ++round)
      for (Way w : {Way{"1080p I420, Qt WebSockets", Server::Qt, i420_1080},
                    Way{"1080p I420, Qt WebSockets, read by frames", Server::QtFrames, i420_1080},
                    Way{"1080p I420, Qt WebSockets, no delay", Server::QtTuned, i420_1080},
                    Way{"1080p I420, node ws", Server::NodeWs, i420_1080},
                    Way{"1080p I420, node HTTP fetch POST", Server::NodeHttp, i420_1080},
                    Way{"1080p I420, Qt WebSockets, no DevTools", Server::Qt, i420_1080, 0, 1, true},
                    Way{"1080p I420, node ws, no DevTools", Server::NodeWs, i420_1080, 0, 1, true},
                    Way{"1080p I420, node HTTP, no DevTools", Server::NodeHttp, i420_1080, 0, 1, true},
                    Way{"1080p RGBA, Qt WebSockets", Server::Qt, rgba1080},
                    Way{"1080p RGBA, Qt WebSockets, no delay", Server::QtTuned, rgba1080},
                    Way{"1080p RGBA, node ws", Server::NodeWs, rgba1080},
                    Way{"1080p RGBA, node HTTP fetch POST", Server::NodeHttp, rgba1080},
                    Way{"720p RGBA, Qt WebSockets, 256 KB messages", Server::Qt, rgba720, 256 << 10},
                    Way{"1080p I420, Qt WebSockets, 6 connections", Server::Qt, i420_1080, 0, 6},
                    Way{"1080p I420, Qt WebSockets, 12 connections", Server::Qt, i420_1080, 0, 12},
                    Way{"1080p I420, Qt WebSockets, 6 connections, 128 KB messages", Server::Qt, i420_1080, 128 << 10, 6},
                    Way{"1080p I420, Qt WebSockets, 6 connections, 256 KB messages", Server::Qt, i420_1080, 256 << 10, 6},
                    Way{"1080p I420, Qt WebSockets, 6 connections, 512 KB messages", Server::Qt, i420_1080, 512 << 10, 6},
                    Way{"1080p I420, Qt WebSockets, 3 connections, 256 KB messages", Server::Qt, i420_1080, 256 << 10, 3},
                    Way{"1080p I420, Qt WebSockets, 12 connections, 256 KB messages", Server::Qt, i420_1080, 256 << 10, 12},
                    Way{"1080p I420, Qt WebSockets, 6 connections, 1 MB messages", Server::Qt, i420_1080, 1 << 20, 6},
                    Way{"1080p I420, Qt WebSockets, 512 KB messages", Server::Qt, i420_1080, 512 << 10},
                    Way{"1080p I420, Qt WebSockets, no delay, 6 connections", Server::QtTuned, i420_1080, 0, 6},
                    Way{"1080p I420, node ws, 6 connections", Server::NodeWs, i420_1080, 0, 6},
                    Way{"1080p I420, node HTTP, 6 at once", Server::NodeHttp, i420_1080, 0, 6},
                    Way{"1080p RGBA, node HTTP, 6 at once", Server::NodeHttp, rgba1080, 0, 6},
                    Way{"1080p I420, node HTTP, 6 at once, no DevTools", Server::NodeHttp, i420_1080, 0, 6, true}}) {
        if (w.server >= Server::NodeWs && node_port == 0) continue;
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& o) {
              return std::string(w.name).find(o) != std::string::npos;
            }))
          continue;
        // The pages' policy lets them connect to ws://127.0.0.1 only: the fetch rows run when
        // asked for by name, in a build whose connect-src also has http://127.0.0.1:*.
        if (w.server == Server::NodeHttp && only.empty()) continue;
        auto r = app_eval(page_script(url_of(w.server), frames, w.bytes, w.chunk, w.sockets, w.detached));
        if (r.ok() && w.detached) {
          for (int i = 0; i < 1200 && r.ok() && !r->is_object(); ++i) {
            std::this_thread::sleep_for(500ms);
            r = app_eval("window.__transport");
          }
          if (r.ok() && r->contains("error")) r = brivel::err((*r)["error"].get<std::string>());
        }
        if (!r.ok()) {
          std::printf("%s: failed %s\n", w.name, r.error().c_str());
          continue;
        }
        const auto& v = *r;
        std::printf("%-48s send() %7.1f ms, until answered %7.1f ms (max %7.1f), first to last byte at the server %7.1f ms"
                    " -> %6.0f MB/s in all (%s)\n",
                    w.name, v["send"].get<double>(), v["ack"].get<double>(), v["max"].get<double>(),
                    v["server"].get<double>(), double(w.bytes) * frames * w.sockets / 1e3 / v["wall"].get<double>(),
                    brivel::bench::machine_line().c_str());
      }
    sink.kill();
    sink.wait();
    QMetaObject::invokeMethod(&qapp, &QCoreApplication::quit);
  });
  qapp.exec();
  driver.join();
  return 0;
}
