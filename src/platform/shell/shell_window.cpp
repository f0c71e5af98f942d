#include "platform/shell/shell_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <xcb/xcb.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/page_rules.h"
#include "log/log.h"
#include "platform/shell/page_dialogs.h"
#include "windows/work_area_fit.h"

namespace brivel::platform {
namespace {

PermissionKind kind_of(QWebEnginePage::Feature f) {
  switch (f) {
    case QWebEnginePage::MediaVideoCapture:
      return PermissionKind::Camera;
    case QWebEnginePage::MediaAudioCapture:
      return PermissionKind::Microphone;
    default:
      return PermissionKind::Other;
  }
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name);
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!r) return XCB_ATOM_NONE;
  xcb_atom_t a = r->atom;
  free(r);
  return a;
}

// A title bar and thin borders, as most window managers draw them.
constexpr windows::FrameMargins kUsualFrame{2, 32, 2, 2};

windows::AreaRect area_of(const QScreen& screen) {
  const QRect a = screen.availableGeometry();
  return {a.x(), a.y(), a.width(), a.height()};
}

}  // namespace

ShellPage::ShellPage(std::string label, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), label_(std::move(label)) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, &ShellPage::on_permission);
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  if (!refuse_all_ && url.scheme() == QLatin1String("app")) return true;
  LOG_WARN("brivel_lib::shell", "已拒绝导航到应用以外的地址",
           {{"window", label_}, {"url", url.toString().toStdString()}});
  return false;
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) {
  // Qt 6.4 crashes when a popup is refused with nullptr while DevTools are attached, so the
  // popup gets a page of its own with no bridge that refuses every navigation and goes away.
  LOG_WARN("brivel_lib::shell", "已拒绝页面打开新窗口", {{"window", label_}});
  auto* sink = new ShellPage(label_ + " (refused popup)", profile(), this);
  sink->refuse_all_ = true;
  QTimer::singleShot(2000, sink, &QObject::deleteLater);
  return sink;
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                         const QString& source) {
  auto lvl = level == ErrorMessageLevel ? log::Level::Warn : log::Level::Debug;
  if (log::enabled(lvl, "brivel_lib::shell::page"))
    log::write(lvl, "brivel_lib::shell::page", message.toStdString(),
               {{"window", label_}, {"source", source.toStdString() + ":" + std::to_string(line)}});
}

bool ShellPage::javaScriptConfirm(const QUrl&, const QString& message) {
  return ask_confirm(QWebEngineView::forPage(this), message);
}

void ShellPage::javaScriptAlert(const QUrl&, const QString& message) {
  show_alert(QWebEngineView::forPage(this), message);
}

bool ShellPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) {
  // No page asks for text this way; a refused prompt answers null.
  LOG_WARN("brivel_lib::shell", "已拒绝页面的输入框", {{"window", label_}});
  return false;
}

void ShellPage::on_permission(const QUrl& origin, Feature feature) {
  bool grant = false;
  if (feature == MediaAudioVideoCapture) {
    grant = grant_camera_permissions(label_, PermissionKind::Camera) == PermissionDecision::Grant &&
            grant_camera_permissions(label_, PermissionKind::Microphone) == PermissionDecision::Grant;
  } else {
    grant = grant_camera_permissions(label_, kind_of(feature)) == PermissionDecision::Grant;
  }
  // Qt 6.4 shows no prompt of its own: an unanswered request would hang, so "no decision" is a refusal.
  setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
  LOG_DEBUG("brivel_lib::shell", grant ? "已授予页面权限" : "已拒绝页面权限",
            {{"window", label_}, {"feature", std::to_string(static_cast<int>(feature))}});
}

