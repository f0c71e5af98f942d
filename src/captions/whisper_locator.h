#pragma once
// Finding whisper-cli, the command-line program of whisper.cpp. The system never installs it:
// every call looks again, so a program installed while the app runs counts from the next call.
#include <filesystem>
#include <optional>

namespace brivel::captions {

inline constexpr const char* kWhisperCliName = "whisper-cli";
inline constexpr const char* kWhisperSidecarName = "brivel-whisper";

inline constexpr const char* kWhisperNotFound =
    "未找到 whisper-cli。请安装 whisper.cpp（从源码构建 whisper-cli），并确保在 PATH 上，或设置 WHISPER_CPP_PATH "
    "环境变量";

// The first executable regular file (links followed) among, in this order: the shipped
// brivel-whisper beside the executable (and in the development layout's binaries/),
// WHISPER_CPP_PATH (the program itself, or a folder holding whisper-cli), each absolute PATH
// folder, then whisper.cpp/whisper-cli, whisper-bin/whisper-cli, whisper.cpp/bin/whisper-cli
// and whisper.cpp/build/bin/whisper-cli under $XDG_DATA_HOME (or ~/.local/share), ~/.local,
// /usr/local and /opt. Environment values that are not UTF-8 count as unset. Never fails.
std::optional<std::filesystem::path> locate_whisper_cli();

// The same search for an executable at `exe` (nullopt: its path is unknown).
std::optional<std::filesystem::path> locate_whisper_cli_for(const std::optional<std::filesystem::path>& exe);

// A path the lookup accepts: it can be stat'ed, is a regular file and may be executed.
bool is_executable_regular_file(const std::filesystem::path& path);

}  // namespace brivel::captions
