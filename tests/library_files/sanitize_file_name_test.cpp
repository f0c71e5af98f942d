/*
 * Runs sanitize_file_name over a table of titles and compares the whole result, dot and extension
 * included. The rows cover replaced characters, trimming, the limit of 80 characters, the fallback
 * name for titles with nothing left, and the underscore that keeps Windows device names usable.
 */
#include "library_files/sanitize_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace brivel::library {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LibrarySanitizeFileName, ReplacesForbiddenCharactersAndGuardsReservedNames) {
  struct Case {
    std::string title, ext, expected;
  };
  // Each forbidden character becomes one underscore, also when it takes two bytes, like U+0085.
  // The explicit length keeps the embedded NUL in its title. Device names match in either case and
  // up to the first dot, but COM0 and LPT10 are not among them. In the last row the cut to 80
  // comes before trimming, so only dots and blanks are left and the fallback is used.
  const Case cases[] = {
      {"录制 2024-05-01 10:30", "mp4", "录制 2024-05-01 10_30.mp4"},
      {"a/b\\c", "mp4", "a_b_c.mp4"},
      {"<>:\"/\\|?*", "webm", "_________.webm"},
      {"tab\there\nline", "mp4", "tab_here_line.mp4"},
      {std::string("nul\0x", 5), "mp4", "nul_x.mp4"},
      {"del\x7f" "c1\xc2\x85" "end", "mp4", "del_c1_end.mp4"},
      {"  ..  ", "mp4", "录制.mp4"},
      {"", "mp4", "录制.mp4"},
      {"con", "mp4", "_con.mp4"},
      {"Con", "mp4", "_Con.mp4"},
      {"con.backup", "mp4", "_con.backup.mp4"},
      {"COM3", "mp4", "_COM3.mp4"},
      {"lpt9", "gif", "_lpt9.gif"},
      {"COM0", "mp4", "COM0.mp4"},
      {"LPT10", "mp4", "LPT10.mp4"},
      {"CONSOLE", "mp4", "CONSOLE.mp4"},
      {"auxiliary", "mp4", "auxiliary.mp4"},
      {" nul ", "mp4", "_nul.mp4"},  // the reserved-name test sees the trimmed name
      {"report.", "mp4", "report.mp4"},
      {".hidden", "mp4", "hidden.mp4"},
      {"intro 1.2 demo", "gif", "intro 1.2 demo.gif"},
      {"\u3000全角\u3000", "mp4", "\u3000全角\u3000.mp4"},  // only U+0020 blanks are trimmed
      {repeat("a", 100), "mp4", repeat("a", 80) + ".mp4"},
      {repeat("字", 100), "mp4", repeat("字", 80) + ".mp4"},
      {repeat("a", 79) + " b", "mp4", repeat("a", 79) + ".mp4"},  // the blank on the 80th is trimmed
      {repeat(". ", 40) + "kept-later", "mp4", "录制.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.title, c.ext), c.expected) << c.title;
}

}  // namespace
}  // namespace brivel::library
