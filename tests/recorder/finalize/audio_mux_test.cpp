// Mixing the PCM side files into screen.mp4: the filter graph and command line, real mixes
// with ffmpeg and ffprobe, and every rejection leaving screen.mp4 and the PCM files as they were.
#include "recorder/finalize/audio_mux.h"

#include <clocale>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorder/support/log_capture.h"
#include "recorder/support/media_fixtures.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

namespace fs = std::filesystem;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using brivel::testing::write_script;
using testing::file_bytes;

// Input 0 is the video, so PCM inputs count from 1. apad fills a short track with silence up to
// the video's length and atrim cuts a long one, so both ends meet at 12.5 s. A single track needs
// no amix; anull only passes it on under the label [aout], which the command line maps.
TEST(FinalizeAudioMux, FilterGraphForOneTrack) {
  EXPECT_EQ(audio_mux_filter_graph(12.5, false, 1),
            "[1:a:0]apad=whole_dur=12.500000000,atrim=duration=12.500000000[audio1];[audio1]anull[aout]");
}

// Every track gets the same pad and trim before mixing, so amix sees inputs of equal length. Sound
// already in the video joins as [0:a:0] with the label audio0, which makes one PCM track a mix of
// two inputs.
TEST(FinalizeAudioMux, FilterGraphForTwoTracksAndForExistingSound) {
  const std::string pad = "apad=whole_dur=12.345600000,atrim=duration=12.345600000";
  EXPECT_EQ(audio_mux_filter_graph(12.3456, false, 2),
            "[1:a:0]" + pad + "[audio1];[2:a:0]" + pad + "[audio2];[audio1][audio2]" +
                "amix=inputs=2:duration=longest:dropout_transition=0[aout]");
  EXPECT_EQ(audio_mux_filter_graph(12.3456, true, 1),
            "[0:a:0]" + pad + "[audio0];[1:a:0]" + pad + "[audio1];[audio0][audio1]" +
                "amix=inputs=2:duration=longest:dropout_transition=0[aout]");
  // Existing sound plus two tracks makes three inputs. The two searches meet at one position when
  // the first amix in the graph is the one with inputs=3.
  EXPECT_EQ(audio_mux_filter_graph(1, true, 2).find("amix=inputs=3:"), audio_mux_filter_graph(1, true, 2).find("amix"));
}

// A German locale writes 2,25 for 2.25, and in a filter graph a comma starts the next filter, so a
// number formatted through the locale would break the command.
TEST(FinalizeAudioMux, NumbersUseAPointWhateverTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied into a string because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8"))
    GTEST_SKIP() << "no German locale here";
  std::string graph = audio_mux_filter_graph(2.25, false, 1);
  // The locale belongs to the whole process, so it is put back before anything is checked and
  // other tests keep theirs.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_NE(graph.find("whole_dur=2.250000000,"), std::string::npos) << graph;
}

