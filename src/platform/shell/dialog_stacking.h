#pragma once
// The app's dialogs go in the window manager's "above" layer, where the always-on-top
// recorder bar is: being newer and focused, they open over it instead of under it.
#include <QWidget>

namespace brivel::platform {

inline void open_above_overlays(QWidget& dialog) { dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true); }

}  // namespace brivel::platform
