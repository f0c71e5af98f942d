/*
 * Turns a wire name into a format and a format back into its extension, from which the save
 * dialog's label is built.
 */
#include "export/export_format.h"

namespace brivel::exporting {

std::optional<ExportFormat> parse_export_format(std::string_view wire) {
  if (wire == "mp4") return ExportFormat::Mp4;
  if (wire == "webm") return ExportFormat::Webm;
  if (wire == "gif") return ExportFormat::Gif;
  return std::nullopt;
}

std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::Mp4: return "mp4";
    case ExportFormat::Webm: return "webm";
    case ExportFormat::Gif: return "gif";
  }
  // Reached only by a value outside the enumerators; the switch has no default, yet each path must
  // return a view.
  return "mp4";
}

std::string export_filter_label(ExportFormat format) {
  std::string upper(export_extension(format));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper + " 文件";
}

bool export_carries_audio(ExportFormat format) { return format != ExportFormat::Gif; }

}  // namespace brivel::exporting
