#pragma once
// captions.json: the caption list, pretty-printed, written whole through a temporary file.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "captions/srt.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::captions {

// The file's exact bytes: a two-space indented array, keys start, end, text; numbers in their
// shortest round-trip form (3.0 keeps ".0"); UTF-8 unescaped; "[]" when empty; no final newline.
std::string captions_pretty_json(const std::vector<Caption>& captions);

// The same list as a JSON value (the command's answer).
PageJson captions_to_json(const std::vector<Caption>& captions);

// Writes captions.json.tmp in `folder`, then renames it over captions.json.
// Failures: "写 captions.json 失败: {}" for the temporary file, "IO 错误: {}" for the rename.
Status write_captions_json(const std::filesystem::path& folder, const std::vector<Caption>& captions);

}  // namespace brivel::captions
