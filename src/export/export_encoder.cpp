#include "export/export_encoder.h"

#include <charconv>
#include <limits>
#include <random>
#include <system_error>

#include "proc/stderr_tail.h"
#include "util/error.h"
#include "util/named_thread.h"

namespace brivel::exporting {
namespace fs = std::filesystem;

namespace {

constexpr const char* kGifFilter =
    "fps=15,scale='min(960,iw)':-1:flags=lanczos,split[s0][s1];[s0]palettegen=stats_mode=diff[p];"
    "[s1][p]paletteuse=dither=bayer:bayer_scale=3";

template <class N>
std::string decimal(N n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

// The conversion named, not left to the scaler's default, so it always matches the tags.
constexpr const char* kToBt601Limited = "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p";

uint64_t fresh_random() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }()};
  return generator();
}

std::string encoder_error(std::string message) {
  return format_error(Error::encoder(std::move(message)));
}

// Starts ffmpeg with `args` into the session's child, writer and error tail.
Status start_encoder(ExportSession& session, const std::vector<std::string>& args) {
  proc::SpawnOptions options;
  options.program = session.program;
  options.args = args;
  options.in = proc::Stdio::Pipe;
  options.out = proc::Stdio::Null;
  options.err = proc::Stdio::Pipe;
  auto child = proc::spawn(options);
  if (!child) return err(encoder_error("无法启动 ffmpeg: " + child.error()));

  auto tail = std::make_shared<proc::StderrTail>();
  auto stderr_fd = std::make_shared<UniqueFd>(child->take_stderr());
  auto drain = spawn_named("export-stderr", [stderr_fd, tail]() mutable {
    proc::drain_pipe_into_shared_tail(std::move(*stderr_fd), std::move(tail));
  });
  if (!drain) {
    // Without a drain the encoder would block on a full error pipe: give it up at once.
    child->kill();
    child->wait();
    return err(encoder_error("无法启动 ffmpeg: " + drain.error()));
  }
  drain->detach();

  // Each frame goes to the pipe at its call, so the encoder never idles while frames wait in
  // a buffer of ours, and the pipe is as large as the system allows, so a frame seldom waits.
  UniqueFd input = child->take_stdin();
  (void)proc::grow_pipe_buffer(input.get(), std::numeric_limits<size_t>::max());
  session.writer = std::make_shared<PipeWriter>(std::move(input), kExportWriterUnbuffered);
  session.stderr_tail = std::move(tail);
  session.child = std::move(*child);
  return {};
}

}  // namespace

Status relaunch_export_encoder_raw(ExportSession& session) {
  if (session.raw_args.empty() || !session.writer || session.frames_written.load() != 0)
    return err("导出已开始写入帧，无法切换帧通道");
  // The PNG encoder has read nothing: it goes, and its half-made file is overwritten.
  session.child.kill();
  session.child.wait();
  if (session.writer.use_count() == 1) session.writer->discard();
  session.writer.reset();
  return start_encoder(session, session.raw_args);
}

fs::path export_temp_path(const fs::path& folder, ExportFormat format, uint64_t random) {
  char hex[17];
  static constexpr char digits[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i) {
    hex[i] = digits[random & 0xF];
    random >>= 4;
  }
  hex[16] = '\0';
  return folder / (std::string(".brivel-") + hex + ".tmp." + std::string(export_extension(format)));
}

fs::path export_ready_path(const fs::path& temp_path, ExportFormat format) {
  fs::path ready = temp_path;
  ready.replace_extension("ready." + std::string(export_extension(format)));
  return ready;
}

