/*
 * Drives an export in two steps that share state through the library page's window object. The
 * path request is left pending in window.__chosen while xdotool answers its dialog, then polled;
 * the exporter run is awaited in a single eval and reports through window.__stats.
 */
#include "integration/windows/export_calls.h"

#include <thread>

#include "integration/windows/page_calls.h"
#include "proc/process.h"

namespace brivel::testing {

using nlohmann::json;
using namespace std::chrono_literals;

bool type_into_export_dialog(const std::filesystem::path& target) {
  auto found = proc::run_to_completion("xdotool", {"search", "--sync", "--name", "选择导出文件夹和文件名"}, 20s);
  if (!found.ok() || found->code != 0) return false;
  // The search prints one id per line; only the first match is used.
  std::string window = found->out.substr(0, found->out.find('\n'));
  xdotool({"windowactivate", "--sync", window});
  xdotool({"windowfocus", "--sync", window});
  xdotool({"key", "--clearmodifiers", "ctrl+a"});
  xdotool({"type", "--delay", "5", target.string()});
  xdotool({"key", "Return"});
  return true;
}

json choose_export_target(AppSession& app, const std::string& project_id, const std::string& format,
                          const std::filesystem::path& target) {
  // The trailing null keeps the eval from yielding the promise, which settles only after the
  // dialog is answered below.
  auto asked = app.eval("library", "(window.__chosen = window.__BRIVEL__.invoke('choose_export_path', " +
                                       json{{"projectId", project_id}, {"format", format}}.dump() +
                                       ").then((v) => ({done: true, v}), (e) => ({done: true, e})), null)");
  if (!asked.ok() || !type_into_export_dialog(target)) return json();
  // 100 tries with 100 ms pauses: about 10 s, plus the evals' own time.
  for (int i = 0; i < 100; ++i) {
    auto chosen = app.eval("library", "window.__chosen");
    if (chosen.ok() && (*chosen)["value"].contains("done")) return (*chosen)["value"];
    std::this_thread::sleep_for(100ms);
  }
  return json();
}

json run_exporter(AppSession& app, const std::string& options, std::chrono::seconds limit, const std::string& channel) {
  // dump() quotes the name as a JavaScript string: abc becomes frameChannel: "abc", and an empty
  // name omits the key.
  const std::string how = channel.empty() ? "" : "frameChannel: " + json(channel).dump() + ", ";
  auto r = app.eval("library",
                    "import(new URL('./assets/exporter.js', location.href).href).then((m) => m.exportVideo(" + options +
                        ", {" + how + "onStats: (s) => (window.__stats = s)}))"
                        ".then((v) => ({ok: true, v, source: window.__stats.path, channel: window.__stats.channel}),"
                        " (e) => ({ok: false, name: e.name, message: e.message || String(e)}))",
                    limit);
  // A failed eval takes the same shape as a rejected export, but without a name.
  return r.ok() ? (*r)["value"] : json{{"ok", false}, {"message", r.error()}};
}

}  // namespace brivel::testing
