#pragma once
// The speech model whisper-cli is given: ggml-small.bin in the models folder, fetched once
// over HTTPS, checked by its SHA-256 digest before every use.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace brivel::captions {

inline constexpr uint64_t CAPTION_MODEL_BYTES = 487601967;
inline constexpr const char* CAPTION_MODEL_SHA256 = "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b";
inline constexpr const char* CAPTION_MODEL_URL =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.bin";
// A body that delivers nothing for this long ends the download: the caption job, and with it
// the one-job flag, must never wait for ever on a dead server.
inline constexpr std::chrono::seconds CAPTION_MODEL_READ_TIMEOUT{60};
inline constexpr std::chrono::seconds CAPTION_MODEL_CONNECT_TIMEOUT{30};
inline constexpr long CAPTION_MODEL_MAX_REDIRECTS = 5;

inline constexpr const char* kModelFileName = "ggml-small.bin";
inline constexpr const char* kModelDownloadFileName = "ggml-small.bin.download";

// Where and what the model is. The app uses production_model_source(); tests point the same
// code at a loopback server with their own small model and their own CA file.
struct ModelSource {
  std::string url = CAPTION_MODEL_URL;
  uint64_t bytes = CAPTION_MODEL_BYTES;
  std::string sha256 = CAPTION_MODEL_SHA256;
  std::chrono::seconds read_timeout = CAPTION_MODEL_READ_TIMEOUT;
  // Extra trust anchors (PEM); empty: the system's store only. Verification is never off.
  std::string ca_file;
};

inline ModelSource production_model_source() { return ModelSource{}; }

// The source this program's caption commands use, fixed at build time: production_model_source()
// (app_model_source.cpp). The caption tests' build of the app links a definition of its own in
// place of that file, with the loopback address, size and digest of whisper.cpp's test model.
ModelSource app_model_source();

// Phase ("verifying" or "downloading") and fraction.
using ModelProgress = std::function<void(const std::string& phase, double fraction)>;

// Raised by cancel_model_download, cleared when a download starts, looked at before every read.
extern std::atomic<bool> model_download_cancelled;

// models_dir/ggml-small.bin; creates models_dir with its parents first (a failure is ignored).
std::filesystem::path caption_model_path(const std::filesystem::path& models_dir);

// 64 lower-case hex digits of the file's SHA-256, read in 64 KiB pieces.
// Failures: "打开模型失败: {}", "读模型失败: {}".
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The path of an intact model: an existing one of the expected size is verified, anything
// else is downloaded to ggml-small.bin.download, verified and renamed into place.
Result<std::filesystem::path> ensure_caption_model(const std::filesystem::path& models_dir,
                                                   const ModelProgress& progress,
                                                   const ModelSource& source = production_model_source());

}  // namespace brivel::captions
