#include "captions/caption_job.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captions/caption_commands.h"
#include "captions/caption_event_log.h"
#include "captions/captions_json.h"
#include "proc/process.h"
#include "support/temp_dir.h"

namespace brivel::captions {
namespace {
namespace fs = std::filesystem;
using brivel::testing::CaptionEventLog;
using brivel::testing::read_file;
using brivel::testing::ScopedEnv;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using brivel::testing::write_script;

// A stand-in for whisper-cli, for what the real program (built from the vendored whisper.cpp,
// tests/integration/captions/whisper_cli_job_test.cpp) cannot be made to do on cue: fail with a
// chosen last line, wedge, flood its outputs, succeed without an SRT. It checks its command line and
// the header of the WAV file it is given (16 kHz mono 16-bit PCM), then acts as STANDIN_MODE
// says: "srt" copies $STANDIN_SRT to <base>.srt, "fail" ends with code 3 and a chosen last
// error line, "flood" writes megabytes to both outputs first, "sleep" waits $STANDIN_SLEEP
// seconds first, "nosrt" succeeds without writing anything.
constexpr const char* kStandInWhisper = R"SH(
printf '%s\n' "$@" > "$STANDIN_ARGS"
[ "$#" -eq 10 ] || { echo "stand-in: $# arguments" >&2; exit 90; }
if [ "$1" != "-m" ] || [ "$3" != "-f" ] || [ "$5" != "-osrt" ] || [ "$6" != "-of" ] || [ "$8" != "-l" ] || \
   [ "$9" != "auto" ] || [ "${10}" != "-np" ]; then echo "stand-in: bad arguments" >&2; exit 91; fi
model="$2"; audio="$4"; base="$7"
[ -f "$model" ] || { echo "stand-in: no model" >&2; exit 92; }
h=$(od -An -v -tx1 -N36 "$audio" | tr -d ' \n')
want="52494646 57415645 666d7420 0100 0100 803e0000 1000"
got="$(echo "$h" | cut -c1-8) $(echo "$h" | cut -c17-24) $(echo "$h" | cut -c25-32) $(echo "$h" | cut -c41-44) $(echo "$h" | cut -c45-48) $(echo "$h" | cut -c49-56) $(echo "$h" | cut -c69-72)"
[ "$got" = "$want" ] || { echo "stand-in: bad WAV header $got" >&2; exit 93; }
case "$STANDIN_MODE" in
  fail) printf 'whisper_init: loading model\nerror: failed to initialize whisper context\r\n' >&2; exit 3 ;;
  flood) head -c 3000000 /dev/zero | tr '\0' 'o'; head -c 1000000 /dev/zero | tr '\0' 'e' >&2 ;;
  sleep) sleep "$STANDIN_SLEEP" ;;
  nosrt) exit 0 ;;
esac
cp "$STANDIN_SRT" "$base.srt"
)SH";

constexpr const char* kSrt =
    "1\r\n00:00:00,000 --> 00:00:00,500\r\n Hello\r\n world\r\n\r\n2\r\n00:00:00,500 --> 00:00:01,000\r\n你好\r\n";

