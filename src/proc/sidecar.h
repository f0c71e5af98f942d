#pragma once
// Finding the helper programs (brivel-ffmpeg, brivel-ffprobe, brivel-whisper): beside the
// executable under their own names, then with the target triple added, then in the
// development layout's binaries/ folder two levels up; else the bare fallback name.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brivel::proc {

inline constexpr const char* kTargetTriple = "x86_64-unknown-linux-gnu";

// Candidates for an executable at `exe` (nullopt: its path is unknown). At most four paths.
std::vector<std::filesystem::path> sidecar_candidates_for(const std::optional<std::filesystem::path>& exe,
                                                          const std::string& name);
std::vector<std::filesystem::path> sidecar_candidates(const std::string& name);

// The first candidate that exists and is not a folder (links followed), else `fallback` as given.
std::string resolve_sidecar(const std::string& name, const std::string& fallback);
std::string resolve_sidecar_for(const std::optional<std::filesystem::path>& exe, const std::string& name,
                                const std::string& fallback);

std::optional<std::filesystem::path> current_executable_path();

}  // namespace brivel::proc
