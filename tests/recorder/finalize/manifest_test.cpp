/*
 * Pins the JSON text a project manifest is written as, and the rules and messages with which it is
 * read back. One sample manifest and its golden text serve the writing tests, which compare them
 * directly, after a trip through disk, and after a failed rename. The reading tests mostly wrap a
 * capture body in a fixed envelope, so the columns in the expected errors depend on the exact
 * length of those strings. Change the sample and the golden text together, and recount the columns
 * if the envelope changes.
 */
#include "recorder/finalize/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// The title mixes non-ASCII text, quotes and backslashes so that escaping is exercised. The schema
// version is not set here, yet the golden text expects 1.
ProjectManifest sample_manifest() {
  ProjectManifest m;
  m.id = "2026-12-16-a1b2c3";
  m.title = "录制 \"演示\" C:\\temp";
  m.created_at = "2026-12-16T13:05:09.123456+08:00";
  m.capture.fps = 30;
  m.capture.width = 1920;
  m.capture.height = 1080;
  m.capture.duration_secs = duration_secs_for(371, 30);
  m.capture.frames_encoded = 371;
  m.capture.frames_dropped = 2;
  m.capture.has_cursor_track = true;
  m.capture.has_audio = true;
  m.capture.has_camera = false;
  return m;
}

// Non-ASCII characters stay as raw UTF-8 while quotes and backslashes are escaped. The duration is
// 371 / 30 in enough digits to read back as the same double, and no newline follows the last
// brace.
const char* const kGolden =
    "{\n"
    "  \"schemaVersion\": 1,\n"
    "  \"id\": \"2026-12-16-a1b2c3\",\n"
    "  \"title\": \"录制 \\\"演示\\\" C:\\\\temp\",\n"
    "  \"createdAt\": \"2026-12-16T13:05:09.123456+08:00\",\n"
    "  \"capture\": {\n"
    "    \"fps\": 30,\n"
    "    \"width\": 1920,\n"
    "    \"height\": 1080,\n"
    "    \"durationSecs\": 12.366666666666667,\n"
    "    \"framesEncoded\": 371,\n"
    "    \"framesDropped\": 2,\n"
    "    \"hasCursorTrack\": true,\n"
    "    \"hasAudio\": true,\n"
    "    \"hasCamera\": false\n"
    "  }\n"
    "}";

TEST(RecorderManifest, PrettyTextByteForByte) {
  EXPECT_EQ(project_manifest_json(sample_manifest()), kGolden);

  // 300 frames at 30 fps give a whole 10 seconds, which must still be written as 10.0. Count and
  // duration are separate fields, so both are changed.
  ProjectManifest whole = sample_manifest();
  whole.capture.frames_encoded = 300;
  whole.capture.duration_secs = duration_secs_for(300, 30);
  std::string text = project_manifest_json(whole);
  EXPECT_NE(text.find("\"durationSecs\": 10.0,\n"), std::string::npos) << text;
  EXPECT_EQ(duration_secs_for(5, 0), 5.0);  // fps 0 counts as 1

  ProjectManifest control = sample_manifest();
  control.title = "a\tb\x01";
  EXPECT_NE(project_manifest_json(control).find("\"title\": \"a\\tb\\u0001\",\n"), std::string::npos);
}

TEST(RecorderManifest, WriteReplacesWholeAndReadsBack) {
  TempDir dir;
  fs::path path = dir / "project.json";
  testing::write_file(path, "old");
  ASSERT_TRUE(write_project_manifest(path, sample_manifest()).ok());
  EXPECT_EQ(testing::read_file(path), kGolden);
  EXPECT_FALSE(fs::exists(dir / "project.json.tmp"));

  auto back = parse_project_manifest(testing::read_file(path));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->title, "录制 \"演示\" C:\\temp");
  // Exact equality is intended: the written digits must restore the very same double.
  EXPECT_EQ(back->capture.duration_secs, 371.0 / 30.0);
  EXPECT_EQ(back->capture.frames_dropped, 2u);
  EXPECT_TRUE(back->capture.has_audio);
  EXPECT_EQ(project_manifest_json(*back), kGolden);
}

TEST(RecorderManifest, FailedWriteOrRenameKeepsTheOldFile) {
  TempDir dir;
  fs::path path = dir / "project.json";
  testing::write_file(path, "previous");
  // The temporary name taken by a folder: the write fails, project.json stays.
  fs::create_directory(dir / "project.json.tmp");
  Status s = write_project_manifest(path, sample_manifest());
  ASSERT_FALSE(s.ok());
  // This is the system's own text for opening a directory as a file to write, passed on without a
  // prefix.
  EXPECT_EQ(s.error(), "Is a directory");
  EXPECT_EQ(testing::read_file(path), "previous");

  // project.json is a folder that is not empty: the rename fails, the temporary file stays.
  TempDir other;
  fs::path target = other / "project.json";
  fs::create_directories(target / "inside");
  // The temporary file can be written here, but a file cannot be renamed over a directory, so the
  // failure comes after the full text is on disk.
  s = write_project_manifest(target, sample_manifest());
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_EQ(testing::read_file(other / "project.json.tmp"), kGolden);
  EXPECT_TRUE(fs::is_directory(target));
}

