#pragma once
// The running recording, stored in the controller state from a successful start until the
// stop step takes it out. The recorder's threads share its clock, flags and level cell.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recorder/audio/pcm_writer.h"
#include "recorder/encode/encoder.h"
#include "recorder/clock/recording_clock.h"
#include "recorder/session/space_reserve.h"
#include "recorder/session/start_cursor_seam.h"
#include "util/file_lock.h"

namespace brivel::recorder {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
// The microphone level 0..100: written only by the microphone's PCM writer, read by the ticker.
using LevelCell = std::shared_ptr<std::atomic<uint32_t>>;
// Frames the frame handler could not queue.
using DroppedFrameCounter = std::shared_ptr<std::atomic<uint64_t>>;

inline SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline LevelCell make_level_cell() { return std::make_shared<std::atomic<uint32_t>>(0); }
inline DroppedFrameCounter make_dropped_frame_counter() { return std::make_shared<std::atomic<uint64_t>>(0); }

struct RecordingSession {
  std::string project_id;
  std::vector<PcmWriterHandle> pcm_writers;  // system sound first, then the microphone
  SharedClock clock;
  SharedFlag encoder_stop = make_flag();
  // Raised by "brivel-encode" when it ends without the stop step: the ticker stops the recording.
  SharedFlag encoder_ended = make_flag();
  DroppedFrameCounter frames_dropped = make_dropped_frame_counter();
  SharedFlag audio_stop = make_flag();   // one flag for all PCM writers
  SharedFlag ticker_stop = make_flag();
  LevelCell level_cell = make_level_cell();
  std::optional<CursorSamplerHandle> cursor_sampler;       // present after a successful start
  // "brivel-encode"; present after a successful start
  std::optional<JoinHandle<Result<RecordingSummary>>> encoder_thread;
  // The folder's "recording.lock", held until the project is finished: no other instance
  // recovers a folder that is still being recorded.
  std::shared_ptr<FileLock> folder_lock;
  // What the start knew of the recording: finalisation builds on it when the encoder's own
  // summary is lost (the encoder failed) but its file on disk still plays.
  std::optional<RecordingSummary> started;
  // Disk space held back for finalisation, released when it begins; not held when it could not be.
  SpaceReserve space_reserve;
};

}  // namespace brivel::recorder
