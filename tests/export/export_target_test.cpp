/*
 * Checks which paths an export may write to, using real folders, files and symlinks in a temporary
 * directory. The fixture sets a project with two recordings beside an output folder, and its
 * helper turns each verdict into an optional message, so one table holds accepted and refused
 * paths alike. A separate test pins down how the extension is read from plain path strings.
 */
#include "export/export_target.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brivel::exporting {
namespace {
namespace fs = std::filesystem;
using brivel::testing::TempDir;
using brivel::testing::write_file;

class ExportTargetCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project_);
    fs::create_directories(out_);
    write_file(project_ / "screen.mp4", "video");
    write_file(project_ / "camera.webm", "camera");
  }
  // The refusal's text; none when the file may be written.
  std::optional<std::string> check(const fs::path& p, ExportFormat f = ExportFormat::Mp4) {
    Status s = validate_export_target(p, project_, f);
    if (s) return std::nullopt;
    return s.error();
  }
  // Members initialise in declaration order, so dir_ has to stay above the two paths built from
  // it.
  TempDir dir_;
  fs::path project_ = dir_ / "projects/p1";
  fs::path out_ = dir_ / "out";
};

TEST_F(ExportTargetCheck, RefusesBadFoldersWrongExtensionsAndTheRecordingsOwnFiles) {
  const std::string folder = "请选择有效的导出文件夹";
  const std::string own = "导出文件不能覆盖原始录制，请选择其他文件名或文件夹";
  fs::create_directory_symlink(out_, dir_ / "link-to-out");
  // Shows that an existing file is no ground for refusal by itself; only the project's recordings
  // are protected.
  write_file(out_ / "existing.mp4", "old");
  // The name and folder look acceptable; only following the link reveals that writing here would
  // replace screen.mp4.
  fs::create_symlink(project_ / "screen.mp4", out_ / "alias.mp4");
  struct Case {
    fs::path path;
    ExportFormat format;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"relative/clip.mp4", ExportFormat::Mp4, folder},
      {"clip.mp4", ExportFormat::Mp4, folder},
      {dir_ / "missing/clip.mp4", ExportFormat::Mp4, folder},
      {project_ / "screen.mp4" / "x.mp4", ExportFormat::Mp4, folder},  // parent is a file
      {out_ / "clip.mp4", ExportFormat::Mp4, std::nullopt},
      {dir_ / "link-to-out/clip.mp4", ExportFormat::Mp4, std::nullopt},  // folder through a link
      {out_ / "Clip.MP4", ExportFormat::Mp4, std::nullopt},
      {out_ / "clip.webm", ExportFormat::Mp4, "文件名需要以 .mp4 结尾"},
      {out_ / "clip", ExportFormat::Gif, "文件名需要以 .gif 结尾"},
      {out_ / ".gif", ExportFormat::Gif, "文件名需要以 .gif 结尾"},  // only dot is the first character
      {out_ / "a.b.GiF", ExportFormat::Gif, std::nullopt},
      {out_ / "clip.mp4.webm", ExportFormat::Webm, std::nullopt},
      {out_ / "existing.mp4", ExportFormat::Mp4, std::nullopt},
      {project_ / "screen.mp4", ExportFormat::Mp4, own},
      {project_ / "camera.webm", ExportFormat::Webm, own},
      {project_ / "camera.mp4", ExportFormat::Mp4, std::nullopt},  // does not exist: a new file
      {out_ / "alias.mp4", ExportFormat::Mp4, own},                // a link onto the recording
      {project_ / "." / "screen.mp4", ExportFormat::Mp4, own},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed path tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(check(c.path, c.format), c.answer) << c.path;
}

TEST(ExportTargetName, Extension) {
  EXPECT_EQ(file_name_extension("/a/b.mp4"), "mp4");
  EXPECT_EQ(file_name_extension("/a/b.tar.gz"), "gz");
  // A leading dot starts the name, so there is no extension, whereas the trailing dot in "b."
  // gives one that is present but empty.
  EXPECT_EQ(file_name_extension("/a/.mp4"), std::nullopt);
  EXPECT_EQ(file_name_extension("/a/b"), std::nullopt);
  EXPECT_EQ(file_name_extension("/a/b."), "");
}

}  // namespace
}  // namespace brivel::exporting
