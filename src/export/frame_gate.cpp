/*
 * Makes the session token and decides, under one mutex, which connections are admitted: none
 * before allow() has set the count, and none after close().
 */
#include "export/frame_gate.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace brivel::exporting {

Result<std::string> FrameGate::fresh_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return err("无法生成导出连接的口令");
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: byte 0x3A becomes "3a", so 16 bytes give 32 characters.
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 0xF]);
  }
  return token;
}

Status FrameGate::allow(uint32_t count) {
  std::lock_guard lock(mutex_);
  if (closed_) return err("导出已收尾");
  if (allowed_set_) return err("导出连接已打开");
  if (count == 0 || count > 16) return err("导出连接数无效");
  allowed_ = count;
  allowed_set_ = true;
  return {};
}

bool FrameGate::admit(const std::string& token, const std::string& origin) {
  // Compared in constant time, so the answer's timing tells nothing of the token.
  bool token_ok = token.size() == token_.size() && CRYPTO_memcmp(token.data(), token_.data(), token_.size()) == 0;
  std::lock_guard lock(mutex_);
  // A place is used up for good: the count never goes down, so with 4 allowed a fifth is refused
  // even after one has left.
  if (closed_ || !token_ok || origin != kPagesOrigin || admitted_ >= allowed_) return false;
  ++admitted_;
  return true;
}

void FrameGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

}  // namespace brivel::exporting
