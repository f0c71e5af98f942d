// The media scheme in a real WebEngine page: a video played, seeked and read back from a
// canvas, a large cursor.json fetched whole, and escapes out of the projects folder refused.
#include "platform/desktop/media_scheme_handler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineView>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "integration/library/library_qt_app.h"
#include "log/log.h"
#include "proc/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace brivel::testing {
namespace {

// Used both as the project's folder name on disk and as the page's ID constant, so the URLs the
// script builds match the files.
const char* kId = "2025-01-01-abcdef";

// Serves the one test page from the "app" scheme, so the media requests are cross-origin.
class PageHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit PageHandler(QByteArray html) : html_(std::move(html)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    // The job reads the buffer after this method has returned, so it cannot be a local; as a child
    // of the job it is freed along with it.
    auto* buffer = new QBuffer(job);
    buffer->setData(html_);
    buffer->open(QIODevice::ReadOnly);
    job->reply("text/html", buffer);
  }

 private:
  QByteArray html_;
};

// The page's half of the test, which fills window.results for the C++ side to poll. It reads a
// global ID that the surrounding HTML must define first. xhr() resolves even on a network error,
// with status -1, so one refused request does not stop those after it. A rejected step, such as a
// video error, lands in results.error, and done is set either way, so a failure ends the polling
// early instead of using up its time.
const char* kPageScript = R"JS(
window.results = {done: false};
function xhr(url, range) {
  return new Promise(res => {
    const x = new XMLHttpRequest();
    x.open('GET', url);
    if (range) x.setRequestHeader('Range', range);
    x.onload = () => res({status: x.status, len: x.responseText.length, leak: x.responseText.includes('TOPSECRET'),
                          range: x.getResponseHeader('Content-Range')});
    x.onerror = () => res({status: -1, len: 0, leak: false});
    x.send();
  });
}
async function run() {
  const url = f => 'media://localhost/' + encodeURIComponent(ID + '/' + f);
  const r = window.results;
  r.cursor = await xhr(url('cursor.json'));
  r.plain = await xhr('media://localhost/' + ID + '/cursor.json');
  r.part = await xhr(url('screen.mp4'), 'bytes=0-9');
  r.beyond = await xhr(url('screen.mp4'), 'bytes=999999999-');
  r.dotdot = await xhr('media://localhost/' + ID + '/../../secret.txt');
  r.encoded = await xhr('media://localhost/' + ID + '%2F..%2F..%2Fsecret.txt');
  r.link = await xhr(url('escape.txt'));
  r.missing = await xhr(url('nothing.mp4'));
  r.bad = await xhr('media://localhost/' + ID + '/%FF');
  const v = document.createElement('video');
  v.crossOrigin = 'anonymous';
  v.muted = true;
  document.body.appendChild(v);
  await new Promise((res, rej) => {
    v.onloadeddata = res;
    v.onerror = () => rej('video error ' + (v.error && v.error.code));
    v.src = url('screen.mp4');
  });
  r.duration = v.duration;
  const target = v.duration - 0.2;
  // "seeked" can come before the new picture is on screen (seen under load): wait for the
  // frame of the target to be presented before reading pixels back.
  const presented = new Promise(res => {
    const check = (now, meta) => {
      if (Math.abs(meta.mediaTime - target) < 0.1) res(true); else v.requestVideoFrameCallback(check);
    };
    v.requestVideoFrameCallback(check);
    setTimeout(() => res(false), 10000);
  });
  v.currentTime = target;
  await new Promise(res => { v.onseeked = res; });
  r.seekedTo = v.currentTime;
  r.presented = await presented;
  const c = document.createElement('canvas');
  c.width = 64; c.height = 48;
  const g = c.getContext('2d');
  g.drawImage(v, 0, 0, 64, 48);
  r.pixel = Array.from(g.getImageData(32, 24, 1, 1).data);
}
run().catch(e => { window.results.error = String(e); }).finally(() => { window.results.done = true; });
)JS";

