/*
 * Reads SRT text leniently: whatever cannot be understood is dropped without an error. parse_srt
 * gathers non-blank lines into a block, and close_block turns each finished block into at most one
 * caption, with parse_srt_timestamp and read_number reading the times. Lines are held as views
 * into the input, so that text must stay alive until parse_srt returns; the captions own their
 * text.
 */
#include "captions/srt.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace brivel::captions {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The characters with the Unicode White_Space property. The zero-width space U+200B does not have
// it and is kept as text.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of a well-formed UTF-8 sequence of `len` bytes at `p`.
char32_t decode(const unsigned char* p, size_t len) {
  // Masks off the marker bits and joins the rest: E3 80 80 gives 3 << 12, which is U+3000, the
  // ideographic space. Nothing is checked here, so callers must already have matched the length
  // and the continuation bytes.
  switch (len) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

// Judges by the lead byte alone; 0 means a continuation byte or a byte that cannot start a
// sequence.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Length of the white-space character that ends just before `end`, or 0.
size_t trailing_space_length(std::string_view s, size_t end) {
  size_t start = end;
  // Walks back over continuation bytes to the lead, four bytes at most. The length the lead
  // announces must equal the distance walked, so a cut-off sequence is not taken for a space.
  while (start > 0 && end - start < 4) {
    --start;
    auto b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) == 0x80) continue;
    size_t len = sequence_length(b);
    if (len != end - start) return 0;
    auto* p = reinterpret_cast<const unsigned char*>(s.data() + start);
    return is_unicode_space(decode(p, len)) ? len : 0;
  }
  return 0;
}

size_t leading_space_length(std::string_view s, size_t begin) {
  if (begin >= s.size()) return 0;
  size_t len = sequence_length(static_cast<unsigned char>(s[begin]));
  if (len == 0 || begin + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((static_cast<unsigned char>(s[begin + i]) & 0xC0) != 0x80) return 0;
  auto* p = reinterpret_cast<const unsigned char*>(s.data() + begin);
  return is_unicode_space(decode(p, len)) ? len : 0;
}

// Decimal number grammar: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits].
// Returns the decimal order of the first significant digit (for telling an overflow from an
// underflow) through `order`, or false when the text does not match.
bool matches_decimal(std::string_view s, long& order) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_begin = i;
  while (i < s.size() && is_ascii_digit(s[i])) ++i;
  size_t int_digits = i - int_begin;
  size_t frac_begin = i, frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac_begin = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    frac_digits = i - frac_begin;
  }
  // "5." and ".5" both pass; an empty text, a bare sign or a lone "." does not.
  if (int_digits == 0 && frac_digits == 0) return false;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t exp_begin = i;
    while (i < s.size() && is_ascii_digit(s[i])) {
      // Stops growing once it has six digits, so a very long exponent cannot overflow; at most it
      // reaches 999999, far beyond the range of a double.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (i == exp_begin) return false;
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return false;
  // Position of the first non-zero digit relative to the decimal point.
  long position = std::numeric_limits<long>::min();
  for (size_t k = 0; k < int_digits; ++k)
    if (s[int_begin + k] != '0') {
      // Counts the digits from the first non-zero one to the decimal point: 3 for "120", 1 for
      // "007".
      position = static_cast<long>(int_digits - k);
      break;
    }
  if (position == std::numeric_limits<long>::min())
    for (size_t k = 0; k < frac_digits; ++k)
      if (s[frac_begin + k] != '0') {
        // Leading zeros of the fraction count downwards: 0.5 gives 0 and 0.005 gives -2.
        position = -static_cast<long>(k);
        break;
      }
  // 1e400 gives 1 + 400 = 401, which read_number takes as infinity; 1e-400 gives -399 and becomes
  // zero. When all digits are zero the exponent does not matter.
  order = position == std::numeric_limits<long>::min() ? 0 : position + exponent;
  return true;
}

std::optional<double> read_number(std::string_view field) {
  field = trim_unicode(field);
  long order = 0;
  // The grammar is checked first because from_chars would also take "inf" and "nan".
  if (!matches_decimal(field, order)) return std::nullopt;
  bool negative = !field.empty() && field[0] == '-';
  std::string_view digits = field;
  // from_chars refuses a leading plus, so either sign is cut off here and a minus is put back at
  // the end.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  double value = 0.0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as the decimal value rounds.
    value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool only_ascii_digits(std::string_view s) {
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

void close_block(std::vector<std::string_view>& block, std::vector<Caption>& out) {
  // A time line on its own gives no caption, whereas a number and a time line give one with empty
  // text.
  if (block.size() >= 2) {
    const std::string_view* time_line = nullptr;
    for (const auto& line : block)
      if (line.find("-->") != std::string_view::npos) {
        time_line = &line;
        break;
      }
    if (time_line) {
      size_t arrow = time_line->find("-->");
      auto start = parse_srt_timestamp(trim_unicode(time_line->substr(0, arrow)));
      auto end = parse_srt_timestamp(trim_unicode(time_line->substr(arrow + 3)));
      // JSON cannot hold an infinite time: such a caption is dropped like an unreadable one.
      if (start && end && std::isfinite(*start) && std::isfinite(*end)) {
        std::string text;
        bool first = true;
        for (const auto& line : block) {
          // The first line with an arrow supplies the times; later ones are kept out of the text
          // as well.
          if (line.find("-->") != std::string_view::npos) continue;
          // Removes the running number wherever it stands in the block, and with it a spoken line
          // such as "2024".
          if (only_ascii_digits(trim_unicode(line))) continue;
          if (!first) text += ' ';
          text.append(line);
          first = false;
        }
        out.push_back(Caption{*start, *end, std::string(trim_unicode(text))});
      }
    }
  }
  block.clear();
}

}  // namespace

// The result is a view into the caller's text, empty when that is all white space.
std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (size_t n = leading_space_length(text, begin)) begin += n;
  size_t end = text.size();
  while (end > begin) {
    size_t n = trailing_space_length(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::optional<double> parse_srt_timestamp(std::string_view text) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view clock = text.substr(0, comma);
  std::string_view millis = text.substr(comma + 1);
  std::string_view fields[3];
  size_t count = 0;
  while (count < 3) {
    size_t colon = clock.find(':');
    fields[count++] = clock.substr(0, colon);
    if (colon == std::string_view::npos) break;
    clock.remove_prefix(colon + 1);
  }
  // Hours are required: "01:02,500" has only two clock fields and is refused.
  if (count < 3) return std::nullopt;
  auto h = read_number(fields[0]);
  auto m = read_number(fields[1]);
  auto s = read_number(fields[2]);
  auto ms = read_number(millis);
  if (!h || !m || !s || !ms) return std::nullopt;
  // "00:01:02,500" gives 0 + 60 + 2 + 0.5 = 62.5. Fields have no upper limit, so 90 minutes count
  // as 5400 seconds, and the part after the comma is a count of milliseconds, not a fraction: ",5"
  // adds 0.005.
  return ((*h * 3600.0 + *m * 60.0) + *s) + *ms / 1000.0;
}

std::vector<Caption> parse_srt(std::string_view srt) {
  std::vector<Caption> out;
  std::vector<std::string_view> block;
  auto take_line = [&](std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_unicode(line).empty()) close_block(block, out);
    else block.push_back(line);
  };
  std::string_view rest = srt;
  while (true) {
    size_t nl = rest.find('\n');
    // When no newline is left, substr takes the whole rest, so a last line without one is still
    // read.
    take_line(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  take_line(std::string_view());  // the added empty line closes the last block
  return out;
}

}  // namespace brivel::captions
