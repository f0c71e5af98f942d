#pragma once
// Reading and writing a small text file whole, with the system's own error texts.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brivel::recorder {

// Creates or truncates `path` and writes `text`; with `sync` the data reaches the disk
// before this returns. The error is the system's description of the failed step.
Status write_text_file(const std::filesystem::path& path, std::string_view text, bool sync);

// The whole file's bytes. The error is the system's description of the failed step.
Result<std::string> read_text_file(const std::filesystem::path& path);

// A JSON string literal: quotation marks, backslashes and control characters escaped,
// everything else (Chinese included) as UTF-8; invalid UTF-8 becomes U+FFFD.
std::string json_string(const std::string& s);

}  // namespace brivel::recorder
