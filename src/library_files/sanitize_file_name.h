#pragma once
// The file name a save dialog proposes for a project title: at most 80 characters of the
// title, control and Windows-forbidden characters as "_", dots and blanks trimmed from both
// ends, "录制" when nothing is left, a "_" before reserved device names (CON, COM1, ...), then
// "." and the extension. Pure; never fails.
#include <string>
#include <string_view>

namespace brivel::library {

// `extension` is the format's wire name without the dot: "mp4", "webm" or "gif".
std::string sanitize_file_name(std::string_view title, std::string_view extension);

}  // namespace brivel::library
