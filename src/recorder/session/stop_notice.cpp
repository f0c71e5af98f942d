#include "recorder/session/stop_notice.h"

#include <system_error>

#include "util/number_format.h"

namespace brivel::recorder {

std::string kept_recording_notice(const Error& cause, const std::filesystem::path& folder,
                                  std::optional<uint64_t> available) {
  if (available && *available < kLowSpaceBytes) {
    const double mb = static_cast<double>(*available) / (1024.0 * 1024.0);
    return "磁盘空间不足，录制已停止并保存（" + folder.string() + " 剩余 " + format_fixed(mb, 1) + " MB）";
  }
  return "录制出错，已停止并保存: " + format_error(cause);
}

std::optional<uint64_t> available_space(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::space_info info = std::filesystem::space(folder, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(info.available);
}

}  // namespace brivel::recorder
