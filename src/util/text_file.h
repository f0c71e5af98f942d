#pragma once
// Reading and writing a small text file whole, with the system's own error texts.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brivel {

// How a failed call's errno reads in the error. Callers whose errors reach the pages in
// another form pass their own.
using ErrnoText = std::string (*)(int errno_value);

// The system's description of an errno, e.g. "No such file or directory".
std::string system_error_text(int errno_value);

// Creates or truncates `path` and writes `text`; with `sync` the data reaches the disk
// before this returns. The error is the system's description of the failed step.
Status write_text_file(const std::filesystem::path& path, std::string_view text, bool sync);

// The whole file's bytes. The error is `describe` of the failed open or read.
Result<std::string> read_text_file(const std::filesystem::path& path, ErrnoText describe = system_error_text);

// The same, refused with "stream did not contain valid UTF-8" when the bytes are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path, ErrnoText describe = system_error_text);

// A JSON string literal: quotation marks, backslashes and control characters escaped,
// everything else (Chinese included) as UTF-8; invalid UTF-8 becomes U+FFFD.
std::string json_string(const std::string& s);

}  // namespace brivel
