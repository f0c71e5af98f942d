#pragma once
// Who may connect to an export's frame endpoint: a client that shows the session's token,
// from the pages' own origin, up to the number of connections the page asked for, while the
// session is open. Called from the endpoint's thread and the command threads.
#include <cstdint>
#include <mutex>
#include <string>

#include "util/result.h"

namespace brivel::exporting {

// The origin the app's pages (and their workers) are served from.
inline constexpr const char* kPagesOrigin = "app://localhost";

class FrameGate {
 public:
  // A fresh token of 128 random bits from the system's generator, or why there is none.
  static Result<std::string> fresh_token();

  explicit FrameGate(std::string token) : token_(std::move(token)) {}

  const std::string& token() const { return token_; }
  // Allows `count` connections in all; only once, before any is admitted.
  Status allow(uint32_t count);
  // Whether a connection with this token and origin may stay (it is counted then).
  bool admit(const std::string& token, const std::string& origin);
  // No connection is admitted any more.
  void close();

 private:
  const std::string token_;
  std::mutex mutex_;
  uint32_t allowed_ = 0;
  uint32_t admitted_ = 0;
  bool allowed_set_ = false;
  bool closed_ = false;
};

}  // namespace brivel::exporting
