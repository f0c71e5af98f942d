#include "commands/dispatcher.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "util/named_thread.h"

namespace brivel::commands {
namespace {

using nlohmann::json;

// finish_export waits for the encoder and then runs ffmpeg again over the whole file: on the
// main thread that would stop every window painting until it ends. write_export_frame waits
// whenever the encoder's pipe is full, up to a second or two while ffmpeg starts; the first
// begin_export of a run probes the H.264 encoders (seconds).
constexpr std::array<std::string_view, 8> kAsync = {"start_recording", "list_capture_sources",
                                                    "save_project_video_as", "choose_export_path",
                                                    "generate_captions", "begin_export",
                                                    "finish_export", "write_export_frame"};

Answer not_implemented(const std::string& name) { return err("命令尚未实现: " + name); }

template <class F, class... A>
Answer call_body(const std::string& name, const F& body, A&&... args) {
  if (!body) return not_implemented(name);
  return body(std::forward<A>(args)...);
}

// Reads arguments in order; the first that fails becomes the answer.
#define READ(var, expr)                          \
  auto var##_r = (expr);                         \
  if (!var##_r) return std::move(var##_r).take_error(); \
  auto var = std::move(*var##_r)

Answer library_only(const std::string& label, const char* refusal) {
  if (label != "library") return err(refusal);
  return json(nullptr);
}

using Handler = std::function<Answer(const CommandCall&, const ArgReader&, const CommandBodies&)>;

const std::unordered_map<std::string, Handler>& handlers() {
  static const std::unordered_map<std::string, Handler> table = [] {
    std::unordered_map<std::string, Handler> t;
    auto no_args = [&t](const char* name, std::function<Answer()> CommandBodies::*member) {
      t[name] = [name, member](const CommandCall&, const ArgReader&, const CommandBodies& b) {
        return call_body(name, b.*member);
      };
    };
    no_args("show_camera", &CommandBodies::show_camera);
    no_args("hide_camera", &CommandBodies::hide_camera);
    no_args("show_recorder", &CommandBodies::show_recorder);
    no_args("hide_recorder", &CommandBodies::hide_recorder);
    no_args("start_annotation", &CommandBodies::start_annotation);
    no_args("stop_annotation", &CommandBodies::stop_annotation);
    no_args("pick_capture_area", &CommandBodies::pick_capture_area);
    no_args("cancel_area_pick", &CommandBodies::cancel_area_pick);
    no_args("take_area_frame", &CommandBodies::take_area_frame);
    no_args("hide_area_frame", &CommandBodies::hide_area_frame);
    no_args("pause_recording", &CommandBodies::pause_recording);
    no_args("resume_recording", &CommandBodies::resume_recording);
    no_args("recorder_state", &CommandBodies::recorder_state);
    no_args("stop_recording", &CommandBodies::stop_recording);
    no_args("list_capture_sources", &CommandBodies::list_capture_sources);
    no_args("list_audio_devices", &CommandBodies::list_audio_devices);
    no_args("list_projects", &CommandBodies::list_projects);
    no_args("open_latest_project", &CommandBodies::open_latest_project);
    no_args("take_pending_open", &CommandBodies::take_pending_open);
    no_args("finish_export", &CommandBodies::finish_export);
    no_args("abort_export", &CommandBodies::abort_export);
    no_args("check_captions_env", &CommandBodies::check_captions_env);
    no_args("cancel_model_download", &CommandBodies::cancel_model_download);

    t["open_export_folder"] = [](const CommandCall& c, const ArgReader&, const CommandBodies& b) -> Answer {
      READ(ok, library_only(c.window_label, "请从编辑器打开导出文件夹"));
      (void)ok;
      return call_body("open_export_folder", b.open_export_folder);
    };
    t["complete_area_pick"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(x, a.u32("x"));
      READ(y, a.u32("y"));
      READ(w, a.u32("width"));
      READ(h, a.u32("height"));
      return call_body("complete_area_pick", b.complete_area_pick, x, y, w, h);
    };
    t["media_url"] = [](const CommandCall&, const ArgReader& a, const CommandBodies&) -> Answer {
      READ(id, a.text("id"));
      READ(file, a.text("file"));
      return json(media_url(id, file));
    };
    t["start_recording"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(source, a.text("sourceId"));
      READ(fps, a.opt_u32("fps"));
      READ(audio, a.opt_bool("systemAudio"));
      READ(mic, a.opt_text("micDevice"));
      READ(crop, a.opt_crop("crop"));
      return call_body("start_recording", b.start_recording, std::move(source), fps, audio, std::move(mic), crop);
    };
    t["begin_camera_file"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("projectId"));
      return call_body("begin_camera_file", b.begin_camera_file, std::move(id));
    };
    t["write_camera_chunk"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("projectId"));
      READ(chunk, a.text("chunkB64"));
      return call_body("write_camera_chunk", b.write_camera_chunk, std::move(id), std::move(chunk));
    };
    t["finish_camera_file"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("projectId"));
      READ(success, a.opt_bool("success"));
      return call_body("finish_camera_file", b.finish_camera_file, std::move(id), success);
    };
    t["rename_project"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("id"));
      READ(title, a.text("title"));
      return call_body("rename_project", b.rename_project, std::move(id), std::move(title));
    };
    t["delete_project"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("id"));
      return call_body("delete_project", b.delete_project, std::move(id));
    };
    t["open_library"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.opt_text("projectId"));
      return call_body("open_library", b.open_library, std::move(id));
    };
    t["open_project_by_id"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("projectId"));
      return call_body("open_project_by_id", b.open_project_by_id, std::move(id));
    };
    t["reveal_project_video"] = [](const CommandCall& c, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("id"));
      READ(ok, library_only(c.window_label, "请从媒体库定位视频文件"));
      (void)ok;
      return call_body("reveal_project_video", b.reveal_project_video, std::move(id));
    };
    t["save_project_video_as"] = [](const CommandCall& c, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("id"));
      READ(ok, library_only(c.window_label, "请从媒体库另存为视频"));
      (void)ok;
      return call_body("save_project_video_as", b.save_project_video_as, std::move(id));
    };
    t["choose_export_path"] = [](const CommandCall& c, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("projectId"));
      READ(format, a.text("format"));
      READ(ok, library_only(c.window_label, "请从编辑器选择导出位置"));
      (void)ok;
      return call_body("choose_export_path", b.choose_export_path, std::move(id), std::move(format));
    };
    t["begin_export"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("projectId"));
      READ(format, a.text("format"));
      READ(w, a.u32("width"));
      READ(h, a.u32("height"));
      READ(fps, a.u32("fps"));
      READ(audio, a.boolean("hasAudio"));
      return call_body("begin_export", b.begin_export, std::move(id), std::move(format), w, h, fps, audio);
    };
    t["write_export_frame"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(chunk, a.text("chunkB64"));
      return call_body("write_export_frame", b.write_export_frame, std::move(chunk));
    };
    t["generate_captions"] = [](const CommandCall&, const ArgReader& a, const CommandBodies& b) -> Answer {
      READ(id, a.text("projectId"));
      return call_body("generate_captions", b.generate_captions, std::move(id));
    };
    return t;
  }();
  return table;
}

