// The app killed outright in the middle of a recording: the fragmented screen.mp4 that ffmpeg
// was writing stays readable, and the PCM side files stay for a later look.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "integration/support/app_session.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(AppKill, SigkillMidRecordingLeavesAReadableVideo) {
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  auto sources = a.eval("recorder", "window.__BRIVEL__.invoke('list_capture_sources')", std::chrono::seconds(60));
  ASSERT_TRUE(sources.ok() && (*sources)["ok"].get<bool>());
  std::string display = (*sources)["value"][0]["id"];
  auto started = a.eval("recorder", "window.__BRIVEL__.invoke('start_recording', {sourceId: '" + display + "'})",
                        std::chrono::seconds(60));
  ASSERT_TRUE(started.ok() && (*started)["ok"].get<bool>()) << (started.ok() ? started->dump() : started.error());
  std::string id = (*started)["value"]["projectId"];
  std::this_thread::sleep_for(5s);
  ::kill(a.pid(), SIGKILL);
  a.wait_exit(10s);

  auto folder = a.data_home() / "com.brivel.app/projects" / id;
  // ffmpeg sees the end of its input when the app's pipe closes and finishes the file itself.
  std::this_thread::sleep_for(3s);
  auto probe = proc::run_to_completion(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                  "stream=codec_name,nb_read_frames", "-of", "csv=p=0", (folder / "screen.mp4").string()},
      std::chrono::seconds(60));
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->code, 0) << probe->err;
  ASSERT_EQ(probe->out.rfind("h264,", 0), 0u) << probe->out << probe->err;
  long frames = std::stol(probe->out.substr(5));
  std::printf("frames that survived the kill: %ld (%.1f s at 30 fps)\n", frames, static_cast<double>(frames) / 30.0);
  EXPECT_GT(frames, 30);
  EXPECT_TRUE(std::filesystem::exists(folder / "system.pcm"));
}

}  // namespace
}  // namespace brivel::testing
