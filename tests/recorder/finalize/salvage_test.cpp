// What finalisation keeps of a recording whose encoder failed: screen.mp4 as far as it reached
// the disk, counted from the file with the real ffmpeg and ffprobe.
#include "recorder/finalize/salvage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "recorder/support/media_fixtures.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

namespace fs = std::filesystem;
using brivel::testing::TempDir;
using testing::run_ffmpeg;

const MediaTools kTools{"ffmpeg", "ffprobe"};

// screen.mp4 as the recording encoder writes it: fragmented, a fragment a second.
bool make_fragmented_mp4(const fs::path& path, double seconds) {
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=" + std::to_string(seconds), "-c:v",
                     "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-movflags",
                     "+frag_keyframe+empty_moov+default_base_moof", path.string()});
}

RecordingSummary summary_for(const fs::path& folder) {
  RecordingSummary s;
  s.project_id = folder.filename().string();
  s.project_folder = folder;
  s.fps = 30;
  s.frames_encoded = 999;  // the encoder's count, which the file overrules
  return s;
}

TEST(SalvageRecording, CountsTheFramesThatReachedTheDisk) {
  struct Case {
    const char* name;
    double seconds;
    bool fragmented;
    uintmax_t cut_bytes;  // a torn tail: the last write that failed
    uint64_t min_frames, max_frames;
  };
  const std::vector<Case> cases = {
      {"finished file", 3, false, 0, 90, 90},
      {"fragmented, whole", 3, true, 0, 90, 90},
      {"fragmented, torn last fragment", 4, true, 3000, 60, 119},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path screen = dir / "screen.mp4";
    ASSERT_TRUE(c.fragmented ? make_fragmented_mp4(screen, c.seconds) : testing::make_test_mp4(screen, c.seconds));
    if (c.cut_bytes) fs::resize_file(screen, fs::file_size(screen) - c.cut_bytes);
    auto kept = salvage_recording(summary_for(dir.path()), kTools);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_GE(kept->frames_encoded, c.min_frames);
    EXPECT_LE(kept->frames_encoded, c.max_frames);
    // A fragmented file is rewritten whole, its index in one piece (no fragments left).
    EXPECT_EQ(testing::file_bytes(screen).find("moof"), std::string::npos);
  }
}

TEST(SalvageRecording, NothingThatPlaysIsAnError) {
  TempDir dir;
  EXPECT_FALSE(salvage_recording(summary_for(dir.path()), kTools).ok());  // no file at all
  std::ofstream(dir / "screen.mp4") << "not a video";
  auto kept = salvage_recording(summary_for(dir.path()), kTools);
  ASSERT_FALSE(kept.ok());
  EXPECT_TRUE(fs::exists(dir / "screen.mp4"));  // left as it was found
}

}  // namespace
}  // namespace brivel::recorder
