#pragma once
// The web view's boxes and menus as the pages see them: window.confirm and window.alert as
// Chinese message boxes of the page's own window, and the view's own menu only where text
// is edited.
#include <QString>

class QWebEngineView;
class QWidget;

namespace brivel::platform {

// Asks `text` in a box owned by `owner` and titled with its window title: "确定" (the default)
// answers true, "取消" and Escape false. Blocks until answered, as window.confirm must.
bool ask_confirm(QWidget* owner, const QString& text);

// Shows `text` with a single "确定"; blocks until it is closed.
void show_alert(QWidget* owner, const QString& text);

// The view's own menu only on editable targets: elsewhere it offers Reload, which restarts
// the page and drops what the page holds (an open editor's work).
void limit_context_menu_to_editable(QWebEngineView* view);

}  // namespace brivel::platform
