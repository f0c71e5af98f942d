#include "app/quit.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/fake_shell.h"

namespace brivel::app {
namespace {

using namespace std::chrono_literals;

TEST(QuitWhenSettled, StopsARecordingAndExitsOnlyAfterFinalisation) {
  testing::FakeShell shell;
  auto rec = std::make_shared<recorder::RecorderController>([](const std::string&, const nlohmann::json&) {});
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    auto state = rec->shared()->lock();
    recorder::RecordingSession s;
    s.project_id = "p";
    s.clock = std::make_shared<recorder::RecordingClock>();
    auto t = spawn_named("brivel-encode", [release]() -> Result<recorder::RecordingSummary> {
      while (!release->load()) std::this_thread::sleep_for(1ms);
      return recorder::RecordingSummary{};
    });
    s.encoder_thread.emplace(std::move(*t));
    state->session = std::move(s);
    state->phase = recorder::RecorderPhase::recording();
  }
  std::atomic<bool> wrote{false}, aborted{false};
  QuitDeps deps;
  deps.loop = &shell;
  deps.recorder = rec;
  deps.finalize.write_project = [&](const recorder::RecordingSummary&) { wrote = true; };
  deps.abort_export = [&] { aborted = true; };
  quit_when_settled(deps);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(rec->status().phase, "finalizing");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(shell.exit_code.has_value());  // still finalising: the app keeps running
  release->store(true);
  for (int i = 0; i < 200 && !shell.exit_code; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shell.exit_code, std::optional<int>(0));
  EXPECT_TRUE(wrote);
}

TEST(QuitWhenSettled, IdleExitsAtOnceAndAStuckFinalisationIsBounded) {
  testing::FakeShell shell;
  auto rec = std::make_shared<recorder::RecorderController>([](const std::string&, const nlohmann::json&) {});
  QuitDeps deps;
  deps.loop = &shell;
  deps.recorder = rec;
  quit_when_settled(deps);
  for (int i = 0; i < 200 && !shell.exit_code; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(shell.exit_code, std::optional<int>(0));

  testing::FakeShell shell2;
  rec->shared()->lock()->phase = recorder::RecorderPhase::finalizing();
  deps.loop = &shell2;
  deps.limit = 100ms;
  quit_when_settled(deps);
  for (int i = 0; i < 200 && !shell2.exit_code; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(shell2.exit_code, std::optional<int>(0));
}

}  // namespace
}  // namespace brivel::app
