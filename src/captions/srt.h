#pragma once
// Reading whisper-cli's SRT output into caption records.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivel::captions {

struct Caption {
  double start = 0.0;  // seconds from the beginning of the recording
  double end = 0.0;
  std::string text;  // one line
};

// Seconds of an SRT time such as "00:01:02,500", or nothing when the text is not a time.
// Four fields (hours, minutes, seconds before the first ",", milliseconds after it), each
// trimmed and read as a decimal number: optional sign, digits with an optional fraction and
// an optional exponent. Hex floats, "inf", "nan" and locale decimal points are refused.
// The result may be infinite when a field overflows (1e400); parse_srt drops such blocks.
std::optional<double> parse_srt_timestamp(std::string_view text);

// Blocks of non-blank lines; each block with a readable time line gives one caption whose
// text is its other lines (digit-only lines dropped) joined with single blanks. Never fails.
std::vector<Caption> parse_srt(std::string_view srt);

// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

}  // namespace brivel::captions
