#pragma once
// project.json: what makes a project folder a project. One writer (finalisation and the
// rename of a project) and one reader (every reader of the library shares it).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brivel::recorder {

inline constexpr uint32_t kManifestSchemaVersion = 1;

// Facts of the recording, in the order of their keys in the file.
struct CaptureInfo {
  uint32_t fps = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double duration_secs = 0;
  uint64_t frames_encoded = 0;
  uint64_t frames_dropped = 0;
  bool has_cursor_track = false;
  bool has_audio = false;
  bool has_camera = false;
};

struct ProjectManifest {
  uint32_t schema_version = kManifestSchemaVersion;
  std::string id;          // the project folder's name
  std::string title;
  std::string created_at;  // RFC 3339 local time with its offset; the library sorts by it as text
  CaptureInfo capture;
};

// framesEncoded ÷ max(fps, 1), in seconds.
double duration_secs_for(uint64_t frames_encoded, uint32_t fps);

// The pretty text: two-space indent, keys in order, UTF-8 as itself, no final line break.
std::string project_manifest_json(const ProjectManifest& manifest);

// Writes <path>.tmp (project.json.tmp beside project.json), flushes it to disk and renames
// it over `path`, so readers see the old file or the new one, whole. The error is the
// system's description of the failed step; a failed write leaves `path` untouched, a failed
// rename leaves the temporary file behind.
Status write_project_manifest(const std::filesystem::path& path, const ProjectManifest& manifest);

// Reads project.json. Object or array form; unknown keys ignored; a key twice, null, an
// integer out of range or a fraction where an integer belongs make it unreadable; absent
// hasAudio and hasCamera read as false. The error text ends in " at line L column C".
Result<ProjectManifest> parse_project_manifest(std::string_view text);

}  // namespace brivel::recorder
