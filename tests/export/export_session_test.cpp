// The export session end to end with the real ffmpeg and ffprobe; where a test needs an
// encoder that misbehaves in a particular way, a shell script stands in for ffmpeg.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "export/export_commands.h"
#include "export/export_encoder.h"
#include "export/export_test_support.h"
#include "support/temp_dir.h"

namespace brivel::exporting {
namespace {
namespace fs = std::filesystem;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using brivel::testing::write_script;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Notes the folder before it fails, so a test can see which one was asked for even when the answer
// is an error.
class RecordingOpener : public FileOpener {
 public:
  std::vector<fs::path> opened;
  std::optional<std::string> fail_with;
  Status reveal_file(const fs::path&) override { return {}; }
  Status open_folder(const fs::path& folder) override {
    opened.push_back(folder);
    if (fail_with) return err(*fail_with);
    return {};
  }
};

// Sorted because directory_iterator promises no order. Names with a leading dot are listed too, so
// a leftover ".brivel-" temporary file shows up in the comparison.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Signal 0 sends nothing and just checks whether the pid exists. A zombie still exists, so ESRCH
// means that the child has been reaped as well as ended.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The size counts the bytes before encoding; the base64 text is about a third longer. The fixed
// seed gives the same bytes on each run. They form no picture, so they suit encoders that do not
// decode their input.
std::string random_b64(size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 gen(7);
  for (auto& c : bytes) c = static_cast<char>(gen());
  return testing::b64_of(bytes);
}

// Starts each test with two projects that have a manifest but no screen.mp4; a test that needs
// sound makes the recording in p1 itself. The usual path is target, begin, write_export_frame for
// each picture, then finish_export or abort_export, with state_ carrying the session from call to
// call.
class ExportSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "p1");
    fs::create_directories(root_ / "silent");
    fs::create_directories(out_);
    write_file(root_ / "p1/project.json", R"({"id":"p1","title":"Demo"})");
    write_file(root_ / "silent/project.json", R"({"id":"silent","title":"Silent"})");
  }

  // Plays the part of a successful choose_export_path. begin_export takes the target out of the
  // state, so this is needed again before each begin that should get as far as starting an
  // encoder.
  void target(const fs::path& path, ExportFormat format, const std::string& id = "p1") {
    state_.lock()->target = ExportTarget{path, id, format};
  }
  Result<PageJson> begin(const std::string& format, uint32_t w, uint32_t h, bool audio, const std::string& id = "p1") {
    return begin_export(state_, services_, id, format, w, h, 30, audio);
  }
  // Makes real PNG pictures and returns them as base64, the form in which write_export_frame takes
  // them. A wrong number of pictures is reported here and not later as an odd frame count.
  std::vector<std::string> frames_b64(uint32_t w, uint32_t h, int count) {
    std::vector<std::string> out;
    for (const auto& f : testing::make_png_frames(dir_ / ("frames" + std::to_string(w)), w, h, count))
      out.push_back(testing::b64_of(testing::read_bytes(f)));
    EXPECT_EQ(out.size(), static_cast<size_t>(count));
    return out;
  }
  // Replaces ffmpeg with a shell script from the next begin on; the same callable is asked again
  // for the finishing run. A script that needs its output path loops with "for last; do :; done",
  // which leaves the last argument in $last, and the encoder's argument list ends with that path.
  void use_stand_in(const std::string& body) {
    write_script(dir_ / "stand-in-ffmpeg", body);
    services_.ffmpeg_program = [p = (dir_ / "stand-in-ffmpeg").string()] { return p; };
  }
  // Has to be read while the session is in the state, since abort_export and finish_export take it
  // out; -1 means that there is none.
  pid_t encoder_pid() {
    auto slots = state_.lock();
    return slots->session ? slots->session->child.pid() : -1;
  }

  TempDir dir_;
  fs::path root_ = dir_ / "projects";
  fs::path out_ = dir_ / "out";
  ExportState state_;
  ExportServices services_ = testing::services_for(root_);
};

// Every test below leans on Debian's ffmpeg having these; a missing one is named here.
TEST(ExportFfmpeg, HasWhatTheExportNeeds) {
  std::string list;
  // Gathers the gaps into one string, so a failure names them together.
  for (const auto& m : missing_ffmpeg_features(resolve_ffmpeg())) list += m + "; ";
  EXPECT_EQ(list, "") << "ffmpeg lacks what the export needs";
  // A program that cannot be run has to count as lacking features; otherwise the empty list above
  // would prove nothing.
  auto lacking = missing_ffmpeg_features("/nonexistent/ffmpeg");
  EXPECT_THAT(lacking, ::testing::Contains("encoders libx264"));
}

