/*
 * Tests whole-file reading and writing against real files in a temporary folder. Reads come in two
 * forms, one that keeps bytes as they are and one that insists on UTF-8, and both take a function
 * that words the system error. Writes are checked with and without the sync flag by reading the
 * file back.
 */
#include "util/text_file.h"

#include <gtest/gtest.h>

#include "library_files/io_error.h"
#include "support/temp_dir.h"

namespace brivel {
namespace {
using testing::TempDir;

TEST(TextFile, ReadErrorsUseTheCallersErrnoText) {
  TempDir t;
  struct Case {
    std::filesystem::path path;
    ErrnoText describe;
    const char* error;
  };
  // The same missing file appears twice with different describers, so only the wording may change:
  // the second adds "(os error 2)". The folder itself as a path covers a failure other than
  // absence.
  for (const auto& c : {Case{t / "missing.json", system_error_text, "No such file or directory"},
                        Case{t / "missing.json", library::io_error_text_errno, "No such file or directory (os error 2)"},
                        Case{t.path(), system_error_text, "Is a directory"}}) {
    auto bytes = read_text_file(c.path, c.describe);
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error(), c.error);
    auto text = read_utf8_file(c.path, c.describe);
    ASSERT_FALSE(text) << c.path;
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(TextFile, Utf8ReadRefusesBrokenTextThatTheByteReadKeeps) {
  TempDir t;
  // A character split across the 64 KiB read buffer is still one valid character.
  std::string across(65535, 'a');
  // The first character takes three bytes: one ends the first 65536-byte block and two begin the
  // next, so checking each block alone would refuse it.
  across += "映川";
  testing::write_file(t / "across.txt", across);
  EXPECT_EQ(*read_utf8_file(t / "across.txt"), across);

  const std::string cut = "{\"title\":\"\xE6\x98\"}";  // 映 without its last byte
  testing::write_file(t / "cut.json", cut);
  EXPECT_EQ(*read_text_file(t / "cut.json"), cut);
  auto refused = read_utf8_file(t / "cut.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "stream did not contain valid UTF-8");
}

TEST(TextFile, WriteReplacesTheWholeFileAndNamesAMissingFolder) {
  TempDir t;
  testing::write_file(t / "a.json", "a much longer old content");
  // The first pass overwrites longer text, so a write that did not truncate would leave the old
  // tail behind.
  for (bool sync : {false, true}) {
    ASSERT_TRUE(write_text_file(t / "a.json", "新", sync).ok());
    EXPECT_EQ(testing::read_file(t / "a.json"), "新");
  }
  auto missing = write_text_file(t / "no-folder/a.json", "x", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace brivel
