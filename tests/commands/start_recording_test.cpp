#include "commands/start_recording.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace brivel::commands {
namespace {

using brivel::testing::TempDir;
using recorder::CropRect;
using recorder::RecorderController;
using recorder::RecorderPhase;

TEST(RecorderStartOptions, NormalisesTheArguments) {
  EXPECT_EQ(normalise_start_options("display:1", std::nullopt, std::nullopt, std::nullopt, std::nullopt).fps, 30u);
  for (auto [in, want] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 10}, {5, 10}, {10, 10}, {60, 60}, {61, 60},
                                                                     {4294967295u, 60}})
    EXPECT_EQ(normalise_start_options("display:1", in, std::nullopt, std::nullopt, std::nullopt).fps, want) << in;
  EXPECT_TRUE(normalise_start_options("display:1", 30, std::nullopt, std::nullopt, std::nullopt).system_audio);
  EXPECT_FALSE(normalise_start_options("display:1", 30, false, std::nullopt, std::nullopt).system_audio);
  for (const char* blank : {"", "   ", "\t\u3000 "})
    EXPECT_FALSE(normalise_start_options("display:1", 30, true, std::string(blank), std::nullopt).mic_device) << blank;
  EXPECT_EQ(normalise_start_options("display:1", 30, true, std::string(" 2 "), std::nullopt).mic_device, " 2 ");
  CropArg crop{0, 0, 640, 480};
  auto kept = normalise_start_options("display:1", 30, true, std::nullopt, crop).crop;
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (CropRect{0, 0, 640, 480}));
  EXPECT_FALSE(normalise_start_options("window:77", 30, true, std::nullopt, crop).crop);
}


TEST(RecorderStartPhase, CommandRemovesTheFolderOfARefusedStartAndAnswersTheRefusal) {
  TempDir root;
  RecorderController controller([](const std::string&, const nlohmann::json&) {});
  controller.shared()->lock()->phase = RecorderPhase::recording();
  StartRecordingContext ctx;
  ctx.recorder = &controller;
  ctx.ui = std::make_shared<UiState>();
  ctx.ui->area_selection.replace(AreaSelection{"display:1", 1, 2, 3, 4});
  ctx.projects_root = [&root] { return root.path(); };
  auto answer = start_recording(ctx, "display:1", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "录制状态错误: 当前状态（recording）不能开始录制");
  EXPECT_TRUE(ctx.ui->area_selection.peek().has_value());
  // Nothing was recorded into it: no empty project folder stays behind.
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}


}  // namespace
}  // namespace brivel::commands