TEST_F(ExportSessionTest, BeginRefusalsInOrder) {
  // An export already running, an unknown format or a missing project leave a stored target alone.
  target(out_ / "a.mp4", ExportFormat::Mp4);
  state_.lock()->session = std::make_unique<ExportSession>();
  auto busy = begin("mp4", 320, 240, false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "已有导出正在进行");
  // The refused call must leave the running session where it is.
  EXPECT_TRUE(state_.lock()->session);
  state_.lock()->session.reset();
  // The second row is wrong in both format and project and gets the format's message, so the
  // format is checked first.
  for (auto [format, id, answer] : {std::tuple{"MP4", "p1", "未知导出格式"}, {"avi", "ghost", "未知导出格式"},
                                    {"mp4", "ghost", "项目不存在"}, {"mp4", "../p1", "项目不存在"}}) {
    auto r = begin(format, 320, 240, false, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), answer);
  }
  EXPECT_TRUE(state_.lock()->target);

  // The next check takes the stored target out: from there on it is consumed, whatever happens.
  auto other = begin("mp4", 320, 240, false, "silent");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "导出项目或格式已改变，请重新选择保存位置");
  // The same arguments now get another answer, because the mismatch above already took the target
  // out.
  auto again = begin("mp4", 320, 240, false, "silent");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "请先选择导出文件夹");

  // Here the project fits and the format does not; the message is the same for both mismatches.
  target(out_ / "a.webm", ExportFormat::Webm);
  EXPECT_EQ(begin("mp4", 320, 240, false).error(), "导出项目或格式已改变，请重新选择保存位置");

  // The folder is there when the target is stored and gone when the export begins, so begin_export
  // has to look again. The target is used up by this refusal too.
  fs::create_directories(dir_ / "vanishing");
  target(dir_ / "vanishing/a.mp4", ExportFormat::Mp4);
  fs::remove(dir_ / "vanishing");
  EXPECT_EQ(begin("mp4", 320, 240, false).error(), "请选择有效的导出文件夹");
  EXPECT_FALSE(state_.lock()->target);

  // A program that cannot be started must leave neither a session, which would block the next
  // export, nor a temporary file.
  services_.ffmpeg_program = [this] { return (dir_ / "no-such-ffmpeg").string(); };
  target(out_ / "a.mp4", ExportFormat::Mp4);
  auto unstartable = begin("mp4", 320, 240, false);
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error(), "编码器错误: 无法启动 ffmpeg: program not found");
  EXPECT_FALSE(state_.lock()->session);
  EXPECT_TRUE(names_in(out_).empty());

  // Called directly, launch_export_encoder refuses a missing folder by itself, with a message
  // other than begin_export's.
  auto no_folder = launch_export_encoder(dir_ / "missing/a.mp4", ExportFormat::Mp4, 320, 240, 30, std::nullopt,
                                         services_);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "编码器错误: 导出文件夹不存在");
}

TEST_F(ExportSessionTest, AudioSourceOnlyWhenAskedCarriedAndPresent) {
  ASSERT_TRUE(testing::make_screen_mp4(root_ / "p1/screen.mp4", true));
  struct Case {
    std::string format, id;
    bool audio;
    bool expect_source;
  };
  // A source is expected when sound is asked for, the format carries it and the project has a
  // recording. The gif row fails on the format, the fourth on the request, and "silent" on the
  // missing screen.mp4.
  for (const auto& c : {Case{"mp4", "p1", true, true}, Case{"webm", "p1", true, true}, Case{"gif", "p1", true, false},
                        Case{"mp4", "p1", false, false}, Case{"mp4", "silent", true, false}}) {
    target(out_ / ("a." + c.format), *parse_export_format(c.format), c.id);
    ASSERT_TRUE(begin(c.format, 64, 48, c.audio, c.id));
    {
      // The inner block ends the guard before abort_export is called, which needs the same state.
      auto slots = state_.lock();
      EXPECT_EQ(slots->session->audio_source.has_value(), c.expect_source) << c.format << " " << c.id;
      if (c.expect_source) {
        EXPECT_EQ(*slots->session->audio_source, root_ / "p1/screen.mp4");
      }
    }
    // Without this the next row's begin would be refused, as an export would still be running.
    EXPECT_EQ(*abort_export(state_), json(nullptr));
  }
  EXPECT_TRUE(names_in(out_).empty());
}

