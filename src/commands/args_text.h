#pragma once
// A command's arguments from the text a page sent. A frame of an export arrives as one object
// with one long base64 text; that shape is taken apart without running the JSON parser over
// hundreds of kilobytes, and gives exactly what the parser would.
#include <string>

#include <nlohmann/json.hpp>

namespace brivel::commands {

// The parsed arguments, or a discarded value when the text is not JSON.
nlohmann::json parse_args_text(std::string text);

}  // namespace brivel::commands
