/*
 * Runs a small Python HTTPS server as a child process so that download tests meet real TLS,
 * redirects and broken transfers. The constructor makes a throwaway CA and a server certificate
 * with openssl, writes the script and the body into its folder, starts python3 and waits for the
 * script to print the port it bound. Any failing step leaves a text in failure_ and port_ at 0,
 * which is what running() reports. Requests are handled on daemon threads, so one that sleeps or
 * streams without end blocks neither later requests nor the exit.
 */
#include "loopback_model_server.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "support/temp_dir.h"

namespace brivel::testing {
namespace fs = std::filesystem;
namespace {

// /model the body; /redirect/N N redirects, then the body; /to-http a redirect to plain http;
// /wrong as many wrong bytes; /empty no bytes; /endless zeros without end; /stall 1000 bytes,
// then silence; /trickle the body 1 KiB every 20 ms; /truncated half the announced length;
// /silent never answers; anything else 404.
constexpr const char* kServerScript = R"PY(
import http.server, socketserver, ssl, sys, time
cert, key, body_path, port = sys.argv[1:5]
body = open(body_path, 'rb').read()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def log_message(self, *args):
        pass
    def head(self, status, length=None, location=None):
        self.send_response(status)
        if length is not None:
            self.send_header('Content-Length', str(length))
        if location is not None:
            self.send_header('Location', location)
        self.end_headers()
    def do_GET(self):
        p = self.path
        try:
            if p == '/model':
                self.head(200, len(body)); self.wfile.write(body)
            elif p.startswith('/redirect/'):
                n = int(p.split('/')[2])
                if n == 0:
                    self.head(200, len(body)); self.wfile.write(body)
                else:
                    self.head(302, 0, '/redirect/%d' % (n - 1))
            elif p == '/to-http':
                self.head(302, 0, 'http://127.0.0.1:%d/model' % self.server.server_address[1])
            elif p == '/wrong':
                self.head(200, len(body)); self.wfile.write(b'x' * len(body))
            elif p == '/empty':
                self.head(200, 0)
            elif p == '/endless':
                self.head(200)
                chunk = b'\0' * 65536
                while True:
                    self.wfile.write(chunk)
            elif p == '/stall':
                self.head(200, len(body)); self.wfile.write(body[:1000]); self.wfile.flush(); time.sleep(60)
            elif p == '/trickle':
                self.head(200, len(body))
                for i in range(0, len(body), 1024):
                    self.wfile.write(body[i:i + 1024]); self.wfile.flush(); time.sleep(0.02)
            elif p == '/truncated':
                self.head(200, len(body)); self.wfile.write(body[:len(body) // 2])
            elif p == '/silent':
                time.sleep(60)
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

server = Server(('127.0.0.1', int(port)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// args must not be empty, as args[0], the subcommand, goes into the message. The detail is
// openssl's own error output if it ran, or the launch error if it did not.
bool run_openssl(const std::vector<std::string>& args, std::string& failure) {
  auto r = proc::run_to_completion("openssl", args, std::chrono::seconds(30));
  if (!r || r->code != 0) {
    failure = "openssl " + args[0] + " failed: " + (r ? r->err : r.error());
    return false;
  }
  return true;
}

}  // namespace

LoopbackModelServer::LoopbackModelServer(const fs::path& dir, const std::string& body, int port) : dir_(dir) {
  fs::create_directories(dir_);
  auto p = [&](const char* name) { return (dir_ / name).string(); };
  write_file(dir_ / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // Shared by the CA and the server request, each of which makes its own key. -nodes leaves the
  // keys without a passphrase, so nothing stops to ask for one.
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ec_key.begin(), ec_key.end());
  ca.insert(ca.end(), {"-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Brivel test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  std::vector<std::string> csr = {"req"};
  csr.insert(csr.end(), ec_key.begin(), ec_key.end());
  csr.insert(csr.end(), {"-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"});
  const std::vector<std::string> sign = {"x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey",
                                         p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days", "2",
                                         "-extfile", p("server.ext")};
  // The order is fixed: signing reads the CA's certificate and key and the server's request, which
  // the first two commands produce. The first failure ends the chain and keeps its message.
  if (!run_openssl(ca, failure_) || !run_openssl(csr, failure_) || !run_openssl(sign, failure_)) return;

  // Both files must exist before python3 starts, because the script reads the whole body once at
  // startup.
  write_file(dir_ / "server.py", kServerScript);
  write_file(dir_ / "body.bin", body);
  proc::SpawnOptions o;
  o.program = "python3";
  // The order must match the script's argv: certificate, key, body, port. With port 0 the system
  // picks a free one, so parallel test runs do not collide.
  o.args = {p("server.py"), p("server.pem"), p("server.key"), p("body.bin"), std::to_string(port)};
  o.out = proc::Stdio::Pipe;
  // Python's tracebacks go straight to the test's own error output, while stdout is kept for the
  // port number.
  o.err = proc::Stdio::Inherit;
  auto child = proc::spawn(o);
  if (!child) {
    failure_ = "python3: " + child.error();
    return;
  }
  child_ = std::move(*child);
  UniqueFd out = child_.take_stdout();
  std::string line;
  // One deadline covers the whole wait. Each poll gets only the time left, so output arriving in
  // pieces cannot stretch it past 20 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A pipe may deliver the line in parts, so reading goes on until the newline. A time-out, an
  // error or the child's exit leaves the loop early.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{out.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  try {
    // stoi stops at the newline, so "54321\n" gives 54321. If the child printed nothing, it throws
    // and port_ stays 0.
    port_ = std::stoi(line);
  } catch (...) {
    failure_ = "the server did not report its port";
  }
}

LoopbackModelServer::~LoopbackModelServer() {
  // The script serves forever, so it has to be killed before the wait, which then collects the
  // ended process. This also runs after a constructor that returned early, with child_ still
  // default-constructed.
  child_.kill();
  child_.wait();
}

std::string LoopbackModelServer::url(const std::string& path) const {
  // Only useful once running() is true; before that the address would contain port 0.
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace brivel::testing
