#include "captions/whisper_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "captions/caption_commands.h"
#include "support/temp_dir.h"

namespace brivel::captions {
namespace {
namespace fs = std::filesystem;
using brivel::testing::ScopedEnv;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using brivel::testing::write_script;

// A stand-in whisper-cli: an executable script that is never run by the lookup.
fs::path stand_in(const fs::path& path) {
  // Parents are made here so a test can name a deep path in one call; the path is returned to
  // serve as the expected result.
  fs::create_directories(path.parent_path());
  write_script(path, "exit 0\n");
  return path;
}

// The guards in env are declared after tmp, so they are destroyed first, while the folders they
// name still exist.
class CaptionsLocator : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "app/bin");
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "data");
    env.push_back(std::make_unique<ScopedEnv>("WHISPER_CPP_PATH", nullptr));
    env.push_back(std::make_unique<ScopedEnv>("PATH", "/nonexistent-bin"));
    env.push_back(std::make_unique<ScopedEnv>("HOME", (tmp / "home").c_str()));
    env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (tmp / "data").c_str()));
  }
  // Adds a guard rather than replacing an earlier one for the same name. It is kept in env so the
  // setting lasts until the fixture is torn down.
  void set(const char* name, const std::string& value) {
    env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }
  // The lookup works from this path alone: no test creates the Brivel file itself.
  std::optional<fs::path> locate() { return locate_whisper_cli_for(tmp / "app/bin/Brivel"); }

  TempDir tmp;
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(CaptionsLocator, TheShippedProgramComesBeforeTheVariable) {
  auto shipped = stand_in(tmp / "app/bin/brivel-whisper");
  set("WHISPER_CPP_PATH", stand_in(tmp / "elsewhere/whisper-cli").string());
  EXPECT_EQ(locate(), shipped);
}

TEST_F(CaptionsLocator, TheDevelopmentLayoutsBinariesFolderCounts) {
  // The folder is two levels above the program's own: from tmp/app/bin up to tmp, then binaries.
  // The file name carries the target triple.
  auto dev = stand_in(tmp / "binaries/brivel-whisper-x86_64-unknown-linux-gnu");
  EXPECT_EQ(locate(), dev);
}

TEST_F(CaptionsLocator, OnlyExecutableRegularFilesAreAccepted) {
  write_file(tmp / "app/bin/brivel-whisper", "not executable");
  // A folder normally has its execute bits set, so a permission check alone would accept this one;
  // the file type has to be checked as well.
  fs::create_directories(tmp / "app/bin/brivel-whisper-x86_64-unknown-linux-gnu");
  auto via_env = stand_in(tmp / "w/whisper-cli");
  set("WHISPER_CPP_PATH", (tmp / "w").string());
  EXPECT_EQ(locate(), via_env);
}

TEST_F(CaptionsLocator, TheVariableNamesAFolderOrTheProgramItself) {
  auto in_folder = stand_in(tmp / "w/whisper-cli");
  set("WHISPER_CPP_PATH", (tmp / "w").string());
  EXPECT_EQ(locate(), in_folder);
  // whisper-cli still sits in the same folder, so getting this file back shows that a path to a
  // file is taken as it is.
  auto renamed = stand_in(tmp / "w/my-whisper-build");
  set("WHISPER_CPP_PATH", renamed.string());
  EXPECT_EQ(locate(), renamed);
}

TEST_F(CaptionsLocator, AMissingVariablePathFallsThroughToPath) {
  // bin1 is not created, so the search has to step over a dead PATH entry as well as the dead
  // variable.
  auto on_path = stand_in(tmp / "bin2/whisper-cli");
  set("WHISPER_CPP_PATH", (tmp / "nowhere").string());
  set("PATH", (tmp / "bin1").string() + ":" + (tmp / "bin2").string());
  EXPECT_EQ(locate(), on_path);
}

TEST_F(CaptionsLocator, AFolderNamedWhisperCliOnPathIsPassedOver) {
  fs::create_directories(tmp / "bin1/whisper-cli");
  auto real = stand_in(tmp / "bin2/whisper-cli");
  set("PATH", (tmp / "bin1").string() + ":" + (tmp / "bin2").string());
  EXPECT_EQ(locate(), real);
}

TEST_F(CaptionsLocator, EmptyAndRelativePathEntriesNeverMatchTheCurrentFolder) {
  // The PATH below splits into empty entries, "rel" and ".". With the current folder moved to
  // tmp/cwd, each of them would lead to one of these two programs if it were resolved against that
  // folder.
  stand_in(tmp / "cwd/whisper-cli");
  stand_in(tmp / "cwd/rel/whisper-cli");
  auto old = fs::current_path();
  fs::current_path(tmp / "cwd");
  set("PATH", ":rel:.::");
  auto found = locate();
  // The current folder belongs to the whole process, so it is put back before the check and before
  // tmp is removed.
  fs::current_path(old);
  // The message is built only when the expectation fails, which is when found holds a value to
  // dereference.
  EXPECT_FALSE(found) << *found;
}

