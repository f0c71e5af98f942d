#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <string>

#include "integration/support/harness.h"
#include "proc/process.h"

namespace brivel::testing {

std::string harness_dir() {
  const char* d = std::getenv("BRIVEL_HARNESS_DIR");
  return d ? d : "";
}

std::string harness_display() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

}  // namespace brivel::testing

int main(int argc, char** argv) {
  brivel::proc::ignore_sigpipe();
  ::testing::InitGoogleTest(&argc, argv);
  std::string dir = brivel::testing::harness_dir();
  if (!dir.empty()) {
    std::ifstream env(dir + "/env");
    std::string line;
    while (std::getline(env, line)) {
      auto eq = line.find('=');
      if (eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
  }
  int rc = RUN_ALL_TESTS();
  // Qt WebEngine may crash while tearing down at exit; the results are in, so leave at once,
  // as the app itself does.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(rc);
}