bool make_recording(const fs::path& out, bool with_sound) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=64x48:rate=10:duration=1"};
  if (with_sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (with_sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  args.push_back(out.string());
  auto r = proc::run_to_completion("ffmpeg", args, std::chrono::seconds(30));
  return r && r->code == 0;
}

class CaptionsJob : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    ASSERT_TRUE(make_recording(project / "screen.mp4", true));
    fs::create_directories(models);
    write_file(models / "ggml-small.bin", "stand-in model");
    ctx.model_source.bytes = std::string("stand-in model").size();
    ctx.model_source.sha256 = *sha256_file_hex(models / "ggml-small.bin");
    ctx.model_source.url = "https://127.0.0.1:1/never-asked";
    ctx.models_dir = models;
    ctx.project_dir_by_id = [this](const std::string& id) -> std::optional<fs::path> {
      fs::path p = tmp / "projects" / id;
      if (id.empty() || !fs::is_directory(p)) return std::nullopt;
      return p;
    };
    ctx.locate_whisper = [this]() -> std::optional<fs::path> { return whisper; };
    ctx.emit = log.emitter();
    fs::create_directories(whisper.parent_path());
    write_script(whisper, kStandInWhisper);
    write_file(tmp / "out.srt", kSrt);
  }
  void mode(const char* m) { env.push_back(std::make_unique<ScopedEnv>("STANDIN_MODE", m)); }
  std::vector<std::string> standin_args() {
    std::vector<std::string> out;
    std::string all = read_file(tmp / "args"), line;
    for (char c : all) {
      if (c == '\n') out.push_back(std::exchange(line, ""));
      else line += c;
    }
    return out;
  }

  TempDir tmp;
  fs::path project = tmp / "projects/p1";
  fs::path models = tmp / "data/models";
  fs::path whisper = tmp / "bin/whisper-cli";
  CaptionCommandContext ctx;
  CaptionEventLog log;
  ScopedEnv srt_env{"STANDIN_SRT", (tmp / "out.srt").c_str()};
  ScopedEnv args_env{"STANDIN_ARGS", (tmp / "args").c_str()};
  ScopedEnv sleep_env{"STANDIN_SLEEP", "2"};
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(CaptionsJob, AWholeJobOnARealRecording) {
  mode("srt");
  auto r = generate_captions(ctx, "p1");
  ASSERT_TRUE(r) << r.error();
  std::vector<Caption> want = {{0.0, 0.5, "Hello  world"}, {0.5, 1.0, "你好"}};
  EXPECT_EQ(*r, captions_to_json(want));
  EXPECT_EQ(read_file(project / "captions.json"), captions_pretty_json(want));
  EXPECT_FALSE(fs::exists(project / "captions-audio.wav"));
  EXPECT_FALSE(fs::exists(project / "captions.srt"));
  EXPECT_FALSE(fs::exists(project / "captions.json.tmp"));
  EXPECT_EQ(log.phases(), (std::vector<std::pair<std::string, double>>{
                              {"extracting", 0.05}, {"verifying", 0.0}, {"transcribing", 0.1}, {"parsing", 0.95}, {"done", 1.0}}));
  for (const auto& e : log.events) EXPECT_EQ(e.at("projectId"), "p1");
  EXPECT_EQ(standin_args(),
            (std::vector<std::string>{"-m", (models / "ggml-small.bin").string(), "-f",
                                      (project / "captions-audio.wav").string(), "-osrt", "-of",
                                      (project / "captions").string(), "-l", "auto", "-np"}));
  EXPECT_FALSE(caption_job_active.load());
}

