/*
 * Tests project listing, opening the newest project and renaming against real folders in a
 * temporary directory. The fixture makes an empty projects root, each test writes folders that
 * hold a project.json, and the functions under test read them through a ManifestCodec whose read
 * and retitle are small lambdas. Window calls and sent events land in a fake shell, so a test
 * inspects what was recorded after the call. The order of the list matters here, because the
 * newest entry is also the one that open_latest_project picks.
 */
#include "library_files/listing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "library_files/library_fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using brivel::testing::LibraryFakeShell;
using brivel::testing::read_file;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using nlohmann::json;

namespace brivel::library {
namespace {

// Stand-in for the manifest reader and writer: a lenient parse of the summary keys, and a
// rewrite that only replaces the title (the real reader's rules are tested with it).
ManifestCodec stand_in_codec() {
  ManifestCodec c;
  c.read = [](std::string_view text) -> Result<ProjectSummary> {
    auto j = json::parse(text, nullptr, false);
    // Requiring "capture" here also protects the lookups below: operator[] on a non-const object
    // would insert a null for a missing key, and value() throws on null.
    if (j.is_discarded() || !j.is_object() || !j.contains("capture")) return err("stand-in refused");
    ProjectSummary s;
    s.id = j.value("id", "");
    s.title = j.value("title", "");
    s.created_at = j.value("createdAt", "");
    // Absent numbers fall back to zero, so write_project can supply a width alone.
    s.duration_secs = j["capture"].value("durationSecs", 0.0);
    s.width = j["capture"].value("width", 0u);
    s.height = j["capture"].value("height", 0u);
    return s;
  };
  c.retitle = [](std::string_view text, const std::string& title, const fs::path& path) -> Status {
    auto j = json::parse(text, nullptr, false);
    // The position in this text lets the rename test see that the codec's own message comes back
    // unchanged.
    if (j.is_discarded()) return err("stand-in refused at line 1 column 1");
    j["title"] = title;
    write_file(path, j.dump(2));
    return ok_status();
  };
  return c;
}

void write_project(const fs::path& root, const std::string& folder, const std::string& id,
                   const std::string& created_at) {
  fs::create_directories(root / folder);
  json m = {{"id", id}, {"title", "T " + id}, {"createdAt", created_at}, {"capture", {{"width", 1920}}}};
  write_file(root / folder / "project.json", m.dump());
}

std::vector<std::string> ids(const std::vector<ProjectSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

class LibraryListing : public ::testing::Test {
 protected:
  void SetUp() override {
    root = t / "projects";
    fs::create_directories(root);
  }
  TempDir t;
  fs::path root;
  ManifestCodec codec = stand_in_codec();
};

TEST_F(LibraryListing, EmptyOrMissingFolderGivesNothing) {
  EXPECT_EQ(list_projects(root, codec)->dump(), "[]");
  // A missing root counts as an empty library: the answer is a successful "[]", not an error.
  EXPECT_EQ(list_projects(t / "missing", codec)->dump(), "[]");
}

// createdAt is compared as text and is not parsed as a date. "x-not-a-date" therefore ranks above
// the 2024 entries because 'x' is greater than '2', and of two texts where one is a prefix of the
// other the longer comes first.
TEST_F(LibraryListing, NewestFirstByTextWithTiesInListingOrder) {
  write_project(root, "a", "second-of-may", "2024-05-02T23:00:00+08:00");
  write_project(root, "b", "tenth-of-may", "2024-05-10T01:00:00+08:00");
  write_project(root, "c", "letter", "x-not-a-date");
  write_project(root, "d", "tie-1", "2024-01-01T00:00:00+08:00");
  write_project(root, "e", "tie-2", "2024-01-01T00:00:00+08:00");
  write_project(root, "f", "tie-3", "2024-01-01T00:00:00+08:00");
  write_project(root, "g", "chinese", "二〇二四");  // bytes above 0x7F sort above every ASCII text
  write_project(root, "h", "prefix", "2024-05-10T01:00:00");
  // directory_iterator promises no order, so the expected order of the three ties is read from the
  // same folder. Folder "e" gives '1' + 1, which is "tie-2".
  std::vector<std::string> ties;
  for (const auto& e : fs::directory_iterator(root)) {
    std::string n = e.path().filename().string();
    if (n == "d" || n == "e" || n == "f") ties.push_back("tie-" + std::string(1, static_cast<char>('1' + (n[0] - 'd'))));
  }
  auto got = ids(load_project_manifests(root, codec));
  std::vector<std::string> expected = {"chinese", "letter", "tenth-of-may", "prefix", "second-of-may"};
  expected.insert(expected.end(), ties.begin(), ties.end());
  EXPECT_EQ(got, expected);
}

// Each folder below fails in a different way, and one bad entry must neither fail the call nor
// hide the others.
TEST_F(LibraryListing, UnreadableFoldersAreLeftOutAndTheRestListed) {
  write_project(root, "good", "manifest-id", "2024-01-01");  // listed under the manifest's id
  fs::create_directories(root / "no-manifest");
  fs::create_directories(root / "refused");
  write_file(root / "refused" / "project.json", "{\"id\": \"x\"}");
  fs::create_directories(root / "not-utf8");
  // "capture" is present, so the byte 0xFF, which no valid UTF-8 text contains, is what keeps this
  // folder out.
  write_file(root / "not-utf8" / "project.json", "{\"id\": \"\xff\", \"capture\": {}}");
  // Here project.json exists but is a folder, so a check for the name alone would not be enough.
  fs::create_directories(root / "manifest-folder" / "project.json");
  write_file(root / "plain-file", "x");
  // This project lies outside the root and is reached only through the link made next. A linked
  // folder is listed like a real one, and its 2023 date puts it second.
  write_project(t.path(), "outside", "linked", "2023-01-01");
  fs::create_directory_symlink(t / "outside", root / "link");
  fs::create_symlink(t / "nowhere", root / "dangling");

  auto list = list_projects(root, codec);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u) << list->dump();
  EXPECT_EQ((*list)[0]["id"], "manifest-id");
  EXPECT_EQ((*list)[1]["id"], "linked");
  const json& first = (*list)[0];
  // The size together with the nine names below proves that no further key is sent.
  EXPECT_EQ(first.size(), 9u);
  for (const char* key : {"id", "title", "createdAt", "durationSecs", "width", "height", "hasCursorTrack", "hasAudio",
                          "hasCamera"})
    EXPECT_TRUE(first.contains(key)) << key;
  EXPECT_EQ(first["width"], 1920);
}

TEST_F(LibraryListing, OpenLatestStoresShowsAndSends) {
  LibraryFakeShell shell;
  UiState ui;
  // One fake fills both shell parameters; it keeps window calls in calls and sent events in
  // events.
  open_latest_project(shell, shell, ui, root, codec);  // no projects: nothing at all
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_TRUE(shell.events.empty());
  EXPECT_FALSE(ui.pending_open.peek().has_value());

  write_project(root, "old", "old", "2024-01-01");
  write_project(root, "new", "new", "2024-06-01");
  // A leftover id shows that opening replaces the slot: take() must later give "new", not
  // "earlier".
  ui.pending_open.replace("earlier");
  open_latest_project(shell, shell, ui, root, codec);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show:library", "unminimize:library", "focus:library"}));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].name, "library://open-project");
  EXPECT_EQ(shell.events[0].payload, json("new"));
  EXPECT_EQ(ui.pending_open.take(), std::optional<std::string>("new"));
  EXPECT_EQ(ui.pending_open.take(), std::nullopt);

  // Without a library window there is nothing to show, yet the event is still sent.
  LibraryFakeShell no_window;
  no_window.library_exists = false;
  open_latest_project(no_window, no_window, ui, root, codec);
  EXPECT_TRUE(no_window.calls.empty());
  EXPECT_EQ(no_window.events.size(), 1u);
}

TEST_F(LibraryListing, RenameTrimsCutsAndRefuses) {
  write_project(root, "p", "p", "2024-01-01");
  // Reads the file again on each call, so the checks see what was written to disk and not a cached
  // title.
  auto title_of = [&] { return json::parse(read_file(root / "p" / "project.json"))["title"].get<std::string>(); };
  auto msg = [&](const std::string& id, const std::string& title) {
    auto a = rename_project(root, codec, id, title);
    return a.ok() ? "ok:" + a->dump() : a.error();
  };
  // Both the id and the title are bad here, which fixes the order: the project is looked up before
  // the title is judged.
  EXPECT_EQ(msg("missing", ""), "项目不存在");
  // Trimming covers Unicode blanks such as U+3000, U+00A0 and U+2028 as well as ASCII ones, so
  // nothing remains of this title.
  EXPECT_EQ(msg("p", " \t\u3000\u00a0\u2028 "), "标题不能为空");
  EXPECT_EQ(msg("p", "  新标题 \u3000"), "ok:null");
  EXPECT_EQ(title_of(), "新标题");
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "题";
  EXPECT_EQ(msg("p", hundred), "ok:null");
  // The limit is 80 characters, not bytes: each of these takes three bytes in UTF-8, so 240 bytes
  // remain of 300.
  EXPECT_EQ(title_of().size(), 80u * 3);
  EXPECT_EQ(msg("p", "\u200b\u200b"), "ok:null");  // zero-width spaces are not White_Space
  EXPECT_EQ(title_of(), "\u200b\u200b");
  // This is 81 characters long, so the cut at 80 drops the "b" and leaves the blank at the end.
  std::string cut_then_kept = std::string(79, 'a') + " b";
  EXPECT_EQ(msg("p", cut_then_kept), "ok:null");
  EXPECT_EQ(title_of(), std::string(79, 'a') + " ");  // the cut is not trimmed again

  // The folder is found but holds no manifest, so the system's own error text is the answer.
  fs::create_directories(root / "bare");
  EXPECT_EQ(msg("bare", "x"), "No such file or directory (os error 2)");
  write_file(root / "p" / "project.json", "{");
  EXPECT_EQ(msg("p", "x"), "stand-in refused at line 1 column 1");
}

}  // namespace
}  // namespace brivel::library