TEST(LibraryMediaScheme, PagePlaysSeeksAndReadsBackWithoutEscapes) {
  TempDir t;
  fs::path root = t / "projects";
  fs::path project = root / kId;
  fs::create_directories(project);
  auto ff = proc::run_to_completion(
      "ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "4",
                 "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart", (project / "screen.mp4").string()},
      std::chrono::seconds(60));
  ASSERT_TRUE(ff.ok() && ff->code == 0) << (ff.ok() ? ff->err : ff.error());
  // Larger than the 16 MiB cap of a buffered answer: streamed, it must still arrive whole.
  std::string cursor = "{\"samples\":[";
  while (cursor.size() < 17u * 1024 * 1024) cursor += "[0.5,0.25,1234],";
  // The loop leaves a trailing comma, so one last element is needed to make the array valid JSON.
  // The sizes add up to 12 bytes of opening, 1114112 elements of 16 bytes and these 9, 17825813 in
  // all.
  cursor += "[0,0,0]]}";
  write_file(project / "cursor.json", cursor);
  write_file(t / "secret.txt", "TOPSECRET");
  // The link's own path lies inside the project and holds no "..", so a check on the URL text
  // alone would let it through; the target has to be resolved.
  fs::create_symlink(t / "secret.txt", project / "escape.txt");

  std::mutex m;
  std::vector<std::string> lines;
  log::configure(log::parse_filter(std::string("debug")), false);
  // The sink holds references to m and lines. There is no ASSERT between here and its reset below,
  // because an early return would leave the logger writing to dead locals.
  log::set_sink_for_tests([&](std::string_view l) {
    std::lock_guard lk(m);
    lines.emplace_back(l);
  });

  library_test_app();
  // ID is declared ahead of the script because run() starts as soon as the script is evaluated.
  std::string html = "<!doctype html><html><body><script>const ID = '" + std::string(kId) + "';" + kPageScript +
                     "</script></body></html>";
  PageHandler pages{QByteArray::fromStdString(html)};
  platform::ProjectMediaHandler media([root] { return root; });
  QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
  profile->installUrlSchemeHandler("media", &media);
  profile->installUrlSchemeHandler("app", &pages);
  auto* view = new QWebEngineView;
  view->resize(400, 300);
  view->show();
  view->load(QUrl("app://localhost/index.html"));

  QJsonObject results;
  // runJavaScript answers through a callback, so the inner spin keeps the event loop turning until
  // it comes. Before the page has run its script the answer is {}, where "done" is missing and
  // reads as false, and the poll goes on. The 50 seconds leave room for the script's own 10 second
  // wait for the presented frame.
  bool done = spin_until(
      [&] {
        bool got = false;
        view->page()->runJavaScript("JSON.stringify(window.results || {})", [&](const QVariant& v) {
          results = QJsonDocument::fromJson(v.toString().toUtf8()).object();
          got = true;
        });
        spin_until([&] { return got; }, 5);
        return results.value("done").toBool();
      },
      50);
  // The view goes first, while the handlers its page uses are still installed. The handlers and
  // the sink are then detached before the ASSERT below can return, since they refer to locals of
  // this test.
  delete view;
  profile->removeUrlSchemeHandler(&media);
  profile->removeUrlSchemeHandler(&pages);
  log::set_sink_for_tests(nullptr);
  ASSERT_TRUE(done) << QJsonDocument(results).toJson().toStdString();
  std::string dump = QJsonDocument(results).toJson(QJsonDocument::Compact).toStdString();
  EXPECT_FALSE(results.contains("error")) << dump;

  // A key the page did not set reads as 0 here, which would pass a "not 200" check. The error
  // check above covers that: without an error, run() got to its end and filled each key.
  auto status = [&](const char* k) { return results.value(k).toObject().value("status").toInt(); };
  EXPECT_EQ(status("cursor"), 200) << dump;
  // The text is plain ASCII, so the page's count of characters equals the count of bytes.
  EXPECT_EQ(results.value("cursor").toObject().value("len").toDouble(), static_cast<double>(cursor.size()));
  EXPECT_EQ(status("plain"), 200) << dump;
  // Refusal may show as an HTTP status or as the -1 of a network error, so just 200 is ruled out.
  // The leak flag separately checks that the secret's text did not come through.
  for (const char* k : {"dotdot", "encoded", "link", "missing", "bad"}) {
    EXPECT_NE(status(k), 200) << k << " " << dump;
    EXPECT_FALSE(results.value(k).toObject().value("leak").toBool()) << k;
  }
  // The clip is 4 seconds long and the script seeks to 0.2 before its end, about 3.8, so 3.5
  // leaves some slack.
  EXPECT_GT(results.value("duration").toDouble(), 3.5) << dump;
  EXPECT_GT(results.value("seekedTo").toDouble(), 3.5) << dump;
  EXPECT_TRUE(results.value("presented").toBool()) << dump;
  // One pixel gives four values, RGBA. Reading a tainted canvas throws, which would leave this
  // array empty, and a canvas with nothing drawn on it has alpha 0.
  auto pixel = results.value("pixel").toArray();
  ASSERT_EQ(pixel.size(), 4) << dump;
  EXPECT_EQ(pixel[3].toInt(), 255) << dump;  // an untainted canvas read a drawn frame

  std::lock_guard lk(m);
  int records = 0;
  bool logged_link_403 = false, logged_bad_400 = false;
  for (const auto& l : lines) {
    if (l.find("media:// 请求") == std::string::npos) continue;
    ++records;
    if (l.find("escape.txt") != std::string::npos && l.find("status=403") != std::string::npos) logged_link_403 = true;
    if (l.find("%FF") != std::string::npos && l.find("status=400") != std::string::npos) logged_bad_400 = true;
  }
  // The script sends nine XHRs and the video element adds requests of its own, so the count is a
  // lower bound.
  EXPECT_GE(records, 9);
  EXPECT_TRUE(logged_link_403);
  EXPECT_TRUE(logged_bad_400);
  // WebEngine 6.4 shows the handler the Range field and applies the range itself by seeking
  // the reply's device; a range beyond the end is decided 416 and fails the job.
  EXPECT_EQ(status("part"), 206) << dump;
  // Both ends of a byte range are inclusive, so 0-9 is ten bytes. They are the start of the MP4, a
  // small box size and the ftyp tag, which decode to one character each.
  EXPECT_EQ(results.value("part").toObject().value("len").toInt(), 10) << dump;
  EXPECT_NE(status("beyond"), 200) << dump;
  bool logged_416 = false;
  // The two fields must stand side by side in one line, which ties the 416 to this request and not
  // to another.
  for (const auto& l : lines) logged_416 |= l.find("range=bytes=999999999- status=416") != std::string::npos;
  EXPECT_TRUE(logged_416);
}

}  // namespace
}  // namespace brivel::testing
