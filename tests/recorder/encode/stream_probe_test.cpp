// Reading ffprobe's stream facts: the rules that make a file's video time line unconfirmed,
// and real ffprobe runs on files the test makes.
#include "recorder/encode/stream_probe.h"

#include <gtest/gtest.h>

#include "recorder/support/media_fixtures.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

using brivel::testing::TempDir;
using brivel::testing::write_script;

// Smallest answer that proves a video time line: one video stream whose duration and nb_frames are
// both JSON strings. It has no audio stream, so it also serves as the silent file further down.
const char* kGood = R"({"streams":[{"codec_type":"video","duration":"2.000000","nb_frames":"60"}]})";

// The order of streams is what matters here. A data stream comes first and must be passed over,
// and the second video and audio entries carry other numbers (9.0, 9 and 7.0), so a reader that
// let the last one win would fail. One leading plus sign is accepted: "+2.5" reads as 2.5 and
// "+75" as 75.
TEST(FinalizeStreamProbe, ReadsTheFirstVideoAndAudioStreams) {
  auto facts = parse_stream_facts(R"(
    {"programs":[],"streams":[
      {"codec_type":"data"},
      {"codec_type":"audio","duration":"1.98"},
      {"codec_type":"video","duration":"+2.5","nb_frames":"+75"},
      {"codec_type":"video","duration":"9.0","nb_frames":"9"},
      {"codec_type":"audio","duration":"7.0"}]}
  )");
  ASSERT_TRUE(facts);
  EXPECT_DOUBLE_EQ(facts->video_duration, 2.5);
  EXPECT_EQ(facts->video_frames, 75u);
  EXPECT_TRUE(facts->has_audio_stream);
  ASSERT_TRUE(facts->audio_duration);
  EXPECT_DOUBLE_EQ(*facts->audio_duration, 1.98);
}

// A video time line is required, while audio facts are optional. An absent duration, "N/A" and a
// JSON number instead of a string each leave audio_duration empty, yet has_audio_stream stays
// true, so callers can tell "sound of unknown length" from "no sound".
TEST(FinalizeStreamProbe, AudioProblemsNeverFailTheProbe) {
  for (const char* audio : {R"({"codec_type":"audio"})", R"({"codec_type":"audio","duration":"N/A"})",
                            R"({"codec_type":"audio","duration":1.5})"}) {
    auto facts = parse_stream_facts(std::string(R"({"streams":[{"codec_type":"video","duration":"2","nb_frames":"60"},)") +
                                    audio + "]}");
    ASSERT_TRUE(facts) << audio;
    EXPECT_TRUE(facts->has_audio_stream);
    EXPECT_FALSE(facts->audio_duration) << audio;
  }
  // No audio entry at all is the other case: the probe still succeeds and only the flag is false.
  auto silent = parse_stream_facts(kGood);
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->has_audio_stream);
}

// Every answer that does not prove a video time line.
const std::pair<const char*, const char*> kUnconfirmed[] = {
    {"not JSON", "streams: none"},
    {"two values", R"({"streams":[]} {"streams":[]})"},
    {"empty output", ""},
    {"an array", R"([{"codec_type":"video","duration":"2","nb_frames":"60"}])"},
    {"no streams key", R"({"format":{}})"},
    {"streams not an array", R"({"streams":{"codec_type":"video","duration":"2","nb_frames":"60"}})"},
    {"no video stream", R"({"streams":[{"codec_type":"audio","duration":"2"}]})"},
    {"video only as a non-object", R"({"streams":["video"]})"},
    {"codec_type not a string", R"({"streams":[{"codec_type":1,"duration":"2","nb_frames":"60"}]})"},
    {"duration missing", R"({"streams":[{"codec_type":"video","nb_frames":"60"}]})"},
    {"duration a number", R"({"streams":[{"codec_type":"video","duration":2.0,"nb_frames":"60"}]})"},
    {"duration N/A", R"({"streams":[{"codec_type":"video","duration":"N/A","nb_frames":"60"}]})"},
    {"duration with a comma", R"({"streams":[{"codec_type":"video","duration":"2,5","nb_frames":"60"}]})"},
    {"duration zero", R"({"streams":[{"codec_type":"video","duration":"0.000000","nb_frames":"60"}]})"},
    {"duration negative", R"({"streams":[{"codec_type":"video","duration":"-1.5","nb_frames":"60"}]})"},
    {"duration infinite", R"({"streams":[{"codec_type":"video","duration":"inf","nb_frames":"60"}]})"},
    {"duration nan", R"({"streams":[{"codec_type":"video","duration":"nan","nb_frames":"60"}]})"},
    {"nb_frames missing", R"({"streams":[{"codec_type":"video","duration":"2"}]})"},
    {"nb_frames a number", R"({"streams":[{"codec_type":"video","duration":"2","nb_frames":60}]})"},
    {"nb_frames zero", R"({"streams":[{"codec_type":"video","duration":"2","nb_frames":"0"}]})"},
    {"nb_frames negative", R"({"streams":[{"codec_type":"video","duration":"2","nb_frames":"-60"}]})"},
    {"nb_frames with a blank", R"({"streams":[{"codec_type":"video","duration":"2","nb_frames":" 60"}]})"},
    {"nb_frames a fraction", R"({"streams":[{"codec_type":"video","duration":"2","nb_frames":"60.0"}]})"},
    {"nb_frames two signs", R"({"streams":[{"codec_type":"video","duration":"2","nb_frames":"++60"}]})"},
    {"nb_frames beyond u64", R"({"streams":[{"codec_type":"video","duration":"2","nb_frames":"18446744073709551616"}]})"},
};

