#pragma once
// Fetching the model file over HTTPS with libcurl: https only (redirects too), peer and host
// verified, at most 5 redirects, a connect limit and a read time-out, a hard stop past the
// expected size, and the cancel flag looked at between reads.
#include <filesystem>

#include "captions/caption_model.h"
#include "util/result.h"

namespace brivel::captions {

inline constexpr const char* kModelDigestMismatch = "模型校验失败（SHA-256 不符），已清理下载";

// GETs source.url into `download` (created or truncated once the final response's headers are
// in) and reports ("downloading", fraction) in 2 % steps, never 1.0 itself. On success the file
// holds the whole body, closed; every failure answers its message and leaves what it says:
//   "模型下载失败: {}"          no final status below 400 (connection, TLS, redirects, 4xx/5xx); no file made
//   "创建模型临时文件失败: {}"  the file could not be created
//   "模型下载已取消"            model_download_cancelled was raised; the file is removed
//   "模型下载中断: {}"          the body broke off or stalled; the file is removed
//   "模型写入失败: {}"          writing the file failed; the partial file stays
//   kModelDigestMismatch       more than source.bytes arrived; stopped at once, the file removed
Status download_model_file(const ModelSource& source, const std::filesystem::path& download,
                           const ModelProgress& progress);

}  // namespace brivel::captions