TEST(FinalizeAudioMux, CommandLineInOrder) {
  std::vector<PcmTrack> tracks = {{"/p/system.pcm", 44100, 2}, {"/p/mic.pcm", 48000, 1}};
  auto args = audio_mux_args("/p/screen.mp4", tracks, "G", audio_mux_output_path("/p/screen.mp4"));
  std::vector<std::string> expected = {"-hide_banner", "-loglevel", "error", "-y", "-i", "/p/screen.mp4",
                                       "-f", "f32le", "-ar", "44100", "-ac", "2", "-i", "/p/system.pcm",
                                       "-f", "f32le", "-ar", "48000", "-ac", "1", "-i", "/p/mic.pcm",
                                       "-filter_complex", "G", "-map", "0:v:0", "-map", "[aout]", "-c:v", "copy",
                                       "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                                       "/p/screen.audiomux.mp4"};
  EXPECT_EQ(args, expected);
}

// The frame count must match exactly, the video's length may move by about 0.001 s, and the sound
// must have a known length within about 0.05 s of the 5.0 s picture. Accepted cases sit just
// inside a limit on both sides (5.0009 and 4.9991, 5.049 and 4.951), and refused ones just
// outside.
TEST(FinalizeAudioMux, AcceptanceRules) {
  StreamFacts before{std::nullopt, 5.0, 150, false};
  // Takes the values in the order the cases are easiest to read; StreamFacts itself begins with
  // the audio duration.
  auto after = [](double vd, uint64_t frames, bool has_audio, std::optional<double> ad) {
    return StreamFacts{ad, vd, frames, has_audio};
  };
  EXPECT_TRUE(mux_result_acceptable(before, after(5.0, 150, true, 5.0)));
  EXPECT_TRUE(mux_result_acceptable(before, after(5.0009, 150, true, 5.049)));
  EXPECT_TRUE(mux_result_acceptable(before, after(4.9991, 150, true, 4.951)));
  EXPECT_FALSE(mux_result_acceptable(before, after(5.0, 151, true, 5.0)));
  EXPECT_FALSE(mux_result_acceptable(before, after(5.0, 149, true, 5.0)));
  EXPECT_FALSE(mux_result_acceptable(before, after(5.0012, 150, true, 5.0)));
  EXPECT_FALSE(mux_result_acceptable(before, after(5.0, 150, false, 5.0)));
  EXPECT_FALSE(mux_result_acceptable(before, after(5.0, 150, true, std::nullopt)));
  EXPECT_FALSE(mux_result_acceptable(before, after(5.0, 150, true, 5.06)));
  EXPECT_FALSE(mux_result_acceptable(before, after(5.0, 150, true, 4.94)));
}

// A project folder with a real 2 s screen.mp4 (60 frames) and PCM files.
class FinalizeAudioMuxFiles : public ::testing::Test {
 protected:
  // Each test starts from its own silent video, so sound found in it afterwards came from the mix.
  // project_folder is what leads the mux to screen.mp4; the PCM paths are handed over separately.
  void SetUp() override {
    ASSERT_TRUE(testing::make_test_mp4(screen(), 2.0, 30));
    summary_.project_id = "p";
    summary_.project_folder = dir_.path();
  }
  fs::path screen() const { return dir_ / "screen.mp4"; }
  // The mix is written here first and takes the place of screen.mp4 only once it has been
  // accepted. No run may leave this file behind, whether it succeeds or fails.
  fs::path mixed() const { return dir_ / "screen.audiomux.mp4"; }
  RecordingSummary& summary() { return summary_; }
  TempDir dir_;
  RecordingSummary summary_;
};

// Only a track that went into the mix may lose its PCM file. The 1024 bytes of system.pcm are 128
// stereo float samples, under 3 ms at 48 kHz; the track is left out and, having been stored
// nowhere else, must still be on disk.
TEST_F(FinalizeAudioMuxFiles, OneRealTrackIsMixedAndItsPcmDeleted) {
  testing::write_tone_pcm(dir_ / "mic.pcm", 1.5, 48000, 2);  // shorter than the video: padded
  write_file(dir_ / "system.pcm", std::string(1024, '\0'));   // too small: skipped and kept
  std::vector<PcmTrack> tracks = {{dir_ / "system.pcm", 48000, 2}, {dir_ / "mic.pcm", 48000, 2}};
  mux_audio_tracks(summary(), tracks, {"ffmpeg", "ffprobe"});
  EXPECT_TRUE(summary().has_audio);
  EXPECT_FALSE(fs::exists(dir_ / "mic.pcm"));
  EXPECT_TRUE(fs::exists(dir_ / "system.pcm"));
  EXPECT_FALSE(fs::exists(mixed()));
  auto facts = probe_video_streams(screen(), "ffprobe");
  ASSERT_TRUE(facts.ok());
  const auto& f = facts.value();
  EXPECT_EQ(f.video_frames, 60u);
  ASSERT_TRUE(f.audio_duration);
  // The track holds 1.5 s, so a length near 2.0 shows that the missing half second was filled with
  // silence.
  EXPECT_NEAR(*f.audio_duration, 2.0, 0.05);
  auto streams = nlohmann::json::parse(testing::ffprobe_streams(screen()));
  bool aac = false;
  // The video stream is in this list too, so the flag collects over all streams, and value()
  // supplies an empty text where codec_name is missing.
  for (auto& s : streams["streams"]) aac |= s.value("codec_name", "") == "aac";
  EXPECT_TRUE(aac);
}

// Replaces the silent video from SetUp by one with sound, so three sources are mixed: the existing
// stream, stereo at 44100 and mono at 48000. Differing rates and channel counts must not stop the
// mix or change the 60 video frames.
TEST_F(FinalizeAudioMuxFiles, TwoTracksAndExistingSoundMixTogether) {
  ASSERT_TRUE(testing::make_test_mp4(screen(), 2.0, 30, true));
  testing::write_tone_pcm(dir_ / "system.pcm", 2.5, 44100, 2);  // longer than the video: cut
  testing::write_tone_pcm(dir_ / "mic.pcm", 2.0, 48000, 1);
  mux_audio_tracks(summary(), {{dir_ / "system.pcm", 44100, 2}, {dir_ / "mic.pcm", 48000, 1}}, {"ffmpeg", "ffprobe"});
  EXPECT_TRUE(summary().has_audio);
  EXPECT_FALSE(fs::exists(dir_ / "system.pcm"));
  EXPECT_FALSE(fs::exists(dir_ / "mic.pcm"));
  auto facts = probe_video_streams(screen(), "ffprobe");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts.value().video_frames, 60u);
}

