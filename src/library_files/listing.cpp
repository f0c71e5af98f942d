/*
 * Reads the manifests under the projects folder into summaries and sorts them, and builds on that
 * both the page's list and the choice of the project to open. Nothing is cached: each call walks
 * the folder again, so a rename shows up in the next listing. Renaming goes the other way, from an
 * id to its folder and through the codec back into project.json.
 */
#include "library_files/listing.h"

#include <algorithm>
#include <system_error>

#include "library_files/io_error.h"
#include "library_files/project_commands.h"
#include "library_files/project_dirs.h"
#include "library_files/unicode_text.h"
#include "shell/window_labels.h"
#include "util/text_file.h"

namespace fs = std::filesystem;

namespace brivel::library {

std::vector<ProjectSummary> load_project_manifests(const fs::path& projects_root, const ManifestCodec& manifests) {
  std::vector<ProjectSummary> out;
  std::error_code ec;
  fs::directory_iterator it(projects_root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off midway still returns the projects read so far.
    if (ec) break;
    const fs::path dir = it->path();
    std::error_code st_ec;
    if (!fs::is_directory(fs::status(dir, st_ec)) || st_ec) continue;  // a link to a folder counts
    auto text = read_utf8_file(dir / "project.json", io_error_text_errno);
    if (!text) continue;
    // The id shown comes from the manifest, while the other commands look for a folder of that
    // name, so the two have to agree.
    auto summary = manifests.read(*text);
    if (!summary) continue;
    out.push_back(std::move(*summary));
  }
  // Newest first by the text alone (bytes compared unsigned); equal texts keep listing order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ProjectSummary& a, const ProjectSummary& b) { return a.created_at > b.created_at; });
  return out;
}

Result<PageJson> list_projects(const fs::path& projects_root, const ManifestCodec& manifests) {
  PageJson list = PageJson::array();
  for (const auto& s : load_project_manifests(projects_root, manifests)) list.push_back(summary_json(s));
  return list;
}

void open_latest_project(WindowShell& windows, MainLoop& loop, UiState& ui, const fs::path& projects_root,
                         const ManifestCodec& manifests) {
  auto projects = load_project_manifests(projects_root, manifests);
  if (projects.empty()) return;
  const std::string id = projects.front().id;
  // The slot is filled before the window is shown and the event sent, so a page that starts too
  // late for the event can still fetch the id.
  ui.pending_open.replace(id);
  if (windows.window_exists(kLibraryWindow)) show_library(windows);
  (void)loop.emit_event(kOpenProjectEvent, PageJson(id));
}

Result<PageJson> rename_project(const fs::path& projects_root, const ManifestCodec& manifests,
                                const std::string& id, const std::string& title) {
  auto dir = project_dir_by_id(projects_root, id);
  if (!dir) return err("项目不存在");
  // A title of blanks alone becomes empty here and is refused before the manifest is touched.
  std::string new_title = trim_and_cut_title(title, 80);
  if (new_title.empty()) return err("标题不能为空");
  const fs::path manifest = *dir / "project.json";
  BRIVEL_TRY_ASSIGN(auto text, read_utf8_file(manifest, io_error_text_errno));
  // The codec gets the text already read, and a parse or write error goes back to the page
  // unchanged.
  BRIVEL_TRY(manifests.retitle(text, new_title, manifest));
  return PageJson(nullptr);
}

}  // namespace brivel::library
