/*
 * Pins the exact strings of the export: format names, filter labels, temporary file names and the
 * complete ffmpeg argument lists for the encoding run and the finishing run. The lists are
 * compared whole and in order, so adding, dropping or moving an option fails a test. The opening
 * arguments shared by the encoding runs are kept once and joined to the part that differs by
 * format. The last test looks at what a default-constructed ExportServices already provides.
 */
#include "export/export_format.h"

#include <gtest/gtest.h>


#include "export/export_encoder.h"
#include "export/export_test_support.h"
#include "recorder/encode/hw_encoder.h"

namespace brivel::exporting {
namespace {

TEST(ExportFormat, WireNamesAreExactLowerCase) {
  EXPECT_EQ(parse_export_format("mp4"), ExportFormat::Mp4);
  EXPECT_EQ(parse_export_format("webm"), ExportFormat::Webm);
  EXPECT_EQ(parse_export_format("gif"), ExportFormat::Gif);
  // Other case, surrounding blanks and the empty string are refused and not normalised.
  for (const char* other : {"MP4", "Gif", "mov", "", " mp4", "mp4 "}) EXPECT_FALSE(parse_export_format(other)) << other;
}

TEST(ExportFormat, FilterLabelsAndAudio) {
  EXPECT_EQ(export_filter_label(ExportFormat::Mp4), "MP4 文件");
  EXPECT_EQ(export_filter_label(ExportFormat::Webm), "WEBM 文件");
  EXPECT_EQ(export_filter_label(ExportFormat::Gif), "GIF 文件");
  EXPECT_TRUE(export_carries_audio(ExportFormat::Mp4));
  EXPECT_TRUE(export_carries_audio(ExportFormat::Webm));
  EXPECT_FALSE(export_carries_audio(ExportFormat::Gif));
}

TEST(ExportEncoderArgs, TemporaryAndReadyNames) {
  // The number becomes sixteen hex digits with leading zeros kept: 0x00f3a9c27b41d5e8 still starts
  // with 00, and 0 gives sixteen zeros.
  auto temp = export_temp_path("/out", ExportFormat::Mp4, 0x00f3a9c27b41d5e8ULL);
  EXPECT_EQ(temp, "/out/.brivel-00f3a9c27b41d5e8.tmp.mp4");
  EXPECT_EQ(export_temp_path("/out", ExportFormat::Gif, 0), "/out/.brivel-0000000000000000.tmp.gif");
  // ".ready" goes in before the last extension. Both names end in the format's own extension, from
  // which ffmpeg picks the container, as the argument lists name no output format.
  EXPECT_EQ(export_ready_path(temp, ExportFormat::Mp4), "/out/.brivel-00f3a9c27b41d5e8.tmp.ready.mp4");
  EXPECT_EQ(export_ready_path("/out/.brivel-ffffffffffffffff.tmp.webm", ExportFormat::Webm),
            "/out/.brivel-ffffffffffffffff.tmp.ready.webm");
}

using Args = std::vector<std::string>;
const Args kHead{"-hide_banner", "-loglevel", "error", "-y", "-f", "image2pipe", "-vcodec", "png", "-framerate"};

// Takes the first list by value, so the shared head is copied and stays as it was.
Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ExportEncoderArgs, CommandLinesPerFormat) {
  auto x264 = testing::libx264_choice();
  // The rate stands twice, as "-framerate" for the incoming pictures and as "-r" for the output.
  // The movflags ask for a fragmented MP4, which can be written without going back to fill in the
  // index at the end; "+faststart" belongs to the finishing run.
  EXPECT_EQ(export_encoder_args(ExportFormat::Mp4, 30, 4444444, x264, "/o/t.mp4"),
            concat(kHead, {"30", "-i", "-", "-c:v", "libx264", "-b:v", "4444444", "-preset", "veryfast", "-crf", "20",
                           "-r", "30", "-pix_fmt", "yuv420p", "-movflags",
                           "+frag_keyframe+empty_moov+default_base_moof", "-vf", "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p", "-colorspace", "smpte170m",
                           "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-color_range", "tv", "/o/t.mp4"}));
  // A hardware encoder accepted without its tuning: nothing between the bitrate and "-r".
  EXPECT_EQ(export_encoder_args(ExportFormat::Mp4, 60, 20000000, {"h264_nvenc", {}}, "/o/t.mp4"),
            concat(kHead, {"60", "-i", "-", "-c:v", "h264_nvenc", "-b:v", "20000000", "-r", "60", "-pix_fmt",
                           "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-vf", "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p", "-colorspace", "smpte170m",
                           "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-color_range", "tv", "/o/t.mp4"}));
  // The H.264 choice is passed in here too but has no effect: WebM uses libvpx-vp9, and there is
  // no "-r".
  EXPECT_EQ(export_encoder_args(ExportFormat::Webm, 30, 10000000, x264, "/o/t.webm"),
            concat(kHead, {"30", "-i", "-", "-c:v", "libvpx-vp9", "-b:v", "10000000", "-deadline", "realtime",
                           "-cpu-used", "5", "-row-mt", "1", "-pix_fmt", "yuv420p", "-vf", "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p", "-colorspace", "smpte170m",
                           "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-color_range", "tv", "/o/t.webm"}));
  // A GIF gets no codec, bitrate or colour tags. Its filter drops to 15 fps, caps the width at 960
  // with the height following, and splits the stream: one copy yields the palette, the other is
  // drawn with it.
  EXPECT_EQ(export_encoder_args(ExportFormat::Gif, 30, 10000000, x264, "/o/t.gif"),
            concat(kHead, {"30", "-i", "-", "-vf",
                           "fps=15,scale='min(960,iw)':-1:flags=lanczos,split[s0][s1];[s0]palettegen=stats_mode=diff[p];"
                           "[s1][p]paletteuse=dither=bayer:bayer_scale=3",
                           "-loop", "0", "/o/t.gif"}));
}

TEST(ExportEncoderArgs, ZeroSizeAndRateKeepTheFpsArgument) {
  // A size and rate of zero still give a bitrate of 2000000, so the encoder is not handed a zero.
  EXPECT_EQ(recorder::target_bitrate(0, 0, 0), 2000000u);
  auto args =
      export_encoder_args(ExportFormat::Mp4, 0, recorder::target_bitrate(0, 0, 0), testing::libx264_choice(), "/t");
  // kHead has nine elements, 0 to 8, with "-framerate" last, so the rate stands at index 9.
  EXPECT_EQ(args[9], "0");                                         // -framerate
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-r") + 1), "0");
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-b:v") + 1), "2000000");
}

TEST(ExportEncoderArgs, FinishingRun) {
  const Args head{"-hide_banner", "-loglevel", "error", "-y", "-i", "/o/t.mp4"};
  EXPECT_EQ(export_finish_args(ExportFormat::Mp4, "/o/t.mp4", std::nullopt, "/o/r.mp4"),
            concat(head, {"-c:v", "copy", "-disposition:v:0", "default", "-shortest", "-movflags", "+faststart", "/o/r.mp4"}));
  // With a recording as second input, the maps take the picture from input 0 and the sound from
  // input 1. Left to itself, ffmpeg could pick the recording's own video instead.
  EXPECT_EQ(export_finish_args(ExportFormat::Mp4, "/o/t.mp4", std::filesystem::path("/p/screen.mp4"), "/o/r.mp4"),
            concat(head, {"-i", "/p/screen.mp4", "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac",
                          "-b:a", "192k", "-disposition:v:0", "default", "-disposition:a:0", "default", "-shortest",
                          "-movflags", "+faststart", "/o/r.mp4"}));
  const Args webm_head{"-hide_banner", "-loglevel", "error", "-y", "-i", "/o/t.webm"};
  EXPECT_EQ(export_finish_args(ExportFormat::Webm, "/o/t.webm", std::nullopt, "/o/r.webm"),
            concat(webm_head, {"-c:v", "copy", "-disposition:v:0", "default", "-shortest", "/o/r.webm"}));
  // Opus at 128k takes the place of AAC at 192k, and "+faststart" is absent because it is an
  // option of the MP4 family.
  EXPECT_EQ(export_finish_args(ExportFormat::Webm, "/o/t.webm", std::filesystem::path("/p/screen.mp4"), "/o/r.webm"),
            concat(webm_head, {"-i", "/p/screen.mp4", "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a",
                               "libopus", "-b:a", "128k", "-disposition:v:0", "default", "-disposition:a:0",
                               "default", "-shortest", "/o/r.webm"}));
}

}  // namespace
}  // namespace brivel::exporting

namespace brivel::exporting {
namespace {

TEST(ExportServicesDefaults, UseTheRecordersBitrateRuleAndFfmpegLookup) {
  ExportServices defaults;
  EXPECT_EQ(defaults.target_bitrate(1920, 1080, 30), 10000000u);
  // 1280x720 has 4/9 of the pixels of 1920x1080, and 10000000 * 4 / 9 is 4444444 once the fraction
  // is dropped.
  EXPECT_EQ(defaults.target_bitrate(1280, 720, 30), 4444444u);
  EXPECT_EQ(defaults.ffmpeg_program(), resolve_ffmpeg());
  // Checks that a callable is set; the detection itself is not run here.
  EXPECT_TRUE(defaults.detect_h264_encoder);
  EXPECT_FALSE(defaults.project_dir_by_id) << "the project lookup is wired at set-up";
}

}  // namespace
}  // namespace brivel::exporting
