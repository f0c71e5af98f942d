/*
 * Connects the library to the recorder's manifest code through two functions that capture nothing,
 * so the codec holds no state and depends on no other object's lifetime. Both parse the text they
 * are given and pass a parse error on to the caller.
 */
#include "library_files/recorder_manifest_codec.h"

#include "recorder/finalize/manifest.h"

namespace brivel::library {

ManifestCodec recorder_manifest_codec() {
  ManifestCodec c;
  c.read = [](std::string_view text) -> Result<ProjectSummary> {
    BRIVEL_TRY_ASSIGN(auto m, recorder::parse_project_manifest(text));
    ProjectSummary s;
    s.id = m.id;
    s.title = m.title;
    s.created_at = m.created_at;
    s.duration_secs = m.capture.duration_secs;
    s.width = m.capture.width;
    s.height = m.capture.height;
    s.has_cursor_track = m.capture.has_cursor_track;
    s.has_audio = m.capture.has_audio;
    s.has_camera = m.capture.has_camera;
    return s;
  };
  c.retitle = [](std::string_view text, const std::string& title, const std::filesystem::path& path) -> Status {
    BRIVEL_TRY_ASSIGN(auto m, recorder::parse_project_manifest(text));
    // The whole parsed manifest is written back with just the title changed, so what the parser
    // did not keep is lost.
    m.title = title;
    return recorder::write_project_manifest(path, m);
  };
  return c;
}

}  // namespace brivel::library
