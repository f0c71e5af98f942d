#pragma once
// Where projects live and how an id becomes a folder:
//   <application data>/projects/<id>/   with <application data> = $XDG_DATA_HOME/com.brivel.app
// (XDG_DATA_HOME defaults to ~/.local/share and is ignored when relative; with neither it nor
// HOME the projects folder is the relative "projects").
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace brivel::library {

// The application data folder, or nullopt when neither XDG_DATA_HOME nor HOME gives one.
std::optional<std::filesystem::path> app_data_dir();
// The projects folder; created with its parents on every call (a failure is ignored). Never fails.
std::filesystem::path projects_root();
// The caption models folder beside it (not created here).
std::filesystem::path models_dir();

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_project_id(std::string_view id);

// <root>/<id> as joined (not resolved), when the id is valid and that path is a folder with links
// followed. A link to a folder elsewhere is accepted; containment is project_video_path's job.
std::optional<std::filesystem::path> project_dir_by_id(const std::filesystem::path& root, std::string_view id);
// The same under projects_root().
std::optional<std::filesystem::path> project_dir_by_id(std::string_view id);

// The canonical path of the project's screen.mp4 after checking it lies where it belongs, or
// one of: the file error text, "项目不存在", "项目路径无效", "原视频文件不存在，可能已被移动或删除",
// "原视频文件路径无效".
Result<std::filesystem::path> project_video_path(const std::filesystem::path& root,
                                                 const std::filesystem::path& project_dir);

// Whether `inner` is `outer` or lies below it, compared by whole path components (both should
// be canonical). "/a/bc" is not inside "/a/b".
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace brivel::library
