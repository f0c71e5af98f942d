// Listing and rename with the recorder's own manifest reader and writer.
#include "library_files/recorder_manifest_codec.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library_files/listing.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using brivel::testing::read_file;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using nlohmann::json;

namespace brivel::library {
namespace {

// The full form of the capture block, with hasAudio and hasCamera, which other cases leave out.
const char* kCapture =
    R"({"fps": 30, "width": 1920, "height": 1080, "durationSecs": 12.5, "framesEncoded": 375,
        "framesDropped": 0, "hasCursorTrack": true, "hasAudio": true, "hasCamera": false})";

// The parts are pasted in unescaped, so they must already be valid inside JSON. A non-empty extra
// lands just before "capture" and has to end with a comma.
std::string manifest(const std::string& id, const std::string& created_at, const std::string& capture = kCapture,
                     const std::string& extra = "") {
  return "{\"schemaVersion\": 1, \"id\": \"" + id + "\", \"title\": \"T\", \"createdAt\": \"" + created_at +
         "\", " + extra + "\"capture\": " + capture + "}";
}

// Gives depth opening brackets followed by as many closing ones: nested(2) is "[[]]".
std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

class LibraryManifestCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    root = t / "projects";
    fs::create_directories(root);
  }
  // The folder name and the manifest's id are independent; the tests keep them equal so that a
  // listed id points to its folder.
  void put(const std::string& folder, const std::string& text) {
    fs::create_directories(root / folder);
    write_file(root / folder / "project.json", text);
  }
  TempDir t;
  fs::path root;
  ManifestCodec codec = recorder_manifest_codec();
};

// Every manifest that must be refused has a June date and the accepted ones are from May, so one
// that slipped through would show up at the front of the list.
TEST_F(LibraryManifestCodec, RefusedManifestsAreLeftOutAcceptedOnesListed) {
  put("ok", manifest("ok", "2024-05-01"));
  // Unknown keys are ignored at both levels, and the missing hasAudio and hasCamera do not cause a
  // refusal.
  put("extra", manifest("extra", "2024-05-02", R"({"fps": 30, "width": 1, "height": 1, "durationSecs": 1,
      "framesEncoded": 1, "framesDropped": 0, "hasCursorTrack": false, "more": {"x": [1, 2]}})",
                        "\"unknown\": [1, {\"a\": null}], "));
  // The reader also takes arrays whose values stand in field order. The inner one stops after
  // seven values, so the last two flags fall back to false.
  put("array", R"([1, "array", "A", "2024-05-03", [30, 640, 480, 2.5, 75, 0, true]])");
  // The enclosing object counts as a level too: with 127 arrays the depth is 128, which is
  // accepted, while the 128 arrays of "too-deep" make 129.
  put("deep-ok", manifest("deep-ok", "2024-05-04", kCapture, "\"n\": " + nested(127) + ", "));
  // The same key twice is an error here, not a case of the last one winning.
  put("duplicate", manifest("duplicate", "2024-06-01", kCapture, "\"id\": \"again\", "));
  put("bom", "\xEF\xBB\xBF" + manifest("bom", "2024-06-02"));
  // Null is not the same as absent: a missing hasAudio reads as false, but an explicit null
  // refuses the manifest.
  put("null-audio", manifest("null-audio", "2024-06-03", R"({"fps": 30, "width": 1, "height": 1,
      "durationSecs": 1, "framesEncoded": 1, "framesDropped": 0, "hasCursorTrack": false, "hasAudio": null})"));
  put("too-deep", manifest("too-deep", "2024-06-04", kCapture, "\"n\": " + nested(128) + ", "));
  put("no-capture", R"({"schemaVersion": 1, "id": "no-capture", "title": "T", "createdAt": "2024-06-05"})");

  auto list = list_projects(root, codec);
  ASSERT_TRUE(list.ok());
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"deep-ok", "array", "extra", "ok"})) << list->dump();
  const json& array_form = (*list)[1];
  EXPECT_EQ(array_form["hasAudio"], false);
  EXPECT_EQ(array_form["hasCamera"], false);
  EXPECT_EQ(array_form["durationSecs"], 2.5);
  // Entry 3 is "ok", the oldest, whose capture block sets the flag; this shows that false above is
  // a default and not a fixed value.
  EXPECT_EQ((*list)[3]["hasAudio"], true);
}

TEST_F(LibraryManifestCodec, RenameRewritesThroughTheWriter) {
  // Two unknown keys go in and the two optional flags are left out, so the rewrite has something
  // to drop and something to add.
  put("p", manifest("p", "2024-05-01",
                    R"({"fps": 30, "width": 1920, "height": 1080, "durationSecs": 12.5, "framesEncoded": 375,
                        "framesDropped": 0, "hasCursorTrack": true, "future": 1})",
                    "\"extraTop\": \"gone\", "));
  auto a = rename_project(root, codec, "p", "  新的标题  ");
  ASSERT_TRUE(a.ok()) << a.error();
  std::string text = read_file(root / "p" / "project.json");
  // A rename rewrites the manifest from the fields the reader knows, so unknown keys do not
  // survive it.
  EXPECT_EQ(text.find("extraTop"), std::string::npos) << text;
  EXPECT_EQ(text.find("future"), std::string::npos) << text;
  json j = json::parse(text);
  EXPECT_EQ(j["title"], "新的标题");
  EXPECT_EQ(j["capture"]["hasAudio"], false);
  EXPECT_EQ(j["capture"]["hasCamera"], false);
  EXPECT_EQ(j["capture"]["framesEncoded"], 375);
  // The raw text is checked because json sorts object keys, so the parsed value could not show the
  // order or the indentation.
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"id\": \"p\",")) << text;
  auto listed = list_projects(root, codec);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["title"], "新的标题");

  write_file(root / "p" / "project.json", "{\"schemaVersion\": 1,\n \"id\": ");
  auto broken = rename_project(root, codec, "p", "x");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find(" at line 2 column "), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace brivel::library
