/*
 * Tests how the data folders are located, how an id becomes a project folder and how a project's
 * video is found. The locations depend on environment variables and in one case on the working
 * folder, which are shared by the whole process, so the tests set them for a limited scope. The id
 * and video tests build real folders and links in a temporary directory, because the rules turn on
 * what a path resolves to and not only on its text.
 */
#include "library_files/project_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using brivel::testing::ScopedEnv;
using brivel::testing::TempDir;
using brivel::testing::write_file;

namespace brivel::library {
namespace {

// projects_root() creates the folder as well as naming it, so callers may use the result at once.
TEST(LibraryProjectsRoot, FollowsXdgDataHomeAndCreatesTheFolder) {
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
  fs::path root = projects_root();
  EXPECT_EQ(root, data.path() / "com.brivel.app" / "projects");
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(models_dir(), data.path() / "com.brivel.app" / "models");
}

TEST(LibraryProjectsRoot, RelativeXdgIsIgnoredForHome) {
  TempDir home;
  // A relative value is treated as if the variable were unset, and the path under HOME is used
  // instead.
  ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
  ScopedEnv h("HOME", home.path().c_str());
  EXPECT_EQ(projects_root(), home.path() / ".local/share/com.brivel.app/projects");
}

TEST(LibraryProjectsRoot, WithoutXdgAndHomeUsesTheWorkingFolder) {
  TempDir cwd;
  fs::path old = fs::current_path();
  // The fallback is a relative path and gets created, so the test moves to a temporary folder
  // first to avoid leaving "projects" wherever it was started.
  fs::current_path(cwd.path());
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv h("HOME", nullptr);
    EXPECT_EQ(projects_root(), fs::path("./projects"));
    EXPECT_TRUE(fs::is_directory(cwd.path() / "projects"));
  }
  // Moving back comes before the temporary folder is destroyed. The checks above are EXPECT and
  // not ASSERT, so a failed one still reaches this line.
  fs::current_path(old);
}

TEST(LibraryProjectDirById, IdRulesAndFolderKinds) {
  TempDir t;
  fs::path root = t / "projects";
  fs::create_directories(root);
  // These two sit on either side of the length limit: 64 characters are accepted, 65 are not.
  std::string id64(64, 'a');
  std::string id65(65, 'a');
  for (const char* name : {"Ab-9_z", "2025-03-14-0a9f3c"}) fs::create_directory(root / name);
  fs::create_directory(root / id64);
  fs::create_directory(root / id65);
  // Folders with refused names really exist, so a false result for them can come only from the id
  // rules.
  fs::create_directory(root / "a.b");
  fs::create_directory(root / "a b");
  fs::create_directory(root / "项目");
  write_file(root / "plain", "x");
  fs::create_directory(t / "elsewhere");
  fs::create_directory_symlink(t / "elsewhere", root / "linked");
  fs::create_symlink(t / "missing", root / "dangling");

  struct Case {
    std::string id;
    bool found;
  };
  // "", ".", ".." and "/" would all join to folders that exist, such as the root or its parent.
  // "plain", "nothing" and "dangling" pass the character rules but are not folders, while a link
  // to a folder counts as one.
  const Case cases[] = {
      {"", false},     {id64, true},       {id65, false},    {"Ab-9_z", true},   {"2025-03-14-0a9f3c", true},
      {"a.b", false},  {"a b", false},     {"a/b", false},   {".", false},       {"..", false},
      {"/", false},    {"项目", false},    {"plain", false}, {"nothing", false}, {"linked", true},
      {"dangling", false},
  };
  for (const auto& c : cases) {
    auto got = project_dir_by_id(root, c.id);
    EXPECT_EQ(got.has_value(), c.found) << "id '" << c.id << "'";
    if (got) {
      EXPECT_EQ(*got, root / c.id);  // joined, not resolved
    }
  }
}

TEST(LibraryPathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  // Iterating "/a/b/" yields an empty last component, which must not count as a part that has to
  // match.
  EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
  // A plain text prefix test would accept this, since "/a/bc" starts with "/a/b".
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
  EXPECT_TRUE(path_within("/x", "/"));
}

class LibraryVideoPath : public ::testing::Test {
 protected:
  void SetUp() override {
    root = t / "projects";
    fs::create_directories(root / "p1");
    write_file(root / "p1" / "screen.mp4", "video");
  }
  TempDir t;
  fs::path root;
};

TEST_F(LibraryVideoPath, GivesTheCanonicalVideo) {
  auto v = project_video_path(root, root / "p1");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, fs::canonical(root / "p1" / "screen.mp4"));
  // A linked projects folder resolves the same way.
  fs::create_directory_symlink(root, t / "rootlink");
  // Root and project both go through the link, and the result must still be the real path.
  auto v2 = project_video_path(t / "rootlink", t / "rootlink" / "p1");
  ASSERT_TRUE(v2.ok()) << v2.error();
  EXPECT_EQ(*v2, *v);
}

TEST_F(LibraryVideoPath, EveryRefusalInOrder) {
  fs::create_directories(t / "outside");
  write_file(t / "outside" / "screen.mp4", "elsewhere");
  // The link's target holds a real screen.mp4, so the refusal comes from where the folder resolves
  // to, not from a missing video.
  fs::create_directory_symlink(t / "outside", root / "escaped");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "folder" / "screen.mp4");
  fs::create_directories(root / "p2");
  write_file(root / "p2" / "other.mp4", "v");
  fs::create_symlink(root / "p2" / "other.mp4", root / "p1" / "unused");
  fs::create_directories(root / "linkvideo");
  // The target is a real video inside the root, but it belongs to another project, so it is
  // refused.
  fs::create_symlink(root / "p2" / "other.mp4", root / "linkvideo" / "screen.mp4");
  fs::create_directories(root / "sub" / "nested");
  write_file(root / "sub" / "nested" / "screen.mp4", "v");

  auto msg = [&](const fs::path& r, const fs::path& d) {
    auto v = project_video_path(r, d);
    return v.ok() ? std::string("ok") : v.error();
  };
  // The project folder given here is good; the missing root is reported first.
  EXPECT_EQ(msg(t / "no-root", root / "p1"), "No such file or directory (os error 2)");
  EXPECT_EQ(msg(root, root / "gone"), "项目不存在");
  EXPECT_EQ(msg(root, root / "escaped"), "项目路径无效");
  // Lying somewhere under the root is not enough: a project must be its direct child, and the root
  // itself does not qualify either.
  EXPECT_EQ(msg(root, root / "sub" / "nested"), "项目路径无效");
  EXPECT_EQ(msg(root, root), "项目路径无效");
  EXPECT_EQ(msg(root, root / "empty"), "原视频文件不存在，可能已被移动或删除");
  EXPECT_EQ(msg(root, root / "folder"), "原视频文件路径无效");
  EXPECT_EQ(msg(root, root / "linkvideo"), "原视频文件路径无效");
}

}  // namespace
}  // namespace brivel::library
