#include "export/frame_socket_session.h"

#include <string>

#include "export/export_encoder.h"
#include "log/log.h"

namespace brivel::exporting {

void open_frame_endpoint(ExportSession& session, const OpenFrameEndpoint& open, uint32_t width, uint32_t height) {
  if (!open) return;
  auto token = FrameGate::fresh_token();
  if (!token) {
    log::write(log::Level::Warn, "export", "frame endpoint unavailable", {{"why", token.error()}});
    return;
  }
  auto gate = std::make_shared<FrameGate>(std::move(*token));
  auto intake = std::make_shared<FrameIntake>(width, height);
  FrameEndpointHandler handler;
  handler.admit = [gate](const std::string& t, const std::string& origin) { return gate->admit(t, origin); };
  handler.frame = [intake](uint64_t connection, const uint8_t* data, size_t size) {
    return intake->take(connection, data, size);
  };
  handler.status = [intake] { return intake->status(); };
  handler.max_message_bytes = frame_message_limit(width, height);
  auto endpoint = open(std::move(handler));
  if (!endpoint) {
    log::write(log::Level::Warn, "export", "frame endpoint unavailable", {{"why", endpoint.error()}});
    return;
  }
  // The writer runs until close_frame_endpoint has drained it, and that stops this first.
  intake->on_written([e = endpoint->get()] { e->tell_clients(); });
  session.gate = std::move(gate);
  session.intake = std::move(intake);
  session.endpoint = std::move(*endpoint);
}

Result<PageJson> switch_to_frame_endpoint(ExportSession& session, uint32_t connections,
                                          std::function<std::string(const std::string&)> write_failure) {
  if (!session.endpoint) return PageJson(nullptr);
  if (session.raw_frames) return err("导出连接已打开");
  if (session.frame_in_flight || session.frames_written.load() != 0) return err("导出已开始写入帧，无法切换帧通道");
  BRIVEL_TRY(relaunch_export_encoder_raw(session));
  BRIVEL_TRY(session.intake->attach(session.writer, std::move(write_failure)));
  // From here on the intake may be called: the gate's lock orders the attach before any frame.
  BRIVEL_TRY(session.gate->allow(connections));
  session.raw_frames = true;
  LOG_DEBUG("export", "frames through the loopback endpoint",
            {{"port", std::to_string(session.endpoint->port())}, {"connections", std::to_string(connections)}});
  return PageJson{{"url", "ws://127.0.0.1:" + std::to_string(session.endpoint->port()) + "/"},
                  {"token", session.gate->token()}};
}

Status close_frame_endpoint(ExportSession& session) {
  if (session.gate) session.gate->close();
  // No client is told anything once the endpoint is going; once it is gone no frame can come,
  // and what the writer still holds goes to the encoder.
  if (session.intake) session.intake->stop_telling();
  session.endpoint.reset();
  if (!session.raw_frames) return {};
  session.intake->drain();
  session.frames_written.store(session.intake->written());
  std::string failure = session.intake->failure();
  if (failure.empty()) failure = session.intake->unfinished();
  size_t held = session.intake->waiting();
  session.intake->release_writer();
  if (!failure.empty()) return err(failure);
  if (held != 0) return err("导出帧不完整：" + std::to_string(held) + " 帧缺少其前面的帧");
  return {};
}

}  // namespace brivel::exporting
