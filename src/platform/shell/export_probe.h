#pragma once
// The export benchmark's view of the main thread, only when the export's timings are on
// (BRIVEL_EXPORT_TIMINGS=1): when each frame call enters and answers, and how late a 10 ms
// timer fires while an export runs (the longest the main thread was busy). At the end of an
// export the figures go to the log as one "export timings {json}" record.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace brivel::exporting {
class FrameTimings;
}

namespace brivel::platform {

class ExportProbe : public QObject {
  Q_OBJECT
 public:
  // The main thread's probe, or nullptr when the timings are off.
  static ExportProbe* active();

  void call_entered(const QString& command);
  void call_answered(const QString& command);

 private:
  explicit ExportProbe(exporting::FrameTimings* timings);
  void tick();

  exporting::FrameTimings* timings_;
  QTimer timer_;
  QElapsedTimer since_tick_;
};

}  // namespace brivel::platform
