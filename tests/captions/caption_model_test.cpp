/*
 * Checks the SHA-256 helper, the pinned model source and ensure_caption_model, the last mostly
 * against a real HTTPS server on the loopback address. The fixture generates a body, starts the
 * server on it and fills a ModelSource with that body's size and digest; the URL path then picks
 * how the server behaves. A test runs the download, which appends its progress reports to the
 * shared events list, and then compares the returned path or error text, the reports, and what is
 * left of the model file and its .download neighbour on disk.
 */
#include "captions/caption_model.h"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "captions/caption_commands.h"
#include "captions/model_download.h"
#include "loopback_model_server.h"
#include "support/temp_dir.h"

namespace brivel::captions {
namespace {
namespace fs = std::filesystem;
using brivel::testing::LoopbackModelServer;
using brivel::testing::read_file;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using Events = std::vector<std::pair<std::string, double>>;

// A small stand-in "model": 300,000 bytes of a fixed pseudo-random sequence.
std::string make_model() {
  // The generator wraps modulo 2^32 and has a fixed seed, so each run yields the same bytes.
  // Varied content matters: a misplaced or repeated piece of the download would change the digest,
  // which a body of one repeated byte could hide.
  std::string s(300000, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// rfind with position 0 can only match at the very start, so the rest of the string is not
// searched.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The two digests are the well-known SHA-256 values for "abc" and for no input. The fixture below
// takes its expected digest from the same helper, so these fixed values are what anchors it.
TEST(CaptionsModelDigest, Sha256OfAFile) {
  TempDir dir;
  write_file(dir / "abc", "abc");
  EXPECT_EQ(*sha256_file_hex(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  write_file(dir / "empty", "");
  EXPECT_EQ(*sha256_file_hex(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file_hex(dir / "missing").error(), "打开模型失败: No such file or directory");
  fs::create_directory(dir / "folder");
  // A folder can be opened for reading, and only the read fails, hence the read message here and
  // the open message for the missing file.
  EXPECT_EQ(sha256_file_hex(dir / "folder").error(), "读模型失败: Is a directory");
}

TEST(CaptionsModelDigest, ProductionSourceIsThePinnedFile) {
  ModelSource s = production_model_source();
  EXPECT_EQ(s.url,
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
            "ggml-small.bin");
  EXPECT_EQ(s.bytes, 487601967u);
  EXPECT_EQ(s.sha256, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b");
  EXPECT_TRUE(s.ca_file.empty());
  // The app's caption commands use the pinned source (only the caption tests' build swaps it).
  ModelSource app = app_model_source();
  EXPECT_EQ(app.url, s.url);
  EXPECT_EQ(app.bytes, s.bytes);
  EXPECT_EQ(app.sha256, s.sha256);
  EXPECT_TRUE(app.ca_file.empty());
  // A default-constructed command context must carry the pinned address too, without anyone
  // setting it.
  EXPECT_EQ(CaptionCommandContext{}.model_source.url, s.url);
}

// Member order matters here: server is built from tmp and body, so both must be declared before
// it. Destruction runs in reverse, which stops the server process before tmp goes away.
class CaptionsModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes gtest skip the test body, so a machine without openssl or
    // python3 reports the server's own failure text instead of a string of download errors.
    ASSERT_TRUE(server.running()) << server.failure();
    write_file(tmp / "expected.bin", body);
    source.bytes = body.size();
    source.sha256 = *sha256_file_hex(tmp / "expected.bin");
    // Short enough that the paths which sleep for 60 seconds fail quickly, yet far above the 20 ms
    // gaps of /trickle, which must not count as silence.
    source.read_timeout = std::chrono::seconds(1);
    source.ca_file = server.ca_file();
    source.url = server.url("/model");
  }
  // Overwrites only the URL, so a test may change other source fields first. Reports are appended
  // and never cleared, so a second call in the same test adds to those of the first.
  Result<fs::path> ensure(const std::string& path) {
    source.url = server.url(path);
    return ensure_caption_model(models, [&](const std::string& phase, double f) { events.emplace_back(phase, f); },
                                source);
  }
  fs::path model() const { return models / "ggml-small.bin"; }
  fs::path download() const { return models / "ggml-small.bin.download"; }

  TempDir tmp;
  std::string body = make_model();
  LoopbackModelServer server{tmp / "server", body};
  fs::path models = tmp / "data/models";
  ModelSource source;
  Events events;
};

TEST_F(CaptionsModelDownload, AGoodDownloadReportsItsProgressThenVerifies) {
  auto r = ensure("/model");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, model());
  EXPECT_EQ(read_file(model()), body);
  EXPECT_FALSE(fs::exists(download()));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (std::pair<std::string, double>("downloading", 0.0)));
  EXPECT_EQ(events.back(), (std::pair<std::string, double>("verifying", 1.0)));
  double last = 0.0;
  // Skips the opening 0.0 report and the closing verifying one. What remains must never go
  // backwards and must stay below 1.0, a value left to the verifying phase.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "downloading");
    EXPECT_GE(events[i].second, last);
    EXPECT_LT(events[i].second, 1.0);
    last = events[i].second;
  }
  // One opening and one closing report leave room for at most 50 in between, so progress has to be
  // throttled rather than sent for each piece received.
  EXPECT_LE(events.size(), 52u);
  EXPECT_GT(events[1].second, 0.0);  // the first piece of the body always reports
}

TEST_F(CaptionsModelDownload, AnIntactModelIsOnlyVerified) {
  fs::create_directories(models);
  write_file(model(), body);
  // Nothing listens on port 1, so any attempt to download would fail; success proves that the file
  // on disk was enough.
  source.url = "https://127.0.0.1:1/never-asked";
  auto r = ensure_caption_model(models, [&](const std::string& p, double f) { events.emplace_back(p, f); }, source);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(events, (Events{{"verifying", 0.0}}));
}

TEST_F(CaptionsModelDownload, ARightSizedModelWithTheWrongDigestIsRefusedAndKept) {
  fs::create_directories(models);
  // Same length as the real body, so the size check passes and only the digest can tell them
  // apart. The server offers a good copy, yet no downloading report may appear.
  const std::string damaged(body.size(), 'y');
  write_file(model(), damaged);
  auto r = ensure("/model");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "现有字幕模型校验失败，请移除损坏模型后重新下载");
  EXPECT_EQ(read_file(model()), damaged);
  EXPECT_EQ(events, (Events{{"verifying", 0.0}}));
}

TEST_F(CaptionsModelDownload, AWrongSizedModelIsReplacedOnlyAfterVerification) {
  fs::create_directories(models);
  write_file(model(), "old");
  // /wrong sends 300,000 bytes of 'x', the expected length, so the failure comes from the digest.
  // The 3-byte old file must survive it, which means the new file may take its place only after
  // the check.
  auto wrong = ensure("/wrong");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "模型校验失败（SHA-256 不符），已清理下载");
  EXPECT_EQ(read_file(model()), "old");
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_EQ(events.back(), (std::pair<std::string, double>("verifying", 1.0)));

