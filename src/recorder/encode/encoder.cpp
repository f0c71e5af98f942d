#include "recorder/encode/encoder.h"
#include "recorder/encode/faststart_remux.h"
#include "util/file_sync.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>
#include <utility>

#include "log/log.h"
#include "proc/sidecar.h"
#include "proc/stderr_tail.h"
#include "recorder/encode/frame_i420.h"
#include "recorder/encode/lag_policy.h"

namespace brivel::recorder {
namespace {

std::string dec(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string dec_signed(int32_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

RecordingEncoder make_recording_encoder(proc::Child process, UniqueFd stdin_pipe, std::filesystem::path output_path,
                                        std::string encoder_name, std::optional<JoinHandle<void>> drain_thread,
                                        uint32_t width, uint32_t height, bool tuned) {
  RecordingEncoder e;
  e.frame_bytes = i420_frame_bytes(width, height);
  e.process = std::move(process);
  e.output_path = std::move(output_path);
  // A pipe of one frame or the system's largest: ffmpeg reads a frame in a few turns, not 128.
  (void)proc::grow_pipe_buffer(stdin_pipe.get(), static_cast<size_t>(e.frame_bytes));
  e.input.emplace(std::move(stdin_pipe), static_cast<size_t>(e.frame_bytes));
  e.encoder_name = std::move(encoder_name);
  e.drain_thread = std::move(drain_thread);
  e.width = width;
  e.height = height;
  e.tuned = tuned;
  return e;
}

std::vector<std::string> recording_encoder_args(uint32_t width, uint32_t height, uint32_t fps,
                                                const EncoderCandidate& encoder, uint64_t bitrate,
                                                const std::filesystem::path& output) {
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-y",  //
                                "-f", "rawvideo", "-pixel_format", "yuv420p",  //
                                "-video_size", dec(width) + "x" + dec(height),
                                "-framerate", dec(fps), "-i", "-",  //
                                "-c:v", encoder.name, "-b:v", dec(bitrate)};
  a.insert(a.end(), encoder.tuning_args.begin(), encoder.tuning_args.end());
  // A power cut (the whole process group killed, no EOF for ffmpeg) keeps the fragments on
  // disk: a keyframe every second and a fragment every half second, each written out as soon
  // as it is complete.
  a.insert(a.end(), {"-g", dec(std::max<uint32_t>(fps, 1)), "-frag_duration", "500000", "-flush_packets", "1"});
  // libx264 holds a frame per thread (1.5 a core) before any comes out: on a big machine
  // that is most of a second the file would not have.
  if (encoder.name == "libx264") a.insert(a.end(), {"-threads", "4"});
  a.insert(a.end(), {"-r", dec(fps), "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                     // Kept should the input ever be another format: most decoders refuse 4:4:4.
                     "-pix_fmt", "yuv420p",
                     // The conversion's colours; players take untagged HD for BT.709.
                     "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
                     "-color_range", "tv", output.string()});
  return a;
}

Result<RecordingEncoder> launch_recording_encoder(const std::string& ffmpeg, const EncoderCandidate& encoder,
                                                  uint32_t width, uint32_t height, uint32_t fps, uint64_t bitrate,
                                                  const std::filesystem::path& output) {
  proc::SpawnOptions opts;
  opts.program = ffmpeg;
  opts.args = recording_encoder_args(width, height, fps, encoder, bitrate, output);
  opts.in = proc::Stdio::Pipe;
  opts.out = proc::Stdio::Null;
  opts.err = proc::Stdio::Pipe;
  auto child = proc::spawn(opts);
  if (!child)
    return Error::encoder("无法启动 ffmpeg（" + ffmpeg + "）：" + child.error() + "。请先运行 " +
                                  kFfmpegSetupHint + " 获取编码组件");
  UniqueFd in = child->take_stdin();
  if (!in.valid()) return Error::encoder("ffmpeg stdin 缺失");
  UniqueFd errpipe = child->take_stderr();
  if (!errpipe.valid()) return Error::encoder("ffmpeg stderr 缺失");
  auto shared_err = std::make_shared<UniqueFd>(std::move(errpipe));
  auto drain = spawn_named("brivel-ffmpeg-stderr", [shared_err] { proc::discard_pipe_output(std::move(*shared_err)); });
  // On failure the pipes close with their owners here, so ffmpeg sees its input end and exits.
  if (!drain) return Error::encoder("启动 stderr 读取线程失败: " + drain.error());
  RecordingEncoder rec = make_recording_encoder(std::move(*child), std::move(in), output, encoder.name,
                                                std::move(*drain), width, height, !encoder.tuning_args.empty());
  LOG_INFO(kEncoderLogModule, "录制编码器已启动",
           {{"encoder", encoder.name}, {"width", dec(width)}, {"height", dec(height)}, {"fps", dec(fps)},
            {"bitrate", dec(bitrate)}});
  return rec;
}

std::filesystem::path faststart_temp_path(const std::filesystem::path& output) {
  std::filesystem::path p = output;
  p.replace_extension("faststart.mp4");
  return p;
}

std::vector<std::string> faststart_remux_args(const std::filesystem::path& output, const std::filesystem::path& temp) {
  return {"-hide_banner", "-loglevel", "error", "-y", "-i", output.string(),
          "-c", "copy", "-movflags", "+faststart", temp.string()};
}

namespace {

Status write_planes(RecordingEncoder& encoder) {
  Status s = encoder.feed ? encoder.feed->push(encoder.planes)
                          : encoder.input->write(encoder.planes->data(), encoder.planes->size());
  if (!s) return Error::encoder(encoder.feed ? s.error() : "写入 ffmpeg 失败: " + s.error());
  ++encoder.frames_written;
  return ok_status();
}

// A buffer for the next conversion: the last frame's once nothing else holds it, else one the
// feed has written, else a new one.
std::vector<uint8_t> conversion_buffer(RecordingEncoder& encoder) {
  SharedPlanes last = std::move(encoder.planes);
  if (last && last.use_count() == 1) return std::move(*std::const_pointer_cast<std::vector<uint8_t>>(last));
  if (encoder.feed) return encoder.feed->take_buffer();
  return {};
}

}  // namespace

Status write_frame_to_ffmpeg(RecordingEncoder& encoder, const uint8_t* data, size_t size, uint32_t row_pitch) {
  if (!encoder.input && !encoder.feed) return Error::encoder("ffmpeg stdin 已关闭");
  std::vector<uint8_t> out = conversion_buffer(encoder);
  if (Status converted = convert_bgra_to_i420(data, size, row_pitch, encoder.width, encoder.height, out); !converted)
    return Error::encoder(converted.failure().message);
  encoder.planes = std::make_shared<std::vector<uint8_t>>(std::move(out));
  return write_planes(encoder);
}

Status write_repeat_to_ffmpeg(RecordingEncoder& encoder) {
  if (!encoder.input && !encoder.feed) return Error::encoder("ffmpeg stdin 已关闭");
  if (!encoder.planes) return Error::encoder("没有可重复的帧");
  return write_planes(encoder);
}

Status start_ffmpeg_feed(RecordingEncoder& encoder, uint32_t fps) {
  if (encoder.feed) return ok_status();
  if (!encoder.input) return Error::encoder("ffmpeg stdin 已关闭");
  if (auto s = encoder.input->flush(); !s) return Error::encoder("写入 ffmpeg 失败: " + s.error());
  auto feed = FfmpegFeed::start(*encoder.input, ffmpeg_feed_budget(encoder.frame_bytes, fps));
  if (!feed) return Error::encoder(feed.error());
  encoder.input.reset();
  encoder.feed = std::move(*feed);
  return ok_status();
}

std::optional<size_t> unread_input_bytes(const RecordingEncoder& encoder) {
  if (!encoder.input || encoder.input->fd() < 0) return std::nullopt;
  int queued = 0;
  if (::ioctl(encoder.input->fd(), FIONREAD, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<size_t>(queued) + encoder.input->buffered();
}

Status prime_recording_encoder(RecordingEncoder& encoder, const FrameMessage& first, uint32_t copies,
                               std::chrono::milliseconds limit) {
  for (uint32_t i = 0; i < copies; ++i) {
    BRIVEL_TRY(i == 0 ? write_frame_to_ffmpeg(encoder, first.data.data(), first.data.size(), first.row_pitch)
                      : write_repeat_to_ffmpeg(encoder));
    if (auto s = encoder.input->flush(); !s) return Error::encoder("写入 ffmpeg 失败: " + s.error());
    const auto deadline = MonoClock::now() + limit;
    for (;;) {
      auto unread = unread_input_bytes(encoder);
      if (!unread) return ok_status();  // not a pipe: nothing to wait for
      if (*unread == 0) break;
      if (encoder.process.pid() > 0 && encoder.process.try_wait())
        return Error::encoder("ffmpeg 在读取第一帧前退出");
      if (MonoClock::now() >= deadline)
        return Error::encoder("ffmpeg 未在 " + dec(static_cast<uint64_t>(limit.count())) + " 毫秒内读取第一帧");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return ok_status();
}

std::chrono::milliseconds finish_wait_limit(const RecordingEncoder& encoder) {
  // ffmpeg still has to encode what it holds (its queues, the encoder's look-ahead) and write
  // the last fragment; the allowance grows with the pixels it was given.
  const uint64_t pixels = encoder.frames_written * uint64_t{encoder.width} * encoder.height;
  return encoder.finish_wait_base + std::chrono::milliseconds(pixels / 1'000'000);
}

Result<std::filesystem::path> finish_ffmpeg_recording(RecordingEncoder encoder,
                                                      std::optional<std::string> remux_ffmpeg) {
  const std::chrono::milliseconds limit = finish_wait_limit(encoder);
  std::optional<std::string> feed_error;
  if (encoder.feed) {
    std::unique_ptr<FfmpegFeed> feed = std::move(encoder.feed);
    encoder.planes.reset();
    // Killing ffmpeg makes a write stuck on the full pipe fail, so the feed ends.
    auto back = feed->finish(limit, [&encoder] { encoder.process.kill(); });
    if (back) encoder.input.emplace(std::move(*back));
    else feed_error = back.error();
  }
  if (encoder.input) {
    std::optional<proc::PipeWriter> writer = std::move(encoder.input);
    encoder.input.reset();
    writer->close();  // tells ffmpeg that its input has ended
  }
  if (encoder.process.pid() <= 0) return Error::encoder("等待 ffmpeg 退出失败: 没有 ffmpeg 进程");
  std::optional<int> exited = encoder.process.wait_for(limit);
  if (!exited) {
    encoder.process.kill();
    (void)encoder.process.wait();
  }
  if (encoder.drain_thread) {
    JoinHandle<void> drain = std::move(*encoder.drain_thread);
    encoder.drain_thread.reset();
    (void)drain.join();
  }
  if (feed_error) return Error::encoder(*feed_error);
  if (!exited) {
    const uint64_t seconds = static_cast<uint64_t>((limit.count() + 999) / 1000);
    LOG_WARN(kEncoderLogModule, "ffmpeg 未在时限内结束录制，已终止", {{"limit_s", dec(seconds)}});
    return Error::encoder("ffmpeg 未在 " + dec(seconds) + " 秒内写完录制，已终止");
  }
  const int code = *exited;
  if (code < 0) return Error::encoder("等待 ffmpeg 退出失败: waitpid 失败");
  if (code != 0) return Error::encoder("ffmpeg 录制异常退出（code " + dec_signed(code) + "）");

  const std::filesystem::path& output = encoder.output_path;
  std::string ffmpeg = remux_ffmpeg ? *remux_ffmpeg : proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg");
  if (Status moved = remux_faststart(output, ffmpeg); !moved) return wrap_io_error(moved.error());
  return output;
}

namespace {

// How the recording fared against the clock, for the WARN at the stop.
struct LagReport {
  uint64_t most_behind_slots = 0;  // slots due and not yet with ffmpeg, at the worst moment

  void sample(const RecordingEncoder& encoder, uint64_t due, uint64_t next_index) {
    uint64_t behind = due > next_index ? due - next_index : 0;
    if (encoder.feed && encoder.frame_bytes > 0) behind += encoder.feed->pending_bytes() / encoder.frame_bytes;
    most_behind_slots = std::max(most_behind_slots, behind);
  }
};

void warn_if_behind(const LagReport& lag, uint64_t capture_dropped, uint64_t skipped, uint64_t late, uint32_t fps,
                    uint64_t frames_written) {
  const uint64_t rate = std::max<uint32_t>(fps, 1);
  if (capture_dropped == 0 && skipped == 0 && late == 0 && lag.most_behind_slots < rate) return;
  LOG_WARN(kEncoderLogModule, "录制时画面编码跟不上：部分画面以重复帧代替，时长不变",
           {{"captureDropped", dec(capture_dropped)},
            {"encoderSkipped", dec(skipped)},
            {"lateFrames", dec(late)},
            {"maxBehindMs", dec(lag.most_behind_slots * 1000 / rate)},
            {"framesEncoded", dec(frames_written)}});
}

}  // namespace

Result<RecordingSummary> encode_frame_loop(EncodeLoopInputs in) {
  FramePacer pacer(in.fps, in.buffer_pool);
  if (in.lead_in) {
    pacer.start_after(std::move(*in.lead_in), in.lead_in_slots);
    in.lead_in.reset();
  }
  const RecordingClock& clock = *in.clock;
  // The recorded time at which the stop was first seen; a write in progress sees it too, so a
  // stop that lands in a long fill still ends the file at the moment it was asked for.
  std::optional<double> stopped_at;
  auto note_stop = [&] {
    if (!stopped_at && in.stop->load()) stopped_at = clock.elapsed_seconds();
  };
  LagPolicy lag_policy;
  FrameWrite write = [&](const FrameMessage& f, bool repeat) {
    note_stop();
    RecordingEncoder& e = in.encoder;
    const bool lagging = e.feed && feed_lagging(e.feed->pending_bytes(), e.feed->budget_bytes());
    // A repeat is the frame the last write converted: its planes go out again as they are.
    if (lag_policy.choose(repeat, e.planes != nullptr, lagging).send_repeat) return write_repeat_to_ffmpeg(e);
    return write_frame_to_ffmpeg(e, f.data.data(), f.data.size(), f.row_pitch);
  };

  LagReport lag;
  Status written;
  for (;;) {
    note_stop();
    if (stopped_at) {
      written = pacer.final_fill(clock, write, stopped_at);
      break;
    }
    Received<FrameMessage> got = in.frames(in.wait);
    if (got.status == RecvStatus::Item) {
      std::optional<double> captured_at;
      if (in.frames_since)
        captured_at = clock.elapsed_seconds_at(
            *in.frames_since + std::chrono::duration_cast<MonoClock::duration>(got.item->pts));
      written = pacer.on_frame(std::move(*got.item), clock, write, captured_at);
    } else if (got.status == RecvStatus::Timeout) {
      written = pacer.on_timeout(clock, write);
    } else {  // every sending end is gone: the capture ended on its own
      written = pacer.final_fill(clock, write, stopped_at);
      break;
    }
    if (!written) break;
    lag.sample(in.encoder, target_slot(pacer.effective_fps(), clock.elapsed_seconds()), pacer.next_index());
  }
  if (in.ended_early && !in.stop->load()) in.ended_early->store(true);

  if (in.capture_stop) {
    auto stop_capture = std::move(in.capture_stop);
    in.capture_stop = nullptr;
    stop_capture();
  }
  warn_if_behind(lag, in.capture_dropped ? in.capture_dropped->load() : 0, lag_policy.skipped(),
                 pacer.late_frames(), in.fps, pacer.frames_written());
  Result<std::filesystem::path> finished = finish_ffmpeg_recording(std::move(in.encoder), in.remux_ffmpeg);
  in.frames = nullptr;  // frames still queued are dropped with the receiving end
  BRIVEL_TRY(written);
  BRIVEL_TRY(finished);
  in.summary.frames_encoded = pacer.frames_written();
  in.summary.frames_skipped = lag_policy.skipped() + pacer.late_frames();
  return in.summary;
}

Result<JoinHandle<Result<RecordingSummary>>> spawn_encode_thread(EncodeLoopInputs inputs) {
  // The thread body must be copyable; the inputs move in once.
  auto shared = std::make_shared<EncodeLoopInputs>(std::move(inputs));
  return spawn_named(kEncodeThreadName, [shared]() { return encode_frame_loop(std::move(*shared)); });
}

}  // namespace brivel::recorder