// The text before the members is 67 characters long, so the first member starts at column 68.
std::string capture_with(const std::string& members) {
  return "{\"schemaVersion\":1,\"id\":\"p\",\"title\":\"t\",\"createdAt\":\"c\",\"capture\":{" + members + "}}";
}
// These 113 characters leave out hasAudio and hasCamera, the two flags a reader must accept as
// absent.
const std::string kCaptureCore =
    "\"fps\":30,\"width\":1280,\"height\":720,\"durationSecs\":10,\"framesEncoded\":300,\"framesDropped\":0,"
    "\"hasCursorTrack\":false";

TEST(RecorderManifest, ReadingRules) {
  struct Case {
    std::string text;
    // Columns point at the last character consumed. For fps 4294967296, one past the u32 maximum,
    // that is 67 for the envelope, 6 for the key and colon, and 10 digits: 83.
    std::string error;  // empty: readable
  } cases[] = {
      {capture_with(kCaptureCore), ""},
      {capture_with(kCaptureCore + ",\"hasAudio\":true,\"hasCamera\":true,\"extra\":[1,{\"a\":null}]"), ""},
      {"{\"schemaVersion\":7,\"future\":{},\"id\":\"p\",\"title\":\"t\",\"createdAt\":\"c\",\"capture\":{" +
           kCaptureCore + "}}",
       ""},
      {"{\"schemaVersion\":1,\"id\":\"p\",\"title\":\"t\",\"title\":\"u\",\"createdAt\":\"c\",\"capture\":{" +
           kCaptureCore + "}}",
       "duplicate field `title` at line 1 column 47"},
      {capture_with("\"fps\":4294967296,\"width\":1,\"height\":1,\"durationSecs\":1,\"framesEncoded\":1,"
                    "\"framesDropped\":0,\"hasCursorTrack\":false"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 83"},
      {capture_with("\"fps\":30,\"width\":1,\"height\":1,\"durationSecs\":1,\"framesEncoded\":300.0,"
                    "\"framesDropped\":0,\"hasCursorTrack\":false"),
       "invalid type: floating point `300.0`, expected u64 at line 1 column 135"},
      {capture_with(kCaptureCore + ",\"hasAudio\":null"), "invalid type: null, expected a boolean at line 1 column 196"},
      {capture_with("\"fps\":30"), "missing field `width` at line 1 column 76"},
      {"{\"schemaVersion\":1,\"id\":\"p\",\"title\":\"t\",\"createdAt\":\"c\"}", "missing field `capture` at line 1 column 56"},
      {"\xEF\xBB\xBF" + capture_with(kCaptureCore), "expected value at line 1 column 1"},
      {"[1,\"p\",\"t\",\"c\",[30,1280,720,10.5,300,0,true]]", ""},
      {"[1,\"p\",\"t\",\"c\",[30,1280,720,10.5,300,0]]",
       "invalid length 6, expected struct CaptureInfo with 9 elements at line 1 column 39"},
      {"[1,\"p\",\"t\",\"c\"]", "invalid length 4, expected struct ProjectManifest with 5 elements at line 1 column 15"},
      {"[1,\"p\",\"t\",\"c\",[30,1280,720,10.5,300,0,true],2]", "trailing characters at line 1 column 46"},
      {"\"p\"", "invalid type: string \"p\", expected struct ProjectManifest at line 1 column 3"},
      {capture_with(kCaptureCore) + "\n", ""},
      {capture_with(kCaptureCore) + ",", "trailing characters at line 1 column 183"},
  };
  for (const auto& c : cases) {
    auto r = parse_project_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      // Stops here on an unexpected success, because the next line asks for an error.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(RecorderManifest, AbsentFlagsReadAsFalseAndFormsAgree) {
  auto object = parse_project_manifest(capture_with(kCaptureCore));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_FALSE(object->capture.has_audio);
  EXPECT_FALSE(object->capture.has_camera);
  EXPECT_EQ(object->capture.duration_secs, 10.0);
  EXPECT_EQ(object->capture.width, 1280u);

  // The positional form has eight of nine capture values, so only the last flag, hasCamera, falls
  // back to false. The frame count is the largest u64 and must not pass through a double, which
  // would round it.
  auto array = parse_project_manifest("[7,\"p\",\"t\",\"c\",[30,1280,720,10.5,18446744073709551615,0,true,true]]");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->schema_version, 7u);
  EXPECT_EQ(array->capture.frames_encoded, UINT64_MAX);
  EXPECT_TRUE(array->capture.has_cursor_track);
  EXPECT_TRUE(array->capture.has_audio);
  EXPECT_FALSE(array->capture.has_camera);
}

}  // namespace
}  // namespace brivel::recorder
