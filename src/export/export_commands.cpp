#include "export/export_commands.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "export/export_encoder.h"
#include "export/export_target.h"
#include "export/frame_socket_session.h"
#include "export/frame_timings.h"
#include "proc/run_limit.h"
#include "proc/stderr_tail.h"
#include "util/error.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace brivel::exporting {
namespace fs = std::filesystem;
using json = PageJson;

namespace {

// The encoder's error output reaches its end a moment after the encoder exits; a message
// that quotes it waits that long, but never for ever (something else may hold the pipe).
constexpr std::chrono::milliseconds kDrainWait{2000};

std::string tail_after_drain(const proc::StderrTail& tail) {
  auto deadline = std::chrono::steady_clock::now() + kDrainWait;
  auto step = std::chrono::milliseconds(1);
  while (!tail.finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(step);
    if (step < std::chrono::milliseconds(16)) step *= 2;
  }
  return tail.text();
}

Error encoder_error(std::string message) {
  return Error::encoder(std::move(message));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

}  // namespace

Result<json> begin_export(ExportState& state, const ExportServices& services, const std::string& project_id,
                          const std::string& format, uint32_t width, uint32_t height, uint32_t fps, bool has_audio) {
  auto slots = state.lock();
  if (slots->session) return err("已有导出正在进行");
  auto parsed = parse_export_format(format);
  if (!parsed) return err("未知导出格式");
  auto project_dir = services.project_dir_by_id(project_id);
  if (!project_dir) return err("项目不存在");

  std::optional<ExportTarget> target = std::exchange(slots->target, std::nullopt);
  if (!target) return err("请先选择导出文件夹");
  if (target->project_id != project_id || target->format != *parsed)
    return err("导出项目或格式已改变，请重新选择保存位置");
  BRIVEL_TRY(validate_export_target(target->path, *project_dir, *parsed));

  std::optional<fs::path> audio_source;
  if (has_audio && export_carries_audio(*parsed)) audio_source = *project_dir / "screen.mp4";

  BRIVEL_TRY_ASSIGN(auto session,
                    launch_export_encoder(target->path, *parsed, width, height, fps, audio_source, services));
  open_frame_endpoint(*session, services.open_frame_endpoint, width, height);
  slots->session = std::move(session);
  return json(nullptr);
}

Result<json> open_export_frame_socket(ExportState& state, uint32_t connections) {
  auto slots = state.lock();
  ExportSession* session = slots->session.get();
  if (!session) return err("导出会话未开始");
  if (!session->writer) return err("导出已收尾");
  return switch_to_frame_endpoint(*session, connections, [session](const std::string& why) {
    return "写入导出帧失败: " + why + " | ffmpeg: " + tail_after_drain(*session->stderr_tail);
  });
}

Result<json> write_export_frame(ExportState& state, const std::string& chunk_b64) {
  std::shared_ptr<PipeWriter> writer;
  std::shared_ptr<proc::StderrTail> tail;
  {
    auto slots = state.lock();
    ExportSession* session = slots->session.get();
    if (!session) return err("导出会话未开始");
    if (!session->writer) return err("导出已收尾");
    if (session->frame_in_flight) return err("上一帧还在写入");
    if (session->raw_frames) return err("导出帧已改由本地连接发送");
    session->frame_in_flight = true;
    writer = session->writer;
    tail = session->stderr_tail;
  }
  // The decoding and the write run outside the lock: a write into an encoder that stopped
  // reading waits until abort_export ends the encoder, which it can only do unlocked.
  FrameTimings* timings = FrameTimings::active();
  const double t0 = timings ? steady_ms_now() : 0;
  auto bytes = base64_decode_strict(chunk_b64);
  const double t1 = timings ? steady_ms_now() : 0;
  Status written = bytes ? writer->write(bytes->data(), bytes->size()) : Status{};
  if (timings) {
    timings->add(FrameStep::Decode, t1 - t0);
    timings->add(FrameStep::Write, steady_ms_now() - t1);
  }
  std::string failure;
  if (!bytes) failure = "base64 解码失败: " + bytes.error();
  else if (!written) failure = "写入导出帧失败: " + written.error() + " | ffmpeg: " + tail_after_drain(*tail);
  // Let go of the writer before locking again: a finish under way waits, under the lock, for
  // the encoder to see the end of its input, which needs the last holder of the pipe gone.
  std::weak_ptr<PipeWriter> mine = writer;
  writer.reset();

  auto slots = state.lock();
  // The session may have been finished or aborted meanwhile; a new one is not ours to touch.
  // The weak reference keeps its control block, so another writer can never compare equal.
  bool same = slots->session && slots->session->writer && !mine.owner_before(slots->session->writer) &&
              !slots->session->writer.owner_before(mine);
  if (same) slots->session->frame_in_flight = false;
  if (!failure.empty()) return err(failure);
  if (!same) return err("导出已收尾");
  uint64_t count = slots->session->frames_written.fetch_add(1) + 1;
  return json(count);
}

Result<json> finish_export(ExportState& state, const ExportServices& services) {
  auto slots = state.lock();
  std::unique_ptr<ExportSession> session = std::move(slots->session);
  if (!session) return err("导出会话未开始");

  // What came through the endpoint is all there once it is closed.
  if (Status through = close_frame_endpoint(*session); !through) {
    session->child.kill();
    session->child.wait();
    session->writer.reset();
    remove_quietly(session->temp_path);
    return err(through.error());
  }
  // Dropping the writer flushes it and closes the encoder's stdin: the end of the input.
  session->writer.reset();
  const auto encoder_allowed =
      services.limits.encoder_finish.for_units(static_cast<double>(session->frames_written.load()));
  std::optional<int> exited = session->child.wait_or_kill(encoder_allowed);
  if (!exited) {
    remove_quietly(session->temp_path);
    return encoder_error("ffmpeg 导出超时（" + proc::seconds_text(encoder_allowed) + "仍未结束），已终止");
  }
  int code = *exited;
  if (code == -1) {
    std::string why = std::strerror(errno);
    remove_quietly(session->temp_path);
    return encoder_error("等待 ffmpeg 退出失败: " + why);
  }
  if (code != 0) {
    std::string tail = tail_after_drain(*session->stderr_tail);
    remove_quietly(session->temp_path);
    char num[16];
    auto r = std::to_chars(num, num + sizeof num, static_cast<int32_t>(code));
    return encoder_error("ffmpeg 导出失败（code " + std::string(num, r.ptr) + "）: " + tail);
  }
  if (session->frames_written.load() == 0) {
    remove_quietly(session->temp_path);
    return encoder_error("没有写入任何帧");
  }

  std::error_code ec;
  if (session->format == ExportFormat::Gif) {
    fs::rename(session->temp_path, session->final_path, ec);
    if (ec) {
      remove_quietly(session->temp_path);
      return encoder_error("GIF 落盘失败: " + ec.message());
    }
  } else {
    fs::path ready = export_ready_path(session->temp_path, session->format);
    double mebibytes = proc::mebibytes_of({session->temp_path});
    if (session->audio_source) mebibytes += proc::mebibytes_of({*session->audio_source});
    const auto finish_allowed = services.limits.finishing_run.for_units(mebibytes);
    auto run = run_ffmpeg_discarding_output(
        services.ffmpeg_program(),
        export_finish_args(session->format, session->temp_path, session->audio_source, ready), finish_allowed);
    remove_quietly(session->temp_path);
    if (run && run->timed_out) {
      remove_quietly(ready);
      return encoder_error("导出收尾（混流/faststart）超时（" + proc::seconds_text(finish_allowed) + "），已终止");
    }
    bool good = run.ok() && run->code == 0;
    if (good && fs::is_regular_file(ready, ec)) {
      fs::rename(ready, session->final_path, ec);
      if (ec) {
        remove_quietly(ready);
        return encoder_error("保存导出文件失败：" + ec.message());
      }
    } else {
      remove_quietly(ready);
      return encoder_error("导出收尾（混流/faststart）失败");
    }
  }

  slots->last_output = session->final_path;
  return json(path_text(session->final_path));
}

Result<json> abort_export(ExportState& state) {
  auto slots = state.lock();
  slots->target.reset();
  std::unique_ptr<ExportSession> session = std::move(slots->session);
  if (!session) return json(nullptr);
  // The encoder goes first: flushing up to a full buffer into an encoder that no longer
  // reads would block here for good. What is still buffered is of no use to anyone.
  session->child.kill();
  session->child.wait();
  // A frame under way on the endpoint's thread fails now, so the endpoint closes at once.
  (void)close_frame_endpoint(*session);
  // A frame write under way holds the writer too: it fails now that the encoder is gone and
  // closes the pipe on its way out.
  if (session->writer && session->writer.use_count() == 1) session->writer->discard();
  session->writer.reset();
  remove_quietly(session->temp_path);
  return json(nullptr);
}

Result<json> open_export_folder(ExportState& state, FileOpener& opener) {
  fs::path folder;
  {
    auto slots = state.lock();
    if (slots->last_output) folder = slots->last_output->parent_path();
  }
  if (folder.empty()) return err("尚未完成导出");
  BRIVEL_TRY(opener.open_folder(folder));
  return json(nullptr);
}

}  // namespace brivel::exporting
