#pragma once
// The one QApplication of a library integration test process, created on first use after
// the "media" and "app" schemes are registered (WebEngine needs that order).
class QApplication;

namespace brivel::testing {

QApplication& library_test_app();

// Runs the event loop until `done` holds or `seconds` pass; true when it held.
template <class F>
bool spin_until(F done, int seconds);

}  // namespace brivel::testing

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <class F>
bool brivel::testing::spin_until(F done, int seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}