// Sound that outlasts the picture by a second or more is cut to it, and the log says so: the
// picture lost time somewhere. A little longer is the usual stop's slack and says nothing.
TEST_F(FinalizeAudioMuxFiles, SoundFarLongerThanThePictureIsCutAndSaidSo) {
  // Against a 2.0 s picture, 2.5 s of sound is 0.5 s over and stays quiet, while 4.0 s is 2.0 s
  // over and must be reported.
  struct Case {
    double sound;
    bool warned;
  } cases[] = {{2.5, false}, {4.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sound);
    // The video is made anew for each case because the previous round left its sound in
    // screen.mp4, and the PCM file is written again because a successful mix deletes it.
    ASSERT_TRUE(testing::make_test_mp4(screen(), 2.0, 30));
    testing::write_tone_pcm(dir_ / "system.pcm", c.sound, 48000, 2);
    // Lives inside the loop so that the count of warnings below belongs to one case.
    testing::AudioLogCapture logs;
    mux_audio_tracks(summary(), {{dir_ / "system.pcm", 48000, 2}}, {"ffmpeg", "ffprobe"});
    EXPECT_TRUE(summary().has_audio);
    auto warned = logs.containing("声音比画面长，超出画面的部分未混入");
    EXPECT_EQ(!warned.empty(), c.warned);
    if (c.warned) {
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(warned[0].find("soundSecs=4.000"), std::string::npos) << warned[0];
    }
    auto facts = probe_video_streams(screen(), "ffprobe");
    ASSERT_TRUE(facts.ok());
    ASSERT_TRUE(facts.value().audio_duration);
    // Holds for both cases: the warning changes nothing about the result, which always ends with
    // the picture.
    EXPECT_NEAR(*facts.value().audio_duration, 2.0, 0.05);
  }
}

// Four tracks that cannot be used: too small, a directory, a missing path and a link. The link
// points to a full second of good sound, so it is refused for being a link and its target must
// survive.
TEST_F(FinalizeAudioMuxFiles, NothingToMixTouchesNothing) {
  write_file(dir_ / "mic.pcm", std::string(1000, 'x'));
  fs::create_directory(dir_ / "system.pcm");
  testing::write_tone_pcm(dir_ / "real.pcm", 1.0);
  fs::create_symlink(dir_ / "real.pcm", dir_ / "link.pcm");
  const std::string before = file_bytes(screen());
  // Set beforehand so that the check below shows the mux clearing the flag, not merely leaving its
  // default.
  summary().has_audio = true;
  // A stand-in ffprobe that must never run.
  write_script(dir_ / "ffprobe", "touch '" + (dir_ / "ran").string() + "'\nexit 1\n");
  // The same script stands for both ffmpeg and ffprobe, so the absent marker file proves that
  // neither was started when no track remained.
  mux_audio_tracks(summary(),
                   {{dir_ / "mic.pcm"}, {dir_ / "system.pcm"}, {dir_ / "gone.pcm"}, {dir_ / "link.pcm"}},
                   {(dir_ / "ffprobe").string(), (dir_ / "ffprobe").string()});
  EXPECT_FALSE(summary().has_audio);
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  EXPECT_EQ(file_bytes(screen()), before);
  EXPECT_EQ(fs::file_size(dir_ / "mic.pcm"), 1000u);
  EXPECT_TRUE(fs::exists(dir_ / "real.pcm"));
}

// Stand-in ffprobe answers for the unmixed file and for the mixed one; each case must leave
// screen.mp4 and the PCM files byte-identical, remove screen.audiomux.mp4 and log why.
struct Rejection {
  const char* name;
  std::string before;  // answer for screen.mp4
  std::string after;   // answer for screen.audiomux.mp4
  // Exit code of the probe of screen.mp4 only; the script always ends with 0 for the mixed file.
  int before_code = 0;
  std::string expected;  // the warning's text after "音轨混流失败: "
};