// Runs the table on the parser alone; the next test sends the same table through a child process.
// The last entry is 2^64, one more than a 64-bit unsigned count can hold, and must be refused
// rather than wrapped to 0 or clamped.
TEST(FinalizeStreamProbe, AnswersThatDoNotProveATimeLine) {
  for (const auto& [name, text] : kUnconfirmed) EXPECT_FALSE(parse_stream_facts(text)) << name;
  // Blank space around the single JSON value is fine; it is a second value, as in the "two values"
  // entry, that is not.
  EXPECT_TRUE(parse_stream_facts(std::string(" \n") + kGood + "\n\t"));
}

// error() and failure().message differ: the first puts the encoder prefix in front, the second
// holds the bare text, which is why the two halves of this test compare against different strings.
TEST(FinalizeStreamProbe, StandInFailuresGiveTheEncoderErrorWithThePath) {
  TempDir dir;
  const auto probe = dir / "ffprobe";
  const auto answer = dir / "answer.json";
  // The script reads both its output and its exit code from files, so each case below only
  // rewrites those files and the script stays as it is.
  write_script(probe, "cat '" + answer.string() + "'\nexit \"$(cat '" + (dir / "code").string() + "')\"\n");
  const auto file = dir / "some file.mp4";

  brivel::testing::write_file(answer, kGood);
  // The answer is good and only the exit code is wrong, so a non-zero exit must be enough to fail
  // the probe whatever was printed.
  brivel::testing::write_file(dir / "code", "3");
  auto failed = probe_video_streams(file, probe.string());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "编码器错误: 无法确认完整视频时间轴，保留原文件：" + file.string());

  // From here the program exits with 0, so the text it prints is the only thing left that can
  // cause the failure.
  brivel::testing::write_file(dir / "code", "0");
  for (const auto& [name, text] : kUnconfirmed) {
    brivel::testing::write_file(answer, text);
    auto r = probe_video_streams(file, probe.string());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.failure().kind, ErrorKind::Encoder) << name;
    EXPECT_EQ(r.failure().message, unconfirmed_timeline_message(file)) << name;
  }
}

// A program that cannot be started is not an encoder error. Its kind is Plain and the IO prefix is
// part of the message itself; the size check makes sure some cause follows that prefix.
TEST(FinalizeStreamProbe, MissingProgramIsAnIoError) {
  auto r = probe_video_streams("/tmp/x.mp4", "/nonexistent/brivel-ffprobe");
  ASSERT_FALSE(r.ok());
  const auto& e = r.failure();
  EXPECT_EQ(e.kind, ErrorKind::Plain);
  EXPECT_EQ(e.message.rfind("IO 错误: ", 0), 0u) << e.message;
  EXPECT_GT(e.message.size(), std::string("IO 错误: ").size());
}

// Ties the parser to what the installed ffprobe really prints. 2.0 s at 30 frames per second gives
// the 60 frames expected, and the sound's length gets 0.05 s of room against 0.001 s for the
// picture.
TEST(FinalizeStreamProbe, RealFfprobeOnRealFiles) {
  TempDir dir;
  ASSERT_TRUE(testing::make_test_mp4(dir / "v.mp4", 2.0, 30));
  ASSERT_TRUE(testing::make_test_mp4(dir / "av.mp4", 2.0, 30, true));
  auto v = probe_video_streams(dir / "v.mp4", "ffprobe");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value().video_frames, 60u);
  EXPECT_NEAR(v.value().video_duration, 2.0, 0.001);
  EXPECT_FALSE(v.value().has_audio_stream);

  auto av = probe_video_streams(dir / "av.mp4", "ffprobe");
  ASSERT_TRUE(av.ok());
  EXPECT_TRUE(av.value().has_audio_stream);
  ASSERT_TRUE(av.value().audio_duration);
  EXPECT_NEAR(*av.value().audio_duration, 2.0, 0.05);

  // A file that is not media at all ends in the same message as an unproven time line, with the
  // path of the file that was probed.
  brivel::testing::write_file(dir / "junk.mp4", "not a video at all");
  auto junk = probe_video_streams(dir / "junk.mp4", "ffprobe");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.failure().message, unconfirmed_timeline_message(dir / "junk.mp4"));
}

}  // namespace
}  // namespace brivel::recorder
