#pragma once
// The three export formats. The wire form is the exact lower-case name; anything else
// (another case included) is no format.
#include <optional>
#include <string>
#include <string_view>

namespace brivel::exporting {

enum class ExportFormat { Mp4, Webm, Gif };

std::optional<ExportFormat> parse_export_format(std::string_view wire);
// "mp4", "webm", "gif": the wire name, which is also the file extension.
std::string_view export_extension(ExportFormat format);
// The save dialog's filter label: "MP4 文件", "WEBM 文件", "GIF 文件".
std::string export_filter_label(ExportFormat format);
// Whether the recording's sound is mixed into the exported file.
bool export_carries_audio(ExportFormat format);

}  // namespace brivel::exporting
