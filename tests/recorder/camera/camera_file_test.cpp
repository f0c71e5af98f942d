/*
 * Takes camera uploads through begin_camera_file, write_camera_chunk and finish_camera_file on a
 * temporary projects folder, then looks at what they leave there. The open session lives in
 * ui.camera_file; there is one at a time for all projects, so a test has to finish an upload
 * before it begins the next. While it is open, camera.pending says "writing" and decoded chunks
 * are appended to camera.webm; finishing removes the marker or turns it into "failed".
 * camera.offset is written at the beginning if the project is being recorded.
 */
#include "recorder/camera/camera_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "support/temp_dir.h"
#include "util/base64.h"

namespace brivel::recorder {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;

// A lookup with the id rules of the projects folder: 1 to 64 of A-Z a-z 0-9 - _, an existing folder.
std::optional<fs::path> lookup_in(const fs::path& root, const std::string& id) {
  if (id.empty() || id.size() > 64) return std::nullopt;
  // Neither '.' nor '/' passes, so an id such as "../p1" cannot lead out of root. The cast matters
  // because isalnum is undefined for negative char values, which the bytes of non-ASCII ids can
  // be.
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return std::nullopt;
  fs::path p = root / id;
  // symlink_status does not follow links, so a link to a folder is not accepted as a project.
  if (!fs::is_directory(fs::symlink_status(p))) return std::nullopt;
  return p;
}

class CameraFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root.path() / "p1");
    fs::create_directories(root.path() / "p2");
    deps.project_dir = [this](const std::string& id) { return lookup_in(root.path(), id); };
  }
  std::string b64(const std::string& s) {
    return base64_encode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // The "<ok>" text makes an unexpected success show up as a plain mismatch, without asking a good
  // result for its error.
  std::string err_of(const Result<PageJson>& r) { return r.ok() ? "<ok>" : r.error(); }
  fs::path dir(const char* id) { return root.path() / id; }

  TempDir root;
  UiState ui;
  CameraFileDeps deps;
};

TEST_F(CameraFile, UnknownOrInvalidIds) {
  for (const std::string& id : std::vector<std::string>{"", "nope", "../p1", "p1/", "a b", std::string(65, 'a'), "映川", "."})
    EXPECT_EQ(err_of(begin_camera_file(ui, deps, id)), "项目不存在") << id;
  EXPECT_FALSE(ui.camera_file.peek().has_value());
}

TEST_F(CameraFile, UploadRoundTripWithMarkerStates) {
  ASSERT_TRUE(begin_camera_file(ui, deps, "p1").ok());
  EXPECT_EQ(read_file(dir("p1") / "camera.pending"), "writing");
  EXPECT_EQ(err_of(begin_camera_file(ui, deps, "p1")), "上一段摄像头数据还未保存完成");
  EXPECT_EQ(err_of(begin_camera_file(ui, deps, "p2")), "上一段摄像头数据还未保存完成");

  std::string part1(1000, 'a'), part2(24, 'b');
  // The answer is the total written so far, not the size of this chunk.
  EXPECT_EQ(write_camera_chunk(ui, "p1", b64(part1)).value(), json(1000));
  EXPECT_EQ(err_of(write_camera_chunk(ui, "p2", b64("x"))), "摄像头会话属于其他项目");
  EXPECT_EQ(err_of(finish_camera_file(ui, "p2", true)), "摄像头会话属于其他项目");
  // An empty chunk is no error and leaves the total at 1000.
  EXPECT_EQ(write_camera_chunk(ui, "p1", "").value(), json(1000));
  // Four ways for base64 to be bad: '=' (61) before another symbol, a missing '=', a lone symbol
  // whose 6 bits make no byte, and 'R' (82), whose unused low bits are not zero; "QQ==" would be
  // the valid form.
  EXPECT_EQ(err_of(write_camera_chunk(ui, "p1", "QQ=!")), "base64 解码失败: Invalid symbol 61, offset 2.");
  EXPECT_EQ(err_of(write_camera_chunk(ui, "p1", "QUJ")), "base64 解码失败: Invalid padding");
  EXPECT_EQ(err_of(write_camera_chunk(ui, "p1", "Q")), "base64 解码失败: Invalid input length: 1");
  EXPECT_EQ(err_of(write_camera_chunk(ui, "p1", "QR==")), "base64 解码失败: Invalid last symbol 82, offset 1.");
  // 1000 + 24 shows that none of the refused chunks added a byte.
  EXPECT_EQ(write_camera_chunk(ui, "p1", b64(part2)).value(), json(1024));
  // Exactly 1024 bytes is not enough for a usable camera track.
  EXPECT_EQ(finish_camera_file(ui, "p1", std::nullopt).value(), json(false));
  EXPECT_FALSE(fs::exists(dir("p1") / "camera.pending"));
  EXPECT_EQ(read_file(dir("p1") / "camera.webm"), part1 + part2);
  EXPECT_EQ(finish_camera_file(ui, "p1", true).value(), json(false));  // no session: false, nothing touched
}

