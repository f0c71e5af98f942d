#pragma once
// What the bar tells the user when a recording ended on an error but what reached the disk
// was kept: the failed phase's text after such a finalisation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "recorder/session/stop_cause.h"
#include "util/error.h"

namespace brivel::recorder {

// Below this much free space a failed write is taken for a full disk.
inline constexpr uint64_t kLowSpaceBytes = uint64_t{32} << 20;

inline constexpr const char* kCaptureEndedNotice = "画面捕获已结束，录制已停止并保存";
inline constexpr const char* kAudioEndedNotice = "声音录制意外中断，录制已停止并保存";

// For a recording that was kept after `failure` (the encoder's error) or that stopped by itself:
// "磁盘空间不足，录制已停止并保存（剩余 {n} MB，位于 {folder}）" when the disk ran low (the cause,
// or `available` known and low),
// else "录制出错，已停止并保存: {the failure's full text}", else the notice of the cause.
// None for a requested stop that went well.
std::optional<std::string> kept_recording_notice(const std::optional<Error>& failure, StopCause cause,
                                                 const std::filesystem::path& folder,
                                                 std::optional<uint64_t> available);

// The bytes an unprivileged writer may still use on the folder's file system.
std::optional<uint64_t> available_space(const std::filesystem::path& folder);

}  // namespace brivel::recorder
