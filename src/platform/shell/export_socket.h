#pragma once
// The export's loopback frame endpoint on Qt WebSockets: a server on 127.0.0.1 and a free
// port, with its connections, on a thread of its own so that the frames' traffic never waits
// on the windows (nor they on it).
#include <memory>

#include "export/frame_endpoint.h"
#include "util/result.h"

namespace brivel::platform {

Result<std::unique_ptr<exporting::FrameEndpoint>> open_qt_frame_endpoint(exporting::FrameEndpointHandler handler);

}  // namespace brivel::platform
