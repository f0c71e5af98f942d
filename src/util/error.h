#pragma once
// The one error of the system: a kind, for the callers that branch on it, and the user's
// message. Its display text is the kind's prefix and the message.
#include <string>
#include <utility>

namespace brivel {

enum class ErrorKind { Plain, Unsupported, InvalidSource, Encoder, RecorderState, Project };

struct Error {
  std::string message;  // without the kind's prefix
  ErrorKind kind = ErrorKind::Plain;

  static Error unsupported(std::string m) { return {std::move(m), ErrorKind::Unsupported}; }
  static Error invalid_source(std::string m) { return {std::move(m), ErrorKind::InvalidSource}; }
  static Error encoder(std::string m) { return {std::move(m), ErrorKind::Encoder}; }
  static Error recorder_state(std::string m) { return {std::move(m), ErrorKind::RecorderState}; }
  static Error project(std::string m) { return {std::move(m), ErrorKind::Project}; }
};

// A plain error: its display text is the message itself.
inline Error err(std::string message) { return Error{std::move(message)}; }

// "当前系统不支持此操作: {}", "无效的录制源: {}", "编码器错误: {}", "录制状态错误: {}",
// "项目错误: {}", or the bare message.
std::string format_error(const Error& e);

// A file or process error (its system text) as the plain error "IO 错误: {}".
Error wrap_io_error(const std::string& system_text);

}  // namespace brivel
