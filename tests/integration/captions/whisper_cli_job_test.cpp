// The caption job against the real whisper-cli, built from the vendored whisper.cpp with the
// test build, and whisper.cpp's own test model (the real format with random weights: it loads
// and runs, and what it hears is noise, so the checks are on files and phases, not on words),
// fetched from the loopback HTTPS server under the digest the build took of it. The behaviour
// the real program cannot be made to show (a wedged run, a flood of output) stays with the
// stand-in of tests/captions/caption_job_test.cpp.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captions/caption_commands.h"
#include "captions/caption_event_log.h"
#include "captions/caption_job.h"
#include "captions/captions_json.h"
#include "captions/loopback_model_server.h"
#include "proc/process.h"
#include "support/temp_dir.h"

namespace brivel::captions {
namespace {
namespace fs = std::filesystem;
using brivel::testing::CaptionEventLog;
using brivel::testing::LoopbackModelServer;
using brivel::testing::read_file;
using brivel::testing::ScopedEnv;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using brivel::testing::write_script;

// A recording as the recorder leaves it: a small picture and, as its sound, whisper.cpp's
// speech sample in AAC.
bool make_recording(const fs::path& out) {
  auto r = proc::run_to_completion(
      "ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=11",
       "-i", BRIVEL_WHISPER_SAMPLE_WAV, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
       "aac", "-shortest", out.string()},
      std::chrono::seconds(60));
  return r && r->code == 0;
}

class CaptionsWithWhisperCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(BRIVEL_WHISPER_CLI).empty()) GTEST_SKIP() << "whisper.cpp archive not found at configure time";
    fs::create_directories(project);
    ASSERT_TRUE(make_recording(project / "screen.mp4"));
    model = read_file(BRIVEL_WHISPER_TEST_MODEL);
    ctx.model_source.bytes = model.size();
    ctx.model_source.sha256 = BRIVEL_WHISPER_TEST_MODEL_SHA256;
    ctx.models_dir = tmp / "data/models";
    ctx.project_dir_by_id = [this](const std::string& id) -> std::optional<fs::path> {
      if (id != "p1") return std::nullopt;
      return project;
    };
    ctx.emit = events.emitter();
  }
  // Serves the test model and points the job at the server.
  void serve() {
    server = std::make_unique<LoopbackModelServer>(tmp / "server", model);
    ASSERT_TRUE(server->running()) << server->failure();
    ctx.model_source.url = server->url("/model");
    ctx.model_source.ca_file = server->ca_file();
  }

  TempDir tmp;
  fs::path project = tmp / "projects/p1";
  std::string model;
  CaptionCommandContext ctx;  // whisper-cli found by the real lookup, through WHISPER_CPP_PATH
  CaptionEventLog events;
  std::unique_ptr<LoopbackModelServer> server;
  ScopedEnv whisper_path{"WHISPER_CPP_PATH", fs::path(BRIVEL_WHISPER_CLI).parent_path().c_str()};
};

TEST_F(CaptionsWithWhisperCli, DownloadsTheModelTranscribesAndWritesCaptionsJson) {
  serve();
  auto r = generate_captions(ctx, "p1");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_array());
  // captions.json holds the answer, written whole; whatever noise the weights heard.
  auto written = nlohmann::json::parse(read_file(project / "captions.json"));
  EXPECT_EQ(written, *r);
  for (const auto& c : *r) {
    EXPECT_LE(c.at("start").get<double>(), c.at("end").get<double>());
    EXPECT_LE(c.at("end").get<double>(), 12.0);
  }
  EXPECT_EQ(read_file(ctx.models_dir / "ggml-small.bin"), model);
  for (const char* left : {"captions-audio.wav", "captions.srt", "captions.json.tmp"})
    EXPECT_FALSE(fs::exists(project / left)) << left;
  EXPECT_FALSE(fs::exists(ctx.models_dir / "ggml-small.bin.download"));
  EXPECT_EQ(events.phase_runs(),
            (std::vector<std::string>{"extracting", "downloading", "verifying", "transcribing", "parsing", "done"}));
  EXPECT_EQ(events.phases().back(), (std::pair<std::string, double>("done", 1.0)));
  for (const auto& e : events.events) EXPECT_EQ(e.at("projectId"), "p1");
  EXPECT_FALSE(caption_job_active.load());

  // The next job verifies the model in place and writes the same captions again.
  events.events.clear();
  fs::remove(project / "captions.json");
  auto again = generate_captions(ctx, "p1");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(nlohmann::json::parse(read_file(project / "captions.json")), *r);
  EXPECT_EQ(events.phases().front(), (std::pair<std::string, double>("extracting", 0.05)));
  EXPECT_EQ(events.phase_runs(), (std::vector<std::string>{"extracting", "verifying", "transcribing", "parsing", "done"}));
}

TEST_F(CaptionsWithWhisperCli, ACorruptModelFailsWithTheProgramsLastErrorLine) {
  // The file's own digest, so the model step passes it on and whisper-cli is the one to refuse it.
  std::string corrupt = model;
  for (size_t i = 0; i < 64; ++i) corrupt[i] = 'x';
  fs::create_directories(ctx.models_dir);
  write_file(ctx.models_dir / "ggml-small.bin", corrupt);
  ctx.model_source.sha256 = *sha256_file_hex(ctx.models_dir / "ggml-small.bin");
  ctx.model_source.url = "https://127.0.0.1:1/never-asked";
  write_file(project / "captions.json", "previous");
  auto r = generate_captions(ctx, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "whisper-cli 运行失败: error: failed to initialize whisper context");
  EXPECT_FALSE(fs::exists(project / "captions-audio.wav"));
  EXPECT_EQ(read_file(project / "captions.json"), "previous");
  EXPECT_EQ(events.phase_runs(), (std::vector<std::string>{"extracting", "verifying", "transcribing"}));
  EXPECT_FALSE(caption_job_active.load());
}

TEST_F(CaptionsWithWhisperCli, AWavTheProgramRefusesEndsAtTheMissingSrt) {
  // Extraction is the one stand-in here: it writes a file whisper-cli cannot decode. The
  // program says so on its error output and still ends with 0, writing no SRT; an SRT left
  // from before must not pass for this run's.
  serve();
  fs::create_directories(tmp / "bin");
  write_script(tmp / "bin/ffmpeg", "for last; do :; done\nprintf 'RIFF not a wave' > \"$last\"\n");
  write_file(project / "captions.srt", "1\n00:00:00,000 --> 00:00:01,000\nold words\n");
  write_file(project / "captions.json", "previous");
  CaptionJobInputs in{"p1", project, fs::path(BRIVEL_WHISPER_CLI), ctx.models_dir, events.emitter(),
                      ctx.model_source, (tmp / "bin/ffmpeg").string()};
  auto r = run_caption_job(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读取 SRT 失败: No such file or directory");
  EXPECT_FALSE(fs::exists(project / "captions-audio.wav"));
  EXPECT_FALSE(fs::exists(project / "captions.srt"));
  EXPECT_EQ(read_file(project / "captions.json"), "previous");
  EXPECT_EQ(events.phase_runs(),
            (std::vector<std::string>{"extracting", "downloading", "verifying", "transcribing", "parsing"}));
}

}  // namespace
}  // namespace brivel::captions
