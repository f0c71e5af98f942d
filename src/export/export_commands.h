#pragma once
// The export commands as plain bodies: arguments already read by the dispatcher, the shared
// ExportState and the services they need; the answer is JSON or the message for the page.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/desktop_api.h"
#include "export/export_services.h"
#include "export/export_state.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::exporting {

// Asynchronous command: the dispatcher runs it on a worker thread, since it blocks in the
// save dialog and the overwrite question (the state's lock is never held meanwhile). The
// command table takes it only from the library window, which owns the dialog.
// Answers the chosen path, null when the user cancels or declines to replace a file.
Result<PageJson> choose_export_path(ExportState& state, const ExportServices& services, Dialogs& dialogs,
                                    const std::string& project_id, const std::string& format);

// Starts the encoder for the stored target; null once it runs.
Result<PageJson> begin_export(ExportState& state, const ExportServices& services, const std::string& project_id,
                              const std::string& format, uint32_t width, uint32_t height, uint32_t fps,
                              bool has_audio);

// Hands the page the loopback frame endpoint for `connections` clients: {"url", "token"}, the
// encoder then reading raw frames through it; null when there is none (PNG frames then).
Result<PageJson> open_export_frame_socket(ExportState& state, uint32_t connections);

// One base64 PNG frame into the encoder; answers the frames written so far.
Result<PageJson> write_export_frame(ExportState& state, const std::string& chunk_b64);

// Ends the encoder, mixes the audio in and moves the file into place; answers its path.
Result<PageJson> finish_export(ExportState& state, const ExportServices& services);

// Stops a running export and forgets the target; always null.
Result<PageJson> abort_export(ExportState& state);

// Opens the folder of the last finished export in the file manager; null.
Result<PageJson> open_export_folder(ExportState& state, FileOpener& opener);

}  // namespace brivel::exporting
