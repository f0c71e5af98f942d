// Export speed through the real app: a project of a moving 1080p test pattern with a face cam,
// a zoom, a cursor track and a caption, exported by the exporter in the library page at 720p
// and 1080p (mp4; webm and gif at 720p), each run once with the raw frames over the loopback
// endpoint and once with PNG calls, taking turns, against ffmpeg encoding the same frames from a
// raw pipe with the export's own encoder arguments (and from PNG files). Meanwhile the recorder
// page makes a bridge round trip every 50 ms, whose times tell how the windows keep up.
// Prints figures; never passes or fails. The app runs with BRIVEL_EXPORT_TIMINGS=1, so its log
// also gives the native steps per frame and the main thread's longest stall.
//
//   scripts/harness/start /tmp/h && BRIVEL_HARNESS_DIR=/tmp/h build/bench/bench_export_app [SECONDS [RUN...]] [--cpus 0-3] [--app PATH] [--raw-only]
// RUN is one of 720:mp4, 1080:mp4, 720:webm, 720:gif (all four when none is given); --cpus
// pins the app and everything it starts to those cores (taskset); --app runs another build of
// the app (an older one, to compare); --raw-only skips the PNG calls (and ffmpeg on PNG files).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "export/export_encoder.h"
#include "export/export_test_support.h"
#include "integration/support/app_session.h"
#include "proc/process.h"
#include "support/harness_env.h"
#include "support/proc_stats.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProject = "2026-01-01-bench1";

bool run(const std::string& program, const std::vector<std::string>& args) {
  auto r = brivel::proc::run_to_completion(program, args, 600s);
  if (!r.ok() || r->code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r.ok() ? (r->out + r->err).c_str() : r.error().c_str());
    return false;
  }
  return true;
}

bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
  return run("ffmpeg", args);
}

// The "export timings {json}" record the app logged after `mark`.
json native_timings(brivel::testing::AppSession& app, size_t mark) {
  for (int i = 0; i < 50; ++i) {
    std::string out = app.output();
    auto at = out.find("export timings ", mark);
    if (at != std::string::npos) {
      auto start = out.find('{', at);
      auto end = out.find('\n', start);
      return json::parse(out.substr(start, end == std::string::npos ? std::string::npos : end - start), nullptr, false);
    }
    std::this_thread::sleep_for(100ms);
  }
  return json();
}

json s_eval_stringify(brivel::testing::AppSession& app) {
  auto r = app.eval("library",
                    "(() => { const b = 'A'.repeat(630000); let n = 0; const t0 = performance.now();"
                    " for (let k = 0; k < 20; k++) n += JSON.stringify({chunkB64: b + k}).length;"
                    " return n > 0 ? (performance.now() - t0) / 20 : 0; })()",
                    30s);
  return r.ok() ? (*r)["value"] : json();
}

// Every process of the app's tree, threads included, on `cpus` (children inherit it).
void pin_tree(pid_t root, const std::string& cpus) {
  for (pid_t pid : brivel::bench::tree_pids(root))
    (void)brivel::proc::run_to_completion("taskset", {"-a", "-cp", cpus, std::to_string(pid)}, 10s);
}

// The recorder page asks the native side for the recorder's state every 50 ms until stopped.
const char* kStartPinging =
    "(() => { window.__rt = []; window.__rtTimer = setInterval(() => { const t0 = performance.now();"
    " window.__BRIVEL__.invoke('recorder_state').then(() => window.__rt.push(performance.now() - t0),"
    " () => window.__rt.push(-1)); }, 50); return true; })()";
const char* kStopPinging =
    "(() => { clearInterval(window.__rtTimer); const m = window.__rt.filter((x) => x >= 0).sort((a, b) => a - b);"
    " if (!m.length) return null; return {n: m.length, failed: window.__rt.length - m.length,"
    " p50: m[m.length >> 1], p99: m[Math.min(m.length - 1, Math.floor(m.length * 0.99))], max: m[m.length - 1]}; })()";

