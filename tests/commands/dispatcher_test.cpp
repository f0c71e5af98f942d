/*
 * Drives dispatch_command with fake bodies, a counting reply and a chosen task runner. The tests
 * follow a call through its stages: the name is matched exactly, the arguments are read, the
 * calling window is checked where a command requires it, and then the body runs. A known command
 * must be answered exactly once whatever happens on the way, while an unknown one is not answered
 * at all. Most tests go through dispatch(), which runs tasks inline so the outcome is complete on
 * return.
 */
#include "commands/dispatcher.h"

#include "commands/command_defs.h"
#include "fake_command_bodies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>

namespace brivel::commands {
namespace {

using nlohmann::json;
using testing::FakeCommandBodies;

// The expected set of commands, which also feeds the threading and fuzz tests. A command added to
// the table has to be added here, or the size comparison with command_table() fails.
const std::vector<std::string> kAllCommands = {
    "show_camera", "hide_camera", "show_recorder", "hide_recorder", "start_annotation", "stop_annotation",
    "pick_capture_area", "cancel_area_pick", "complete_area_pick", "take_area_frame", "hide_area_frame",
    "media_url", "start_recording", "pause_recording", "resume_recording", "recorder_state", "stop_recording",
    "list_capture_sources", "list_audio_devices", "begin_camera_file", "write_camera_chunk",
    "finish_camera_file", "list_projects", "rename_project", "delete_project", "open_library",
    "open_project_by_id", "open_latest_project", "take_pending_open", "record_shortcut_registered", "reveal_project_video",
    "save_project_video_as", "choose_export_path", "begin_export", "write_export_frame", "finish_export",
    "open_export_frame_socket", "abort_export", "open_export_folder", "generate_captions", "check_captions_env", "cancel_model_download"};

// handled is what dispatch_command returned and answers counts the reply calls, so a missing or
// doubled reply shows up. answer keeps the latest one and stays empty for an unknown name.
struct Outcome {
  bool handled = false;
  int answers = 0;
  std::optional<Answer> answer;
};

// Runs the task before returning, on the caller's thread, so commands meant for another thread
// also finish inside dispatch().
TaskRunner inline_runner() {
  return [](std::function<void()> task) { task(); };
}

// The default bodies are created afresh for each call, so no state passes between calls that leave
// them out. The default window is the one that library-only commands accept.
Outcome dispatch(const std::string& name, std::optional<json> payload,
                 const std::shared_ptr<FakeCommandBodies>& bodies = std::make_shared<FakeCommandBodies>(),
                 const std::string& window = "library") {
  Outcome o;
  // The reply writes to the local o by reference. That holds only because the inline runner
  // finishes before this function returns; a runner that deferred the task would write to a dead
  // object.
  o.handled = dispatch_command(CommandCall{name, std::move(payload), window},
                               [&o](Answer a) {
                                 ++o.answers;
                                 o.answer = std::move(a);
                               },
                               bodies, inline_runner());
  return o;
}

// No answer at all also gives "<ok>", so a comparison with an expected error fails instead of
// reading an empty optional.
std::string error_of(const Outcome& o) { return o.answer && !o.answer->ok() ? o.answer->error() : "<ok>"; }

TEST(Dispatcher, ThereAreFortyOneCommands) {
  EXPECT_EQ(kAllCommands.size(), 42u);
  for (const auto& n : kAllCommands) EXPECT_TRUE(is_command_name(n)) << n;
  // With each listed name already known to the dispatcher, equal sizes rule out a table row that
  // the list lacks.
  EXPECT_EQ(command_table().size(), kAllCommands.size());
}

// These wait on dialogs, capture servers or helper programs: on the main thread they would
// stop every window painting.
TEST(Dispatcher, CommandsThatWaitRunOffTheMainThread) {
  std::vector<std::string> async;
  for (const auto& n : kAllCommands) {
    std::string handed_over;
    // The runner is called only for commands that are handed over, so a name left in handed_over
    // marks the command as one of those.
    TaskRunner runner = [&](std::function<void()> task) {
      handed_over = n;
      task();
    };
    int answers = 0;
    // The empty object lacks required arguments for commands such as begin_export, yet they are
    // still handed over. Valid arguments are therefore not a condition for leaving the main
    // thread.
    ASSERT_TRUE(dispatch_command(CommandCall{n, json::object(), "library"}, [&](Answer) { ++answers; },
                                 std::make_shared<FakeCommandBodies>(), runner));
    EXPECT_EQ(answers, 1) << n;
    if (!handed_over.empty()) async.push_back(handed_over);
  }
  // The match is exact apart from order: a command that starts or stops being handed over fails
  // the test.
  EXPECT_THAT(async, ::testing::UnorderedElementsAre("start_recording", "list_capture_sources", "save_project_video_as",
                                                     "choose_export_path", "generate_captions", "begin_export",
                                                     "finish_export", "write_export_frame",
                                                     "open_export_frame_socket", "reveal_project_video",
                                                     "open_export_folder"));
}

TEST(Dispatcher, NamesMatchByteForByte) {
  for (const char* name : {"Start_Recording", "start_recording ", "start-recording", "", "START_RECORDING"}) {
    // A false return comes with no reply, so the caller is left to answer;
    // command_not_found_message builds the text for that.
    auto o = dispatch(name, json::object());
    EXPECT_FALSE(o.handled) << name;
    EXPECT_EQ(o.answers, 0) << name;
  }
  EXPECT_EQ(command_not_found_message("Start_Recording"), "未找到命令: Start_Recording");
}

TEST(Dispatcher, ArgumentErrorsNameTheKeyAndCommandAndStopTheBody) {
  // Counts runs of either body. It must stay at zero through the bad cases and reach one with the
  // good call at the end, which shows that the counter works.
  int ran = 0;
  auto b = std::make_shared<FakeCommandBodies>();
  b->on_complete_area_pick = [&](const AreaArgs&) -> Answer { ++ran; return PageJson(nullptr); };
  b->on_begin_export = [&](const BeginExportArgs&) -> Answer { ++ran; return PageJson(nullptr); };
  struct Case { const char* name; json payload; const char* key; };
  // The numbers must be unsigned 32-bit integers as written: -1, 1920.5 and 4294967296 (one past
  // the maximum) fail, and so does 1e3, which JSON parses as floating point although its value is
  // whole. The begin_export call with only projectId lacks several keys and must name format, the
  // first one missing.
  for (const auto& c : std::vector<Case>{
           {"complete_area_pick", {{"x", -1}, {"y", 0}, {"width", 10}, {"height", 10}}, "x"},
           {"complete_area_pick", {{"x", 0}, {"y", 0}, {"width", 1920.5}, {"height", 10}}, "width"},
           {"complete_area_pick", {{"x", 0}, {"y", 0}, {"width", 4294967296LL}, {"height", 10}}, "width"},
           {"complete_area_pick", {{"x", 0}, {"y", 0}, {"width", 1e3}, {"height", 10}}, "width"},
           {"complete_area_pick", {{"x", 0}, {"y", "0"}, {"width", 1}, {"height", 1}}, "y"},
           {"begin_export", {{"projectId", "p"}}, "format"},
           {"begin_export", {{"projectId", "p"}, {"format", "mp4"}, {"width", "1920"}, {"height", 1}, {"fps", 30}, {"hasAudio", true}}, "width"},
           {"begin_export", {{"projectId", "p"}, {"format", "mp4"}, {"width", 1}, {"height", 1}, {"fps", 30}, {"hasAudio", "yes"}}, "hasAudio"},
       }) {
    auto o = dispatch(c.name, c.payload, b);
    ASSERT_TRUE(o.handled);
    ASSERT_EQ(o.answers, 1);
    std::string e = error_of(o);
    // The spaces around the key keep a short name such as "x" from matching inside another word.
    EXPECT_NE(e.find(std::string(" ") + c.key + " "), std::string::npos) << c.name << ": " << e;
    EXPECT_NE(e.find(c.name), std::string::npos) << e;
  }
  EXPECT_EQ(ran, 0);
  // 4294967295 is the largest value accepted, one below the refused case above.
  auto good = dispatch("complete_area_pick", json{{"x", 0}, {"y", 4294967295LL}, {"width", 10}, {"height", 10}}, b);
  EXPECT_TRUE(good.answer->ok());
  EXPECT_EQ(ran, 1);
}

TEST(Dispatcher, NullAndAbsentOptionalsAreAbsent) {
  std::vector<std::optional<std::string>> seen;
  auto b = std::make_shared<FakeCommandBodies>();
  b->on_open_library = [&](const OpenLibraryArgs& a) -> Answer { seen.push_back(a.project_id); return PageJson(nullptr); };
  dispatch("open_library", json{{"projectId", nullptr}}, b);
  dispatch("open_library", json::object(), b);
  dispatch("open_library", json{{"projectId", "2026-12-16-abcdef"}}, b);
  // A value of the wrong type is an error, not an absent key. The body does not run, which is why
  // seen ends with three entries after four calls.
  auto wrong = dispatch("open_library", json{{"projectId", 5}}, b);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0]);
  EXPECT_FALSE(seen[1]);
  EXPECT_EQ(seen[2], "2026-12-16-abcdef");
  EXPECT_NE(error_of(wrong).find("projectId"), std::string::npos);