std::vector<std::string> export_encoder_args(ExportFormat format, uint32_t fps, uint64_t bitrate,
                                             const H264EncoderChoice& h264, const fs::path& temp_path,
                                             std::optional<RawFrameInput> raw) {
  std::vector<std::string> rest{"-f", "image2pipe", "-vcodec", "png", "-framerate", decimal(fps), "-i", "-"};
  if (raw)
    rest = {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", decimal(raw->width) + "x" + decimal(raw->height), "-r",
            decimal(fps), "-i", "-"};
  auto add = [&rest](std::initializer_list<std::string> more) { rest.insert(rest.end(), more); };
  // The frames are RGB: convert them to 4:2:0 with BT.601 in limited range, as recordings are,
  // and tag the file so, since players take untagged HD for BT.709. GIF has no colour tags.
  // Raw frames were converted so already, and only need the tags.
  auto bt601 = [&add, &raw] {
    if (!raw) add({"-vf", kToBt601Limited});
    add({"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc",
         "smpte170m", "-color_range", "tv"});
  };
  switch (format) {
    case ExportFormat::Webm:
      add({"-c:v", "libvpx-vp9", "-b:v", decimal(bitrate), "-deadline", "realtime", "-cpu-used", "5", "-row-mt", "1",
           "-pix_fmt", "yuv420p"});
      bt601();
      break;
    case ExportFormat::Gif:
      add({"-vf", kGifFilter, "-loop", "0"});
      break;
    case ExportFormat::Mp4:
      add({"-c:v", h264.name, "-b:v", decimal(bitrate)});
      rest.insert(rest.end(), h264.tuning_args.begin(), h264.tuning_args.end());
      add({"-r", decimal(fps), "-pix_fmt", "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof"});
      bt601();
      break;
  }
  rest.push_back(temp_path.string());
  return ffmpeg_args(std::move(rest));
}

std::vector<std::string> export_finish_args(ExportFormat format, const fs::path& temp_path,
                                            const std::optional<fs::path>& audio_source, const fs::path& ready_path) {
  std::vector<std::string> rest{"-i", temp_path.string()};
  if (audio_source) rest.insert(rest.end(), {"-i", audio_source->string(), "-map", "0:v:0", "-map", "1:a:0"});
  rest.insert(rest.end(), {"-c:v", "copy"});
  if (audio_source) {
    if (format == ExportFormat::Webm) rest.insert(rest.end(), {"-c:a", "libopus", "-b:a", "128k"});
    else rest.insert(rest.end(), {"-c:a", "aac", "-b:a", "192k"});
  }
  // The copy keeps the temporary file's dispositions, where the video is not marked default:
  // some players then pick no track at all.
  rest.insert(rest.end(), {"-disposition:v:0", "default"});
  if (audio_source) rest.insert(rest.end(), {"-disposition:a:0", "default"});
  rest.push_back("-shortest");
  if (format == ExportFormat::Mp4) rest.insert(rest.end(), {"-movflags", "+faststart"});
  rest.push_back(ready_path.string());
  return ffmpeg_args(std::move(rest));
}

Result<std::unique_ptr<ExportSession>> launch_export_encoder(const fs::path& target, ExportFormat format,
                                                             uint32_t width, uint32_t height, uint32_t fps,
                                                             const std::optional<fs::path>& audio_source,
                                                             const ExportServices& services) {
  fs::path folder = target.parent_path();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return err(encoder_error("导出文件夹不存在"));

  fs::path temp_path = export_temp_path(folder, format, fresh_random());

  std::optional<fs::path> audio;
  if (audio_source && fs::is_regular_file(*audio_source, ec)) audio = audio_source;

  std::string program = services.ffmpeg_program();
  uint64_t bitrate = services.target_bitrate(width, height, fps);
  H264EncoderChoice h264;
  if (format == ExportFormat::Mp4) h264 = services.detect_h264_encoder(program);

  auto session = std::make_unique<ExportSession>();
  session->program = program;
  session->raw_args = export_encoder_args(format, fps, bitrate, h264, temp_path, RawFrameInput{width, height});
  Status started = start_encoder(*session, export_encoder_args(format, fps, bitrate, h264, temp_path));
  if (!started) {
    fs::remove(temp_path, ec);
    return std::move(started).take_error();
  }
  session->temp_path = std::move(temp_path);
  session->final_path = target;
  session->audio_source = std::move(audio);
  session->format = format;
  return session;
}

}  // namespace brivel::exporting
