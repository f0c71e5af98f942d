#pragma once
// Reading a project's small text files whole, with the system's error texts.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace brivel::library {

// The whole file as UTF-8 text. Errors: the system's description of the failed read, or
// "stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace brivel::library
