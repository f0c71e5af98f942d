#pragma once
// The project commands of the library page and the ways into the library window. Each body
// gets its page arguments already read and answers JSON (null when it only acts) or the
// message the page shows. They run on the main thread, one at a time.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/desktop_api.h"
#include "shell/main_loop.h"
#include "shell/window_shell.h"
#include "state/ui_state.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::library {

using Answer = Result<PageJson>;

inline constexpr const char* kOpenProjectEvent = "library://open-project";

// Removes the project folder with everything in it; links are removed, never followed.
Answer delete_project(const std::filesystem::path& projects_root, const std::string& id);

// Shows screen.mp4 selected in the file manager. The caller has checked the window is "library".
Answer reveal_project_video(const std::filesystem::path& projects_root, FileOpener& opener, const std::string& id);

// Shows, unminimises and focuses "library"; with an id, sends "library://open-project". Always null.
Answer open_library(WindowShell& windows, MainLoop& loop, const std::optional<std::string>& project_id);

// Brings "library" forward when it exists and sends "library://open-project". Always null.
Answer open_project_by_id(WindowShell& windows, MainLoop& loop, const std::string& project_id);

// The id waiting in the pending-open slot (emptied), or null.
Answer take_pending_open(UiState& ui);

}  // namespace brivel::library
