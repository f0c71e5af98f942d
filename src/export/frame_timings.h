#pragma once
// Where an export's frame calls spend their time, for the export benchmark. Collected only
// when BRIVEL_EXPORT_TIMINGS=1 was set at start-up: without it active() is null and an
// export measures nothing.
#include <mutex>
#include <string>

namespace brivel::exporting {

inline constexpr const char* kExportTimingsVariable = "BRIVEL_EXPORT_TIMINGS";

enum class FrameStep { Parse, Decode, Write };

class FrameTimings {
 public:
  // The process's collector, or nullptr when the variable was not set.
  static FrameTimings* active();

  void add(FrameStep step, double ms);
  // A write_export_frame call reached the native side, and its answer left it; wall-clock
  // milliseconds since the epoch, comparable with the page's performance.timeOrigin + now().
  void frame_entered(double epoch_ms);
  void frame_answered(double epoch_ms);
  // How late a main-thread timer fired.
  void gui_late(double ms);

  // The sums since the last call as one line of JSON; starts again from zero.
  std::string take_summary();

 private:
  std::mutex mutex_;
  double step_ms_[3] = {0, 0, 0};
  double step_max_ms_[3] = {0, 0, 0};
  double entered_sum_ = 0, answered_sum_ = 0;
  long entered_ = 0, answered_ = 0;
  double gui_late_max_ = 0, gui_late_sum_ = 0;
  long gui_ticks_ = 0;
};

// Now on the wall clock in milliseconds since the epoch.
double epoch_ms_now();

// Milliseconds of a monotonic clock, for durations.
double steady_ms_now();

}  // namespace brivel::exporting
