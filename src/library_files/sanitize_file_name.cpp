/*
 * Turns a title into a proposed file name in a fixed order: cut, replace, trim, fall back, prefix,
 * extension. For example " a:b. " with "mp4" becomes "a_b.mp4".
 */
#include "library_files/sanitize_file_name.h"

#include <array>

#include "library_files/unicode_text.h"
#include "util/utf8.h"

namespace brivel::library {
namespace {

bool is_replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return false;
  }
}

bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // Just the digits 1 to 9 count, so "com1" is reserved while "COM0" and "COM10" are not.
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
      upper[3] <= '9')
    return true;
  return false;
}

}  // namespace

std::string sanitize_file_name(std::string_view title, std::string_view extension) {
  std::u32string chars = decode_utf8(utf8_lossy(title));
  // Counts code points, not bytes, so no character is split; trimming comes later and can make the
  // name shorter still.
  if (chars.size() > 80) chars.resize(80);
  for (char32_t& c : chars)
    if (is_replaced(c)) c = U'_';
  size_t begin = 0, end = chars.size();
  while (begin < end && (chars[begin] == U'.' || chars[begin] == U' ')) ++begin;
  while (end > begin && (chars[end - 1] == U'.' || chars[end - 1] == U' ')) --end;
  std::string name = encode_utf8(chars.substr(begin, end - begin));
  if (name.empty()) name = "录制";
  // The device name is looked for before the first dot: "con.txt" gives the stem "con" and the
  // result "_con.txt.mp4".
  std::string_view stem(name);
  if (auto dot = stem.find('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  std::string out = is_reserved_device_name(stem) ? "_" : "";
  out += name;
  out += '.';
  out += extension;
  return out;
}

}  // namespace brivel::library