// Leaving success out counts as true, and then the size decides: 1025 bytes are enough, 1024 are
// not. With false the answer is false even for 5000 bytes, and "failed" stays in the marker. The
// last row begins over that leftover marker, so it must not block a new upload.
TEST_F(CameraFile, FinishOutcomes) {
  struct Case { std::optional<bool> success; size_t bytes; bool answer; const char* marker; };
  for (auto c : {Case{std::nullopt, 1025, true, nullptr}, Case{true, 1025, true, nullptr},
                 Case{false, 5000, false, "failed"}, Case{true, 1024, false, nullptr}}) {
    ASSERT_TRUE(begin_camera_file(ui, deps, "p1").ok());
    ASSERT_TRUE(write_camera_chunk(ui, "p1", b64(std::string(c.bytes, 'z'))).ok());
    EXPECT_EQ(finish_camera_file(ui, "p1", c.success).value(), json(c.answer));
    if (c.marker) EXPECT_EQ(read_file(dir("p1") / "camera.pending"), c.marker);
    else EXPECT_FALSE(fs::exists(dir("p1") / "camera.pending"));
    EXPECT_EQ(fs::file_size(dir("p1") / "camera.webm"), c.bytes);
    EXPECT_FALSE(ui.camera_file.peek().has_value());
  }
}

TEST_F(CameraFile, NewBeginTruncatesTheOldFile) {
  ASSERT_TRUE(begin_camera_file(ui, deps, "p1").ok());
  ASSERT_TRUE(write_camera_chunk(ui, "p1", b64("old data")).ok());
  ASSERT_TRUE(finish_camera_file(ui, "p1", true).ok());
  ASSERT_TRUE(begin_camera_file(ui, deps, "p1").ok());
  // No chunk was written yet, so it is the beginning itself that empties the file.
  EXPECT_EQ(fs::file_size(dir("p1") / "camera.webm"), 0u);
}

TEST_F(CameraFile, CreateFailureRemovesTheMarker) {
  fs::create_directories(dir("p1") / "camera.webm");  // a folder where the file should be
  auto r = begin_camera_file(ui, deps, "p1");
  EXPECT_EQ(err_of(r).rfind("创建摄像头文件失败: ", 0), 0u) << err_of(r);
  EXPECT_FALSE(fs::exists(dir("p1") / "camera.pending"));
  EXPECT_FALSE(ui.camera_file.peek().has_value());

  // Here the marker cannot be written because a folder has its name; the caller gets the same
  // message as for the camera file.
  fs::create_directories(dir("p2") / "camera.pending");
  EXPECT_EQ(err_of(begin_camera_file(ui, deps, "p2")).rfind("创建摄像头文件失败: ", 0), 0u);
}

TEST_F(CameraFile, WriteFailureKeepsTheSessionAndTheCount) {
  fs::create_symlink("/dev/full", dir("p1") / "camera.webm");
  ASSERT_TRUE(begin_camera_file(ui, deps, "p1").ok());
  // The error comes back from the call that wrote the three bytes, so they are not left in a
  // buffer until the finish.
  auto r = write_camera_chunk(ui, "p1", b64("abc"));
  EXPECT_EQ(err_of(r).rfind("写入摄像头数据失败: ", 0), 0u) << err_of(r);
  EXPECT_TRUE(ui.camera_file.peek().has_value());
  EXPECT_EQ(ui.camera_file.peek()->bytes_written, 0u);
}

// With 3000 bytes in the file and a limit of 4096, the second chunk can get 1096 bytes in before
// it fails. Those must go, or "cc" would follow broken data and the total would no longer match
// the file.
TEST_F(CameraFile, PartlyWrittenChunkIsCutOffBeforeTheNext) {
  ASSERT_TRUE(begin_camera_file(ui, deps, "p1").ok());
  ASSERT_TRUE(write_camera_chunk(ui, "p1", b64(std::string(3000, 'a'))).ok());
  // A file-size limit makes the next chunk fail part-way, as a full disk would.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered, since an unprivileged process may raise it again up to the
  // hard one. SIGXFSZ had to be ignored first because by default it ends the process.
  rlimit small = old;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto failed = write_camera_chunk(ui, "p1", b64(std::string(3000, 'b')));
  // Restored before the ASSERT, which could leave the test with the limit still in force.
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(write_camera_chunk(ui, "p1", b64("cc")).value(), json(3002));
  ASSERT_TRUE(finish_camera_file(ui, "p1", true).ok());
  EXPECT_EQ(read_file(dir("p1") / "camera.webm"), std::string(3000, 'a') + "cc");
}

TEST_F(CameraFile, OffsetIsWrittenOnlyDuringThisProjectsRecording) {
  deps.recording_elapsed = [](const std::string& id) -> std::optional<double> {
    if (id == "p1") return 2.5;
    return std::nullopt;
  };
  ASSERT_TRUE(begin_camera_file(ui, deps, "p1").ok());
  EXPECT_EQ(read_file(dir("p1") / "camera.offset"), "2.500000");
  // p1's session must be over before p2 can begin.
  ASSERT_TRUE(finish_camera_file(ui, "p1", true).ok());

  testing::write_file(dir("p2") / "camera.offset", "9.0");  // stale from an earlier upload
  ASSERT_TRUE(begin_camera_file(ui, deps, "p2").ok());
  // p2 is not being recorded, so the old offset is removed rather than kept for a video it does
  // not belong to.
  EXPECT_FALSE(fs::exists(dir("p2") / "camera.offset"));
}

}  // namespace
}  // namespace brivel::recorder