  // Starts as true so the check passes only if the body ran and overwrote it with an absent value.
  std::optional<bool> success = true;
  b->on_finish_camera_file = [&](const FinishCameraArgs& a) -> Answer { success = a.success; return PageJson(false); };
  dispatch("finish_camera_file", json{{"projectId", "p"}}, b);
  EXPECT_FALSE(success.has_value());
}

TEST(Dispatcher, NonObjectPayloadMakesEveryKeyAbsent) {
  auto b = std::make_shared<FakeCommandBodies>();
  b->on_open_library = [&](const OpenLibraryArgs& a) -> Answer { return PageJson(a.project_id.has_value()); };
  // The body answers whether it received a project id, so false means absent. The pointer leads
  // into a temporary Outcome, which lives until the end of this full expression.
  EXPECT_EQ(*dispatch("open_library", json::array({1, 2}), b).answer->value().get_ptr<const bool*>(), false);
  auto media = dispatch("media_url", json("id"), b);
  EXPECT_NE(error_of(media).find(" id "), std::string::npos);
}

TEST(Dispatcher, RawPayloadFailsPageArgumentsOnly) {
  auto b = std::make_shared<FakeCommandBodies>();
  b->on_list_audio_devices = [] { return Answer(json::object()); };
  // nullopt is a call without a JSON payload: a command with a required key fails as if the key
  // were missing, and one without arguments runs normally.
  auto media = dispatch("media_url", std::nullopt, b);
  EXPECT_NE(error_of(media).find(" id "), std::string::npos);
  EXPECT_TRUE(dispatch("list_audio_devices", std::nullopt, b).answer->ok());
  // Unset bodies still answer, with the stand-in text.
  EXPECT_EQ(error_of(dispatch("cancel_model_download", std::nullopt)), "命令尚未实现: cancel_model_download");
}