// Both arguments are pasted into the JSON as they are, so the caller chooses the type by adding
// quotes or not: "\"2.0\"" becomes a string and "60" a number. That is how the wrong-type cases
// are built.
std::string video(const char* duration, const char* frames) {
  return std::string(R"({"codec_type":"video","duration":)") + duration + R"(,"nb_frames":)" + frames + "}";
}
// Takes the stream objects already joined by commas.
std::string answer(const std::string& streams) { return R"({"streams":[)" + streams + "]}"; }

// ffmpeg is real here and only ffprobe is scripted. In the "after" cases a proper mix therefore
// exists on disk when the scripted answer makes it unacceptable, and it has to be thrown away.
TEST_F(FinalizeAudioMuxFiles, EveryRejectionLeavesTheFilesAsTheyWere) {
  const std::string ok_before = answer(video("\"2.000000\"", "\"60\""));
  const std::string ok_audio = R"({"codec_type":"audio","duration":"2.000000"})";
  const std::string ok_after = answer(video("\"2.000000\"", "\"60\"") + "," + ok_audio);
  // The path in the message tells which probe failed: screen.mp4 before the mix,
  // screen.audiomux.mp4 after it. The third text is for two readable answers whose facts do not
  // agree.
  const std::string timeline = "编码器错误: " + unconfirmed_timeline_message(screen());
  const std::string timeline_after = "编码器错误: " + unconfirmed_timeline_message(mixed());
  const std::string rejected = std::string("编码器错误: ") + kMuxRejectedMessage;
  std::vector<Rejection> cases = {
      {"before: exit code 1", ok_before, ok_after, 1, timeline},
      {"before: not JSON", "oops", ok_after, 0, timeline},
      {"before: no streams array", R"({"streams":{}})", ok_after, 0, timeline},
      {"before: no video stream", answer(ok_audio), ok_after, 0, timeline},
      {"before: duration a number", answer(video("2.0", "\"60\"")), ok_after, 0, timeline},
      {"before: duration unreadable", answer(video("\"N/A\"", "\"60\"")), ok_after, 0, timeline},
      {"before: duration zero", answer(video("\"0\"", "\"60\"")), ok_after, 0, timeline},
      {"before: duration infinite", answer(video("\"inf\"", "\"60\"")), ok_after, 0, timeline},
      {"before: nb_frames missing", answer(R"({"codec_type":"video","duration":"2.0"})"), ok_after, 0, timeline},
      {"before: nb_frames a number", answer(video("\"2.0\"", "60")), ok_after, 0, timeline},
      {"before: nb_frames signed", answer(video("\"2.0\"", "\"-60\"")), ok_after, 0, timeline},
      {"before: nb_frames zero", answer(video("\"2.0\"", "\"0\"")), ok_after, 0, timeline},
      {"after: no video stream", ok_before, answer(ok_audio), 0, timeline_after},
      {"after: not JSON", ok_before, "", 0, timeline_after},
      {"after: one frame more", ok_before, answer(video("\"2.000000\"", "\"61\"") + "," + ok_audio), 0, rejected},
      {"after: one frame less", ok_before, answer(video("\"2.000000\"", "\"59\"") + "," + ok_audio), 0, rejected},
      {"after: video longer", ok_before, answer(video("\"2.002\"", "\"60\"") + "," + ok_audio), 0, rejected},
      {"after: no audio stream", ok_before, answer(video("\"2.000000\"", "\"60\"")), 0, rejected},
      {"after: audio duration absent", ok_before,
       answer(video("\"2.000000\"", "\"60\"") + R"(,{"codec_type":"audio"})"), 0, rejected},
      {"after: audio 0.06 s longer", ok_before,
       answer(video("\"2.000000\"", "\"60\"") + R"(,{"codec_type":"audio","duration":"2.06"})"), 0, rejected},
      {"after: audio 0.06 s shorter", ok_before,
       answer(video("\"2.000000\"", "\"60\"") + R"(,{"codec_type":"audio","duration":"1.94"})"), 0, rejected},
  };
  testing::write_tone_pcm(dir_ / "system.pcm", 2.0, 48000, 2);
  testing::write_tone_pcm(dir_ / "mic.pcm", 2.0, 48000, 1);
  const std::string screen_bytes = file_bytes(screen());
  const std::string system_bytes = file_bytes(dir_ / "system.pcm");
  const std::string mic_bytes = file_bytes(dir_ / "mic.pcm");

  const fs::path probe = dir_ / "stand-in-ffprobe";
  // The empty loop leaves the last argument in $last, which is the file being probed. A name
  // ending in audiomux.mp4 gets the "after" answer and exits at once; anything else gets the
  // "before" answer and its exit code.
  write_script(probe,
               "for last; do :; done\n"
               "case \"$last\" in *audiomux.mp4) cat '" + (dir_ / "after.json").string() + "'; exit 0;; esac\n"
               "cat '" + (dir_ / "before.json").string() + "'\n"
               "exit \"$(cat '" + (dir_ / "before.code").string() + "')\"\n");
  // The same video and PCM files serve every case without being made again, which works only
  // because each rejection has to keep them.
  for (const auto& c : cases) {
    write_file(dir_ / "before.json", c.before);
    write_file(dir_ / "after.json", c.after);
    write_file(dir_ / "before.code", std::to_string(c.before_code));
    summary().has_audio = false;
    testing::AudioLogCapture logs;
    mux_audio_tracks(summary(), {{dir_ / "system.pcm", 48000, 2}, {dir_ / "mic.pcm", 48000, 1}},
                     {"ffmpeg", probe.string()});
    EXPECT_FALSE(summary().has_audio) << c.name;
    EXPECT_EQ(file_bytes(screen()), screen_bytes) << c.name;
    EXPECT_EQ(file_bytes(dir_ / "system.pcm"), system_bytes) << c.name;
    EXPECT_EQ(file_bytes(dir_ / "mic.pcm"), mic_bytes) << c.name;
    EXPECT_FALSE(fs::exists(mixed())) << c.name;
    auto warnings = logs.containing("音轨混流失败: ");
    // Exactly one warning per run: a failure must be neither silent nor reported twice.
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_NE(warnings[0].find("音轨混流失败: " + c.expected), std::string::npos) << c.name << ": " << warnings[0];
  }
}

