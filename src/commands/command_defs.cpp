/*
 * Turns a command name into a checked call of its body. Each table entry holds a function pointer
 * made from a template, which binds an argument reader and a body at compile time, so a reader
 * whose record the body does not take fails to build. A call finds its entry through find_command
 * and goes through the entry's run, which ends in the body on the CommandBodies passed in. The
 * table is constant and keeps nothing between calls.
 */
#include "commands/command_defs.h"

#include <functional>

#include "shell/window_labels.h"

namespace brivel::commands {
namespace {

using json = PageJson;
using B = CommandBodies;

// A body that takes no page arguments: a raw binary payload reaches it too.
template <auto Body>
Answer run_plain(const CommandDef& def, CommandBodies& bodies, const ArgReader&, const std::string& label) {
  // A refused window returns here, before the body has had any effect. The reader is never
  // consulted, so arguments sent to such a command are ignored rather than refused.
  BRIVEL_TRY(def.only_from.admits(label));
  // For a member pointer, std::invoke takes bodies as the object and still dispatches virtually,
  // so the implementation's override runs.
  return std::invoke(Body, bodies);
}

// Read's result type is deduced, so a new command needs only a reader and a body that agree on the
// record. Body may be a CommandBodies member or a free function taking CommandBodies& first, as
// media_url_body does.
template <auto Read, auto Body>
Answer run_with_args(const CommandDef& def, CommandBodies& bodies, const ArgReader& reader, const std::string& label) {
  // Arguments come before the window rule: a call with a bad argument from the wrong window gets
  // the argument error, not the refusal.
  BRIVEL_TRY_ASSIGN(auto args, Read(reader));
  BRIVEL_TRY(def.only_from.admits(label));
  return std::invoke(Body, bodies, args);
}

// The two overloads are told apart by their template arguments: command<&B::show_camera> fits only
// this one, because the other cannot deduce its Body, while a reader followed by a body fits only
// the other.
template <auto Body>
constexpr CommandDef command(std::string_view name, RunsOn runs_on = RunsOn::MainThread, WindowRule only_from = {}) {
  // run is a plain function pointer and can capture nothing, so the caller must pass the same
  // entry back as def for only_from to be reached.
  return {name, runs_on, only_from, &run_plain<Body>};
}

template <auto Read, auto Body>
constexpr CommandDef command(std::string_view name, RunsOn runs_on = RunsOn::MainThread, WindowRule only_from = {}) {
  return {name, runs_on, only_from, &run_with_args<Read, Body>};
}

// The argument readers, each reading its keys in the order its command lists them.

Result<AreaArgs> read_area(const ArgReader& a) {
  // The first failing key ends the read, so the order decides which error the page sees: with both
  // y and height bad, the answer is about y.
  BRIVEL_TRY_ASSIGN(auto x, a.u32("x"));
  BRIVEL_TRY_ASSIGN(auto y, a.u32("y"));
  BRIVEL_TRY_ASSIGN(auto width, a.u32("width"));
  BRIVEL_TRY_ASSIGN(auto height, a.u32("height"));
  // Filled by position from four values of one type, so a swapped pair would still compile. Keep
  // this order equal to the fields of AreaArgs.
  return AreaArgs{x, y, width, height};
}

Result<MediaUrlArgs> read_media_url(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto id, a.text("id"));
  BRIVEL_TRY_ASSIGN(auto file, a.text("file"));
  return MediaUrlArgs{std::move(id), std::move(file)};
}

Result<StartRecordingArgs> read_start_recording(const ArgReader& a) {
  // Optional fields are passed on unset instead of being given defaults here;
  // normalise_start_options is what turns an absent fps into 30 and absent system audio into true.
  StartRecordingArgs r;
  BRIVEL_TRY_ASSIGN(r.source_id, a.text("sourceId"));
  BRIVEL_TRY_ASSIGN(r.fps, a.opt_u32("fps"));
  BRIVEL_TRY_ASSIGN(r.system_audio, a.opt_bool("systemAudio"));
  BRIVEL_TRY_ASSIGN(r.mic_device, a.opt_text("micDevice"));
  BRIVEL_TRY_ASSIGN(r.crop, a.opt_crop("crop"));
  return r;
}

// Reads the key "projectId", whereas read_project reads "id". Their records are distinct types, so
// choosing the wrong reader for a body in the table does not compile.
Result<ProjectIdArgs> read_project_id(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto id, a.text("projectId"));
  return ProjectIdArgs{std::move(id)};
}

