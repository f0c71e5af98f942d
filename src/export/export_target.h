#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "export/export_format.h"
#include "util/result.h"

namespace brivel::exporting {

// The checks a chosen export file must pass, at the choice and again at the start; a refusal
// is a plain error with the message for the user.
Status validate_export_target(const std::filesystem::path& target, const std::filesystem::path& project_dir,
                              ExportFormat format);

// The text after the last dot of the file name; none for a name whose only dot comes first.
std::optional<std::string> file_name_extension(const std::filesystem::path& path);

}  // namespace brivel::exporting
