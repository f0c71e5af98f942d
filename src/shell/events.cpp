/*
 * Guards event names on their way to the main loop. The function from make_emit_fn goes through
 * emit_or_log, which logs a failure, to emit_event_checked, which returns it and sends only names
 * that pass the check.
 */
#include "shell/events.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "log/log.h"

namespace brivel {
namespace {

// Decodes one UTF-8 sequence at `i`; false for a malformed one.
bool next_code_point(std::string_view s, size_t& i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE5 starts with 1110, so 3 bytes. A continuation
  // byte in this place gives 0 and is refused.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) return false;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c >> 6) != 0x2) return false;
    // Each further byte adds six bits: E5 BD 95 goes 0x5, 0x17D, 0x5F55.
    cp = (cp << 6) | (c & 0x3Fu);
  }
  // Indexed by length, the smallest value that needs that many bytes. C0 AF decodes to 0x2F, below
  // 0x80, so this overlong form of '/' is refused, as are surrogates.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += static_cast<size_t>(len);
  out = cp;
  return true;
}

// Unicode letters and digits from the C library's UTF-8 character classes, independent of
// the process's own locale.
bool is_unicode_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  // Created once and kept for the life of the process. If the locale is missing, names with
  // non-ASCII letters are refused while ASCII ones still pass.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return false;
  return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

}  // namespace

// An empty name passes, since no code point in it is refused.
bool is_valid_event_name(std::string_view name) {
  size_t i = 0;
  while (i < name.size()) {
    char32_t cp = 0;
    if (!next_code_point(name, i, cp)) return false;
    if (cp == '-' || cp == '/' || cp == ':' || cp == '_') continue;
    if (!is_unicode_alnum(cp)) return false;
  }
  return true;
}

Status emit_event_checked(MainLoop& loop, const std::string& event, PageJson payload) {
  if (!is_valid_event_name(event))
    return err("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event);
  return loop.emit_event(event, payload);
}

Status emit_open_project(MainLoop& loop, std::string project_id) {
  return emit_event_checked(loop, "library://open-project", PageJson(std::move(project_id)));
}

void emit_or_log(MainLoop& loop, const std::string& event, PageJson payload) {
  Status s = emit_event_checked(loop, event, std::move(payload));
  if (!s) LOG_WARN("brivel_lib", "发送事件 " + event + " 失败: " + s.error());
}

EmitFn make_emit_fn(std::shared_ptr<MainLoop> loop) {
  // The closure shares ownership of the loop, which therefore lives at least as long as the
  // returned function.
  return std::make_shared<const std::function<void(const std::string&, PageJson)>>(
      [loop = std::move(loop)](const std::string& event, PageJson payload) {
        emit_or_log(*loop, event, std::move(payload));
      });
}

}  // namespace brivel
