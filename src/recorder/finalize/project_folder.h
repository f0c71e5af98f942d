#pragma once
// The new project's folder: <projects folder>/<YYYY-MM-DD>-<six hex digits>, local date.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/result.h"

namespace brivel::recorder {

struct ProjectFolder {
  std::string id;  // the folder's name, the project's id everywhere
  std::filesystem::path path;
};

// Six characters of "0123456789abcdef", each from the low four bits of a fresh random value.
std::string random_hex_suffix();
// Today in the local time zone, "%Y-%m-%d".
std::string local_date_text();
// Whole seconds since 1970 (0 for an earlier clock).
int64_t unix_seconds_now();

struct ProjectFolderNaming {
  std::function<std::string()> date = local_date_text;
  std::function<std::string()> suffix = random_hex_suffix;
  std::function<int64_t()> unix_seconds = unix_seconds_now;
};

// Five tries at a new dated folder (an existing one counts as a failed try), then
// "project-<unix seconds>" with its parents, also new. When even that is not made, or is there
// already (another recording's), a Project error.
Result<ProjectFolder> create_project_folder(const std::filesystem::path& root, const ProjectFolderNaming& naming = {});

}  // namespace brivel::recorder
