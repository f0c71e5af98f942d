#pragma once
// An export driven through the real app: the save dialog answered by xdotool, then the
// exporter module as the app ships it, run in the library page.
#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "integration/support/app_session.h"

namespace brivel::testing {

// The export's save dialog, once it shows: xdotool types `target` (ASCII: xdotool drops CJK
// after the first character) over the proposed name and presses Return. False without a dialog.
bool type_into_export_dialog(const std::filesystem::path& target);

// choose_export_path from the library page, its dialog answered with `target`: the answer,
// {"done": true, "v": path} or {"done": true, "e": error}; null when none came.
nlohmann::json choose_export_target(AppSession& app, const std::string& project_id, const std::string& format,
                                    const std::filesystem::path& target);

// The editor's default look, as a JavaScript object literal for the exporter's options.
inline constexpr const char* kDefaultLookJs =
    "{background: '#141828', padding: 0.06, cornerRadius: 0.02, faceCam: true, faceCamScale: 0.22,"
    " faceCamPos: {x: 0.84, y: 0.76}}";

// exportVideo(options, {frameChannel, onStats}) in the library page; `options` is a JavaScript
// object literal, an empty `channel` leaves the exporter's own choice. {"ok": true, "v": result,
// "source": the frame source, "channel": the frame channel} or {"ok": false, "name", "message"}.
nlohmann::json run_exporter(AppSession& app, const std::string& options, std::chrono::seconds limit,
                            const std::string& channel = "");

}  // namespace brivel::testing
