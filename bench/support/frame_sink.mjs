// A frame sink that is not Qt, for bench_export_socket_transport only: the same exchange as
// the benchmark's Qt receivers, served by Node's http module and the `ws` package (which
// puppeteer-core brings into web/node_modules). A WebSocket client first sends the picture's
// size as text, then pictures as binary messages; an HTTP client POSTs each picture to
// /frame. Each whole picture is answered with the milliseconds from its first byte to its
// last, as seen here. Prints its port on the first line.
//
//   node bench/support/frame_sink.mjs WEB_NODE_MODULES
import { createRequire } from 'node:module';
import http from 'node:http';
import path from 'node:path';

const require = createRequire(path.join(process.argv[2], 'ws', 'index.js'));
const { WebSocketServer } = require('ws');

const cors = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'POST',
  'Access-Control-Allow-Headers': 'Content-Type',
  'Access-Control-Max-Age': '600',
};

const server = http.createServer((req, res) => {
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors);
    res.end();
    return;
  }
  let first = 0;
  let got = 0;
  req.on('data', (chunk) => {
    if (got === 0) first = performance.now();
    got += chunk.length;
  });
  req.on('end', () => {
    res.writeHead(200, { ...cors, 'Content-Type': 'text/plain' });
    res.end(String(performance.now() - first));
  });
});
server.keepAliveTimeout = 60000;

const wss = new WebSocketServer({ server, maxPayload: 64 << 20, perMessageDeflate: false });
wss.on('connection', (ws) => {
  let picture = 0;
  let first = 0;
  let between = true;
  // The first byte of a picture is the first TCP read after the last answer.
  ws._socket.on('data', () => {
    if (between) {
      first = performance.now();
      between = false;
    }
  });
  ws.on('message', (data, binary) => {
    if (!binary) {
      picture = Number(data.toString());
      between = true;
      return;
    }
    if (data.length < picture) return;
    between = true;
    ws.send(String(performance.now() - first));
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
