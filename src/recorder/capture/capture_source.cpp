/*
 * Builds the list of recordable sources from what the backend reports: monitors become display
 * entries, and windows pass two sets of rules before they become window entries. The first set,
 * window_is_collectable, is also applied when a capture is opened; the second, in
 * window_source_entry, looks at title and size and affects only the listing. Titles are checked as
 * strict UTF-8 by a small decoder before they go into the JSON. The ids written here are in the
 * form that parse_source_id reads back.
 */
#include "recorder/capture/capture_source.h"

namespace brivel::recorder {
namespace {

// Decodes one strict UTF-8 sequence at s[i]; 0 length when ill-formed.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t len = 0;
  // min is the smallest code point that needs a sequence of this length; a smaller result means an
  // overlong form.
  char32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1Fu; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0Fu; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07u; min = 0x10000; }
  else return {0, 0};
  if (i + len > s.size()) return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  // C0 80 decodes to 0, below the two-byte minimum 0x80, and is refused; so are surrogates and
  // values past U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decode_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_blank_title(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    auto [cp, len] = decode_at(utf8, i);
    // Ill-formed text counts as not blank; window_source_entry has already refused it by then.
    if (len == 0) return false;
    if (!is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

PageJson capture_source_json(const CaptureSource& s) {
  PageJson j;
  j["id"] = s.id;
  j["kind"] = s.kind == CaptureSourceKind::Display ? "display" : "window";
  j["title"] = s.title;
  j["width"] = s.width;
  j["height"] = s.height;
  j["isPrimary"] = s.primary;
  return j;
}

bool window_is_collectable(const WindowCandidate& w) { return w.visible && w.geometry_ok && !w.tool; }

std::optional<CaptureSource> window_source_entry(const WindowCandidate& w) {
  if (!w.title || w.title->empty()) return std::nullopt;
  if (!is_valid_utf8(*w.title)) return std::nullopt;
  if (is_blank_title(*w.title)) return std::nullopt;
  if (!w.outer) return std::nullopt;
  const int64_t width = w.outer->width, height = w.outer->height;
  // Both sides must reach 96 pixels: 96x96 is listed, 95x400 is not.
  if (width < 96 || height < 96) return std::nullopt;
  CaptureSource s;
  s.id = "window:" + std::to_string(w.id);
  s.kind = CaptureSourceKind::Window;
  s.title = *w.title;
  s.width = w.outer->width;
  s.height = w.outer->height;
  s.primary = false;
  return s;
}

CaptureSource display_source_entry(const windows::MonitorInfo& m, bool primary) {
  CaptureSource s;
  s.id = "display:" + std::to_string(m.id);
  s.kind = CaptureSourceKind::Display;
  s.title = m.friendly_name ? *m.friendly_name : "显示器 " + std::to_string(m.id);
  s.width = m.rect.width;
  s.height = m.rect.height;
  s.primary = primary;
  return s;
}

Result<std::vector<CaptureSource>> enumerate_capture_sources(CaptureBackend& backend) {
  if (!backend.is_capture_supported()) return Error::unsupported(kCaptureUnsupported);
  auto monitors = backend.list_monitors();
  if (!monitors) return err("A Windows API call failed: " + monitors.error());
  auto primary = windows::primary_monitor_id(*monitors);
  std::vector<CaptureSource> out;
  // With no primary monitor known, no display is marked as primary.
  for (const auto& m : *monitors) out.push_back(display_source_entry(m, primary && *primary == m.id));

  auto windows_list = backend.list_windows();
  // A failed window listing fails the whole call; the displays gathered so far are not returned
  // alone.
  if (!windows_list) return err("A Windows API call failed: " + windows_list.error());
  for (const auto& w : *windows_list) {
    if (!window_is_collectable(w)) continue;
    if (auto entry = window_source_entry(w)) out.push_back(std::move(*entry));
  }
  return out;
}

Result<PageJson> list_capture_sources(CaptureBackend& backend) {
  BRIVEL_TRY_ASSIGN(auto sources, enumerate_capture_sources(backend));
  // Starts as an explicit array so that an empty listing gives [] and not null.
  PageJson arr = PageJson::array();
  for (const auto& s : sources) arr.push_back(capture_source_json(s));
  return arr;
}

}  // namespace brivel::recorder
