/*
 * Builds the page's JSON object field by field, so the order of the assignments is the order in
 * which the keys are added.
 */
#include "library_files/project_summary.h"

namespace brivel::library {

PageJson summary_json(const ProjectSummary& s) {
  PageJson j;
  j["id"] = s.id;
  j["title"] = s.title;
  j["createdAt"] = s.created_at;
  j["durationSecs"] = s.duration_secs;
  j["width"] = s.width;
  j["height"] = s.height;
  j["hasCursorTrack"] = s.has_cursor_track;
  j["hasAudio"] = s.has_audio;
  j["hasCamera"] = s.has_camera;
  return j;
}

}  // namespace brivel::library
