/*
 * Builds an error's display text by putting the prefix for its kind before the stored message.
 */
#include "util/error.h"

namespace brivel {

std::string format_error(const Error& e) {
  switch (e.kind) {
    case ErrorKind::Unsupported: return "当前系统不支持此操作: " + e.message;
    case ErrorKind::InvalidSource: return "无效的录制源: " + e.message;
    case ErrorKind::Encoder: return "编码器错误: " + e.message;
    case ErrorKind::RecorderState: return "录制状态错误: " + e.message;
    case ErrorKind::Project: return "项目错误: " + e.message;
    case ErrorKind::Plain: return e.message;
  }
  // Reached only when kind holds a value outside the enumerators; the message then goes out bare.
  return e.message;
}

Error wrap_io_error(const std::string& system_text) { return err("IO 错误: " + system_text); }

}  // namespace brivel
