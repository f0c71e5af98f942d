#pragma once
// The library's list of projects: one summary per project folder whose project.json reads,
// newest first by the createdAt text. Unreadable folders and manifests are left out silently.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/main_loop.h"
#include "shell/window_shell.h"
#include "library_files/project_summary.h"
#include "state/ui_state.h"

namespace brivel::library {

std::vector<ProjectSummary> load_project_manifests(const std::filesystem::path& projects_root,
                                                   const ManifestCodec& manifests);

// The command: a JSON array of summaries; never an error.
Result<PageJson> list_projects(const std::filesystem::path& projects_root, const ManifestCodec& manifests);

// Stores the newest project's id for a library page that starts later, brings the library
// window forward and sends "library://open-project". With no projects it does nothing.
void open_latest_project(WindowShell& windows, MainLoop& loop, UiState& ui, const std::filesystem::path& projects_root,
                         const ManifestCodec& manifests);

// The new title, White_Space-trimmed and cut to 80 characters, written into project.json
// through the manifest writer (keys the reader ignored are dropped).
Result<PageJson> rename_project(const std::filesystem::path& projects_root, const ManifestCodec& manifests,
                                const std::string& id, const std::string& title);

}  // namespace brivel::library
