#pragma once
// The app benchmarks run under a harness started with scripts/harness/start: its DIR/env lines
// (display, sound server) go into this process's environment, for the app it starts.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace brivel::bench {

// False, with the usage printed, when BRIVEL_HARNESS_DIR is not set.
inline bool load_harness_env() {
  const char* harness = std::getenv("BRIVEL_HARNESS_DIR");
  if (!harness) {
    std::fprintf(stderr, "set BRIVEL_HARNESS_DIR to a folder started with scripts/harness/start\n");
    return false;
  }
  std::ifstream env(std::string(harness) + "/env");
  for (std::string line; std::getline(env, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  return true;
}

}  // namespace brivel::bench
