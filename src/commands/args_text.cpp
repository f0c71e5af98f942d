#include "commands/args_text.h"

#include <string_view>

namespace brivel::commands {
namespace {

// A key or text of the quick shape: printable ASCII without a quote or a backslash, so that
// its JSON form is the text itself.
bool plain(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

nlohmann::json parse_args_text(std::string text) {
  // {"key":"value"} with nothing else, as JSON.stringify writes it.
  std::string_view t(text);
  if (t.size() >= 7 && t.substr(0, 2) == "{\"" && t.substr(t.size() - 2) == "\"}") {
    size_t key_end = t.find('"', 2);
    if (key_end != std::string_view::npos && t.substr(key_end, 3) == "\":\"") {
      std::string_view key = t.substr(2, key_end - 2);
      size_t value_start = key_end + 3;
      if (value_start <= t.size() - 2) {
        std::string_view value = t.substr(value_start, t.size() - 2 - value_start);
        if (plain(key) && plain(value)) {
          nlohmann::json args = nlohmann::json::object();
          // The value is cut out of the text in place, so the long text is copied once.
          std::string key_text(key);
          text.erase(text.size() - 2);
          text.erase(0, value_start);
          args[key_text] = std::move(text);
          return args;
        }
      }
    }
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace brivel::commands
