/*
 * Measures the main thread during an export: a 10 ms timer runs from begin_export until the export
 * is finished or aborted, and its delays, with the times at which frame calls enter and are
 * answered, go to the shared FrameTimings.
 */
#include "platform/shell/export_probe.h"

#include <algorithm>

#include "export/frame_timings.h"
#include "log/log.h"

namespace brivel::platform {
namespace {
constexpr int kTickMs = 10;
}

ExportProbe* ExportProbe::active() {
  // Decided once, at the first call: later calls get the same probe or the same nullptr.
  static ExportProbe* const probe = [] {
    exporting::FrameTimings* t = exporting::FrameTimings::active();
    return t ? new ExportProbe(t) : nullptr;
  }();
  return probe;
}

ExportProbe::ExportProbe(exporting::FrameTimings* timings) : timings_(timings) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &ExportProbe::tick);
}

void ExportProbe::tick() {
  // A tick 37 ms after the last one is 27 ms late; one after 9 ms counts as 0, not -1.
  timings_->gui_late(std::max<double>(0, static_cast<double>(since_tick_.restart()) - kTickMs));
}

void ExportProbe::call_entered(const QString& command) {
  if (command == QLatin1String("write_export_frame")) {
    timings_->frame_entered(exporting::epoch_ms_now());
  } else if (command == QLatin1String("begin_export")) {
    (void)timings_->take_summary();
    since_tick_.start();
    timer_.start();
  }
}

void ExportProbe::call_answered(const QString& command) {
  if (command == QLatin1String("write_export_frame")) {
    timings_->frame_answered(exporting::epoch_ms_now());
  } else if (command == QLatin1String("finish_export") || command == QLatin1String("abort_export")) {
    // An end without a running export, such as an abort after a finish, logs nothing.
    if (!timer_.isActive()) return;
    timer_.stop();
    LOG_INFO("brivel_lib::shell", "export timings " + timings_->take_summary());
  }
}

}  // namespace brivel::platform
