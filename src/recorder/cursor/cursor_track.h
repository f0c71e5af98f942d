#pragma once
// cursor.json: the cursor's moves and clicks during a recording, for the editor.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brivel::recorder {

enum class CursorEventKind { Move, Down, Up };

// "move", "down" or "up".
const char* cursor_event_name(CursorEventKind kind);
std::optional<CursorEventKind> cursor_event_from_name(std::string_view name);

// One kept observation: t in recording seconds (pauses left out), x and y as fractions
// 0..1 of the capture rectangle's width and height.
struct CursorSample {
  double t = 0;
  double x = 0;
  double y = 0;
  CursorEventKind kind = CursorEventKind::Move;
};

// The captured rectangle in physical pixels of the virtual desktop.
struct CaptureRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct CursorTrack {
  CaptureRect capture_rect;
  double scale_factor = 1.0;
  std::vector<CursorSample> samples;
};

// The compact text: no white space, keys in order, every number a float in its shortest
// round-trip form (1920.0, 1e-6, 1.5e16), null for a value that is not finite.
std::string cursor_track_json(const CursorTrack& track);

// Writes the compact text whole to `path` (created or truncated). The error is the
// system's description of the failure.
Status write_cursor_track_file(const std::filesystem::path& path, const CursorTrack& track);

// Reads cursor.json back under the strict rules of project.json; a null number (what the
// writer makes of a value that is not finite) reads as NaN.
Result<CursorTrack> parse_cursor_track(std::string_view text);

}  // namespace brivel::recorder
