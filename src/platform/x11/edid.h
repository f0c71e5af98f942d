#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brivel::x11 {

// The monitor name of an EDID block (display descriptor tag 0xFC); none when it has none.
std::optional<std::string> edid_monitor_name(const std::vector<uint8_t>& edid);

}  // namespace brivel::x11
