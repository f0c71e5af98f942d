#pragma once
// One card of the library page and the seam to the project manifest's reader and writer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/page_json.h"

#include "util/result.h"

namespace brivel::library {

struct ProjectSummary {
  std::string id, title, created_at;
  double duration_secs = 0;
  uint32_t width = 0, height = 0;
  bool has_cursor_track = false, has_audio = false, has_camera = false;
};

// The page form, its keys in the listing order.
PageJson summary_json(const ProjectSummary& s);

// What the library needs of project.json: the reader (a summary, or the reader's error text
// with its line and column) and a rewrite with a new title (parse `text`, replace the title,
// write the manifest to `path`; the reader's or the writer's error text).
struct ManifestCodec {
  std::function<Result<ProjectSummary>(std::string_view text)> read;
  std::function<Status(std::string_view text, const std::string& title, const std::filesystem::path& path)> retitle;
};

}  // namespace brivel::library
