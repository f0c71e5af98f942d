/*
 * Finds a program by probing one candidate path after another and stopping at the first that
 * passes is_executable_regular_file. Environment values come in through env_text, and a value that
 * leads nowhere falls through to the next source instead of ending the search.
 */
#include "captions/whisper_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "proc/sidecar.h"
#include "captions/valid_utf8.h"

namespace brivel::captions {
namespace fs = std::filesystem;
namespace {

// Copies the value, since a later change to the environment may invalidate getenv's pointer. An
// empty value is still returned, so callers test for it.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

constexpr const char* kInstallFolders[] = {
    "whisper.cpp/whisper-cli",
    "whisper-bin/whisper-cli",
    "whisper.cpp/bin/whisper-cli",
    "whisper.cpp/build/bin/whisper-cli",
};

// The base folders of the usual installations, in search order. Relative values are skipped:
// the lookup never depends on the current folder.
std::vector<fs::path> install_bases() {
  std::vector<fs::path> bases;
  auto home = env_text("HOME");
  bool home_ok = home && !home->empty() && (*home)[0] == '/';
  auto data = env_text("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is treated like a missing one and falls back to HOME. Without a
  // usable HOME the two system folders still remain.
  if (data && !data->empty() && (*data)[0] == '/') bases.emplace_back(*data);
  else if (home_ok) bases.push_back(fs::path(*home) / ".local/share");
  if (home_ok) bases.push_back(fs::path(*home) / ".local");
  bases.emplace_back("/usr/local");
  bases.emplace_back("/opt");
  return bases;
}

}  // namespace

bool is_executable_regular_file(const fs::path& path) {
  struct stat st{};
  // The file type is tested because folders usually carry execute permission too and would pass
  // access.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> locate_whisper_cli() { return locate_whisper_cli_for(proc::current_executable_path()); }

std::optional<fs::path> locate_whisper_cli_for(const std::optional<fs::path>& exe) {
  for (const auto& candidate : proc::sidecar_candidates_for(exe, kWhisperSidecarName))
    if (is_executable_regular_file(candidate)) return candidate;

  if (auto value = env_text("WHISPER_CPP_PATH"); value && !value->empty()) {
    fs::path named(*value);
    // A value that is not itself a program is taken as a folder: /data/w becomes
    // /data/w/whisper-cli.
    fs::path candidate = is_executable_regular_file(named) ? named : named / kWhisperCliName;
    if (is_executable_regular_file(candidate)) {
      // An absolute path, so the process layer never mistakes it for a name to look up on PATH.
      std::error_code ec;
      fs::path absolute = fs::absolute(candidate, ec);
      return ec ? candidate : absolute;
    }
  }

  if (auto path = env_text("PATH")) {
    std::string_view rest(*path);
    while (true) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // An empty PATH entry traditionally means the current folder, so it is skipped along with
      // the relative ones.
      if (!dir.empty() && dir.front() == '/') {
        fs::path candidate = fs::path(std::string(dir)) / kWhisperCliName;
        if (is_executable_regular_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  // All four layouts are tried under one base before the next base gets its turn.
  for (const auto& base : install_bases())
    for (const char* folder : kInstallFolders) {
      fs::path candidate = base / folder;
      if (is_executable_regular_file(candidate)) return candidate;
    }
  return std::nullopt;
}

}  // namespace brivel::captions
