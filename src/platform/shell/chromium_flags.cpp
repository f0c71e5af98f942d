/*
 * Builds the web engine's switch string from the user's own, appending a switch only where it is
 * not there yet, and looks in /dev/dri to tell whether a GPU is present.
 */
#include "platform/shell/chromium_flags.h"

#include <filesystem>
#include <system_error>

namespace brivel::platform {
namespace {

// Matches whole switches only: "--disable-gpu" is not found in "--disable-gpu-compositing", where
// a '-' follows it, but "--use-gl" is found in "--use-gl=egl".
bool has_switch(const std::string& flags, const std::string& name) {
  for (size_t at = flags.find(name); at != std::string::npos; at = flags.find(name, at + 1)) {
    const size_t end = at + name.size();
    const bool starts = at == 0 || flags[at - 1] == ' ';
    const bool ends = end == flags.size() || flags[end] == ' ' || flags[end] == '=';
    if (starts && ends) return true;
  }
  return false;
}

void add(std::string& flags, const std::string& name) {
  if (has_switch(flags, name)) return;
  flags += (flags.empty() ? "" : " ") + name;
}

}  // namespace

std::string chromium_flags(const std::string& existing, bool gpu_present) {
  std::string flags = existing;
  add(flags, "--disable-background-timer-throttling");
  add(flags, "--disable-renderer-backgrounding");
  const bool user_chose_gpu = has_switch(flags, "--disable-gpu") || has_switch(flags, "--ignore-gpu-blocklist") ||
                              has_switch(flags, "--enable-gpu") || has_switch(flags, "--use-gl");
  // A GPU switch from the user wins, even when no render node was found.
  if (!gpu_present && !user_chose_gpu) add(flags, "--disable-gpu");
  return flags;
}

bool gpu_render_node_present() {
  std::error_code ec;
  // The error_code forms do not throw: a missing /dev/dri sets `ec` and the answer is false.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace brivel::platform