TEST(Dispatcher, LibraryOnlyRuleComesAfterTheArguments) {
  // All four bodies share this counter, so zero after the refusals shows that neither a bad
  // argument nor a wrong window let one run.
  int ran = 0;
  auto b = std::make_shared<FakeCommandBodies>();
  b->on_reveal_project_video = [&](const ProjectArgs&) -> Answer { ++ran; return PageJson(nullptr); };
  b->on_open_export_folder = [&]() -> Answer { ++ran; return PageJson(nullptr); };
  b->on_save_project_video_as = [&](const ProjectArgs&) -> Answer { ++ran; return PageJson(nullptr); };
  b->on_choose_export_path = [&](const ExportPathArgs&) -> Answer { ++ran; return PageJson(nullptr); };
  EXPECT_EQ(error_of(dispatch("reveal_project_video", json{{"id", "p"}}, b, "recorder")), "请从媒体库定位视频文件");
  EXPECT_NE(error_of(dispatch("reveal_project_video", json::object(), b, "library")).find(" id "), std::string::npos);
  // Both the argument and the window are wrong here, and the argument error is the one reported.
  EXPECT_NE(error_of(dispatch("reveal_project_video", json::object(), b, "recorder")).find(" id "), std::string::npos);
  EXPECT_EQ(error_of(dispatch("save_project_video_as", json{{"id", "p"}}, b, "camera")), "请从媒体库另存为视频");
  // The window name is compared whole and with case: "librar" is refused, and "Library" is refused
  // below. An unknown format passes argument reading, since judging it is left to the body.
  EXPECT_EQ(error_of(dispatch("choose_export_path", json{{"projectId", "p"}, {"format", "gif"}}, b, "librar")),
            "请从编辑器选择导出位置");
  // The window is refused before the body looks at the format.
  EXPECT_EQ(error_of(dispatch("choose_export_path", json{{"projectId", "p1"}, {"format", "mp4"}}, b, "Library")),
            "请从编辑器选择导出位置");
  EXPECT_EQ(error_of(dispatch("choose_export_path", json{{"projectId", "p1"}, {"format", "nope"}}, b, "recorder")),
            "请从编辑器选择导出位置");
  EXPECT_EQ(error_of(dispatch("open_export_folder", json::object(), b, "recorder")), "请从编辑器打开导出文件夹");
  EXPECT_EQ(ran, 0);
  // The same bodies run once the window is right, so the refusals above came from the window or
  // the arguments.
  EXPECT_TRUE(dispatch("reveal_project_video", json{{"id", "p"}}, b, "library").answer->ok());
  EXPECT_EQ(ran, 1);
}

TEST(Dispatcher, MediaUrlInsertsIdAndFileUnescaped) {
  // No body is set and the fakes have none for this command, so the dispatcher builds the address
  // itself. The slash and the space stay as given, and the unknown key is ignored.
  auto o = dispatch("media_url", json{{"id", "a/b"}, {"file", "my file.mp4"}, {"state", "ignored"}});
  ASSERT_TRUE(o.answer->ok());
  EXPECT_EQ(o.answer->value(), json("media://localhost/a/b/my file.mp4"));
}

