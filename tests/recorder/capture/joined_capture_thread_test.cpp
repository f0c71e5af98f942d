// The capture thread both capture layers start: its set-up always answers the start, also when
// the body dies before it reported.
#include "recorder/capture/joined_capture_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "util/named_thread.h"

namespace brivel::recorder {
namespace {

using namespace std::chrono_literals;

struct FailedSetupCase {
  const char* name;
  CaptureBody body;
  std::string error;
};

TEST(JoinedCaptureThread, SetupThatDiesOrFailsFailsTheStart) {
  const std::string abnormal = kThreadEndedAbnormally;
  // Only the last case reports, so only its own error reaches the caller. The first three bodies
  // end without a report and give the abnormal text instead: a std exception adds its what() after
  // a colon, a thrown int has no text to add, and the returned "早退" is dropped.
  const FailedSetupCase cases[] = {
      {"throws a std exception", [](CaptureThreadState&, SetupReport&) -> Status { throw std::runtime_error("没有显示"); },
       abnormal + ": 没有显示"},
      {"throws something else", [](CaptureThreadState&, SetupReport&) -> Status { throw 7; }, abnormal},
      {"returns without a report", [](CaptureThreadState&, SetupReport&) -> Status { return err("早退"); }, abnormal},
      {"reports its error", [](CaptureThreadState&, SetupReport& report) { return report(err("无法打开")); },
       "无法打开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = start_joined_capture_thread(c.body);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
  }
}

TEST(JoinedCaptureThread, RunsUntilHaltedAndJoinsWithTheBodysResult) {
  // The first report answers the start; the error in the second changes nothing, so the thread
  // runs on until halt is set.
  auto started = start_joined_capture_thread([](CaptureThreadState& state, SetupReport& report) -> Status {
    (void)report(Status{});
    (void)report(err("second answers nothing"));
    while (!state.halt.load()) std::this_thread::sleep_for(5ms);
    return err("已停止");
  });
  ASSERT_TRUE(started) << started.error();
  auto& thread = **started;
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(thread.finished());
  thread.request_halt();
  EXPECT_EQ(thread.join().error(), "已停止");
  // The body's result is handed out once; a later join answers with an error of its own.
  EXPECT_EQ(thread.join().error(), "捕获线程已被回收");
}

TEST(JoinedCaptureThread, ThrowAfterTheSetupJoinsAsAbnormal) {
  auto started = start_joined_capture_thread([](CaptureThreadState&, SetupReport& report) -> Status {
    (void)report(Status{});
    // The start was already answered, so this throw can only show at the join, and there without
    // the exception's own text.
    throw std::runtime_error("坏帧");
  });
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)->join().error(), kThreadEndedAbnormally);
}

}  // namespace
}  // namespace brivel::recorder
