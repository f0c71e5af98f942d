// The real app with every subsystem wired: commands from the pages reach their bodies, and a
// display recording starts into a project folder under the private data folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/support/app_session.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks the whole app from the outside: each test starts its own session, runs commands inside a
// named page and compares the JSON answers with what it expects and with files under the data
// folder. An answer carries "ok" with either "value" or "error"; this helper fails the test only
// when the evaluation itself fails, and leaves a refused command for the caller to judge. The
// first test is one sequence, where the display id feeds the start, the start gives the project
// id, and the later file and listing checks rely on that id.
json invoke(AppSession& app, const std::string& page, const std::string& cmd, const json& args = json::object()) {
  auto r = app.eval(page, "window.__BRIVEL__.invoke('" + cmd + "', " + args.dump() + ")", std::chrono::seconds(60));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : json();
}

TEST(AppCommands, EverySubsystemAnswersThroughThePages) {
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;

  auto state = invoke(a, "recorder", "recorder_state");
  ASSERT_TRUE(state["ok"].get<bool>()) << state.dump();
  EXPECT_EQ(state["value"]["phase"], "idle");

  // The list must be empty here, because the check after the recording expects exactly one
  // project.
  auto projects = invoke(a, "library", "list_projects");
  ASSERT_TRUE(projects["ok"].get<bool>()) << projects.dump();
  EXPECT_EQ(projects["value"], json::array());

  auto devices = invoke(a, "recorder", "list_audio_devices");
  ASSERT_TRUE(devices["ok"].get<bool>()) << devices.dump();
  // Searching the dumped text finds the microphone wherever it sits in the answer, so the layout
  // of the device list is not fixed by this check.
  EXPECT_NE(devices["value"].dump().find("FakeMic"), std::string::npos) << devices.dump();
  EXPECT_EQ(devices["value"]["outputDevice"], "TestSpeaker");

  auto sources = invoke(a, "recorder", "list_capture_sources");
  ASSERT_TRUE(sources["ok"].get<bool>()) << sources.dump();
  ASSERT_FALSE(sources["value"].empty());
  std::string display = sources["value"][0]["id"];
  // With position 0, rfind can match only at the very start: "display:1" gives 0, while
  // "window:display:1" gives npos.
  EXPECT_EQ(display.rfind("display:", 0), 0u) << sources.dump();

  auto refused = invoke(a, "recorder", "reveal_project_video", {{"id", "x"}});
  EXPECT_EQ(refused["error"], "请从媒体库定位视频文件");
  // Command names are case sensitive. Had this one begun a recording, the real start below would
  // be refused.
  auto unknown = invoke(a, "recorder", "Start_Recording");
  EXPECT_FALSE(unknown["ok"].get<bool>());

  auto started = invoke(a, "recorder", "start_recording", {{"sourceId", display}, {"fps", 30}, {"systemAudio", true}});
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump() << a.output();
  std::string id = started["value"]["projectId"];
  EXPECT_TRUE(std::filesystem::is_directory(a.data_home() / "com.brivel.app/projects" / id)) << id;
  // Leaves a wide margin for the elapsedSec check, which needs more than 0.5 s.
  std::this_thread::sleep_for(1500ms);
  auto recording = invoke(a, "recorder", "recorder_state");
  EXPECT_EQ(recording["value"]["phase"], "recording") << recording.dump();
  EXPECT_EQ(recording["value"]["projectId"], id);
  EXPECT_GT(recording["value"]["elapsedSec"].get<double>(), 0.5);
  // The refusal must also leave the running recording alone: the stop below still answers with the
  // first project's id.
  auto again = invoke(a, "recorder", "start_recording", {{"sourceId", display}});
  EXPECT_EQ(again["error"], "录制状态错误: 当前状态（recording）不能开始录制") << again.dump();

  auto stopped = invoke(a, "recorder", "stop_recording");
  ASSERT_TRUE(stopped["ok"].get<bool>()) << stopped.dump();
  EXPECT_EQ(stopped["value"], id);  // a bare string, not an object
  json phase;
  // Waits about 20 s plus the time of the calls. Any phase but "finalizing" ends the loop, so a
  // failed recording is reported at once by the idle check instead of using up the wait.
  for (int i = 0; i < 100; ++i) {
    phase = invoke(a, "recorder", "recorder_state")["value"];
    if (phase["phase"] != "finalizing") break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(phase["phase"], "idle") << phase.dump();
  auto screen = a.data_home() / "com.brivel.app/projects" / id / "screen.mp4";
  // csv=p=0 drops the section name, so the output is just the two values and a newline. A file
  // without a video stream gives empty output and fails the comparison.
  auto probe = proc::run_to_completion(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,pix_fmt", "-of",
                  "csv=p=0", screen.string()},
      std::chrono::seconds(30));
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->out, "h264,yuv420p\n") << probe->err;

  // Finalisation: the system sound mixed in, the cursor track, the manifest, the listing.
  auto folder = screen.parent_path();
  auto audio = proc::run_to_completion(
      "ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                  screen.string()},
      std::chrono::seconds(30));
  ASSERT_TRUE(audio.ok());
  EXPECT_EQ(audio->out, "aac\n") << a.output();
  // The file checks hold only once the recorder has left "finalizing", so they must stay after the
  // polling loop.
  EXPECT_FALSE(std::filesystem::exists(folder / "system.pcm"));
  EXPECT_TRUE(std::filesystem::exists(folder / "cursor.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "project.json"));
  auto listed = invoke(a, "library", "list_projects");
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  // A count of one also shows that the refused second start left no project behind.
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"][0]["id"], id);
  EXPECT_EQ(listed["value"][0]["hasAudio"], true) << listed.dump();
}

// A reveal waits for the folder handler (here one that stays in the foreground, so the wait
// runs its full 3 s): a command sent after it is answered first, so the windows were not held.
TEST(AppCommands, ARevealWaitingForTheFolderHandlerHoldsNoOtherCommand) {
  TempDir t;
  const auto bin = t / "bin";
  std::filesystem::create_directories(bin);
  const auto pids = t / "pids.txt";
  // The shell writes its own pid and exec then turns that same process into sleep, so the pid in
  // the file is the one to kill. Without exec, the kill would end the shell and leave sleep
  // running.
  write_script(bin / "xdg-open", "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec /bin/sleep 60\n");
  const char* path = std::getenv("PATH");
  AppSession::Options options;
  // The script's folder comes first so that it is found before an installed xdg-open; the rest of
  // PATH stays for the other programs the app runs.
  options.env = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
  auto app = AppSession::start(options);
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  const auto project = a.data_home() / "com.brivel.app/projects/p1";
  std::filesystem::create_directories(project);
  write_file(project / "screen.mp4", "v");

  // Both commands are sent before either is awaited, the reveal first. If it held up the other,
  // the order would be reveal, then list_projects.
  auto r = a.eval("library", R"((async () => {
    const order = [];
    const reveal = window.__BRIVEL__.invoke('reveal_project_video', { id: 'p1' }).then((x) => { order.push('reveal'); return x; });
    const listed = window.__BRIVEL__.invoke('list_projects').then((x) => { order.push('list_projects'); return x; });
    const [shown, list] = await Promise.all([reveal, listed]);
    return { order, shown, listed: Array.isArray(list) };
  })())", std::chrono::seconds(60));
  ASSERT_TRUE(r.ok() && (*r)["ok"] == true) << (r.ok() ? r->dump() : r.error());
  const json& v = (*r)["value"];
  EXPECT_EQ(v["order"], json::array({"list_projects", "reveal"})) << v.dump();
  EXPECT_EQ(v["shown"], nullptr) << v.dump();  // a handler still running has opened it
  EXPECT_EQ(v["listed"], true) << v.dump();
  std::istringstream started(read_file(pids));
  int ended = 0;
  // kill fails for a pid that no longer exists, so this also proves the handler outlived the
  // reveal's answer. The count then shows it was launched once.
  for (pid_t pid; started >> pid; ++ended) EXPECT_EQ(::kill(pid, SIGKILL), 0) << pid;
  EXPECT_EQ(ended, 1);
}