// The real ffprobe is kept so that the first probe passes and the run gets as far as ffmpeg. The
// script then writes to its last argument, the mix file, and fails, so the half-written file must
// be removed.
TEST_F(FinalizeAudioMuxFiles, FfmpegFailureKeepsItsWholeErrorOutput) {
  testing::write_tone_pcm(dir_ / "mic.pcm", 2.0);
  const std::string screen_bytes = file_bytes(screen());
  const std::string mic_bytes = file_bytes(dir_ / "mic.pcm");
  // A stand-in ffmpeg that leaves half a file and complains with a byte that is not UTF-8.
  write_script(dir_ / "ffmpeg", "for last; do :; done\necho partial > \"$last\"\nprintf 'bad \\377 input\\n' >&2\nexit 1\n");
  testing::AudioLogCapture logs;
  mux_audio_tracks(summary(), {{dir_ / "mic.pcm", 48000, 2}}, {(dir_ / "ffmpeg").string(), "ffprobe"});
  EXPECT_FALSE(summary().has_audio);
  EXPECT_FALSE(fs::exists(mixed()));
  EXPECT_EQ(file_bytes(screen()), screen_bytes);
  EXPECT_EQ(file_bytes(dir_ / "mic.pcm"), mic_bytes);
  // The shell's printf turns \377 into the byte 0xFF, which is never valid in UTF-8. It reaches
  // the log as U+FFFD, the bytes EF BF BD, with the words on both sides intact.
  auto warnings = logs.containing("音轨混流失败: 编码器错误: 音轨混流失败，保留原始视频和 PCM：bad \xEF\xBF\xBD input");
  EXPECT_EQ(warnings.size(), 1u);
}

// An ffmpeg that cannot be started keeps the IO prefix and does not get the encoder one, so the
// log separates "not installed" from "ran and failed". The recording only loses its sound; the PCM
// stays for another try.
TEST_F(FinalizeAudioMuxFiles, MissingFfmpegIsAnIoErrorWarning) {
  testing::write_tone_pcm(dir_ / "mic.pcm", 2.0);
  const std::string mic_bytes = file_bytes(dir_ / "mic.pcm");
  testing::AudioLogCapture logs;
  mux_audio_tracks(summary(), {{dir_ / "mic.pcm", 48000, 2}}, {"/nonexistent/brivel-ffmpeg", "ffprobe"});
  EXPECT_FALSE(summary().has_audio);
  EXPECT_EQ(file_bytes(dir_ / "mic.pcm"), mic_bytes);
  EXPECT_EQ(logs.containing("音轨混流失败: IO 错误: ").size(), 1u);
}

}  // namespace
}  // namespace brivel::recorder
