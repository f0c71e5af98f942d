#pragma once
// The frame endpoint's part of an export session: opened with the session where the platform
// can, handed to the page on its request (switching the encoder to raw frames), and closed
// before the finish reads what came through it.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "export/export_state.h"
#include "export/frame_endpoint.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::exporting {

// Opens the endpoint for this session; without it (no opener, or it failed: logged) the
// page sends PNG images.
void open_frame_endpoint(ExportSession& session, const OpenFrameEndpoint& open, uint32_t width, uint32_t height);

// {"url", "token"} for `connections` clients, the encoder now reading raw frames; null when
// the session has no endpoint. Only before the first frame.
Result<PageJson> switch_to_frame_endpoint(ExportSession& session, uint32_t connections,
                                          std::function<std::string(const std::string&)> write_failure);

// Closes the endpoint (no connection after this, no message under way). When frames came
// through it, what they left: the intake's failure, or frames still held for an earlier one.
Status close_frame_endpoint(ExportSession& session);

}  // namespace brivel::exporting