struct FormatCase {
  const char* format;
  bool audio;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase; without it a failing case is printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format << (c.audio ? " with audio" : " silent"); }

class ExportSessionFormats : public ExportSessionTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ExportSessionFormats, FramesBecomeTheChosenFile) {
  const auto [format, audio] = GetParam();
  const uint32_t w = 320, h = 240;
  const int n = 12;
  if (audio) {
    ASSERT_TRUE(testing::make_screen_mp4(root_ / "p1/screen.mp4", true));
  }
  fs::path chosen = out_ / (std::string("Clip.") + format);
  // Finishing has to replace a file that already bears the chosen name. Its text is no media, so
  // ffprobe could not read the result if the old file were still there.
  write_file(chosen, "an older file of the same name");
  target(chosen, *parse_export_format(format));
  auto begun = begin(format, w, h, audio);
  ASSERT_TRUE(begun) << begun.error();
  auto frames = frames_b64(w, h, n);
  for (int i = 0; i < n; ++i) {
    auto r = write_export_frame(state_, frames[static_cast<size_t>(i)]);
    ASSERT_TRUE(r) << r.error();
    // The answer is the running count, starting at 1 for the first frame.
    EXPECT_EQ(*r, json(i + 1));
  }
  auto done = finish_export(state_, services_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, json(chosen.string()));
  // One name in the folder means that both the temporary and the ready file are gone.
  EXPECT_EQ(names_in(out_), std::vector<std::string>{chosen.filename().string()});
  EXPECT_EQ(state_.lock()->last_output, chosen);

  auto probe = testing::probe_streams(chosen);
  ASSERT_TRUE(probe.contains("streams")) << "ffprobe could not read " << chosen;
  json video, sound;
  int audio_streams = 0;
  for (const auto& s : probe["streams"]) {
    if (s["codec_type"] == "video") video = s;
    if (s["codec_type"] == "audio") {
      sound = s;
      ++audio_streams;
    }
  }
  ASSERT_FALSE(video.is_null());
  // ffprobe prints this count as a JSON string, hence the conversion.
  int frames_read = std::stoi(video["nb_read_frames"].get<std::string>());
  const std::string f = format;
  // Every track is one a player takes by default (a GIF has no tracks to mark), and the file
  // decodes without a complaint.
  if (f != "gif") {
    for (const auto& s : probe["streams"]) EXPECT_EQ(s["disposition"]["default"], 1) << f << " " << s.dump();
  }
  EXPECT_EQ(testing::decode_errors(chosen), "") << chosen;
  if (f == "gif") {
    EXPECT_EQ(video["codec_name"], "gif");
    EXPECT_EQ(video["width"], w);
    EXPECT_NEAR(testing::rate_of(video["avg_frame_rate"]), 15.0, 1.0);  // GIF delays are whole centiseconds
    // 12 frames at 30 fps last 0.4 s, and 15 fps keeps about 6 of them; one either way allows for
    // rounding at the ends.
    EXPECT_NEAR(frames_read, n / 2, 1);
    EXPECT_EQ(audio_streams, 0);
  } else {
    EXPECT_EQ(video["codec_name"], f == "mp4" ? "h264" : "vp9");
    if (f == "mp4") {
      EXPECT_EQ(video["pix_fmt"], "yuv420p");
    }
    EXPECT_EQ(video["width"], w);
    EXPECT_EQ(video["height"], h);
    EXPECT_EQ(frames_read, n);
    // For the gif case with audio the branch above expects no sound track, although a recording is
    // there and sound was asked for.
    EXPECT_EQ(audio_streams, audio ? 1 : 0);
    if (audio) {
      EXPECT_EQ(sound["codec_name"], f == "mp4" ? "aac" : "opus");
    }
  }
  // "+faststart" in the finishing run moves the index (moov) ahead of the media (mdat), so that a
  // player can start before it has the whole file. The positions in the box list are compared, not
  // byte offsets.
  if (f == "mp4") {
    auto boxes = testing::mp4_top_level_boxes(chosen);
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "the index must come before the media";
  }
}

INSTANTIATE_TEST_SUITE_P(Export, ExportSessionFormats,
                         ::testing::Values(FormatCase{"mp4", false}, FormatCase{"mp4", true}, FormatCase{"webm", false},
                                           FormatCase{"webm", true}, FormatCase{"gif", false},
                                           FormatCase{"gif", true}),
                         [](const auto& param_info) {
                           const FormatCase& c = param_info.param;
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // the text from PrintTo, which has spaces, cannot be used.
                           return std::string(c.format) + (c.audio ? "_with_audio" : "_silent");
                         });

