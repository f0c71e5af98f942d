#pragma once
// Shared by the export tests and the export benchmark: the services set-up would hand in,
// with stand-ins where the library's own functions are not part of this test, and real
// ffmpeg/ffprobe helpers for making frames and reading results.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/export_services.h"
#include "proc/process.h"
#include "recorder/encode/hw_encoder.h"
#include "util/base64.h"

namespace brivel::exporting::testing {

// libx264 with its tuning, as the encoder detection chooses it on a machine without
// hardware encoders.
inline H264EncoderChoice libx264_choice() { return {"libx264", {"-preset", "veryfast", "-crf", "20"}}; }

// Projects are folders under `root` named by their id. The title reader and the file-name
// proposal are stand-ins for the library's manifest reader and sanitiser.
inline ExportServices services_for(const std::filesystem::path& root) {
  ExportServices s;
  s.project_dir_by_id = [root](const std::string& id) -> std::optional<std::filesystem::path> {
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_directory(root / id, ec)) return std::nullopt;
    return root / id;
  };
  s.manifest_title = [](const std::string& text) -> Result<std::string> {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("title") || !j["title"].is_string())
      return err("stand-in manifest reader: bad manifest");
    return j["title"].get<std::string>();
  };
  s.default_file_name = [](const std::string& title, ExportFormat f) {
    return title + "." + std::string(export_extension(f));
  };
  s.detect_h264_encoder = [](const std::string&) { return libx264_choice(); };
  return s;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string b64_of(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// N numbered PNG frames of ffmpeg's test pattern, made by ffmpeg; their paths in order.
inline std::vector<std::filesystem::path> make_png_frames(const std::filesystem::path& dir, uint32_t width,
                                                          uint32_t height, int count) {
  std::filesystem::create_directories(dir);
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  auto out = proc::run_to_completion("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc=size=" + size + ":rate=30", "-frames:v",
                                                std::to_string(count), (dir / "f%03d.png").string()});
  std::vector<std::filesystem::path> frames;
  if (!out || out->code != 0) return frames;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    frames.push_back(dir / name);
  }
  return frames;
}

// A stand-in recording: test pattern video with a sine tone, or without sound.
inline bool make_screen_mp4(const std::filesystem::path& path, bool with_audio, double seconds = 2.0) {
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=30"};
  if (with_audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
  args.insert(args.end(), {"-t", std::to_string(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  if (with_audio) args.insert(args.end(), {"-c:a", "aac"});
  args.push_back(path.string());
  auto out = proc::run_to_completion("ffmpeg", args);
  return out && out->code == 0;
}

// ffprobe's JSON for a file's streams, with frames counted.
inline nlohmann::json probe_streams(const std::filesystem::path& file) {
  auto out = proc::run_to_completion(
      "ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                  "stream=codec_type,codec_name,pix_fmt,width,height,nb_read_frames,avg_frame_rate:stream_disposition=default",
                  "-of", "json",
                  file.string()});
  if (!out || out->code != 0) return nlohmann::json::object();
  auto j = nlohmann::json::parse(out->out, nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

// What ffmpeg says decoding the whole file with every error fatal: empty when it reads clean.
inline std::string decode_errors(const std::filesystem::path& file) {
  auto out = proc::run_to_completion("ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
  if (!out) return out.error();
  return out->code == 0 ? out->err : "exit " + std::to_string(out->code) + ": " + out->err;
}

// "num/den" as ffprobe writes a rate; 0 when unreadable.
inline double rate_of(const nlohmann::json& text) {
  if (!text.is_string()) return 0;
  std::string t = text.get<std::string>();
  size_t slash = t.find('/');
  if (slash == std::string::npos) return 0;
  double den = std::stod(t.substr(slash + 1));
  return den == 0 ? 0 : std::stod(t.substr(0, slash)) / den;
}

// The types of the top-level boxes of an MP4 file, in file order.
inline std::vector<std::string> mp4_top_level_boxes(const std::filesystem::path& file) {
  std::string data = read_bytes(file);
  std::vector<std::string> boxes;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(data[pos + i])); };
    uint64_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    boxes.push_back(data.substr(pos + 4, 4));
    if (size == 1 && pos + 16 <= data.size()) {
      size = 0;
      for (size_t i = 8; i < 16; ++i) size = (size << 8) | byte(i);
    } else if (size == 0) {
      break;
    }
    if (size < 8) break;
    pos += size;
  }
  return boxes;
}

}  // namespace brivel::exporting::testing
