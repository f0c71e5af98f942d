/*
 * Runs one blocking libcurl transfer whose callbacks share a Transfer object. Header lines decide
 * when the file is made; body chunks are checked against the cancel flag and the expected size,
 * then written and counted. A callback that stops the transfer first records its reason in
 * Transfer, and those reasons are examined before curl's own result code, which would only say
 * that a callback gave up.
 */
#include "captions/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "captions/caption_model.h"
#include "proc/process.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace brivel::captions {
namespace fs = std::filesystem;
namespace {

constexpr long kBufferBytes = 65536;
constexpr double kProgressStep = 0.02;

// Holds references, not copies: source, path and progress must outlive it. They are the caller's
// arguments, and the transfer ends before download_model_file returns.
struct Transfer {
  Transfer(const ModelSource& s, const fs::path& p, const ModelProgress& r) : source(s), path(p), progress(r) {}
  const ModelSource& source;
  const fs::path& path;
  const ModelProgress& progress;

  UniqueFd file;
  // Stays true after the descriptor is given up. It keeps a second open from truncating data
  // already written, and tells the error paths whether there is a file to remove.
  bool created = false;
  bool cancelled = false;
  bool oversize = false;
  std::optional<std::string> create_error;
  std::optional<std::string> write_error;

  // The header block being read: its status and whether it names a place to go next.
  bool block_has_location = false;
  // Borrowed from the unique_ptr in download_model_file; on_header needs it to ask for the status
  // code.
  CURL* curl = nullptr;

  uint64_t received = 0;
  double next = 0.0;
};

// Header names are case-insensitive and HTTP/2 sends them in lower case, hence the folding. The
// casts keep std::tolower defined for bytes above 0x7F.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool create_file(Transfer& t) {
  t.file.reset(::open(t.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!t.file.valid()) {
    t.create_error = std::strerror(errno);
    return false;
  }
  t.created = true;
  return true;
}

// The file is made when the final response's headers are complete: not for a redirect
// that will be followed, not for an informational answer, not for a failing status.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (starts_with_nocase(line, "HTTP/")) {
    // A status line opens a new block, so a Location seen in the previous response must not count
    // for this one.
    t.block_has_location = false;
  } else if (starts_with_nocase(line, "location:")) {
    t.block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // A 302 with a Location waits for the next block, while a 304 without one is final and gets a
    // file. A 404 is not interim either, but the status < 400 test below keeps it from making one.
    bool interim = status < 200 || (status >= 300 && status < 400 && t.block_has_location);
    if (!interim && status < 400 && !t.created && !create_file(t)) return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Relaxed order is enough because the flag stands alone: no other data is read on the strength
  // of it.
  if (model_download_cancelled.load(std::memory_order_relaxed)) {
    t.cancelled = true;
    return 0;
  }
  if (!t.created && !create_file(t)) return 0;
  // A server that sends without end must not fill the disk: past the expected size the body
  // can no longer be the model.
  if (t.received + n > t.source.bytes) {
    // Tested before the write, so the chunk that crosses the limit never reaches the disk. With
    // 100 bytes expected and 90 received, a chunk of 10 passes and one of 11 stops here.
    t.oversize = true;
    return 0;
  }
  if (auto w = proc::write_all(t.file.get(), data, n); !w) {
    t.write_error = w.error();
    return 0;
  }
  t.received += n;
  double fraction = std::min(static_cast<double>(t.received) / static_cast<double>(t.source.bytes), 1.0);
  // Never 1.0 itself as "downloading": "verifying" 1.0 follows the whole body.
  if (fraction >= t.next && fraction < 1.0) {
    // The threshold starts at 0.0, so the first chunk reports at once. With 1000 bytes expected in
    // chunks of 10, the reports are 0.01, 0.02 and 0.04; 0.03 is still below the threshold.
    t.progress("downloading", fraction);
    t.next += kProgressStep;
  }
  return n;
}

// libcurl calls this while the connection is idle too, so a cancel works even when no body
// arrives. A non-zero answer aborts the transfer.
int on_xfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (model_download_cancelled.load(std::memory_order_relaxed)) {
    t.cancelled = true;
    return 1;
  }
  return 0;
}

// Global set-up must come before the first easy handle; call_once makes concurrent callers wait
// until it is done.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A failed removal is ignored so that the caller's own error is the one answered.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

Status download_model_file(const ModelSource& source, const fs::path& download, const ModelProgress& progress) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return err("模型下载失败: " + std::string(curl_easy_strerror(CURLE_FAILED_INIT)));

  Transfer t(source, download, progress);
  t.curl = curl.get();
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, source.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, CAPTION_MODEL_MAX_REDIRECTS);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(CAPTION_MODEL_CONNECT_TIMEOUT.count()));
  // Less than one byte a second for the read time-out ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(source.read_timeout.count()));
  // Turns a status of 400 or more into a failed transfer, so an error page is not delivered as the
  // model.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!source.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, source.ca_file.c_str());
  // Keeps libcurl from using signals for time-outs, since signal handlers belong to the whole
  // process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferBytes);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // A proxy's CONNECT answer is not the server's: keep it out of the header callback.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_xfer);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this on_xfer would never run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(h);
  // The buffer was zeroed before the transfer, so an empty first byte means libcurl left no detail
  // and the general text for the code is used.
  std::string description = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));

  if (t.cancelled) {
    t.file.reset();
    if (t.created) remove_quietly(download);
    return err("模型下载已取消");
  }
  if (t.create_error) return err("创建模型临时文件失败: " + *t.create_error);
  if (t.oversize) {
    t.file.reset();
    remove_quietly(download);
    return err(kModelDigestMismatch);
  }
  if (t.write_error) {
    t.file.reset();
    return err("模型写入失败: " + *t.write_error);
  }
  if (rc != CURLE_OK) {
    // Usually no network: say that the model is fetched once, and where it can go by hand.
    const std::string what_to_do = "生成字幕需要联网下载一次语音模型；也可以手动下载 " + std::string(kModelFileName) +
                                   " 放到 " + utf8_lossy(download.parent_path().string()) + " 后重试。详情: " +
                                   description;
    if (!t.created) return err("模型下载失败: " + what_to_do);
    t.file.reset();
    remove_quietly(download);
    return err("模型下载中断: " + what_to_do);
  }
  // Success promises a file on disk, so one is made here if neither callback has done it.
  if (!t.created && !create_file(t)) return err("创建模型临时文件失败: " + *t.create_error);
  if (::close(t.file.release()) != 0) return err("模型写入失败: " + std::string(std::strerror(errno)));
  return {};
}

}  // namespace brivel::captions
