#pragma once
// The start request as start_recording prepares it, and the rules both the command and the
// recorder start use to read the microphone choice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recorder/capture/frame_handler.h"

namespace brivel::recorder {

struct StartOptions {
  std::string source_id;                  // "display:{id}" or "window:{id}"
  std::optional<std::string> mic_device;  // the microphone index as sent; never blank here
  std::optional<CropRect> crop;           // displays only
  uint32_t fps = 30;                      // 10 … 60
  bool system_audio = true;
};

// The text without leading and trailing Unicode white space (UTF-8; invalid bytes are kept).
std::string_view trim_unicode_whitespace(std::string_view text);

// An unsigned decimal integer after trimming: digits only, one optional leading "+", at most
// 18,446,744,073,709,551,615. Anything else is none.
std::optional<uint64_t> parse_mic_index(std::string_view text);

}  // namespace brivel::recorder