#undef READ

// Runs one call to its answer; no failure of a body leaves the call unanswered.
void run_call(const CommandCall& call, const Reply& reply, const CommandBodies& bodies, const Handler& handler) {
  Answer answer = err("命令执行失败: " + call.name);
  try {
    ArgReader args(call.name, call.payload);
    answer = handler(call, args, bodies);
  } catch (const std::exception& e) {
    answer = err("命令执行失败: " + call.name + ": " + e.what());
  } catch (...) {
  }
  reply(std::move(answer));
}

}  // namespace

bool is_command_name(const std::string& name) { return handlers().count(name) != 0; }

bool is_async_command(const std::string& name) {
  for (auto n : kAsync)
    if (n == name) return true;
  return false;
}

std::string media_url(const std::string& id, const std::string& file) {
  return "media://localhost/" + id + "/" + file;
}

std::string command_not_found_message(const std::string& name) { return "未找到命令: " + name; }

TaskRunner thread_per_task_runner() {
  return [](std::function<void()> task) {
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    auto t = spawn_named("brivel-worker", [shared] { (*shared)(); });
    if (t) t->detach();
    else (*shared)();  // no thread to be had: answer late rather than never
  };
}

bool dispatch_command(const CommandCall& call, const Reply& reply, const CommandBodies& bodies,
                      const TaskRunner& run_async) {
  auto it = handlers().find(call.name);
  if (it == handlers().end()) return false;
  const Handler& handler = it->second;
  if (is_async_command(call.name)) {
    // The task owns copies: the call, the answer channel and the body table outlive this frame.
    run_async([call, reply, bodies, &handler] { run_call(call, reply, bodies, handler); });
    return true;
  }
  run_call(call, reply, bodies, handler);
  return true;
}

}  // namespace brivel::commands