// The places are filled from the lowest rank to the highest and nothing is removed, so each new
// program must win over all those placed before it.
TEST_F(CaptionsLocator, UsualInstallationFolders) {
  // Each later place is found only while the earlier ones hold nothing.
  auto under_local = stand_in(tmp / "home/.local/whisper.cpp/whisper-cli");
  EXPECT_EQ(locate(), under_local);
  auto build_bin = stand_in(tmp / "data/whisper.cpp/build/bin/whisper-cli");
  EXPECT_EQ(locate(), build_bin);
  auto bin = stand_in(tmp / "data/whisper.cpp/bin/whisper-cli");
  EXPECT_EQ(locate(), bin);
  auto whisper_bin = stand_in(tmp / "data/whisper-bin/whisper-cli");
  EXPECT_EQ(locate(), whisper_bin);
}

TEST_F(CaptionsLocator, WithoutXdgDataHomeTheDefaultDataFolderIsUsed) {
  set("XDG_DATA_HOME", "");
  auto found = stand_in(tmp / "home/.local/share/whisper.cpp/whisper-cli");
  EXPECT_EQ(locate(), found);
}

TEST_F(CaptionsLocator, AVariableThatIsNotUtf8CountsAsUnset) {
  // The byte 0xFF cannot occur in UTF-8. The program really exists there, so finding nothing comes
  // from rejecting the variable and not from a missing file.
  stand_in(tmp / "w\xff/whisper-cli");
  set("WHISPER_CPP_PATH", (tmp / "w\xff").string());
  EXPECT_FALSE(locate());
}

TEST_F(CaptionsLocator, ALinkToTheProgramIsFollowed) {
  auto target = stand_in(tmp / "real/whisper-cli-1.7");
  fs::create_directories(tmp / "bin1");
  fs::create_symlink(target, tmp / "bin1/whisper-cli");
  set("PATH", (tmp / "bin1").string());
  // The answer is the link's own path, not the target, whose file name the lookup would not match.
  EXPECT_EQ(locate(), tmp / "bin1/whisper-cli");
}

TEST_F(CaptionsLocator, NothingAnywhereIsNotFound) {
  // These folders are absolute and cannot be moved under tmp, so a real installation there would
  // make the lookup succeed.
  if (fs::exists("/usr/local/whisper.cpp") || fs::exists("/usr/local/whisper-bin") || fs::exists("/opt/whisper.cpp") ||
      fs::exists("/opt/whisper-bin"))
    GTEST_SKIP() << "this machine has a whisper.cpp installation";
  EXPECT_FALSE(locate());
  // Without a known program path the lookup still runs and reports nothing found.
  EXPECT_FALSE(locate_whisper_cli_for(std::nullopt));
}

TEST_F(CaptionsLocator, EnvironmentCheck) {
  const fs::path models = tmp / "data/com.brivel.app/models";
  auto env_now = check_captions_env(models);
  ASSERT_TRUE(env_now);
  EXPECT_TRUE(fs::is_directory(models));  // made when missing
  EXPECT_EQ(*env_now, (PageJson{{"whisperCli", false}, {"modelReady", false}, {"modelTotal", 487601967}}));

  stand_in(tmp / "bin1/whisper-cli");
  set("PATH", (tmp / "bin1").string());
  // The right size is ready whatever the content (a sparse file of zeros here).
  write_file(models / "ggml-small.bin", "");
  // The size in bytes is what makes the model ready: 487601967 passes, and one byte less, below,
  // does not.
  fs::resize_file(models / "ggml-small.bin", 487601967);
  EXPECT_EQ(*check_captions_env(models),
            (PageJson{{"whisperCli", true}, {"modelReady", true}, {"modelTotal", 487601967}}));
  fs::resize_file(models / "ggml-small.bin", 487601966);
  EXPECT_EQ(check_captions_env(models)->at("modelReady"), false);
  // The file has to go first, because a folder of the same name cannot be created over it. The
  // folder then counts as a model that is not ready, not as an error.
  fs::remove(models / "ggml-small.bin");
  fs::create_directories(models / "ggml-small.bin");
  EXPECT_EQ(check_captions_env(models)->at("modelReady"), false);
}

TEST_F(CaptionsLocator, CancelWhileNothingRunsAnswersNull) {
  auto r = cancel_model_download();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  // The flag is raised even with no download to stop. It lives outside the fixture, so SetUp does
  // not lower it for later tests.
  EXPECT_TRUE(model_download_cancelled.load());
}

}  // namespace
}  // namespace brivel::captions
