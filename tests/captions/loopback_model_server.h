#pragma once
// A loopback HTTPS server for the model download tests: python3's http.server wrapped in TLS
// with a CA and a server certificate made with the openssl CLI at test time. It serves one
// body under several behaviours (see the paths in loopback_model_server.cpp). 127.0.0.1 only.
#include <filesystem>
#include <string>

#include "proc/process.h"

namespace brivel::testing {

class LoopbackModelServer {
 public:
  // Makes its certificates and script in `dir` and starts serving `body` on `port` (0: any free one).
  LoopbackModelServer(const std::filesystem::path& dir, const std::string& body, int port = 0);
  ~LoopbackModelServer();
  LoopbackModelServer(const LoopbackModelServer&) = delete;
  LoopbackModelServer& operator=(const LoopbackModelServer&) = delete;

  bool running() const { return port_ > 0; }
  const std::string& failure() const { return failure_; }
  std::string url(const std::string& path) const;
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

 private:
  std::filesystem::path dir_;
  proc::Child child_;
  int port_ = 0;
  std::string failure_;
};

}  // namespace brivel::testing
