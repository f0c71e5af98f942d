/*
 * Chooses the text shown for a recording that was kept, and measures the free space that choice
 * can depend on.
 */
#include "recorder/session/stop_notice.h"

#include <system_error>

#include "util/number_format.h"

namespace brivel::recorder {

std::optional<std::string> kept_recording_notice(const std::optional<Error>& failure, StopCause cause,
                                                 const std::filesystem::path& folder,
                                                 std::optional<uint64_t> available) {
  if (!failure && cause == StopCause::Requested) return std::nullopt;
  // Tested before the failure, so a write error with 20 MiB left reads as a full disk, not as an
  // encoder error; exactly 32 MiB is not low. With DiskLow and an unknown amount the text says 0.0
  // MB.
  if (cause == StopCause::DiskLow || (available && *available < kLowSpaceBytes)) {
    const double mb = static_cast<double>(available.value_or(0)) / (1024.0 * 1024.0);
    // The amount first: a narrow bar cuts the end of the text.
    return "磁盘空间不足，录制已停止并保存（剩余 " + format_fixed(mb, 1) + " MB，位于 " + folder.string() + "）";
  }
  if (failure) return "录制出错，已停止并保存: " + format_error(*failure);
  return std::string(cause == StopCause::EncoderEnded ? kCaptureEndedNotice : kAudioEndedNotice);
}

std::optional<uint64_t> available_space(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::space_info info = std::filesystem::space(folder, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(info.available);
}

}  // namespace brivel::recorder
