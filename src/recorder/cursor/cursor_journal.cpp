/*
 * Keeps cursor samples as lines of text on disk and reads such text back into a track. Creating a
 * journal writes the capture rectangle and scale first, then each append adds one line through the
 * same descriptor. The reader insists on that first line but is lenient after it: a sample line
 * that does not parse is skipped, and the rest still counts.
 */
#include "recorder/cursor/cursor_journal.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "util/number_format.h"

namespace brivel::recorder {
namespace {

std::string number(double v) { return format_json_float(v); }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<double> read_number(std::string_view w) {
  // A value that is not finite is written as null, so it comes back as NaN instead of spoiling its
  // line.
  if (w == "null") return std::numeric_limits<double>::quiet_NaN();
  return parse_double(w);
}

Status write_whole(int fd, std::string_view text) {
  // write may take only part of the text, so the loop sends the rest; a signal before any byte
  // went out just means trying again.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err(std::strerror(n < 0 ? errno : EIO));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<CursorJournal>> CursorJournal::create(const std::filesystem::path& path, const CaptureRect& rect,
                                                             double scale_factor) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return err(std::strerror(errno));
  // The journal owns the descriptor before the first line is written, so a failed write closes it
  // on return.
  auto journal = std::shared_ptr<CursorJournal>(new CursorJournal(UniqueFd(fd)));
  std::string head = "rect " + number(rect.x) + " " + number(rect.y) + " " + number(rect.width) + " " +
                     number(rect.height) + " " + number(scale_factor) + "\n";
  BRIVEL_TRY(write_whole(fd, head));
  return journal;
}

void CursorJournal::append(const CursorSample& s) {
  std::string line = number(s.t) + " " + number(s.x) + " " + number(s.y) + " " + cursor_event_name(s.kind) + "\n";
  (void)write_whole(fd_.get(), line);
}

Result<CursorTrack> parse_cursor_journal(std::string_view text) {
  CursorTrack track;
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return err("光标记录无法读取");
  auto head = words(text.substr(0, end));
  if (head.size() != 6 || head[0] != "rect") return err("光标记录无法读取");
  std::optional<double> v[5];
  for (int i = 0; i < 5; ++i)
    if (!(v[i] = read_number(head[static_cast<size_t>(i) + 1]))) return err("光标记录无法读取");
  track.capture_rect = {*v[0], *v[1], *v[2], *v[3]};
  track.scale_factor = *v[4];
  size_t pos = end + 1;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;  // the line the crash cut short
    auto w = words(text.substr(pos, nl - pos));
    // Moved on before the checks below, or a skipped line would be read again for ever.
    pos = nl + 1;
    if (w.size() != 4) continue;
    auto t = read_number(w[0]), x = read_number(w[1]), y = read_number(w[2]);
    auto kind = cursor_event_from_name(w[3]);
    if (t && x && y && kind) track.samples.push_back({*t, *x, *y, *kind});
  }
  return track;
}

}  // namespace brivel::recorder
