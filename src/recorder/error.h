#pragma once
// The error of every recorder operation (and of the export and caption code that shares
// it): a kind and a message; its display text is the kind's prefix and the message.
#include <string>

namespace brivel::recorder {

enum class ErrorKind { Unsupported, InvalidSource, Encoder, RecorderState, Project, Plain };

struct RecorderError {
  ErrorKind kind = ErrorKind::Plain;
  std::string message;

  static RecorderError unsupported(std::string m) { return {ErrorKind::Unsupported, std::move(m)}; }
  static RecorderError invalid_source(std::string m) { return {ErrorKind::InvalidSource, std::move(m)}; }
  static RecorderError encoder(std::string m) { return {ErrorKind::Encoder, std::move(m)}; }
  static RecorderError state(std::string m) { return {ErrorKind::RecorderState, std::move(m)}; }
  static RecorderError project(std::string m) { return {ErrorKind::Project, std::move(m)}; }
  static RecorderError plain(std::string m) { return {ErrorKind::Plain, std::move(m)}; }
};

// "当前系统不支持此操作: {}", "无效的录制源: {}", "编码器错误: {}", "录制状态错误: {}",
// "项目错误: {}", or the bare message.
std::string format_error(const RecorderError& e);

// A file or process error (its system text) as the plain error "IO 错误: {}".
RecorderError wrap_io_error(const std::string& system_text);

}  // namespace brivel::recorder
