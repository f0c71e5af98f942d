#pragma once
// The loopback endpoint the compose workers send their raw frames to, as the export sees it:
// the platform opens it for one session and calls the handler on its own thread for every
// connection and every binary message. Destroying the endpoint closes it and every connection,
// and returns only once the handler is no longer called.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace brivel::exporting {

// What goes back to the connections after a message: the frames written so far, or the
// failure that ended the intake (sent as text, then every connection is closed).
struct FrameReply {
  uint64_t written = 0;
  std::string failure;
};

struct FrameEndpointHandler {
  // Whether a new connection may stay: the token from its address and its page's origin.
  std::function<bool(const std::string& token, const std::string& origin)> admit;
  // One whole binary message, from the connection numbered `connection` (each connection has a
  // number of its own for the endpoint's life).
  std::function<FrameReply(uint64_t connection, const uint8_t* data, size_t size)> frame;
  // What to tell the clients now, without a message (after frames were written).
  std::function<FrameReply()> status;
  // Messages, and each transport frame of one, longer than this are refused by the transport
  // before they are buffered.
  uint64_t max_message_bytes = 0;
};

class FrameEndpoint {
 public:
  virtual ~FrameEndpoint() = default;
  // The TCP port on 127.0.0.1 it listens on.
  virtual uint16_t port() const = 0;
  // From any thread: soon, on the endpoint's thread, the clients are told the handler's status.
  virtual void tell_clients() = 0;
};

using OpenFrameEndpoint = std::function<Result<std::unique_ptr<FrameEndpoint>>(FrameEndpointHandler handler)>;

}  // namespace brivel::exporting
