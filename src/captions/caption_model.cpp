/*
 * Supplies a verified speech model. A file of the expected size in the models folder is hashed and
 * used if it matches; a missing one, or one of another size, leads to a download under a temporary
 * name. That download takes the final name only after its own digest has matched. Progress goes to
 * the caller's callback, and the cancel flag is shared with the command that raises it.
 */
#include "captions/caption_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "captions/model_download.h"
#include "util/unique_fd.h"

namespace brivel::captions {
namespace fs = std::filesystem;

std::atomic<bool> model_download_cancelled{false};

fs::path caption_model_path(const fs::path& models_dir) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  return models_dir / kModelFileName;
}

Result<std::string> sha256_file_hex(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err("打开模型失败: " + std::string(std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return err("读模型失败: SHA-256 不可用");
  std::vector<unsigned char> buf(65536);
  while (true) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal arrived before anything was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      return err("读模型失败: " + std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xAF becomes "af". The digits are lower case and compared as plain
    // text, so a source's sha256 must be lower case too.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

Result<fs::path> ensure_caption_model(const fs::path& models_dir, const ModelProgress& progress,
                                      const ModelSource& source) {
  const fs::path model = caption_model_path(models_dir);
  std::error_code ec;
  auto st = fs::status(model, ec);
  if (!ec && fs::is_regular_file(st)) {
    uintmax_t size = fs::file_size(model, ec);
    // The cheap size check spares hashing a file that cannot match. A wrong size falls through to
    // the download, while a right size with a wrong digest ends in an error.
    if (!ec && size == source.bytes) {
      progress("verifying", 0.0);
      BRIVEL_TRY_ASSIGN(auto digest, sha256_file_hex(model));
      if (digest == source.sha256) return model;
      // Left in place: the user decides what to do with a damaged model.
      return err("现有字幕模型校验失败，请移除损坏模型后重新下载");
    }
  }

  // Clears a request left from earlier, which would otherwise end this download as it starts.
  model_download_cancelled.store(false);
  progress("downloading", 0.0);
  const fs::path download = models_dir / kModelDownloadFileName;
  BRIVEL_TRY(download_model_file(source, download, progress));

  progress("verifying", 1.0);
  BRIVEL_TRY_ASSIGN(auto digest, sha256_file_hex(download));
  if (digest != source.sha256) {
    // The outcome is ignored, so the mismatch is what gets reported.
    fs::remove(download, ec);
    return err(kModelDigestMismatch);
  }
  // Both names are in the same folder, so the rename replaces a model of the wrong size in one
  // step and a partly written file never bears the final name.
  fs::rename(download, model, ec);
  if (ec) return err("模型落盘失败: " + ec.message());
  return model;
}

}  // namespace brivel::captions
