#pragma once
// Locale-independent numbers for files, JSON and command lines. The C library's printf
// and strtod follow LC_NUMERIC, which Qt sets from the user's environment: a comma
// decimal separator there would corrupt project.json and ffmpeg arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivel {

// Shortest text that reads back to the same double. Whole numbers keep ".0" (1920.0);
// magnitudes below 1e-5 or from 1e16 on use an exponent (1e-6, 1.5e16). Not finite → "null".
std::string format_json_float(double v);

// Fixed-point with `decimals` digits after the point, always with ".".
std::string format_fixed(double v, int decimals);

// A double from text with "." as the decimal point; the whole text must be used.
std::optional<double> parse_double(std::string_view text);
std::optional<uint64_t> parse_u64(std::string_view text);

}  // namespace brivel