// Solid RGB frames of the primaries and greys go through the export's encoder and come back,
// decoded with the matrix the file is tagged with, within ±3 of what was drawn; decoded with
// BT.709 red is visibly off, so the table tells the two conversions apart.
TEST_F(ExportSessionTest, VideoColoursAreBt601LimitedRangeAndTaggedSo) {
  struct Rgb {
    int r, g, b;
  };
  const std::vector<Rgb> colours = {{255, 0, 0},    {0, 255, 0},    {0, 0, 255},     {0, 0, 0},
                                    {64, 64, 64},   {128, 128, 128}, {192, 192, 192}, {255, 255, 255}};
  const int side = 64;
  fs::path frames = dir_ / "colours";
  fs::create_directories(frames);
  for (size_t k = 0; k < colours.size(); ++k) {
    // A binary PPM is a short text header followed by three bytes per pixel, so exact colours can
    // be written by hand. ffmpeg then turns them into the PNG pictures that the encoder's input
    // expects.
    std::string ppm = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int p = 0; p < side * side; ++p)
      ppm += {static_cast<char>(colours[k].r), static_cast<char>(colours[k].g), static_cast<char>(colours[k].b)};
    write_file(frames / ("c" + std::to_string(k) + ".ppm"), ppm);
  }
  // "-start_number" stands after the input and so numbers the output from 0, where ffmpeg would
  // otherwise begin at 1. The file c<k>.png then holds colours[k].
  auto made = proc::run_to_completion("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i",
                                                 (frames / "c%d.ppm").string(), "-start_number", "0",
                                                 (frames / "c%d.png").string()});
  ASSERT_TRUE(made && made->code == 0) << (made ? made->err : made.error());

  for (const char* format : {"mp4", "webm"}) {
    SCOPED_TRACE(format);
    fs::path chosen = out_ / (std::string("Colours.") + format);
    target(chosen, *parse_export_format(format));
    auto begun = begin(format, side, side, false);
    ASSERT_TRUE(begun) << begun.error();
    // One frame for each colour, so frame k of the decoded video belongs to colours[k].
    for (size_t k = 0; k < colours.size(); ++k) {
      auto r = write_export_frame(state_, testing::b64_of(testing::read_bytes(frames / ("c" + std::to_string(k) + ".png"))));
      ASSERT_TRUE(r) << r.error();
    }
    auto done = finish_export(state_, services_);
    ASSERT_TRUE(done) << done.error();

    // The tags are checked apart from the pixels: right pixels under a wrong tag would still be
    // shown in the wrong colours by a player that goes by the tag.
    auto tags = proc::run_to_completion(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=pix_fmt,color_range,color_space,color_transfer,color_primaries", "-of", "json",
                    chosen.string()});
    ASSERT_TRUE(tags && tags->code == 0);
    json stream = json::parse(tags->out)["streams"][0];
    EXPECT_EQ(stream["pix_fmt"], "yuv420p");
    EXPECT_EQ(stream["color_range"], "tv");
    EXPECT_EQ(stream["color_space"], "smpte170m");
    EXPECT_EQ(stream["color_transfer"], "smpte170m");
    EXPECT_EQ(stream["color_primaries"], "smpte170m");

    // Decodes the whole file to raw RGB with the given matrix in place of the tagged one, widening
    // limited range to 0-255. A failed run gives an empty string, which the size checks below
    // catch.
    auto decode = [&](const char* matrix) {
      auto out = proc::run_to_completion(
          "ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", chosen.string(), "-vf",
                     std::string("scale=in_color_matrix=") + matrix + ":in_range=tv,format=rgb24", "-f", "rawvideo",
                     "-"});
      return out && out->code == 0 ? out->out : std::string();
    };
    const size_t frame_bytes = side * side * 3;
    // The middle pixel lies furthest from the edges of the flat picture. With a side of 64 its
    // offset is (32 * 64 + 32) * 3 = 6240 within a frame of 12288 bytes.
    const size_t centre = (side / 2 * side + side / 2) * 3;
    auto at = [&](const std::string& rgb, size_t k, int channel) {
      // Plain char may be signed, in which case 255 would come out as -1 without the step through
      // unsigned char.
      return static_cast<int>(static_cast<unsigned char>(rgb[k * frame_bytes + centre + static_cast<size_t>(channel)]));
    };
    std::string rgb = decode("bt601");
    // Eight frames of 12288 bytes make 98304. A shorter result has to stop here, since at()
    // indexes without a check.
    ASSERT_EQ(rgb.size(), colours.size() * frame_bytes);
    for (size_t k = 0; k < colours.size(); ++k) {
      const Rgb& c = colours[k];
      SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
      EXPECT_NEAR(at(rgb, k, 0), c.r, 3);
      EXPECT_NEAR(at(rgb, k, 1), c.g, 3);
      EXPECT_NEAR(at(rgb, k, 2), c.b, 3);
    }
    std::string as709 = decode("bt709");
    ASSERT_EQ(as709.size(), rgb.size());
    // Frame 0 is red. The shifts of its red and green channels must add up to more than 6, twice
    // the tolerance used above, or the table could not tell the two matrices apart.
    EXPECT_GT(std::abs(at(as709, 0, 1) - at(rgb, 0, 1)) + std::abs(at(as709, 0, 0) - at(rgb, 0, 0)), 6);
  }
}

