/*
 * Starts an ffmpeg child that reads raw BGRA frames from its standard input, feeds it and turns
 * its output into the finished MP4. launch_recording_encoder builds the RecordingEncoder, which
 * the encode loop takes over with its inputs. Received frames go to a FramePacer, which writes
 * through write_frame_to_ffmpeg. A stop request, the end of the frame source and a failed write
 * all leave the loop by the same path: stop the capture, then let finish_ffmpeg_recording close
 * the pipe, wait for ffmpeg and remux the file.
 */
#include "recorder/encoder.h"
#include "recorder/faststart_remux.h"
#include "recorder/file_sync.h"

#include <charconv>
#include <system_error>
#include <thread>
#include <utility>

#include "log/log.h"
#include "proc/sidecar.h"
#include "proc/stderr_tail.h"

namespace brivel::recorder {
namespace {

std::string dec(uint64_t v) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string dec_signed(int32_t v) {
  // The longest value, -2147483648, takes 11 characters.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// ffmpeg needs the input's end to finish the last fragment; give it a moment before waiting.
constexpr std::chrono::milliseconds kSettleBeforeWait{300};

}  // namespace

RecordingEncoder make_recording_encoder(proc::Child process, UniqueFd stdin_pipe, std::filesystem::path output_path,
                                        std::string encoder_name, std::optional<JoinHandle<void>> drain_thread,
                                        uint32_t width, uint32_t height, bool tuned) {
  RecordingEncoder e;
  // Widening before the multiplication keeps the product out of 32-bit arithmetic.
  e.frame_bytes = uint64_t{width} * 4 * uint64_t{height};
  e.process = std::move(process);
  e.output_path = std::move(output_path);
  // A pipe of one frame or the system's largest: ffmpeg reads a frame in a few turns, not 128.
  (void)proc::grow_pipe_buffer(stdin_pipe.get(), static_cast<size_t>(e.frame_bytes));
  // This must follow the resize above, since the move leaves stdin_pipe without its descriptor.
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
  // ffmpeg applies options to the file that follows them. Raw video has no header, so pixel
  // format, size and rate must stand before "-i"; the encoder options after it belong to the
  // output.
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-y",  //
                                "-f", "rawvideo", "-pixel_format", "bgra",   //
                                "-video_size", dec(width) + "x" + dec(height),
                                "-framerate", dec(fps), "-i", "-",  //
                                "-c:v", encoder.name, "-b:v", dec(bitrate)};
  a.insert(a.end(), encoder.tuning_args.begin(), encoder.tuning_args.end());
  // A fragmented file carries its index piece by piece, so what was written before a crash can
  // still be played.
  a.insert(a.end(), {"-r", dec(fps), "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                     // From BGRA input libx264 would otherwise write 4:4:4, which most decoders refuse.
                     "-pix_fmt", "yuv420p", output.string()});
  return a;
}

LaunchOutcome launch_recording_encoder(const std::string& ffmpeg, const EncoderCandidate& encoder, uint32_t width,
                                       uint32_t height, uint32_t fps, uint64_t bitrate,
                                       const std::filesystem::path& output) {
  proc::SpawnOptions opts;
  opts.program = ffmpeg;
  opts.args = recording_encoder_args(width, height, fps, encoder, bitrate, output);
  opts.in = proc::Stdio::Pipe;
  opts.out = proc::Stdio::Null;
  // The error stream is piped and therefore has to be drained below; once a pipe nobody reads is
  // full, ffmpeg would block while writing to it.
  opts.err = proc::Stdio::Pipe;
  auto child = proc::spawn(opts);
  if (!child)
    return RecorderError::encoder("无法启动 ffmpeg（" + ffmpeg + "）：" + child.error() + "。请先运行 " +
                                  kFfmpegSetupHint + " 获取编码组件");
  UniqueFd in = child->take_stdin();
  if (!in.valid()) return RecorderError::encoder("ffmpeg stdin 缺失");
  UniqueFd errpipe = child->take_stderr();
  if (!errpipe.valid()) return RecorderError::encoder("ffmpeg stderr 缺失");
  // UniqueFd moves but the thread body must be copyable, so the descriptor travels in a shared_ptr
  // and is moved out when the thread runs.
  auto shared_err = std::make_shared<UniqueFd>(std::move(errpipe));
  auto drain = spawn_named("brivel-ffmpeg-stderr", [shared_err] { proc::discard_pipe_output(std::move(*shared_err)); });
  // On failure the pipes close with their owners here, so ffmpeg sees its input end and exits.
  if (!drain) return RecorderError::encoder("启动 stderr 读取线程失败: " + drain.error());
  RecordingEncoder rec = make_recording_encoder(std::move(*child), std::move(in), output, encoder.name,
                                                std::move(*drain), width, height, !encoder.tuning_args.empty());
  LOG_INFO(kEncoderLogModule, "录制编码器已启动",
           {{"encoder", encoder.name}, {"width", dec(width)}, {"height", dec(height)}, {"fps", dec(fps)},
            {"bitrate", dec(bitrate)}});
  return rec;
}

std::filesystem::path faststart_temp_path(const std::filesystem::path& output) {
  std::filesystem::path p = output;
  // replace_extension adds the missing dot, so screen.mp4 gives screen.faststart.mp4 in the same
  // directory. The .mp4 ending also lets ffmpeg choose the container.
  p.replace_extension("faststart.mp4");
  return p;
}

std::vector<std::string> faststart_remux_args(const std::filesystem::path& output, const std::filesystem::path& temp) {
  return {"-hide_banner", "-loglevel", "error", "-y", "-i", output.string(),
          "-c", "copy", "-movflags", "+faststart", temp.string()};
}

std::optional<RecorderError> write_frame_to_ffmpeg(RecordingEncoder& encoder, const uint8_t* data, size_t size,
                                                   uint32_t row_pitch) {
  if (!encoder.input) return RecorderError::encoder("ffmpeg stdin 已关闭");
  const uint64_t row = uint64_t{encoder.width} * 4;
  // Padded rows are written one by one without their padding, because ffmpeg expects tightly
  // packed pixels.
  if (row_pitch != row) {
    // Height 0 is handled apart because height - 1 would wrap. For 2x3 at pitch 12, row is 8 and
    // need is 8 + 12 * 2 = 32.
    const uint64_t need = encoder.height == 0 ? 0 : row + uint64_t{row_pitch} * (encoder.height - 1);
    if (size < need) return RecorderError::encoder("帧数据不足以按步长切片");
    for (uint32_t r = 0; r < encoder.height; ++r) {
      Status s = encoder.input->write(data + uint64_t{r} * row_pitch, static_cast<size_t>(row));
      if (!s) return wrap_io_error(s.error());
    }
    return std::nullopt;
  }
  if (size < encoder.frame_bytes)
    return RecorderError::encoder("帧数据过短：得到 " + dec(size) + " 字节，需要 " + dec(encoder.frame_bytes));
  // Bytes beyond one frame are ignored; sending them would shift every later frame in the raw
  // stream.
  Status s = encoder.input->write(data, static_cast<size_t>(encoder.frame_bytes));
  if (!s) return RecorderError::encoder("写入 ffmpeg 失败: " + s.error());
  return std::nullopt;
}

// Takes the encoder by value and ends it in a fixed order: close the input, wait for the exit,
// join the stderr thread, remux. Waiting before the close could hang, as ffmpeg would still expect
// frames. The remux is reached only after exit code 0.
FinishOutcome finish_ffmpeg_recording(RecordingEncoder encoder, std::optional<std::string> remux_ffmpeg) {
  if (encoder.input) {
    std::optional<PipeWriter> writer = std::move(encoder.input);
    encoder.input.reset();
    writer->close();  // tells ffmpeg that its input has ended
  }
  std::this_thread::sleep_for(kSettleBeforeWait);
  if (encoder.process.pid() <= 0) return RecorderError::encoder("等待 ffmpeg 退出失败: 没有 ffmpeg 进程");
  int code = encoder.process.wait();
  if (code < 0) return RecorderError::encoder("等待 ffmpeg 退出失败: waitpid 失败");
  // The join comes after the exit, when ffmpeg's end of the stderr pipe is closed and the reader
  // can finish.
  if (encoder.drain_thread) {
    JoinHandle<void> drain = std::move(*encoder.drain_thread);
    encoder.drain_thread.reset();
    (void)drain.join();
  }
  if (code != 0) return RecorderError::encoder("ffmpeg 录制异常退出（code " + dec_signed(code) + "）");

  const std::filesystem::path& output = encoder.output_path;
  std::string ffmpeg = remux_ffmpeg ? *remux_ffmpeg : proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg");
  // Only a failed replacement arrives here as an error; a remux that did not work still returns
  // output, holding the fragmented file.
  if (Status moved = remux_faststart(output, ffmpeg); !moved) return wrap_io_error(moved.error());
  return output;
}

EncodeOutcome encode_frame_loop(EncodeLoopInputs in) {
  FramePacer pacer(in.fps, in.buffer_pool);
  const RecordingClock& clock = *in.clock;
  FrameWrite write = [&in](const FrameMessage& f) {
    return write_frame_to_ffmpeg(in.encoder, f.data.data(), f.data.size(), f.row_pitch);
  };

  std::optional<RecorderError> write_error;
  for (;;) {
    // The flag is read once per turn, so a stop may have to wait until the receive below returns.
    if (in.stop->load()) {
      // The final fill gets the same clock and writer as the other pacer calls, and its write
      // error is kept for the end.
      write_error = pacer.final_fill(clock, write);
      break;
    }
    Received<FrameMessage> got = in.frames(in.wait);
    if (got.status == RecvStatus::Item) {
      std::optional<double> captured_at;
      // The capture time is the start point plus the frame's pts, expressed in the clock's elapsed
      // seconds. Without a start point the pacer gets no capture time.
      if (in.frames_since)
        captured_at = clock.elapsed_seconds_at(
            *in.frames_since + std::chrono::duration_cast<MonoClock::duration>(got.item->pts));
      write_error = pacer.on_frame(std::move(*got.item), clock, write, captured_at);
    } else if (got.status == RecvStatus::Timeout) {
      write_error = pacer.on_timeout(clock, write);
    } else {  // every sending end is gone: the capture ended on its own
      write_error = pacer.final_fill(clock, write);
      break;
    }
    // After a failed write there is no final fill, since it would go to the same pipe.
    if (write_error) break;
  }

  if (in.capture_stop) {
    // The callback is moved out and cleared before the call, so it cannot run twice.
    auto stop_capture = std::move(in.capture_stop);
    in.capture_stop = nullptr;
    stop_capture();
  }
  // This runs after a write error too, so that ffmpeg is still waited for and its stderr thread
  // joined.
  FinishOutcome finished = finish_ffmpeg_recording(std::move(in.encoder), in.remux_ffmpeg);
  in.frames = nullptr;  // frames still queued are dropped with the receiving end
  // The write error goes first because a bad ffmpeg exit is often the same failure seen later.
  if (write_error) return *write_error;
  if (auto* e = std::get_if<RecorderError>(&finished)) return *e;
  in.summary.frames_encoded = pacer.frames_written();
  return in.summary;
}

Result<JoinHandle<EncodeOutcome>> spawn_encode_thread(EncodeLoopInputs inputs) {
  // The thread body must be copyable; the inputs move in once.
  auto shared = std::make_shared<EncodeLoopInputs>(std::move(inputs));
  // The body moves the inputs out of the shared object, so it can run only once.
  return spawn_named(kEncodeThreadName, [shared]() { return encode_frame_loop(std::move(*shared)); });
}

}  // namespace brivel::recorder
