#pragma once
// Saving a copy of a project's screen.mp4 outside the library: the save dialog, a replace
// question, then a copy through a temporary file in the target folder that is moved into
// place only when complete. The target is checked after the dialog, before the copy and
// right before the rename, so the recording itself is never overwritten.
#include <filesystem>
#include <string>

#include "shell/desktop_api.h"
#include "library_files/project_summary.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::library {

// The whole command, run on a worker thread (the dialogs block it, never the main thread).
// The caller has checked the window is "library". Answers the saved path, null on cancel or
// No, or the message.
Result<PageJson> save_project_video_as(const std::filesystem::path& projects_root, Dialogs& dialogs,
                                       const ManifestCodec& manifests, const std::string& id);

// Accepts the target or gives the message: an absolute "*.mp4" path (any case), an existing
// parent folder, outside the projects folder by whole path components (links resolved), and
// not an existing non-file.
Status validate_video_save_target(const std::filesystem::path& target, const std::filesystem::path& projects_root);

// The blocking copy: checks, copies through ".brivel-save-{:016x}.tmp" beside the target,
// flushes it to disk, checks again and renames it over the target.
Status copy_video_via_temp(const std::filesystem::path& source, const std::filesystem::path& target,
                           const std::filesystem::path& projects_root);

}  // namespace brivel::library
