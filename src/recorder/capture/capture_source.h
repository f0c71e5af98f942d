#pragma once
// The list of things the recorder bar offers to record: whole displays, then top-level windows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/capture/capture_backend.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::recorder {

enum class CaptureSourceKind { Display, Window };

struct CaptureSource {
  std::string id;  // "display:{id}" or "window:{id}"
  CaptureSourceKind kind = CaptureSourceKind::Display;
  std::string title;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
};

// {"id", "kind", "title", "width", "height", "isPrimary"} in this order.
PageJson capture_source_json(const CaptureSource& s);

inline constexpr const char* kCaptureUnsupported = "此系统不支持屏幕捕获（无法连接 X 显示服务器，或它的像素格式不是 32 位 BGRX）";

// The window rules shared with the capture session: shown, geometry readable, in the taskbar.
bool window_is_collectable(const WindowCandidate& w);
// The listing's further rules; the entry when the window is listed.
std::optional<CaptureSource> window_source_entry(const WindowCandidate& w);
CaptureSource display_source_entry(const windows::MonitorInfo& m, bool primary);
// Strict UTF-8 check (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view s);
// Empty after removing leading and trailing Unicode White_Space.
bool is_blank_title(std::string_view utf8);

// Displays first (enumeration order), then listed windows (top to bottom).
Result<std::vector<CaptureSource>> enumerate_capture_sources(CaptureBackend& backend);

// The body of the list_capture_sources command: the JSON array (keys in field order), or the
// error's display text.
// Runs on a worker thread (it blocks on the display server).
Result<PageJson> list_capture_sources(CaptureBackend& backend);

}  // namespace brivel::recorder