TEST_F(CaptionsJob, AFloodOfOutputDoesNotHoldTheJob) {
  mode("flood");
  auto r = generate_captions(ctx, "p1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 2u);
}

TEST_F(CaptionsJob, AFailingWhisperCliGivesItsLastErrorLineAndFreesTheFlag) {
  mode("fail");
  write_file(project / "captions.json", "previous");
  auto r = generate_captions(ctx, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "whisper-cli 运行失败: error: failed to initialize whisper context");
  EXPECT_FALSE(fs::exists(project / "captions-audio.wav"));
  EXPECT_EQ(read_file(project / "captions.json"), "previous");
  EXPECT_FALSE(caption_job_active.load());
  mode("srt");
  EXPECT_TRUE(generate_captions(ctx, "p1"));
}

TEST_F(CaptionsJob, AStaleSrtIsRemovedBeforeWhisperCliRuns) {
  mode("nosrt");
  write_file(project / "captions.srt", "1\n00:00:00,000 --> 00:00:09,000\nold words\n");
  write_file(project / "captions.json", "previous");
  auto r = generate_captions(ctx, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读取 SRT 失败: No such file or directory");
  EXPECT_EQ(read_file(project / "captions.json"), "previous");
}

TEST_F(CaptionsJob, ARecordingWithoutSoundCannotBeCaptioned) {
  fs::remove(project / "screen.mp4");
  ASSERT_TRUE(make_recording(project / "screen.mp4", false));
  mode("srt");
  auto r = generate_captions(ctx, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法抽取音轨（该录制可能没有声音，无法生成字幕）");
  EXPECT_FALSE(fs::exists(project / "captions-audio.wav"));
  EXPECT_EQ(log.phases(), (std::vector<std::pair<std::string, double>>{{"extracting", 0.05}}));
}

TEST_F(CaptionsJob, ChecksBeforeTheJob) {
  EXPECT_EQ(generate_captions(ctx, "nope").error(), "项目不存在");
  fs::create_directories(tmp / "projects/empty");
  EXPECT_EQ(generate_captions(ctx, "empty").error(), "项目没有视频文件");
  fs::create_directories(tmp / "projects/dir/screen.mp4");
  EXPECT_EQ(generate_captions(ctx, "dir").error(), "项目没有视频文件");
  ctx.locate_whisper = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(generate_captions(ctx, "p1").error(),
            "未找到 whisper-cli。请安装 whisper.cpp（从源码构建 whisper-cli），并确保在 PATH 上，或设置 WHISPER_CPP_PATH "
            "环境变量");
  EXPECT_TRUE(log.phases().empty());
}

TEST_F(CaptionsJob, OneJobAtATime) {
  mode("sleep");
  auto first = std::async(std::launch::async, [&] { return generate_captions(ctx, "p1"); });
  // Wait until the first job is inside whisper-cli.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(tmp / "args") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(tmp / "args"));
  fs::create_directories(tmp / "projects/p2");
  write_file(tmp / "projects/p2/screen.mp4", "x");
  EXPECT_EQ(generate_captions(ctx, "p2").error(), "已有字幕任务正在进行，请等待完成后再试");
  EXPECT_EQ(generate_captions(ctx, "p1").error(), "已有字幕任务正在进行，请等待完成后再试");
  EXPECT_EQ(generate_captions(ctx, "nope").error(), "项目不存在");
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(log.phases().back(), (std::pair<std::string, double>("done", 1.0)));
  mode("srt");
  EXPECT_TRUE(generate_captions(ctx, "p1"));
}

TEST_F(CaptionsJob, AJobThatEndsAbnormallyFreesTheFlag) {
  mode("srt");
  ctx.emit = [](const std::string&, const nlohmann::json& payload) -> Status {
    if (payload.at("phase") == "transcribing") throw std::runtime_error("boom");
    return {};
  };
  auto r = generate_captions(ctx, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "字幕任务未能完成: 线程异常结束");
  EXPECT_FALSE(caption_job_active.load());
}

TEST_F(CaptionsJob, AFailedEmitIsIgnored) {
  mode("srt");
  ctx.emit = [](const std::string&, const nlohmann::json&) -> Status { return err("no listener"); };
  EXPECT_TRUE(generate_captions(ctx, "p1"));
}

TEST_F(CaptionsJob, TheModelStepsFailureEndsTheJobAndKeepsTheAudio) {
  write_file(models / "ggml-small.bin", "stand-in modeX");  // same size, other digest
  auto r = generate_captions(ctx, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "现有字幕模型校验失败，请移除损坏模型后重新下载");
  EXPECT_TRUE(fs::exists(project / "captions-audio.wav"));
}

TEST_F(CaptionsJob, AWhisperCliThatCannotStartKeepsTheAudio) {
  CaptionJobInputs in{"p1", project, tmp / "bin/gone", models, log.emitter(), ctx.model_source};
  auto r = run_caption_job(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("启动 whisper-cli 失败: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(project / "captions-audio.wav"));
}

TEST_F(CaptionsJob, AFailedRenameKeepsTheOldCaptions) {
  mode("srt");
  fs::create_directories(project / "captions.json");
  write_file(project / "captions.json" / "keep", "x");
  auto r = generate_captions(ctx, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("IO 错误: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(project / "captions.json.tmp"));
  EXPECT_TRUE(fs::exists(project / "captions.srt"));
  EXPECT_EQ(read_file(project / "captions.json" / "keep"), "x");
}

TEST_F(CaptionsJob, AnSrtWithoutCaptionsWritesAnEmptyList) {
  mode("srt");
  write_file(tmp / "out.srt", "\n\n");
  auto r = generate_captions(ctx, "p1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nlohmann::json::array());
  EXPECT_EQ(read_file(project / "captions.json"), "[]");
  EXPECT_EQ(log.phases().back(), (std::pair<std::string, double>("done", 1.0)));
}

TEST(CaptionsJobErrors, LastErrorLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "未知错误"},          {"a\nb\n", "b"},   {"a\r\nb\r\n", "b"}, {"a\n\n", ""},
      {"only", "only"},          {"\n", ""},        {"x\r", "x"},        {"bad \xff\n", "bad \xEF\xBF\xBD"},
      {"  spaced  \n", "  spaced  "},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(last_error_line(in), want) << in;
}

}  // namespace
}  // namespace brivel::captions
