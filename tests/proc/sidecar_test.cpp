/*
 * Checks where a bundled helper program is looked for and which match wins. sidecar_candidates_for
 * lists the possible paths in order, and resolve_sidecar_for returns the first that is a usable
 * file, or the fallback name. The resolve test builds on one folder tree, so its steps depend on
 * their order.
 */
#include "proc/sidecar.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brivel::proc {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> strings(const std::vector<fs::path>& ps) {
  std::vector<std::string> out;
  for (auto& p : ps) out.push_back(p.string());
  return out;
}

TEST(SidecarCandidates, BesideTheAppThenInBinariesTwoFoldersUp) {
  EXPECT_TRUE(sidecar_candidates_for(std::nullopt, "brivel-ffmpeg").empty());
  // The app's folder /app has only one level above it, so there is no binaries candidate. For /a/b
  // below, two levels up is the root, which gives /binaries.
  EXPECT_EQ(strings(sidecar_candidates_for(fs::path("/app/Brivel"), "brivel-ffmpeg")),
            (std::vector<std::string>{"/app/brivel-ffmpeg", "/app/brivel-ffmpeg-x86_64-unknown-linux-gnu"}));
  EXPECT_EQ(strings(sidecar_candidates_for(fs::path("/a/b/Brivel"), "brivel-ffmpeg")),
            (std::vector<std::string>{"/a/b/brivel-ffmpeg", "/a/b/brivel-ffmpeg-x86_64-unknown-linux-gnu",
                                      "/binaries/brivel-ffmpeg", "/binaries/brivel-ffmpeg-x86_64-unknown-linux-gnu"}));
}

TEST(SidecarCandidates, SkipsBinariesWhenTheFolderTwoLevelsUpIsMissing) {
  // /nonexistent-root/x/y/Brivel: the folder two levels above y does not exist.
  auto c = sidecar_candidates_for(fs::path("/nonexistent-root/x/y/Brivel"), "brivel-ffprobe");
  EXPECT_EQ(c.size(), 2u);
}

TEST(ResolveSidecar, OrderFoldersAndFallback) {
  TempDir t;
  fs::create_directories(t / "repo/build/bin");
  fs::create_directories(t / "repo/binaries");
  // The app file itself is never created; only its path is used. Two levels above build/bin is
  // repo, so repo/binaries is the second place searched.
  fs::path exe = t / "repo/build/bin/Brivel";
  const std::string triple_name = "brivel-ffmpeg-x86_64-unknown-linux-gnu";

  EXPECT_EQ(resolve_sidecar_for(exe, "brivel-ffmpeg", "ffmpeg"), "ffmpeg");

  testing::write_file(t / "repo/binaries/brivel-ffmpeg", "x");
  EXPECT_EQ(resolve_sidecar_for(exe, "brivel-ffmpeg", "ffmpeg"), (t / "repo/binaries/brivel-ffmpeg").string());

  testing::write_file(t / ("repo/build/bin/" + triple_name), "x");
  // The copy in binaries still exists, but the app's own folder comes first, even when only the
  // longer name is found there.
  EXPECT_EQ(resolve_sidecar_for(exe, "brivel-ffmpeg", "ffmpeg"), (t / ("repo/build/bin/" + triple_name)).string());

  // A folder under the plain name is passed over; a file there wins over the triple name.
  fs::create_directories(t / "repo/build/bin/brivel-ffmpeg");
  EXPECT_EQ(resolve_sidecar_for(exe, "brivel-ffmpeg", "ffmpeg"), (t / ("repo/build/bin/" + triple_name)).string());
  fs::remove(t / "repo/build/bin/brivel-ffmpeg");
  testing::write_file(t / "repo/build/bin/brivel-ffmpeg", "x");
  EXPECT_EQ(resolve_sidecar_for(exe, "brivel-ffmpeg", "ffmpeg"), (t / "repo/build/bin/brivel-ffmpeg").string());

  // A broken link is skipped.
  fs::remove(t / "repo/build/bin/brivel-ffmpeg");
  fs::remove(t / ("repo/build/bin/" + triple_name));
  // All real files are removed, so the broken link is the only candidate left and the fallback
  // proves it was passed over.
  fs::remove(t / "repo/binaries/brivel-ffmpeg");
  fs::create_symlink(t / "missing", t / "repo/build/bin/brivel-ffmpeg");
  EXPECT_EQ(resolve_sidecar_for(exe, "brivel-ffmpeg", "ffmpeg"), "ffmpeg");
}

}  // namespace
}  // namespace brivel::proc
