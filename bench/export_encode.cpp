// Export throughput: PNG frames (base64, as the editor sends them) through write_export_frame
// and finish_export, against ffmpeg encoding the same PNG files straight from disk with the
// same encoder settings. Prints frames per second; never passes or fails.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_commands.h"
#include "export/export_encoder.h"
#include "export/export_test_support.h"
#include "proc/process.h"

namespace fs = std::filesystem;
using namespace brivel::exporting;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The encoder's own settings with the PNG files as input, for a plain (unfragmented) file.
std::vector<std::string> direct_args(ExportFormat format, uint32_t w, uint32_t h, const fs::path& pattern,
                                     const fs::path& out) {
  // The list is derived from export_encoder_args rather than written out, so a change to the
  // encoder's settings reaches the direct run too. Only the input and the fragmenting flag are
  // rewritten below.
  auto args =
      export_encoder_args(format, 30, brivel::recorder::target_bitrate(w, h, 30), testing::libx264_choice(), out);
  std::vector<std::string> direct;
  for (size_t i = 0; i < args.size(); ++i) {
    // Both the flag and its value must match, so an -f naming another format is copied. The extra
    // ++i drops the value, and the loop's own ++i then moves past it.
    if (args[i] == "-f" && args[i + 1] == "image2pipe") { ++i; continue; }
    if (args[i] == "-vcodec" && args[i + 1] == "png") { ++i; continue; }
    if (args[i] == "-i") { direct.insert(direct.end(), {"-i", pattern.string()}); ++i; continue; }
    // Matched as one exact string; any other spelling of the flags would be copied unchanged.
    if (args[i] == "+frag_keyframe+empty_moov+default_base_moof") { direct.push_back("+faststart"); continue; }
    direct.push_back(args[i]);
  }
  return direct;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any child starts: under the default SIGPIPE action, writing to a pipe whose
  // reader has exited ends the process instead of returning an error.
  brivel::proc::ignore_sigpipe();
  const int frames = argc > 1 ? std::stoi(argv[1]) : 90;
  std::string tmpl = (fs::temp_directory_path() / "brivel-export-bench-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so it needs the writable buffer, and dir can be
  // set only afterwards.
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  // Removes the tree on every return below. Declared before services, it is destroyed after them;
  // the error_code overload keeps a failed removal from throwing out of the destructor.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{dir};
  fs::create_directories(dir / "projects/p1");
  auto services = testing::services_for(dir / "projects");
  std::printf("export benchmark: %d frames at 30 fps, ffmpeg %s\n", frames, resolve_ffmpeg().c_str());
  std::printf("%-10s %-5s %14s %14s %12s %12s\n", "size", "fmt", "export fps", "direct fps", "begin ms", "MiB b64");

  // The element type is deduced from the first pair, so the second can be a bare list.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {1280, 720}}) {
    fs::path frame_dir = dir / ("frames" + std::to_string(w));
    fs::create_directories(frame_dir);
    auto made = brivel::proc::run_to_completion(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=30", "-frames:v",
                   std::to_string(frames), (frame_dir / "f%03d.png").string()});
    if (!made || made->code != 0) {
      std::printf("could not make frames\n");
      return 1;
    }
    std::vector<std::string> b64;
    size_t total = 0;
    // ffmpeg numbers image files from 1, hence the bounds. Reading and encoding to base64 happen
    // here, outside the timed spans, and all three formats reuse the strings.
    for (int i = 1; i <= frames; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.png", i);
      b64.push_back(testing::b64_of(testing::read_bytes(frame_dir / name)));
      total += b64.back().size();
    }

    for (ExportFormat format : {ExportFormat::Mp4, ExportFormat::Webm, ExportFormat::Gif}) {
      std::string ext(export_extension(format));
      ExportState state;
      fs::path out = dir / ("out." + ext);
      // The target must carry the same project and format that begin_export is given next.
      state.lock()->target = ExportTarget{out, "p1", format};
      auto t0 = Clock::now();
      auto begun = begin_export(state, services, "p1", ext, w, h, 30, false);
      double begin_s = seconds_since(t0);
      if (!begun) {
        std::printf("begin failed: %s\n", begun.error().c_str());
        return 1;
      }
      // Start-up is left out of export fps and has its own column, while the direct time includes
      // launching ffmpeg and reading the PNGs.
      auto t1 = Clock::now();
      for (const auto& f : b64) {
        if (auto r = write_export_frame(state, f); !r) {
          std::printf("write failed: %s\n", r.error().c_str());
          return 1;
        }
      }
      // Inside the timed span, because frames already written may still be waiting to be encoded.
      auto done = finish_export(state, services);
      double export_s = seconds_since(t1);
      if (!done) {
        std::printf("finish failed: %s\n", done.error().c_str());
        return 1;
      }

      fs::path direct_out = dir / ("direct." + ext);
      auto t2 = Clock::now();
      auto direct = brivel::proc::run_to_completion(resolve_ffmpeg(),
                                                    direct_args(format, w, h, frame_dir / "f%03d.png", direct_out));
      double direct_s = seconds_since(t2);
      if (!direct || direct->code != 0) {
        // An empty result carries its own error; a non-zero exit is explained by ffmpeg's stderr.
        std::printf("direct ffmpeg failed: %s\n", direct ? direct->err.c_str() : direct.error().c_str());
        return 1;
      }
      // For example, 90 frames in 1.5 s print as 60.0 fps. The MiB figure depends on the size
      // alone, so it repeats for each format.
      std::printf("%4ux%-5u %-5s %14.1f %14.1f %12.0f %12.1f\n", w, h, ext.c_str(), frames / export_s,
                  frames / direct_s, begin_s * 1000, static_cast<double>(total) / (1024.0 * 1024.0));
      std::fflush(stdout);
    }
  }
  return 0;
}
