/*
 * Checks the JSON text of a cursor track in both directions. One test compares the written text
 * byte for byte, including how numbers are spelled; the other writes a track to a file, parses it
 * back and compares the samples exactly. Numbers that are not finite are the one loss on the way:
 * they are written as null and come back as NaN.
 */
#include "recorder/cursor/cursor_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

TEST(RecorderCursorTrack, CompactTextByteForByte) {
  CursorTrack track;
  // The number forms matter here: large and tiny values use an exponent, whole numbers keep ".0",
  // and negative zero keeps its sign.
  track.capture_rect = {1.5e16, -0.0, 1920, 1080};
  track.scale_factor = 1.0;
  track.samples = {
      {1e-6, 0.5, 0.25, CursorEventKind::Move},
      {0.1, 1, std::numeric_limits<double>::quiet_NaN(), CursorEventKind::Down},
      {12.366666666666667, 0.0001, 0, CursorEventKind::Up},
  };
  EXPECT_EQ(cursor_track_json(track),
            "{\"captureRect\":{\"x\":1.5e16,\"y\":-0.0,\"width\":1920.0,\"height\":1080.0},\"scaleFactor\":1.0,"
            "\"samples\":[{\"t\":1e-6,\"x\":0.5,\"y\":0.25,\"kind\":\"move\"},"
            "{\"t\":0.1,\"x\":1.0,\"y\":null,\"kind\":\"down\"},"
            "{\"t\":12.366666666666667,\"x\":0.0001,\"y\":0.0,\"kind\":\"up\"}]}");

  CursorTrack empty;
  empty.capture_rect = {0, 0, 1280, 720};
  empty.scale_factor = 1.25;
  EXPECT_EQ(cursor_track_json(empty),
            "{\"captureRect\":{\"x\":0.0,\"y\":0.0,\"width\":1280.0,\"height\":720.0},\"scaleFactor\":1.25,"
            "\"samples\":[]}");
}

TEST(RecorderCursorTrack, FileReadsBackAsWritten) {
  testing::TempDir dir;
  CursorTrack track;
  track.capture_rect = {100, 200, 1366, 768};
  track.scale_factor = 1.5;
  // Sixtieths and ninety-ninths mostly have no exact binary form, so the equality checks below
  // fail if the text drops a digit.
  for (int i = 0; i < 100; ++i)
    track.samples.push_back({i / 60.0, i / 99.0, 1.0 - i / 99.0, i % 3 == 0 ? CursorEventKind::Down : CursorEventKind::Move});
  track.samples.push_back({2.0, std::numeric_limits<double>::infinity(), 0.5, CursorEventKind::Up});
  auto path = dir / "cursor.json";
  testing::write_file(path, "a longer old content that must not survive the write");
  ASSERT_TRUE(write_cursor_track_file(path, track).ok());
  std::string text = testing::read_file(path);
  EXPECT_EQ(text, cursor_track_json(track));

  auto back = parse_cursor_track(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->capture_rect.width, 1366.0);
  EXPECT_EQ(back->scale_factor, 1.5);
  ASSERT_EQ(back->samples.size(), track.samples.size());
  // The last sample is left out because its infinite x comes back as NaN, which compares equal to
  // nothing.
  for (size_t i = 0; i + 1 < track.samples.size(); ++i) {
    EXPECT_EQ(back->samples[i].t, track.samples[i].t);
    EXPECT_EQ(back->samples[i].x, track.samples[i].x);
    EXPECT_EQ(back->samples[i].y, track.samples[i].y);
    EXPECT_EQ(back->samples[i].kind, track.samples[i].kind);
  }
  EXPECT_TRUE(std::isnan(back->samples.back().x));  // written as null
  EXPECT_EQ(back->samples.back().kind, CursorEventKind::Up);

  auto bad = parse_cursor_track(
      "{\"captureRect\":{\"x\":0,\"y\":0,\"width\":1,\"height\":1},\"scaleFactor\":1,\"samples\":[{\"t\":0,\"x\":0,"
      "\"y\":0,\"kind\":\"click\"}]}");
  ASSERT_FALSE(bad.ok());
  // Column 110 is the closing quote of "click": the error points at the end of the value that was
  // refused.
  EXPECT_EQ(bad.error(), "unknown variant `click`, expected one of `move`, `down`, `up` at line 1 column 110");

  // The writer does not create a missing folder; it fails.
  EXPECT_FALSE(write_cursor_track_file(dir / "missing" / "cursor.json", track).ok());
}

}  // namespace
}  // namespace brivel::recorder
