#include "app/recorder_running.h"

#include <gtest/gtest.h>

namespace brivel::app {
namespace {

TEST(WindowsRecorderRunning, RecorderRunningOnlyWhileRecordingOrPaused) {
  recorder::RecorderController rec([](const std::string&, const nlohmann::json&) {});
  EXPECT_FALSE(recorder_is_running(rec));
  rec.shared()->lock()->phase = recorder::RecorderPhase::recording();
  EXPECT_TRUE(recorder_is_running(rec));
  rec.shared()->lock()->phase = recorder::RecorderPhase::paused();
  EXPECT_TRUE(recorder_is_running(rec));
  rec.shared()->lock()->phase = recorder::RecorderPhase::finalizing();
  EXPECT_FALSE(recorder_is_running(rec));
}

}  // namespace
}  // namespace brivel::app
