/*
 * Implements CommandBodies with methods that forward to std::function members, generated by one
 * macro for bodies without arguments and another for those with an argument struct. A test creates
 * a shared instance, assigns the on_ members it needs and passes it to dispatch_command.
 */
#pragma once
// Command bodies for the dispatcher's tests: each runs the function a test sets, and one left
// unset answers as a command whose subsystem is not there.
#include <functional>

#include "commands/command_bodies.h"

namespace brivel::commands::testing {

// For show_camera this yields the member on_show_camera and the override show_camera(). The
// emptiness test comes first because calling an empty std::function throws. #name passes the
// command's own spelling to not_implemented, so the answer names the command.
#define BRIVEL_FAKE_BODY(name)                                                        \
  std::function<Answer()> on_##name;                                                  \
  Answer name() override { return on_##name ? on_##name() : not_implemented(#name); }
// The arguments are forwarded by reference and not copied for the test's function, which must copy
// whatever it keeps after the call.
#define BRIVEL_FAKE_BODY_WITH(name, Args)                                                     \
  std::function<Answer(const Args&)> on_##name;                                               \
  Answer name(const Args& args) override { return on_##name ? on_##name(args) : not_implemented(#name); }

// The members have no lock. Set them before dispatching, since commands that are handed to another
// thread read them there, and two calls can run the same function at once.
struct FakeCommandBodies : CommandBodies {
  // Each row has to match a virtual method of the base in name and argument type; otherwise
  // override stops the build. media_url has no row because the dispatcher answers it without a
  // body.
  BRIVEL_FAKE_BODY(show_camera)
  BRIVEL_FAKE_BODY(hide_camera)
  BRIVEL_FAKE_BODY(show_recorder)
  BRIVEL_FAKE_BODY(hide_recorder)
  BRIVEL_FAKE_BODY(start_annotation)
  BRIVEL_FAKE_BODY(stop_annotation)
  BRIVEL_FAKE_BODY(pick_capture_area)
  BRIVEL_FAKE_BODY(cancel_area_pick)
  BRIVEL_FAKE_BODY_WITH(complete_area_pick, AreaArgs)
  BRIVEL_FAKE_BODY(take_area_frame)
  BRIVEL_FAKE_BODY(hide_area_frame)
  BRIVEL_FAKE_BODY_WITH(start_recording, StartRecordingArgs)
  BRIVEL_FAKE_BODY(pause_recording)
  BRIVEL_FAKE_BODY(resume_recording)
  BRIVEL_FAKE_BODY(recorder_state)
  BRIVEL_FAKE_BODY(stop_recording)
  BRIVEL_FAKE_BODY(list_capture_sources)
  BRIVEL_FAKE_BODY(list_audio_devices)
  BRIVEL_FAKE_BODY_WITH(begin_camera_file, ProjectIdArgs)
  BRIVEL_FAKE_BODY_WITH(write_camera_chunk, CameraChunkArgs)
  BRIVEL_FAKE_BODY_WITH(finish_camera_file, FinishCameraArgs)
  BRIVEL_FAKE_BODY(list_projects)
  BRIVEL_FAKE_BODY_WITH(rename_project, RenameArgs)
  BRIVEL_FAKE_BODY_WITH(delete_project, ProjectArgs)
  BRIVEL_FAKE_BODY_WITH(open_library, OpenLibraryArgs)
  BRIVEL_FAKE_BODY_WITH(open_project_by_id, ProjectIdArgs)
  BRIVEL_FAKE_BODY(open_latest_project)
  BRIVEL_FAKE_BODY(take_pending_open)
  BRIVEL_FAKE_BODY(record_shortcut_registered)
  BRIVEL_FAKE_BODY_WITH(reveal_project_video, ProjectArgs)
  BRIVEL_FAKE_BODY_WITH(save_project_video_as, ProjectArgs)
  BRIVEL_FAKE_BODY_WITH(choose_export_path, ExportPathArgs)
  BRIVEL_FAKE_BODY_WITH(begin_export, BeginExportArgs)
  BRIVEL_FAKE_BODY_WITH(write_export_frame, ExportFrameArgs)
  BRIVEL_FAKE_BODY_WITH(open_export_frame_socket, ExportFrameSocketArgs)
  BRIVEL_FAKE_BODY(finish_export)
  BRIVEL_FAKE_BODY(abort_export)
  BRIVEL_FAKE_BODY(open_export_folder)
  BRIVEL_FAKE_BODY_WITH(generate_captions, ProjectIdArgs)
  BRIVEL_FAKE_BODY(check_captions_env)
  BRIVEL_FAKE_BODY(cancel_model_download)
};

#undef BRIVEL_FAKE_BODY
#undef BRIVEL_FAKE_BODY_WITH

}  // namespace brivel::commands::testing