TEST_F(ExportSessionTest, WideGifIsScaledTo960) {
  target(out_ / "wide.gif", ExportFormat::Gif);
  ASSERT_TRUE(begin("gif", 1280, 720, false));
  for (const auto& f : frames_b64(1280, 720, 4)) ASSERT_TRUE(write_export_frame(state_, f));
  ASSERT_TRUE(finish_export(state_, services_));
  auto probe = testing::probe_streams(out_ / "wide.gif");
  ASSERT_TRUE(probe.contains("streams"));
  // 1280 is above the cap of 960, and the height keeps the ratio: 720 * 960 / 1280 = 540.
  EXPECT_EQ(probe["streams"][0]["width"], 960);
  EXPECT_EQ(probe["streams"][0]["height"], 540);
}

TEST_F(ExportSessionTest, FrameCountsAndBadBase64) {
  // "AAAA" is valid base64, so what is refused here is the missing session and not the frame.
  EXPECT_EQ(write_export_frame(state_, "AAAA").error(), "导出会话未开始");
  auto frames = frames_b64(64, 48, 3);
  // The second round shows that the count starts again at 1 with a new session and that the file
  // of the first round is no obstacle.
  for (int round = 0; round < 2; ++round) {
    target(out_ / "count.webm", ExportFormat::Webm);
    ASSERT_TRUE(begin("webm", 64, 48, false));
    EXPECT_EQ(*write_export_frame(state_, frames[0]), json(1));
    auto bad = write_export_frame(state_, "not base64!");
    ASSERT_FALSE(bad);
    // The blank in "not base64!" is byte 32 at offset 3. A frame that cannot be decoded is not
    // counted and does not end the session: the next good one is number 2.
    EXPECT_EQ(bad.error(), "base64 解码失败: Invalid symbol 32, offset 3.");
    EXPECT_EQ(write_export_frame(state_, "QQ").error(), "base64 解码失败: Invalid padding");
    EXPECT_EQ(*write_export_frame(state_, frames[1]), json(2));
    EXPECT_EQ(*write_export_frame(state_, frames[2]), json(3));
    ASSERT_TRUE(finish_export(state_, services_));
  }
  // finish_export takes the session out even when it succeeds, so a second call finds none.
  auto second = finish_export(state_, services_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "导出会话未开始");
}