Result<CameraChunkArgs> read_camera_chunk(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto id, a.text("projectId"));
  BRIVEL_TRY_ASSIGN(auto chunk, a.text("chunkB64"));
  return CameraChunkArgs{std::move(id), std::move(chunk)};
}

Result<FinishCameraArgs> read_finish_camera(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto id, a.text("projectId"));
  // Kept optional so that the body can tell an absent flag from an explicit false.
  BRIVEL_TRY_ASSIGN(auto success, a.opt_bool("success"));
  return FinishCameraArgs{std::move(id), success};
}

Result<ProjectArgs> read_project(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto id, a.text("id"));
  return ProjectArgs{std::move(id)};
}

Result<RenameArgs> read_rename(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto id, a.text("id"));
  BRIVEL_TRY_ASSIGN(auto title, a.text("title"));
  return RenameArgs{std::move(id), std::move(title)};
}

// The project is optional here, so a call without "projectId" still reaches the body, unlike one
// read by read_project_id.
Result<OpenLibraryArgs> read_open_library(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto id, a.opt_text("projectId"));
  return OpenLibraryArgs{std::move(id)};
}

Result<ExportPathArgs> read_export_path(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto id, a.text("projectId"));
  BRIVEL_TRY_ASSIGN(auto format, a.text("format"));
  return ExportPathArgs{std::move(id), std::move(format)};
}

Result<BeginExportArgs> read_begin_export(const ArgReader& a) {
  BeginExportArgs r;
  BRIVEL_TRY_ASSIGN(r.project_id, a.text("projectId"));
  BRIVEL_TRY_ASSIGN(r.format, a.text("format"));
  BRIVEL_TRY_ASSIGN(r.width, a.u32("width"));
  BRIVEL_TRY_ASSIGN(r.height, a.u32("height"));
  BRIVEL_TRY_ASSIGN(r.fps, a.u32("fps"));
  BRIVEL_TRY_ASSIGN(r.has_audio, a.boolean("hasAudio"));
  return r;
}

Result<ExportFrameArgs> read_export_frame(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto chunk, a.text("chunkB64"));
  return ExportFrameArgs{std::move(chunk)};
}

Result<ExportFrameSocketArgs> read_export_frame_socket(const ArgReader& a) {
  BRIVEL_TRY_ASSIGN(auto connections, a.u32("connections"));
  return ExportFrameSocketArgs{connections};
}

// media_url needs no shared state: its body is the address itself.
Answer media_url_body(CommandBodies&, const MediaUrlArgs& a) { return json(media_url(a.id, a.file)); }

// start_recording sets up the capture and, on the first start, probes the encoders; the save and
// export-path dialogs wait on the user; generate_captions runs whisper-cli. finish_export waits
// for the encoder and then runs ffmpeg again over the whole file; write_export_frame waits
// whenever the encoder's pipe is full, up to a second or two while ffmpeg starts; the first
// begin_export of a run probes the H.264 encoders (seconds); open_export_frame_socket restarts
// the encoder. reveal_project_video and open_export_folder wait for the file manager's D-Bus
// answer and for xdg-open (seconds when neither is there).
constexpr RunsOn Own = RunsOn::OwnThread;

// WindowRule stores the bare pointer, so refusal must outlive the table; the string literals used
// below do.
constexpr WindowRule library_only(const char* refusal) { return {kLibraryWindow, refusal}; }

