#pragma once
// The export side's shared state: one plain lock over the running session, the target the
// user chose last and the file of the last finished export. Created empty at set-up and
// kept for the whole run; nothing of it is saved.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "export/export_format.h"
#include "export/frame_endpoint.h"
#include "export/frame_gate.h"
#include "export/frame_intake.h"
#include "export/pipe_writer.h"
#include "proc/process.h"
#include "proc/stderr_tail.h"

namespace brivel::exporting {

// The destination chosen by choose_export_path and consumed by begin_export.
struct ExportTarget {
  std::filesystem::path path;
  std::string project_id;
  ExportFormat format = ExportFormat::Mp4;
};

// The running export: the encoder reading PNG images (or, once the page switched to the frame
// endpoint, raw frames) on its stdin and writing the temporary file next to the chosen one.
struct ExportSession {
  ExportSession() = default;
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;
  // A session dropped while it still has its writer (the state going away mid-export) ends
  // the encoder first, so that no write can wait on an encoder that stopped reading. A frame
  // write still under way holds the writer and closes it when it returns.
  ~ExportSession() {
    if (writer) child.kill();
    // The frame writer may be writing a frame: the encoder is gone, so that write ends.
    if (intake) intake->stop_telling();
    endpoint.reset();
    if (intake) intake->release_writer();
    if (writer && writer.use_count() == 1) writer->discard();
  }

  proc::Child child;  // its stdin and stderr are taken out (into writer and the drain thread)
  std::filesystem::path temp_path;
  std::filesystem::path final_path;
  // Present while the session is stored. Shared with a frame write under way, which runs
  // outside the state's lock so that abort_export can end it by ending the encoder.
  std::shared_ptr<PipeWriter> writer;
  bool frame_in_flight = false;  // changed only under the state's lock
  std::optional<std::filesystem::path> audio_source;
  std::shared_ptr<proc::StderrTail> stderr_tail;  // shared with the drain thread
  std::atomic<uint64_t> frames_written{0};       // changed only under the state's lock
  ExportFormat format = ExportFormat::Mp4;

  // The frame endpoint, open from begin_export to the finish or the abort when it could be
  // opened; frames come through it once the page asked for it (`raw_frames`).
  std::string program;                 // the encoder program, for the switch to raw frames
  std::vector<std::string> raw_args;   // its arguments for raw frames
  std::shared_ptr<FrameGate> gate;
  std::shared_ptr<FrameIntake> intake;
  std::unique_ptr<FrameEndpoint> endpoint;
  bool raw_frames = false;
};

class ExportState {
 public:
  struct Slots {
    std::unique_ptr<ExportSession> session;
    std::optional<ExportTarget> target;
    std::optional<std::filesystem::path> last_output;
  };

  // The slots with the lock held for as long as the guard lives. Never held across a dialog.
  class Locked {
   public:
    Locked(std::mutex& m, Slots& s) : lock_(m), slots_(&s) {}
    Slots* operator->() { return slots_; }
    Slots& operator*() { return *slots_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Slots* slots_;
  };

  Locked lock() { return Locked(mutex_, slots_); }

 private:
  std::mutex mutex_;
  Slots slots_;
};

}  // namespace brivel::exporting
