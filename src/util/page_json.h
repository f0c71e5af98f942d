#pragma once
// The JSON that travels to the pages: every command's answer and every event's payload. It keeps
// its keys in the order they were written, so a record reaches the page with its members in the
// order its builder gives them (nlohmann::json would sort them).
#include <nlohmann/json.hpp>

namespace brivel {

using PageJson = nlohmann::ordered_json;

}  // namespace brivel
