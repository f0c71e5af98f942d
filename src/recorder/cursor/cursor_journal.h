#pragma once
// "cursor.samples": the cursor track kept on disk while a recording runs, so a recording cut
// off by a crash keeps its cursor. One line of text for the capture rectangle and scale
// ("rect X Y W H SCALE"), then one per kept sample ("T X Y KIND"), each appended as it is
// kept; a last line cut short by the crash is left out when it is read back. Finalisation
// turns it into cursor.json and removes it.
#include <filesystem>
#include <memory>
#include <string_view>

#include "recorder/cursor/cursor_track.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace brivel::recorder {

inline constexpr const char* kCursorJournalName = "cursor.samples";

class CursorJournal {
 public:
  // Creates (or empties) the file with its first line. Error: the system's text.
  static Result<std::shared_ptr<CursorJournal>> create(const std::filesystem::path& path, const CaptureRect& rect,
                                                       double scale_factor);
  // One write per sample, unbuffered, so a killed process loses at most the line in flight.
  // A failed write is not retried: the journal is a spare copy of the track.
  void append(const CursorSample& sample);

 private:
  explicit CursorJournal(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

using CursorJournalPtr = std::shared_ptr<CursorJournal>;

// The track a journal holds. Error: "光标记录无法读取" when its first line is not whole.
Result<CursorTrack> parse_cursor_journal(std::string_view text);

}  // namespace brivel::recorder
