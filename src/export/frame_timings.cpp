/*
 * Collects sums, maxima and counts of export timings under one mutex, and hands them out as JSON
 * while starting over.
 */
#include "export/frame_timings.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <nlohmann/json.hpp>

namespace brivel::exporting {

FrameTimings* FrameTimings::active() {
  // Decided once, at the first call, and kept for the life of the process; later changes to the
  // variable have no effect. Callers must expect null.
  static FrameTimings* const instance = [] {
    const char* v = std::getenv(kExportTimingsVariable);
    return v && std::strcmp(v, "1") == 0 ? new FrameTimings() : nullptr;
  }();
  return instance;
}

void FrameTimings::add(FrameStep step, double ms) {
  std::lock_guard lock(mutex_);
  auto i = static_cast<size_t>(step);
  step_ms_[i] += ms;
  step_max_ms_[i] = std::max(step_max_ms_[i], ms);
}

void FrameTimings::frame_entered(double epoch_ms) {
  std::lock_guard lock(mutex_);
  // Sums suffice for the mean wait when both counts match: frames entered at 100 and 110 and
  // answered at 130 and 150 give (280 - 210) / 2 = 35 ms.
  entered_sum_ += epoch_ms;
  ++entered_;
}

void FrameTimings::frame_answered(double epoch_ms) {
  std::lock_guard lock(mutex_);
  answered_sum_ += epoch_ms;
  ++answered_;
}

void FrameTimings::gui_late(double ms) {
  std::lock_guard lock(mutex_);
  gui_late_max_ = std::max(gui_late_max_, ms);
  gui_late_sum_ += ms;
  ++gui_ticks_;
}

std::string FrameTimings::take_summary() {
  std::lock_guard lock(mutex_);
  // Read and reset under one lock, so a sample falls in exactly one summary. Indexes 0 to 2 must
  // match the values of FrameStep.
  nlohmann::json j = {
      {"frames", entered_},         {"answered", answered_},
      {"parseMs", step_ms_[0]},     {"decodeMs", step_ms_[1]},         {"writeMs", step_ms_[2]},
      {"parseMaxMs", step_max_ms_[0]}, {"decodeMaxMs", step_max_ms_[1]}, {"writeMaxMs", step_max_ms_[2]},
      {"enteredEpochMsSum", entered_sum_}, {"answeredEpochMsSum", answered_sum_},
      {"guiLateMaxMs", gui_late_max_}, {"guiLateSumMs", gui_late_sum_}, {"guiTicks", gui_ticks_},
  };
  std::fill(std::begin(step_ms_), std::end(step_ms_), 0.0);
  std::fill(std::begin(step_max_ms_), std::end(step_max_ms_), 0.0);
  entered_sum_ = answered_sum_ = gui_late_max_ = gui_late_sum_ = 0;
  entered_ = answered_ = gui_ticks_ = 0;
  return j.dump();
}

double epoch_ms_now() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double steady_ms_now() {
  // This clock has no fixed start, so only the difference between two readings means anything.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace brivel::exporting