TEST(Dispatcher, BodyFailureTextIsPassedUnchanged) {
  auto b = std::make_shared<FakeCommandBodies>();
  b->on_resume_recording = [] { return Answer(err("录制状态错误: 当前状态（idle）不能恢复")); };
  EXPECT_EQ(error_of(dispatch("resume_recording", json::object(), b)), "录制状态错误: 当前状态（idle）不能恢复");
}

TEST(Dispatcher, AThrowingBodyIsStillAnsweredOnce) {
  auto b = std::make_shared<FakeCommandBodies>();
  // The task runs inline, so an exception that got out of the dispatcher would surface in this
  // test instead of becoming a failed answer.
  b->on_list_projects = []() -> Answer { throw std::runtime_error("boom"); };
  auto o = dispatch("list_projects", json::object(), b);
  EXPECT_EQ(o.answers, 1);
  EXPECT_FALSE(o.answer->ok());
}

TEST(Dispatcher, AsyncCommandsAnswerFromTheirOwnThreads) {
  std::mutex m;
  std::condition_variable cv;
  int answers = 0;
  auto b = std::make_shared<FakeCommandBodies>();
  // inside counts the bodies running now and peak the highest count seen.
  std::atomic<int> inside{0}, peak{0};
  b->on_list_capture_sources = [&]() -> Answer {
    int now = ++inside;
    peak = std::max(peak.load(), now);
    // Holds each body open long enough for the two to overlap. Run one after the other, they would
    // leave peak at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --inside;
    return PageJson::array();
  };
  // Runs on the worker threads, so the counter is guarded by m. Notifying while the lock is held
  // keeps the waiting test from returning and destroying cv before notify_all has finished.
  auto reply = [&](Answer a) {
    EXPECT_TRUE(a.ok());
    std::lock_guard lk(m);
    ++answers;
    cv.notify_all();
  };
  auto runner = thread_per_task_runner();
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(dispatch_command(CommandCall{"list_capture_sources", json::object(), "recorder"}, reply, b, runner));
  std::unique_lock lk(m);
  // The predicate also covers answers that arrive before the wait begins, and the time limit turns
  // a lost answer into a failure instead of a hang.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return answers == 2; }));
  EXPECT_EQ(peak.load(), 2);  // both ran at once
}

// Random JSON to every command: each call is answered exactly once and nothing crashes.
TEST(Dispatcher, FuzzEveryCommandIsAnsweredOnce) {
  // The fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  // A std::function, because the generator has to call itself by name.
  std::function<json(int)> random_json = [&](int depth) -> json {
    // Arrays and objects can be drawn only at depths 0 to 2. At depth 3 the range shrinks to the
    // six plain kinds, which ends the recursion.
    switch (std::uniform_int_distribution<int>(0, depth > 2 ? 5 : 7)(rng)) {
      case 0: return nullptr;
      case 1: return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
      // The range runs from below zero to past the unsigned 32-bit maximum, so both ends of the
      // integer check can be hit.
      case 2: return std::uniform_int_distribution<int64_t>(-5, 5000000000LL)(rng);
      case 3: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
      case 4: return std::string(static_cast<size_t>(std::uniform_int_distribution<int>(0, 8)(rng)), 'a');
      case 5: return "QUJD";
      case 6: {
        json a = json::array();
        for (int i = std::uniform_int_distribution<int>(0, 5)(rng); i > 0; --i) a.push_back(random_json(depth + 1));
        return a;
      }
      default: {
        // Real argument names, so that some random objects get past argument reading.
        static const char* keys[] = {"id", "projectId", "file", "x", "y", "width", "height", "format", "fps",
                                     "hasAudio", "chunkB64", "success", "title", "sourceId", "crop",
                                     "systemAudio", "micDevice"};
        json o = json::object();
        for (int i = std::uniform_int_distribution<int>(0, 8)(rng); i > 0; --i)
          o[keys[std::uniform_int_distribution<size_t>(0, std::size(keys) - 1)(rng)]] = random_json(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 300; ++round)
    for (const auto& name : kAllCommands) {
      std::optional<json> payload;
      // Every seventeenth round, starting with round 0, sends no payload. As 17 is odd, those
      // rounds alternate between the two windows chosen below.
      if (round % 17 != 0) payload = random_json(0);
      auto o = dispatch(name, payload, std::make_shared<FakeCommandBodies>(), round % 2 ? "library" : "recorder");
      ASSERT_TRUE(o.handled);
      ASSERT_EQ(o.answers, 1) << name;
    }
}

}  // namespace
}  // namespace brivel::commands