ShellWindow::ShellWindow(const WindowConfig& config, QWebEngineProfile* profile) : config_(config) {
  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  setWindowTitle(QString::fromStdString(config.title));
  if (!config.focus) setAttribute(Qt::WA_ShowWithoutActivating);
  if (config.transparent) setAttribute(Qt::WA_TranslucentBackground);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  page_ = new ShellPage(config.label, profile, view_);
  if (config.transparent) page_->setBackgroundColor(Qt::transparent);
  // The overlays have nothing to edit, and their menu's Reload would wipe what the page holds
  // (the annotation's ink); the page still hears its own contextmenu events.
  if (config.transparent) view_->setContextMenuPolicy(Qt::NoContextMenu);
  view_->setPage(page_);
  limit_context_menu_to_editable(view_);
  layout->addWidget(view_);

  QSize size(static_cast<int>(config.width), static_cast<int>(config.height));
  QScreen* screen = QGuiApplication::primaryScreen();
  std::optional<windows::FittedWindow> fitted;
  if (config.decorations && config.resizable && screen) {
    // The frame is not known before the window manager takes the window: a usual one is
    // assumed here and the real one checked once it is shown.
    fitted = windows::fit_in_work_area(size.width(), size.height(), kUsualFrame, area_of(*screen));
    size = QSize(fitted->width, fitted->height);
  }
  if (config.resizable) {
    resize(size);
    if (config.min_width || config.min_height)
      setMinimumSize(std::min(static_cast<int>(config.min_width), size.width()),
                     std::min(static_cast<int>(config.min_height), size.height()));
  } else {
    setFixedSize(size);
  }
  if (config.centered && screen) {
    if (fitted) {
      move(fitted->frame_x, fitted->frame_y);
    } else {
      QRect area = screen->availableGeometry();
      move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
  }
  winId();  // the native window exists from the start, shown or not
  mark_skip_taskbar();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  if (hide_library_on_close(config_.label, WindowEventKind::CloseRequested)) {
    event->ignore();
    hide();
    return;
  }
  QWidget::closeEvent(event);
}

void ShellWindow::showEvent(QShowEvent* event) {
  // Before the window is mapped: the window manager drops _NET_WM_STATE when a window is
  // withdrawn, and Qt keeps atoms it does not manage when it writes its own.
  mark_skip_taskbar();
  QWidget::showEvent(event);
  emit placed();
  if (config_.decorations && config_.resizable) {
    // By then the window manager has framed the window and told its frame's size.
    for (int ms : {300, 1000}) QTimer::singleShot(ms, this, [this] { keep_frame_in_work_area(); });
  }
}

void ShellWindow::keep_frame_in_work_area() {
  QScreen* s = screen();
  if (!s || !isVisible() || isMaximized() || isFullScreen()) return;
  const QRect outer = frameGeometry(), inner = geometry();
  const windows::AreaRect area = area_of(*s);
  if (!windows::frame_leaves_area(outer.x(), outer.y(), outer.width(), outer.height(), area)) return;
  const windows::FrameMargins frame{inner.x() - outer.x(), inner.y() - outer.y(), outer.right() - inner.right(),
                                    outer.bottom() - inner.bottom()};
  const auto fitted = windows::fit_in_work_area(width(), height(), frame, area);
  setMinimumSize(std::min(minimumWidth(), fitted.width), std::min(minimumHeight(), fitted.height));
  resize(fitted.width, fitted.height);
  move(fitted.frame_x, fitted.frame_y);
}

void ShellWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit placed();
}

void ShellWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  emit placed();
}

void ShellWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit placed();
}

void ShellWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) emit placed();
}

void ShellWindow::mark_skip_taskbar() {
  // Only while unmapped: the QWindow turns visible after showEvent, when Qt maps it.
  if (!config_.skip_taskbar || (windowHandle() && windowHandle()->isVisible())) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return;
  xcb_connection_t* c = x11->connection();
  const auto win = static_cast<xcb_window_t>(winId());
  const xcb_atom_t state = intern(c, "_NET_WM_STATE");
  std::vector<xcb_atom_t> atoms;
  auto cookie = xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 64);
  if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr)) {
    auto* v = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
    atoms.assign(v, v + xcb_get_property_value_length(r) / 4);
    free(r);
  }
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    xcb_atom_t a = intern(c, name);
    if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                      atoms.data());
  xcb_flush(c);
}

}  // namespace brivel::platform
