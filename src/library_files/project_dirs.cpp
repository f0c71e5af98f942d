/*
 * Works out the application's folders from the environment and turns project ids into paths under
 * them. An id passes a character check before it is joined to the root, and the video path is then
 * resolved through links and compared with the resolved root. The environment is read anew on each
 * call, with no state kept between calls.
 */
#include "library_files/project_dirs.h"

#include <cstdlib>
#include <system_error>

#include "library_files/io_error.h"

namespace fs = std::filesystem;

namespace brivel::library {
namespace {

constexpr const char* kAppId = "com.brivel.app";

// An empty or relative value counts as unset, so XDG_DATA_HOME=data falls through to HOME.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<fs::path> app_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / kAppId;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / kAppId;
  return std::nullopt;
}

fs::path projects_root() {
  auto base = app_data_dir();
  fs::path root = base ? *base / "projects" : fs::path(".") / "projects";
  std::error_code ec;
  fs::create_directories(root, ec);  // a failure shows up when the folder is read
  return root;
}

fs::path models_dir() {
  auto base = app_data_dir();
  return base ? *base / "models" : fs::path(".") / "models";
}

// Neither "." nor "/" is allowed, so "..", "a/b" and absolute paths fail and a joined id always
// names a direct child of the root.
bool is_valid_project_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!is_id_char(c)) return false;
  return true;
}

std::optional<fs::path> project_dir_by_id(const fs::path& root, std::string_view id) {
  if (!is_valid_project_id(id)) return std::nullopt;
  fs::path dir = root / std::string(id);
  std::error_code ec;
  if (!fs::is_directory(fs::status(dir, ec)) || ec) return std::nullopt;
  return dir;
}

std::optional<fs::path> project_dir_by_id(std::string_view id) {
  // Checked before projects_root() is called, because that call creates the folder; a bad id thus
  // leaves the disk alone.
  if (!is_valid_project_id(id)) return std::nullopt;
  return project_dir_by_id(projects_root(), id);
}

bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // For "/a/b/" the components are "/", "a", "b" and an empty one; skipping the last lets "/a/b"
    // itself count as within.
    if (o->empty()) continue;  // a trailing separator gives an empty last component
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Result<fs::path> project_video_path(const fs::path& root, const fs::path& project_dir) {
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return err(io_error_text(ec));
  fs::path canon_dir = fs::canonical(project_dir, ec);
  if (ec) return err("项目不存在");
  // A project folder that is a link to somewhere else resolves to another parent and is refused
  // here.
  if (!canon_dir.has_parent_path() || canon_dir == canon_dir.root_path() || canon_dir.parent_path() != canon_root)
    return err("项目路径无效");
  fs::path video = fs::canonical(canon_dir / "screen.mp4", ec);
  if (ec) return err("原视频文件不存在，可能已被移动或删除");
  auto st = fs::status(video, ec);
  if (ec || !fs::is_regular_file(st)) return err("原视频文件路径无效");
  // The same holds for screen.mp4: a link leading out of the project folder is refused, one to a
  // regular file directly inside it passes.
  if (video.parent_path() != canon_dir) return err("原视频文件路径无效");
  return video;
}

}  // namespace brivel::library
