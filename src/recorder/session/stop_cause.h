#pragma once
// Why a recording stopped: asked for, or by itself because one of its writers ended early.

namespace brivel::recorder {

enum class StopCause {
  Requested,     // the stop command, the shortcut, quitting
  EncoderEnded,  // "brivel-encode" left its loop: a failed write, the capture's end
  AudioEnded,    // a PCM writer ended: a failed write, its sound source gone
  DiskLow,       // the disk has no longer room to finish the recording (a copy of screen.mp4)
};

}  // namespace brivel::recorder
