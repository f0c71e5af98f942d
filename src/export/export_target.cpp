/*
 * Decides whether a chosen path may receive an export, checking the folder, then the extension,
 * then a clash with the project's recordings. begin_export has taken the target out of the state
 * before calling it, so a refusal means choosing again.
 */
#include "export/export_target.h"

#include <system_error>

namespace brivel::exporting {
namespace fs = std::filesystem;

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_directory_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<fs::path> canonical_if_resolvable(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

}  // namespace

std::optional<std::string> file_name_extension(const fs::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name: ".mp4" has no extension, while "a.b.mp4" gives
  // "mp4".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Status validate_export_target(const fs::path& target, const fs::path& project_dir, ExportFormat format) {
  fs::path parent = target.parent_path();
  if (!target.is_absolute() || parent.empty() || !is_directory_following_links(parent))
    return err("请选择有效的导出文件夹");

  std::string_view want(export_extension(format));
  auto ext = file_name_extension(target);
  if (!ext || !ascii_iequal(*ext, want)) return err("文件名需要以 ." + std::string(want) + " 结尾");

  // Resolving fails for a file that does not exist yet, so a new name skips the comparison. For an
  // existing one links are followed, so a symlink to screen.mp4 is refused too.
  if (auto resolved = canonical_if_resolvable(target)) {
    for (const char* own : {"screen.mp4", "camera.mp4", "camera.webm"}) {
      auto original = canonical_if_resolvable(project_dir / own);
      if (original && *original == *resolved) return err("导出文件不能覆盖原始录制，请选择其他文件名或文件夹");
    }
  }
  return ok_status();
}

}  // namespace brivel::exporting
