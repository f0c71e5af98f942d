/*
 * Pins down how a caption list becomes JSON and how captions.json is replaced on disk. The text
 * form is compared byte for byte, and the write tests then use that same function as their
 * reference. Writing goes to captions.json.tmp first and ends with a rename, so the failure tests
 * block one of the two paths with a folder and look at what remains.
 */
#include "captions/captions_json.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace brivel::captions {
namespace {
namespace fs = std::filesystem;
using brivel::testing::read_file;
using brivel::testing::TempDir;
using brivel::testing::write_file;

TEST(CaptionsJson, ExactBytes) {
  std::vector<Caption> list = {{0.0, 2.5, "Hello  world"}, {3.0, 4.125, "你好 \"q\" \\ \n\x01"}, {1e-6, 1e16, ""}};
  EXPECT_EQ(captions_pretty_json(list),
            "[\n"
            "  {\n"
            "    \"start\": 0.0,\n"
            "    \"end\": 2.5,\n"
            "    \"text\": \"Hello  world\"\n"
            "  },\n"
            "  {\n"
            "    \"start\": 3.0,\n"
            "    \"end\": 4.125,\n"
            "    \"text\": \"你好 \\\"q\\\" \\\\ \\n\\u0001\"\n"
            "  },\n"
            "  {\n"
            "    \"start\": 1e-6,\n"
            "    \"end\": 1e16,\n"
            "    \"text\": \"\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(captions_pretty_json({}), "[]");
}

TEST(CaptionsJson, WrittenThroughTheTemporaryFile) {
  TempDir dir;
  write_file(dir / "captions.json", "old");
  ASSERT_TRUE(write_captions_json(dir.path(), {{1.0, 2.0, "a"}}));
  EXPECT_EQ(read_file(dir / "captions.json"), captions_pretty_json({{1.0, 2.0, "a"}}));
  // A leftover temporary file would mean that the content was copied rather than renamed into
  // place.
  EXPECT_FALSE(fs::exists(dir / "captions.json.tmp"));
}

TEST(CaptionsJson, AFailedRenameKeepsTheOldFile) {
  TempDir dir;
  // A non-empty folder in place of captions.json cannot be replaced by a file.
  fs::create_directory(dir / "captions.json");
  write_file(dir / "captions.json" / "keep", "x");
  auto w = write_captions_json(dir.path(), {{1.0, 2.0, "a"}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().rfind("IO 错误: ", 0), 0u) << w.error();
  // The write itself succeeded and only the rename failed, so the temporary file stays behind.
  EXPECT_TRUE(fs::exists(dir / "captions.json.tmp"));
  EXPECT_EQ(read_file(dir / "captions.json" / "keep"), "x");
}

TEST(CaptionsJson, AnUnwritableTemporaryFileFails) {
  TempDir dir;
  // With a folder at the temporary path the write fails before captions.json is involved, hence a
  // different message from the failed rename.
  fs::create_directory(dir / "captions.json.tmp");
  auto w = write_captions_json(dir.path(), {});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "写 captions.json 失败: Is a directory");
}

TEST(CaptionsJson, AnswerIsTheSameList) {
  auto j = captions_to_json({{0.5, 1.0, "x"}});
  // Compares parsed values rather than text, so key names and numbers count but the layout of the
  // literal does not.
  EXPECT_EQ(j, PageJson::parse(R"([{"start":0.5,"end":1.0,"text":"x"}])"));
}

}  // namespace
}  // namespace brivel::captions