  auto good = ensure("/model");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(read_file(model()), body);
}

// Offline (nothing answers): the message says, in Chinese, that the model needs the network
// once and where the file may be put by hand, with the client's own text as the detail.
TEST_F(CaptionsModelDownload, OfflineSaysWhatToDo) {
  source.url = "https://127.0.0.1:1/ggml-small.bin";  // a port nothing listens on
  auto r = ensure_caption_model(models, [&](const std::string& phase, double f) { events.emplace_back(phase, f); },
                                source);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), "模型下载失败: 生成字幕需要联网下载一次语音模型；也可以手动下载 ggml-small.bin 放到 " +
                                         models.string() + " 后重试。详情: "))
      << r.error();
  EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();  // curl's description
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_FALSE(fs::exists(model()));
}

TEST_F(CaptionsModelDownload, NotFoundCreatesNoFile) {
  auto r = ensure("/nothing-here");
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), "模型下载失败: ")) << r.error();
  EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_FALSE(fs::exists(model()));
  // The 0.0 report comes before the server's answer is known, so it is present even when no body
  // arrives.
  EXPECT_EQ(events, (Events{{"downloading", 0.0}}));
}

TEST_F(CaptionsModelDownload, FiveRedirectsPassSixFail) {
  auto five = ensure("/redirect/5");
  ASSERT_TRUE(five) << five.error();
  // Without this the intact model from the first call would merely be verified, and /redirect/6
  // would never be requested.
  fs::remove(model());
  auto six = ensure("/redirect/6");
  ASSERT_FALSE(six);
  EXPECT_TRUE(starts_with(six.error(), "模型下载失败: ")) << six.error();
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_FALSE(fs::exists(model()));
}

