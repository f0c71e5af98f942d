// The web engine's start switches: what is added, and what the user's own switches keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/chromium_flags.h"

namespace brivel::platform {
namespace {

TEST(ChromiumFlags, AddedOnceAndSoftwareOnlyWithoutAGpu) {
  const std::string timers = "--disable-background-timer-throttling --disable-renderer-backgrounding";
  struct Case {
    std::string existing;
    bool gpu;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"", true, timers},
           {"", false, timers + " --disable-gpu"},
           {"--use-fake-device-for-media-stream", false, "--use-fake-device-for-media-stream " + timers + " --disable-gpu"},
           {"--disable-renderer-backgrounding", true,
            "--disable-renderer-backgrounding --disable-background-timer-throttling"},
           // The user's own GPU choice stands.
           {"--ignore-gpu-blocklist", false, "--ignore-gpu-blocklist " + timers},
           {"--use-gl=egl", false, "--use-gl=egl " + timers},
           {"--disable-gpu", false, "--disable-gpu " + timers},
           // A longer switch that starts with the same letters is another switch.
           {"--disable-gpu-compositing", false, "--disable-gpu-compositing " + timers + " --disable-gpu"},
       })
    EXPECT_EQ(chromium_flags(c.existing, c.gpu), c.want) << "existing=" << c.existing << " gpu=" << c.gpu;
}

}  // namespace
}  // namespace brivel::platform