TEST_F(ExportSessionTest, FinishWithoutFramesReportsFfmpegOrNoFrames) {
  target(out_ / "empty.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 64, 48, false));
  auto r = finish_export(state_, services_);
  ASSERT_FALSE(r);
  // Without input ffmpeg itself ends with code 1, and that failure is reported ahead of the
  // missing frames.
  EXPECT_THAT(r.error(), StartsWith("编码器错误: ffmpeg 导出失败（code 1）: "));
  EXPECT_GT(r.error().size(), std::string("编码器错误: ffmpeg 导出失败（code 1）: ").size()) << "ffmpeg's own text";
  EXPECT_TRUE(names_in(out_).empty());

  // An encoder that is content with no input at all: the temporary file it made goes too.
  use_stand_in("for last; do :; done\n: > \"$last\"\ncat > /dev/null\nexit 0\n");
  target(out_ / "empty.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 64, 48, false));
  auto none = finish_export(state_, services_);
  ASSERT_FALSE(none);
  // This encoder ended with code 0, so the frame count is what turns the run into a failure.
  EXPECT_EQ(none.error(), "编码器错误: 没有写入任何帧");
  EXPECT_TRUE(names_in(out_).empty());
  EXPECT_FALSE(state_.lock()->last_output);
}

TEST_F(ExportSessionTest, FailedFinishingRunLeavesNothing) {
  // The encoder stand-in writes a temporary file that is no video; the real ffmpeg then fails
  // to remux it, and neither the temporary nor the ready file remains.
  use_stand_in("for last; do :; done\necho junk > \"$last\"\ncat > /dev/null\nexit 0\n");
  // The callable is asked once for the encoding run and once for the finishing run, so the flag
  // hands out the script first and the real ffmpeg afterwards. The lambda has to be mutable to
  // change its flag.
  services_.ffmpeg_program = [first = true, this]() mutable {
    std::string p = first ? (dir_ / "stand-in-ffmpeg").string() : resolve_ffmpeg();
    first = false;
    return p;
  };
  target(out_ / "x.webm", ExportFormat::Webm);
  ASSERT_TRUE(begin("webm", 64, 48, false));
  ASSERT_TRUE(write_export_frame(state_, "AAAA"));
  auto r = finish_export(state_, services_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "编码器错误: 导出收尾（混流/faststart）失败");
  EXPECT_TRUE(names_in(out_).empty());
}

TEST_F(ExportSessionTest, AbortStopsTheEncoderAndRemovesItsFile) {
  // With neither a session nor a target, abort is still a success that answers null.
  EXPECT_EQ(*abort_export(state_), json(nullptr));
  target(out_ / "a.mp4", ExportFormat::Mp4);
  EXPECT_EQ(*abort_export(state_), json(nullptr));
  EXPECT_FALSE(state_.lock()->target) << "abort without a session still forgets the target";

  target(out_ / "a.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 320, 240, false));
  // Taken before the abort, since the session holding the child is gone afterwards.
  pid_t pid = encoder_pid();
  for (const auto& f : frames_b64(320, 240, 3)) ASSERT_TRUE(write_export_frame(state_, f));
  EXPECT_EQ(*abort_export(state_), json(nullptr));
  EXPECT_TRUE(process_gone(pid)) << "the encoder was reaped, no zombie is left";
  EXPECT_TRUE(names_in(out_).empty());
  EXPECT_FALSE(state_.lock()->session);
  EXPECT_EQ(finish_export(state_, services_).error(), "导出会话未开始");
}

// The encoder has stopped reading while nearly 8 MiB wait in the buffer: abort must end it
// before letting go of the writer, or the flush would block the caller for good.
// A frame goes to the encoder at its call: when write_export_frame answers, the encoder can
// read the whole frame (nothing of it waits in a buffer of ours until a later frame or the end).
TEST_F(ExportSessionTest, AFrameIsWithTheEncoderWhenItsWriteAnswers) {
  fs::path received = dir_ / "received.bin";
  // exec puts cat in the shell's place, so the reader is the encoder process itself and ends when
  // it is killed.
  use_stand_in("exec cat > '" + received.string() + "'\n");
  target(out_ / "a.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 64, 48, false));
  std::string frame = random_b64(600 * 1024);
  size_t expected = 0;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(*write_export_frame(state_, frame), json(i));
    expected += 600 * 1024;
    // cat still has to copy from the pipe to the file, so the size is polled. The file should
    // reach 614400, 1228800 and 1843200 bytes in turn, each before the next frame is sent; bytes
    // held back on our side would keep it short until the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ec;
    while (fs::file_size(received, ec) < expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fs::file_size(received, ec), expected) << "frame " << i;
  }
  ASSERT_TRUE(abort_export(state_));
}

// A write that waits on an encoder that stopped reading holds no lock: abort_export ends the
// encoder, and with it the write, which fails with the write's message.
TEST_F(ExportSessionTest, AbortEndsAWriteBlockedOnAStalledEncoder) {
  // sleep never reads its input, so the pipe fills up and a large write stays blocked.
  use_stand_in("exec sleep 30\n");
  target(out_ / "a.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 64, 48, false));
  pid_t pid = encoder_pid();
  // 7 MiB is more than the pipe takes in, so this call cannot return while the encoder lives. It
  // needs a thread of its own.
  auto writing = std::async(std::launch::async, [this] { return write_export_frame(state_, random_b64(7 * 1024 * 1024)); });
  // Wait until the write is under way, then a second frame is refused rather than mixed in.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The guard is a temporary of the loop condition and is released before the sleep, which gives
  // the writing thread its turn at the lock.
  while (!state_.lock()->session->frame_in_flight && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second = write_export_frame(state_, "AAAA");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "上一帧还在写入");

  // Runs on its own thread so that a hang shows up as a timeout and not as a test that never ends.
  auto aborted = std::async(std::launch::async, [this] { return abort_export(state_); });
  bool returned = aborted.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                  writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A negative pid addresses the process group led by the encoder, so helpers that a script has
  // started are ended too.
  if (!returned) ::kill(-pid, SIGKILL);  // release the stuck calls so the test can end
  ASSERT_TRUE(returned) << "abort_export did not end the blocked write";
  EXPECT_TRUE(aborted.get());
  auto written = writing.get();
  ASSERT_FALSE(written);
  // Ending the encoder closes the read end of the pipe, and the blocked write wakes with "Broken
  // pipe".
  EXPECT_THAT(written.error(), StartsWith("写入导出帧失败: Broken pipe | ffmpeg: "));
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(names_in(out_).empty());
}

TEST_F(ExportSessionTest, DroppingTheStateMidExportDoesNotBlock) {
  use_stand_in("exec sleep 30\n");
  // Held by pointer and apart from the fixture's state_, so that the test can destroy it while the
  // session is live.
  auto state = std::make_unique<ExportState>();
  state->lock()->target = ExportTarget{out_ / "a.mp4", "p1", ExportFormat::Mp4};
  ASSERT_TRUE(begin_export(*state, services_, "p1", "mp4", 64, 48, 30, false));
  pid_t pid = state->lock()->session->child.pid();
  // Fits into the grown pipe, so it is written although nobody reads.
  ASSERT_TRUE(write_export_frame(*state, random_b64(256 * 1024)));
  // Destroying the state must end the session by itself, with no abort_export or finish_export
  // before it.
  auto dropped = std::async(std::launch::async, [&state] { state.reset(); });
  bool returned = dropped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Needed before the test returns, because the destructor of a future from std::async waits for
  // its thread.
  if (!returned) ::kill(-pid, SIGKILL);
  EXPECT_TRUE(returned) << "dropping the session waited on the stalled encoder";
}

TEST_F(ExportSessionTest, WritesAfterTheEncoderWasKilledFailWithTheMessage) {
  target(out_ / "a.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 320, 240, false));
  auto frames = frames_b64(320, 240, 1);
  ASSERT_EQ(*write_export_frame(state_, frames[0]), json(1));
  pid_t pid = encoder_pid();
  // Killed from outside, so the state still holds a session whose encoder is dead.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The pipe has no reader now.
  std::string big = random_b64(9 * 1024 * 1024);
  // The frame is larger than the pipe, so the write cannot complete into the buffer before the
  // kill takes effect. The second turn shows that a failed write leaves the session in place and
  // that the next one fails in the same way.
  for (int i = 0; i < 2; ++i) {
    auto r = write_export_frame(state_, big);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("写入导出帧失败: Broken pipe | ffmpeg: "));
  }
  // The two failed writes are not counted; the 1 is the frame written before the kill.
  EXPECT_EQ(state_.lock()->session->frames_written.load(), 1u);
  auto r = finish_export(state_, services_);
  ASSERT_FALSE(r);
  // An end by signal is reported as 128 plus its number, as a shell does: 128 + 9 for SIGKILL is
  // 137.
  EXPECT_THAT(r.error(), StartsWith("编码器错误: ffmpeg 导出失败（code 137）: "));
  EXPECT_TRUE(names_in(out_).empty());
}

// The encoder's last words may reach the pipe after it was reaped (here a helper of the
// stand-in writes them a little later): the message carries them all the same.
TEST_F(ExportSessionTest, FinishQuotesTheWholeErrorOutput) {
  use_stand_in("(sleep 0.3; echo late-last-line >&2) &\necho first-line >&2\nexit 3\n");
  target(out_ / "a.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 64, 48, false));
  auto r = finish_export(state_, services_);
  ASSERT_FALSE(r);
  // The script exits with 3 at once while its helper keeps the error pipe open for another 0.3 s.
  // Comparing the whole text requires both lines, in the order they were written.
  EXPECT_EQ(r.error(), "编码器错误: ffmpeg 导出失败（code 3）: first-line\nlate-last-line\n");
}

TEST_F(ExportSessionTest, FinishWaitsForTheErrorOutputOnlySoLong) {
  // Something else keeps the error pipe open for much longer than the encoder lives.
  use_stand_in("sleep 20 &\necho early >&2\nexit 2\n");
  target(out_ / "a.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 64, 48, false));
  // Kept for the group kill below: the background sleep outlives the encoder and would otherwise
  // run on after the test.
  pid_t pid = encoder_pid();
  auto finished = std::async(std::launch::async, [this] { return finish_export(state_, services_); });
  // 12 s is well below the helper's 20 s, so a return in time shows that finish_export did not
  // wait for the error pipe to close.
  bool returned = finished.wait_for(std::chrono::seconds(12)) == std::future_status::ready;
  ::kill(-pid, SIGKILL);
  ASSERT_TRUE(returned) << "finish_export waited for the pipe without a bound";
  auto r = finished.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "编码器错误: ffmpeg 导出失败（code 2）: early\n");
}

TEST_F(ExportSessionTest, AFailedWriteQuotesTheErrorOutputToItsEnd) {
  // "exec 0<&-" closes the script's input, which leaves the pipe without a reader while the script
  // can still write errors. The helper adds its line a second later, after the script has exited
  // with 4.
  use_stand_in("exec 0<&-\n(sleep 1; echo late-write-line >&2) &\necho cannot-read >&2\nexit 4\n");
  std::string big = random_b64(9 * 1024 * 1024);
  target(out_ / "a.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 64, 48, false));
  auto r = write_export_frame(state_, big);
  ASSERT_FALSE(r);
  // The message is built after the error output has ended, so it holds the line that came a second
  // after the write had already failed.
  EXPECT_EQ(r.error(), "写入导出帧失败: Broken pipe | ffmpeg: cannot-read\nlate-write-line\n");
  // The failed write left the session in the state, and abort_export still clears it although the
  // encoder has already exited.
  EXPECT_EQ(*abort_export(state_), json(nullptr));
}

// A caption job's ffmpeg running meanwhile shares nothing with the export's pipes.
TEST_F(ExportSessionTest, FinishDoesNotHangWhileAnotherFfmpegRuns) {
  target(out_ / "a.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 320, 240, false));
  proc::SpawnOptions other;
  other.program = resolve_ffmpeg();
  // "-re" reads the silent source at real-time speed, so this process lives for about 40 s, longer
  // than the 30 s allowed below. Had it inherited the write end of the export's input pipe, the
  // encoder would not see the end of its input and finish_export would hang.
  other.args = {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "anullsrc", "-t", "40", "-f", "null",
                "-"};
  other.out = proc::Stdio::Pipe;
  other.err = proc::Stdio::Pipe;
  auto caption = proc::spawn(other);
  ASSERT_TRUE(caption) << caption.error();
  for (const auto& f : frames_b64(320, 240, 4)) ASSERT_TRUE(write_export_frame(state_, f));
  auto finished = std::async(std::launch::async, [this] { return finish_export(state_, services_); });
  bool returned = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Stopped and reaped ahead of the assertion, which returns from the test when it fails.
  caption->kill();
  caption->wait();
  ASSERT_TRUE(returned) << "finish_export hung while another ffmpeg ran";
  auto r = finished.get();
  EXPECT_TRUE(r) << r.error();
}

TEST_F(ExportSessionTest, OpenExportFolder) {
  RecordingOpener opener;
  // With no finished export there is no folder to show, and the opener is not called.
  EXPECT_EQ(open_export_folder(state_, opener).error(), "尚未完成导出");
  EXPECT_TRUE(opener.opened.empty());

  target(out_ / "done.gif", ExportFormat::Gif);
  ASSERT_TRUE(begin("gif", 64, 48, false));
  for (const auto& f : frames_b64(64, 48, 2)) ASSERT_TRUE(write_export_frame(state_, f));
  ASSERT_TRUE(finish_export(state_, services_));
  EXPECT_EQ(*open_export_folder(state_, opener), json(nullptr));
  ASSERT_EQ(opener.opened.size(), 1u);
  // What is opened is the folder that holds the finished file, not the file itself.
  EXPECT_EQ(opener.opened[0], out_);

  // A failed export leaves the folder to open as it was.
  fs::create_directories(dir_ / "elsewhere");
  target(dir_ / "elsewhere/failed.mp4", ExportFormat::Mp4);
  ASSERT_TRUE(begin("mp4", 64, 48, false));
  // No frame was written, so this finish fails, and the last output is still done.gif in out_.
  ASSERT_FALSE(finish_export(state_, services_));
  opener.fail_with = "no file manager";
  // The opener's own message is passed on unchanged.
  EXPECT_EQ(open_export_folder(state_, opener).error(), "no file manager");
  EXPECT_EQ(opener.opened.back(), out_);
}

}  // namespace
}  // namespace brivel::exporting