// An entry with only a name runs on the main thread and is accepted from any window. A body marked
// Own may overlap with bodies on the main thread or on other workers, so state it shares with them
// needs locking. Names must be unique, since the lookup stops at the first match.
const CommandDef kCommands[] = {
    // Window commands.
    command<&B::show_camera>("show_camera"),
    command<&B::hide_camera>("hide_camera"),
    command<&B::show_recorder>("show_recorder"),
    command<&B::hide_recorder>("hide_recorder"),
    command<&B::start_annotation>("start_annotation"),
    command<&B::stop_annotation>("stop_annotation"),
    command<&B::pick_capture_area>("pick_capture_area"),
    command<&B::cancel_area_pick>("cancel_area_pick"),
    command<read_area, &B::complete_area_pick>("complete_area_pick"),
    command<&B::take_area_frame>("take_area_frame"),
    command<&B::hide_area_frame>("hide_area_frame"),
    command<read_media_url, media_url_body>("media_url"),

    // Recorder.
    command<read_start_recording, &B::start_recording>("start_recording", Own),
    command<&B::pause_recording>("pause_recording"),
    command<&B::resume_recording>("resume_recording"),
    command<&B::recorder_state>("recorder_state"),
    command<&B::stop_recording>("stop_recording"),
    command<&B::list_capture_sources>("list_capture_sources", Own),
    command<&B::list_audio_devices>("list_audio_devices"),
    command<read_project_id, &B::begin_camera_file>("begin_camera_file"),
    command<read_camera_chunk, &B::write_camera_chunk>("write_camera_chunk"),
    command<read_finish_camera, &B::finish_camera_file>("finish_camera_file"),

    // Library.
    command<&B::list_projects>("list_projects"),
    command<read_rename, &B::rename_project>("rename_project"),
    command<read_project, &B::delete_project>("delete_project"),
    command<read_open_library, &B::open_library>("open_library"),
    command<read_project_id, &B::open_project_by_id>("open_project_by_id"),
    command<&B::open_latest_project>("open_latest_project"),
    command<&B::take_pending_open>("take_pending_open"),
    command<&B::record_shortcut_registered>("record_shortcut_registered"),
    command<read_project, &B::reveal_project_video>("reveal_project_video", Own,
                                                    library_only("请从媒体库定位视频文件")),
    command<read_project, &B::save_project_video_as>("save_project_video_as", Own,
                                                     library_only("请从媒体库另存为视频")),

    // Export.
    command<read_export_path, &B::choose_export_path>("choose_export_path", Own,
                                                      library_only("请从编辑器选择导出位置")),
    command<read_begin_export, &B::begin_export>("begin_export", Own),
    command<read_export_frame, &B::write_export_frame>("write_export_frame", Own),
    command<read_export_frame_socket, &B::open_export_frame_socket>("open_export_frame_socket", Own),
    command<&B::finish_export>("finish_export", Own),
    command<&B::abort_export>("abort_export"),
    command<&B::open_export_folder>("open_export_folder", Own, library_only("请从编辑器打开导出文件夹")),

    // Captions.
    command<read_project_id, &B::generate_captions>("generate_captions", Own),
    command<&B::check_captions_env>("check_captions_env"),
    command<&B::cancel_model_download>("cancel_model_download"),
};

}  // namespace

Answer not_implemented(const std::string& name) { return err("命令尚未实现: " + name); }

// The default rule has an empty window and admits every label. Otherwise the label must match
// exactly, and refusal becomes the error text.
Status WindowRule::admits(const std::string& window_label) const {
  if (window.empty() || window_label == window) return ok_status();
  return err(refusal);
}

// The span points into a static array, so it stays valid for the whole run.
std::span<const CommandDef> command_table() { return kCommands; }

const CommandDef* find_command(std::string_view name) {
  // The returned pointer refers to the static table, not to a copy, which lets the dispatcher
  // carry it into a task that outlives the call.
  for (const CommandDef& def : kCommands)
    if (def.name == name) return &def;
  return nullptr;
}

std::string media_url(const std::string& id, const std::string& file) {
  return "media://localhost/" + id + "/" + file;
}

}  // namespace brivel::commands