TEST_F(CaptionsModelDownload, FailuresLeaveNoDownloadFile) {
  struct Case {
    const char* path;
    const char* prefix;
  };
  const Case cases[] = {
      {"/to-http", "模型下载失败: "},     // redirects stay on https
      {"/silent", "模型下载失败: "},      // no answer within the read time-out
      {"/stall", "模型下载中断: "},       // the body stops for longer than the read time-out
      {"/truncated", "模型下载中断: "},   // the body ends before its announced length
  };
  for (const auto& c : cases) {
    auto began = std::chrono::steady_clock::now();
    auto r = ensure(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(starts_with(r.error(), c.prefix)) << c.path << ": " << r.error();
    EXPECT_FALSE(fs::exists(download())) << c.path;
    EXPECT_FALSE(fs::exists(model())) << c.path;
    // The server sleeps for 60 seconds on /silent and /stall, so finishing within 15 shows that
    // the client's own time-out ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << c.path;
  }
}

TEST_F(CaptionsModelDownload, AnUntrustedCertificateIsRefused) {
  // The server's certificate is signed by a CA made for this test run, which the system's
  // certificate store does not know. ensure() leaves ca_file alone, so the cleared value is the
  // one used.
  source.ca_file.clear();
  auto r = ensure("/model");
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), "模型下载失败: ")) << r.error();
  EXPECT_FALSE(fs::exists(download()));
}

TEST_F(CaptionsModelDownload, APlainHttpAddressIsRefused) {
  source.url = "http://127.0.0.1:1/model";
  auto r = ensure_caption_model(models, [](const std::string&, double) {}, source);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), "模型下载失败: ")) << r.error();
}

TEST_F(CaptionsModelDownload, AnEmptyBodyIsMadeAndFailsTheDigest) {
  auto r = ensure("/empty");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "模型校验失败（SHA-256 不符），已清理下载");
  // A zero-length answer still counts as a finished download: it goes on to the verifying phase
  // and is rejected there by its digest.
  EXPECT_EQ(events, (Events{{"downloading", 0.0}, {"verifying", 1.0}}));
  EXPECT_FALSE(fs::exists(download()));
}

TEST_F(CaptionsModelDownload, AnOversizedBodyStopsAtOnce) {
  auto began = std::chrono::steady_clock::now();
  auto r = ensure("/endless");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "模型校验失败（SHA-256 不符），已清理下载");
  EXPECT_FALSE(fs::exists(download()));
  // The error text equals that of a digest mismatch, but no verifying report may appear: the
  // transfer is cut off while still downloading, since this body has no end to wait for.
  for (const auto& e : events) EXPECT_EQ(e.first, "downloading");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

TEST_F(CaptionsModelDownload, CancelDuringATrickledDownloadLeavesTheOldModel) {
  fs::create_directories(models);
  write_file(model(), "old");
  source.url = server.url("/trickle");
  bool asked = false;
  auto r = ensure_caption_model(
      models,
      [&](const std::string& phase, double f) {
        events.emplace_back(phase, f);
        // The cancel is sent from inside the progress callback, once the first bytes are in,
        // because a request made before the download starts has no effect. The flag asked keeps it
        // to one request.
        if (phase == "downloading" && f > 0.0 && !asked) {
          asked = true;
          (void)cancel_model_download();
        }
      },
      source);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "模型下载已取消");
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_EQ(read_file(model()), "old");
  // The whole body would take 293 pieces at 20 ms, about 6 seconds; so few reports show that the
  // transfer stopped soon after the request.
  EXPECT_LT(events.size(), 5u);
}

// A leftover request must not stop the next download: the shared flag has to read false again
// afterwards.
TEST_F(CaptionsModelDownload, ACancelBeforeTheDownloadIsLost) {
  (void)cancel_model_download();
  auto r = ensure("/model");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(model_download_cancelled.load());
}

TEST_F(CaptionsModelDownload, TheDownloadFileCannotBeCreated) {
  // Creates a folder at the very path where the download file belongs, so opening that path for
  // writing fails.
  fs::create_directories(download());
  auto r = ensure("/model");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "创建模型临时文件失败: Is a directory");
}

TEST_F(CaptionsModelDownload, AFailedWriteKeepsThePartialFile) {
  // A file-size limit makes the write fail with EFBIG once 100,000 bytes are in the file.
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. It must be ignored before
  // the limit is lowered, so that write returns an error instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  // Only the soft limit changes. The hard limit stays, which is what lets an ordinary user raise
  // the soft one again below.
  limited.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto r = ensure("/model");
  // The limit applies to the whole process, so it is restored before the first ASSERT on the
  // result; a failing ASSERT returns at once and would leave later tests with the limit.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "模型写入失败: File too large");
  ASSERT_TRUE(fs::exists(download()));
  // Unlike the network failures above, a failed write leaves the .download file behind, holding
  // exactly the first 100,000 bytes of the body.
  EXPECT_EQ(fs::file_size(download()), 100000u);
  EXPECT_EQ(read_file(download()), body.substr(0, 100000));
}

}  // namespace
}  // namespace brivel::captions