// What a page receives is the answer's text as the bridge wrote it: the members keep the order
// their records give them (the manifest on disk lists its keys in another order on purpose).
TEST(AppCommands, AnswersReachThePageWithTheirMembersInOrder) {
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  const auto folder = a.data_home() / "com.brivel.app/projects/2024-05-01-abc123";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the manifest is complete before a
  // page asks for the list.
  std::ofstream(folder / "project.json") << R"({"title": "录制 2024-05-01 10:30", "schemaVersion": 1,
    "createdAt": "2024-05-01T10:30:00+08:00", "id": "2024-05-01-abc123", "capture": {"hasCamera": false,
    "hasAudio": true, "framesDropped": 0, "framesEncoded": 45, "durationSecs": 1.5, "height": 480, "width": 640,
    "hasCursorTrack": true, "fps": 30}})";

  struct Case {
    const char* page;
    const char* command;
    const char* text;
  };
  // The listing lifts members out of "capture" and leaves out others, such as fps. JavaScript
  // writes 0.0 as 0, so elapsedSec reads 0 either way.
  const Case cases[] = {
      {"recorder", "recorder_state", R"({"phase":"idle","projectId":null,"elapsedSec":0,"error":null})"},
      {"library", "list_projects",
       R"([{"id":"2024-05-01-abc123","title":"录制 2024-05-01 10:30","createdAt":"2024-05-01T10:30:00+08:00",)"
       R"("durationSecs":1.5,"width":640,"height":480,"hasCursorTrack":true,"hasAudio":true,"hasCamera":false}])"},
  };
  for (const Case& c : cases) {
    // The page turns the answer into text before it is sent back. Returned as an object, it would
    // be parsed into nlohmann::json, which sorts its keys and would hide the order being tested.
    auto r = a.eval(c.page, std::string("window.__BRIVEL__.invoke('") + c.command + "').then(JSON.stringify)");
    ASSERT_TRUE(r.ok()) << r.error();
    // json(c.text) makes a JSON string and does not parse it, so this compares text with text.
    EXPECT_EQ((*r)["value"], json(c.text)) << c.command;
  }

  // Object.keys lists these names in the order they were received, and arrays compare by position.
  // The values depend on the display, so only the names are checked.
  auto sources = a.eval("recorder", "window.__BRIVEL__.invoke('list_capture_sources').then(s => Object.keys(s[0]))");
  ASSERT_TRUE(sources.ok()) << sources.error();
  EXPECT_EQ((*sources)["value"], json::parse(R"(["id","kind","title","width","height","isPrimary"])"))
      << sources->dump();
}

}  // namespace
}  // namespace brivel::testing
