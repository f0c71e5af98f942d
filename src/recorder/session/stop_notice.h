#pragma once
// What the bar tells the user when a recording ended on an error but what reached the disk
// was kept: the failed phase's text after such a finalisation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace brivel::recorder {

// Below this much free space a failed write is taken for a full disk.
inline constexpr uint64_t kLowSpaceBytes = uint64_t{32} << 20;

inline constexpr const char* kCaptureEndedNotice = "画面捕获已结束，录制已停止并保存";

// "磁盘空间不足，录制已停止并保存（{folder} 剩余 {n} MB）" when `available` is known and low,
// else "录制出错，已停止并保存: {the cause's full text}".
std::string kept_recording_notice(const Error& cause, const std::filesystem::path& folder,
                                  std::optional<uint64_t> available);

// The bytes an unprivileged writer may still use on the folder's file system.
std::optional<uint64_t> available_space(const std::filesystem::path& folder);

}  // namespace brivel::recorder