// ffmpeg alone on `frames` raw 4:2:0 frames from a pipe, with the export's own encoder
// arguments for this format and size: the seconds it took, or a negative figure.
double ffmpeg_from_raw_pipe(const fs::path& raw, const std::string& format, uint32_t w, uint32_t h, const fs::path& out) {
  using namespace brivel::exporting;
  auto args = export_encoder_args(*parse_export_format(format), 30, brivel::recorder::target_bitrate(w, h, 30),
                                  testing::libx264_choice(), out, RawFrameInput{w, h});
  std::vector<std::string> sh{"-c", "exec ffmpeg \"$@\" < \"$0\"", raw.string()};
  sh.insert(sh.end(), args.begin(), args.end());
  auto t0 = Clock::now();
  if (!run("sh", sh)) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Session {
  brivel::testing::AppSession& app;
  fs::path out;

  json eval(const std::string& e, std::chrono::seconds limit = 30s) {
    auto r = app.eval("library", e, limit);
    return r.ok() ? (*r)["value"] : json();
  }

  bool choose(const fs::path& target, const std::string& format) {
    eval("(window.__chosen = window.__BRIVEL__.invoke('choose_export_path', {projectId: '" + std::string(kProject) +
         "', format: '" + format + "'}).then((v) => ({done: true, v}), (e) => ({done: true, e})), null)");
    auto found = brivel::proc::run_to_completion("xdotool", {"search", "--sync", "--name", "选择导出文件夹和文件名"}, 20s);
    if (!found.ok() || found->code != 0) return false;
    std::string w = found->out.substr(0, found->out.find('\n'));
    run("xdotool", {"windowactivate", "--sync", w});
    run("xdotool", {"key", "--clearmodifiers", "ctrl+a"});
    run("xdotool", {"type", "--delay", "5", target.string()});
    run("xdotool", {"key", "Return"});
    for (int i = 0; i < 100; ++i) {
      json c = eval("window.__chosen");
      if (c.contains("done")) return c.contains("v");
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string cpus;
  std::string program = BRIVEL_APP_PATH;
  std::vector<std::string> positional;
  bool raw_only = false;
  for (int a = 1; a < argc; ++a) {
    if (std::string(argv[a]) == "--cpus" && a + 1 < argc) cpus = argv[++a];
    else if (std::string(argv[a]) == "--app" && a + 1 < argc) program = argv[++a];
    else if (std::string(argv[a]) == "--raw-only") raw_only = true;
    else positional.emplace_back(argv[a]);
  }
  const int seconds = !positional.empty() ? std::atoi(positional[0].c_str()) : 10;
  if (!brivel::bench::load_harness_env()) return 2;
  auto started = brivel::testing::AppSession::start({.env = {{"BRIVEL_EXPORT_TIMINGS", "1"}}, .app = program});
  if (!started) {
    std::fprintf(stderr, "app: %s\n", started.error().c_str());
    return 1;
  }
  auto& app = **started;
  if (!cpus.empty()) {
    pin_tree(app.pid(), cpus);
    std::printf("the app pinned to cores %s\n", cpus.c_str());
  }
  fs::path project = app.data_home() / "com.brivel.app/projects" / kProject;
  fs::path scratch = app.data_home() / "bench";
  fs::create_directories(project);
  fs::create_directories(scratch / "out");
  const std::string secs = std::to_string(seconds);
  std::vector<std::string> h264{"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-bf", "3", "-g", "250",
                                "-pix_fmt", "yuv420p", "-movflags", "+faststart"};
  std::vector<std::string> screen{"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=" + secs};
  screen.insert(screen.end(), h264.begin(), h264.end());
  screen.push_back((project / "screen.mp4").string());
  std::vector<std::string> camera{"-f", "lavfi", "-i", "testsrc=s=640x480:r=30:d=" + secs};
  camera.insert(camera.end(), h264.begin(), h264.end());
  camera.push_back((project / "camera.mp4").string());
  if (!ffmpeg(screen) || !ffmpeg(camera)) return 1;
  std::ofstream(project / "project.json") << json{{"schemaVersion", 1}, {"id", kProject}, {"title", "bench"},
                                                  {"createdAt", "2026-01-01T10:00:00+00:00"},
                                                  {"capture", {{"fps", 30}, {"width", 1920}, {"height", 1080},
                                                               {"durationSecs", seconds}, {"framesEncoded", seconds * 30},
                                                               {"framesDropped", 0}, {"hasCursorTrack", true},
                                                               {"hasAudio", false}, {"hasCamera", true}}}}
                                                     .dump(2);

  std::printf("%s before, %d s at 30 fps (%d frames)\n", brivel::bench::machine_line().c_str(), seconds, seconds * 30);
  // The channel alone, no export running: write_export_frame without a session refuses at
  // once, so its round trip is the way there and back with the argument's reading. The three
  // kinds of call take turns, so a change of load meets them all alike.
  {
    auto r = app.eval("library",
                      "(async () => { const B = window.__BRIVEL__; const long = 'A'.repeat(630000);"
                      " const kinds = [{chunkB64: 'AAAAAAAA'}, {chunkB64: long}, {chunkB64: long, x: 1}];"
                      " const ms = [[], [], []];"
                      " for (let round = 0; round < 8; round++) for (let k = 0; k < 3; k++) for (let n = 0; n < 4; n++) {"
                      "   const t0 = performance.now(); await B.invoke('write_export_frame', kinds[k]).catch(() => {});"
                      "   if (round > 0) ms[k].push(performance.now() - t0); }"
                      " return ms.map((m) => m.sort((a, b) => a - b)[m.length >> 1]); })()",
                      120s);
    if (r.ok() && (*r)["value"].is_array() && (*r)["value"].size() == 3) {
      const json& v = (*r)["value"];
      std::printf("the channel alone, median round trip: 8 characters %.1f ms; 630000 characters as a text %.1f ms,"
                  " inside a JSON text %.1f ms (%s)\n",
                  v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), brivel::bench::machine_line().c_str());
    }
  }
  // What the page's own JSON.stringify of one call costs at the size of a 1080p frame.
  json stringify = s_eval_stringify(app);
  if (stringify.is_number())
    std::printf("JSON.stringify of {chunkB64} with 630000 base64 characters on the page: %.2f ms\n",
                stringify.get<double>());
  Session s{app, scratch / "out"};
  struct Run {
    int resolution;
    const char* format;
  };
  std::vector<Run> runs;
  for (Run r : {Run{720, "mp4"}, Run{1080, "mp4"}, Run{720, "webm"}, Run{720, "gif"}}) {
    bool asked = positional.size() <= 1;
    for (size_t a = 1; a < positional.size(); ++a)
      asked = asked || std::to_string(r.resolution) + ":" + r.format == positional[a];
    if (asked) runs.push_back(r);
  }
  // The raw frames ffmpeg alone reads, of each size asked for.
  std::map<int, fs::path> raw_frames;
  for (Run r : runs) {
    if (raw_frames.count(r.resolution)) continue;
    fs::path raw = scratch / ("frames" + std::to_string(r.resolution) + ".yuv");
    std::string size = r.resolution == 720 ? "1280:720" : "1920:1080";
    if (!ffmpeg({"-i", (project / "screen.mp4").string(), "-vf", "scale=" + size, "-pix_fmt", "yuv420p", "-f",
                 "rawvideo", raw.string()}))
      return 1;
    raw_frames[r.resolution] = raw;
  }
  struct Figure {
    double fps = 0;
    double seconds = 0;
  };
  for (Run r : runs) for (int turn = 0; turn < (raw_only ? 1 : 2); ++turn) {
    const char* channel = turn == 0 ? "socket" : "png";
    fs::path target = s.out / ("bench-" + std::to_string(r.resolution) + "-" + channel + "." + r.format);
    if (!s.choose(target, r.format)) {
      std::fprintf(stderr, "the save dialog did not answer\n");
      return 1;
    }
    const std::string id(kProject);
    std::string options =
        "{projectId: '" + id + "', duration: " + secs + ", format: '" + r.format + "', resolution: " +
        std::to_string(r.resolution) +
        ", hasAudio: false, look: {background: '#141828', padding: 0.06, cornerRadius: 0.02, faceCam: true,"
        " faceCamScale: 0.22, faceCamPos: {x: 0.84, y: 0.76}},"
        " videoUrl: window.__BRIVEL__.mediaUrl('" + id + "/screen.mp4'), faceCamUrl: window.__BRIVEL__.mediaUrl('" + id +
        "/camera.mp4'),"
        " cursorSamples: Array.from({length: " + std::to_string(seconds * 60) +
        "}, (_, k) => ({t: k / 60, x: 0.3 + 0.4 * Math.sin(k / 50), y: 0.5 + 0.3 * Math.cos(k / 70), kind: 'move'})),"
        " fragments: [{id: 'z', start: 1, end: " + std::to_string(seconds - 1) +
        ", mode: 'follow-cursor', targetScale: 1.8, easeIn: 0.5, easeOut: 0.5, damping: 0.5}],"
        " getKeyframes: () => [{t: 1, x: 0.5, y: 0.5, scale: 1}, {t: 2, x: 0.4, y: 0.45, scale: 1.8}, {t: " +
        std::to_string(seconds - 2) + ", x: 0.6, y: 0.55, scale: 1.8}, {t: " + std::to_string(seconds - 1) +
        ", x: 0.5, y: 0.5, scale: 1}],"
        " captions: [{start: 0, end: " + secs + ", text: '这是一段用来测试导出速度的字幕 Export caption'}]}";
    const size_t log_mark = app.output().size();
    if (!cpus.empty()) pin_tree(app.pid(), cpus);
    const bool pinging = app.eval("recorder", kStartPinging, 10s).ok();
    brivel::bench::CpuSampler sampler(app.pid());
    brivel::bench::BusyCoresSampler machine;
    auto t0 = Clock::now();
    // Started, then asked for every two seconds: DevTools stays attached to the page only for
    // each short question, as in use, where none is (attached, it slows the page's sending).
    s.eval("(window.__benchExport = null, import(new URL('./assets/exporter.js', location.href).href).then((m) => { let st = null;"
           " return m.exportVideo(" + options + ", {frameChannel: '" + channel + "', onStats: (x) => (st = x)}).then(() => st); })"
           ".catch((e) => ({error: String(e && e.message || e)})).then((d) => { window.__benchExport = d; }), true)");
    json done;
    while (Clock::now() - t0 < 1200s && !done.is_object()) {
      std::this_thread::sleep_for(2s);
      done = s.eval("window.__benchExport");
    }
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    auto cpu_used = sampler.stop();
    std::vector<double> busy = machine.stop();
    json pings;
    if (pinging) {
      auto p = app.eval("recorder", kStopPinging, 10s);
      if (p.ok()) pings = (*p)["value"];
    }
    if (!done.is_object() || done.contains("error") || !done.contains("ms")) {
      std::printf("%dp %s: failed %s\n", r.resolution, r.format, done.dump().c_str());
      continue;
    }
    const double n = done["frames"].get<double>();
    const json& ms = done["ms"];
    const double total = ms["total"].get<double>();
    const double fps = n / (total / 1000);
    std::printf("%dp %s, frames %s, source via %s, %d workers: %.1f fps (%.2fx real time), %.1f s wall with set-up (%s)\n",
                r.resolution, r.format, done["channel"].get<std::string>().c_str(), done["path"].get<std::string>().c_str(),
                done["workers"].get<int>(), fps, fps / 30, wall, brivel::bench::machine_line().c_str());
    static Figure socket_figure;
    if (turn == 0) socket_figure = {fps, total / 1000};
    if (turn == 1 && socket_figure.fps > 0)
      std::printf("  ratio raw/PNG: %.2fx the frame rate\n", socket_figure.fps / fps);
    if (turn == 0) {
      const uint32_t w = r.resolution == 720 ? 1280 : 1920, h = r.resolution == 720 ? 720 : 1080;
      double alone = ffmpeg_from_raw_pipe(raw_frames[r.resolution], r.format, w, h, scratch / (std::string("alone.") + r.format));
      if (alone > 0)
        std::printf("  ffmpeg alone from a raw pipe, the export's arguments: %.1f fps; the export took %.2fx its time (%s)\n",
                    seconds * 30 / alone, (total / 1000) / alone, brivel::bench::machine_line().c_str());
    }
    if (pings.is_object())
      std::printf("  a bridge round trip from the recorder page every 50 ms: %d of them, p50 %.1f ms, p99 %.1f ms,"
                  " max %.1f ms, %d failed\n",
                  pings["n"].get<int>(), pings["p50"].get<double>(), pings["p99"].get<double>(),
                  pings["max"].get<double>(), pings["failed"].get<int>());
    // The canvas records the drawing and paints it when it is first read.
    std::printf("  per frame in a worker: convert %.1f ms, draw %.1f ms (recorded %.1f, painted %.1f), PNG %.1f ms"
                " (pixel read %.1f, filter %.1f, deflate %.1f), base64 %.1f ms, to 4:2:0 (and packed) %.1f ms, waiting for room %.1f ms, socket send %.1f ms; %.0f KB sent\n",
                ms["convert"].get<double>() / n, (ms["draw"].get<double>() + ms["paint"].get<double>()) / n,
                ms["draw"].get<double>() / n, ms["paint"].get<double>() / n,
                (ms["read"].get<double>() + ms["filter"].get<double>() + ms["deflate"].get<double>()) / n,
                ms["read"].get<double>() / n, ms["filter"].get<double>() / n, ms["deflate"].get<double>() / n,
                ms["base64"].get<double>() / n, ms["toI420"].get<double>() / n, ms["room"].get<double>() / n, ms["send"].get<double>() / n, done["pngBytes"].get<double>() / n / 1024);
    std::printf("  per frame on the page: write round trip %.1f ms, the wait for the last raw frames %.0f ms in all; the sender waited %.0f %% of the time;"
                " waited %.1f ms a frame for the decoded pictures; a worker idled %.0f %% of the time\n",
                ms["write"].get<double>() / n, ms.value("drain", 0.0), 100 * ms["senderWait"].get<double>() / total,
                ms["pictureWait"].get<double>() / n,
                100 * ms["idle"].get<double>() / (total * done["workers"].get<double>()));
    json native = native_timings(app, log_mark);
    if (native.is_object() && native.contains("frames")) {
      // The raw path makes no frame calls: its native steps are per frame written.
      const bool calls = native["frames"].get<double>() > 0;
      const double nf = calls ? native["frames"].get<double>() : n;
      const json& epoch = done["epochMsSum"];
      std::printf("  per frame natively: parse %.2f ms (max %.1f), base64 decode or RGBA to 4:2:0 %.2f ms (max %.1f),"
                  " pipe write %.2f ms (max %.1f)\n",
                  native["parseMs"].get<double>() / nf, native["parseMaxMs"].get<double>(),
                  native["decodeMs"].get<double>() / nf, native["decodeMaxMs"].get<double>(),
                  native["writeMs"].get<double>() / nf, native["writeMaxMs"].get<double>());
      if (calls)
        std::printf("  the round trip: page to native %.1f ms, native call %.1f ms, answer back to the page %.1f ms\n",
                    (native["enteredEpochMsSum"].get<double>() - epoch["sent"].get<double>()) / nf,
                    (native["answeredEpochMsSum"].get<double>() - native["enteredEpochMsSum"].get<double>()) / nf,
                    (epoch["back"].get<double>() - native["answeredEpochMsSum"].get<double>()) / nf);
      std::printf("  main thread: longest stall %.0f ms, mean lateness of a 10 ms timer %.1f ms\n",
                  native["guiLateMaxMs"].get<double>(),
                  native["guiLateSumMs"].get<double>() / std::max(1.0, native["guiTicks"].get<double>()));
    } else {
      std::printf("  no native timings in the log\n");
    }
    std::printf("  CPU over %.1f s with the set-up (%s now):\n", wall, brivel::bench::machine_line().c_str());
    brivel::bench::print_cpu_by_kind({}, cpu_used, wall, "    ");
    if (!busy.empty()) {
      // Half-second figures of the whole machine: their median is the export's steady state.
      std::sort(busy.begin(), busy.end());
      std::printf("  busy cores of the whole machine each 0.5 s: median %.1f, highest %.1f (%zu figures)\n",
                  busy[busy.size() / 2], busy.back(), busy.size());
    }
  }

  // ffmpeg alone on PNG files of the export's size, as the export encoder would take them.
  for (int height : {720, 1080}) {
    if (raw_only) break;
    fs::path pngs = scratch / ("png" + std::to_string(height));
    fs::create_directories(pngs);
    std::string size = height == 720 ? "1280:720" : "1920:1080";
    if (!ffmpeg({"-i", (project / "screen.mp4").string(), "-vf", "scale=" + size, (pngs / "%05d.png").string()})) return 1;
    auto t0 = Clock::now();
    if (!ffmpeg({"-framerate", "30", "-i", (pngs / "%05d.png").string(), "-c:v", "libx264", "-preset", "veryfast",
                 "-pix_fmt", "yuv420p", (scratch / "direct.mp4").string()}))
      return 1;
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("ffmpeg from PNG files at %dp: %.1f fps\n", height, seconds * 30 / t);
  }
  return 0;
}
