// The cursor journal kept while recording reads back as the track, also when a crash cut its
// last line short; a folder's lock is refused to a second holder until the first lets go.
#include "recorder/cursor/cursor_journal.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "util/file_lock.h"
#include "util/text_file.h"

namespace brivel::recorder {
namespace {

TEST(CursorJournal, ReadsBackWhatWasKeptAndLeavesOutALineCutShort) {
  brivel::testing::TempDir dir;
  auto path = dir / kCursorJournalName;
  auto journal = CursorJournal::create(path, {10, 20, 1920, 1080}, 1.5);
  ASSERT_TRUE(journal.ok()) << journal.error();
  (*journal)->append({0.25, 0.5, 0.125, CursorEventKind::Move});
  (*journal)->append({1.0 / 3.0, 1e-6, 1.0, CursorEventKind::Down});
  { std::ofstream(path, std::ios::app) << "0.5 0.1"; }  // the crash's half line
  auto text = read_text_file(path);
  ASSERT_TRUE(text.ok());
  auto track = parse_cursor_journal(*text);
  ASSERT_TRUE(track.ok()) << track.error();
  EXPECT_EQ(track->capture_rect.x, 10);
  EXPECT_EQ(track->capture_rect.height, 1080);
  EXPECT_EQ(track->scale_factor, 1.5);
  ASSERT_EQ(track->samples.size(), 2u);
  EXPECT_EQ(track->samples[1].t, 1.0 / 3.0);  // exactly, through the text
  EXPECT_EQ(track->samples[1].x, 1e-6);
  EXPECT_EQ(track->samples[1].kind, CursorEventKind::Down);
  EXPECT_FALSE(parse_cursor_journal("rect 1 2 3").ok());
}

TEST(FileLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  brivel::testing::TempDir dir;
  auto path = dir / "recording.lock";
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.ok() && first->has_value());
  auto second = FileLock::try_acquire(path);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
  first->reset();
  EXPECT_FALSE(std::filesystem::exists(path));  // the holder removes it when it lets go
  auto third = FileLock::try_acquire(path);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
}

}  // namespace
}  // namespace brivel::recorder
