#include "platform/shell/qt_shell.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "log/log.h"
#include "shell/window_labels.h"
#include "platform/shell/page_bridge.h"
#include "platform/shell/shell_window.h"
#include "platform/portal/screencast_portal.h"
#include "platform/x11/compositing.h"
#include "platform/x11/input_shape.h"
#include "platform/x11/xcb_connection.h"


namespace brivel::platform {
namespace {

// Qt places each screen at its native top-left corner and scales only its size, so a
// physical point maps to logical pixels relative to the corner of the screen it lies on.
QScreen* screen_at_physical(int32_t x, int32_t y) {
  for (QScreen* s : QGuiApplication::screens()) {
    QRect g = s->geometry();
    double dpr = s->devicePixelRatio();
    auto w = static_cast<int>(std::lround(g.width() * dpr)), h = static_cast<int>(std::lround(g.height() * dpr));
    if (x >= g.x() && y >= g.y() && x < g.x() + w && y < g.y() + h) return s;
  }
  return QGuiApplication::primaryScreen();
}

PhysicalRect to_physical(const QRect& logical, const QScreen* s) {
  const double dpr = s ? s->devicePixelRatio() : 1.0;
  const QPoint origin = s ? s->geometry().topLeft() : QPoint();
  PhysicalRect r;
  r.x = static_cast<int32_t>(origin.x() + std::lround((logical.x() - origin.x()) * dpr));
  r.y = static_cast<int32_t>(origin.y() + std::lround((logical.y() - origin.y()) * dpr));
  r.width = static_cast<uint32_t>(std::max(0L, std::lround(logical.width() * dpr)));
  r.height = static_cast<uint32_t>(std::max(0L, std::lround(logical.height() * dpr)));
  return r;
}

// Maps an override-redirect window that the server holds unmapped. Leaving the window manager
// races with it: when the window was shown a moment before, the manager may still be handling
// that show and withdraw the window after Qt has mapped it again, which leaves it unmapped
// while Qt believes it visible. Unmanaged by then, the map takes effect at once.
void remap_if_withdrawn(xcb_window_t w) {
  auto c = x11::XcbConnection::open();
  if (!c) return;
  x11::XcbReply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c->get(), xcb_get_window_attributes(c->get(), w), nullptr));
  if (!a || !a->override_redirect || a->map_state != XCB_MAP_STATE_UNMAPPED) return;
  LOG_DEBUG("brivel_lib::shell", "窗口管理器撤下了免点击窗口，重新映射");
  xcb_map_window(c->get(), w);
  std::free(xcb_get_input_focus_reply(c->get(), xcb_get_input_focus(c->get()), nullptr));  // the map is done
}

// The child of the root that holds `w`: the window manager's frame of a managed window, or
// the window itself when it is unmanaged. XCB_NONE when the tree cannot be read.
xcb_window_t top_level_of(xcb_connection_t* c, xcb_window_t w) {
  for (;;) {
    x11::XcbReply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!t) return XCB_NONE;
    if (t->parent == t->root || t->parent == XCB_NONE) return w;
    w = t->parent;
  }
}

// Puts the top level of `w` directly below that of `sibling`. An unmanaged window is restacked
// by the server at once; a managed one would ask its window manager.
void restack_below(xcb_window_t w, xcb_window_t sibling) {
  auto c = x11::XcbConnection::open();
  if (!c) return;
  const xcb_window_t top = top_level_of(c->get(), w), sibling_top = top_level_of(c->get(), sibling);
  if (top == XCB_NONE || sibling_top == XCB_NONE || top == sibling_top) return;
  const uint32_t values[] = {sibling_top, XCB_STACK_MODE_BELOW};
  xcb_configure_window(c->get(), top, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  std::free(xcb_get_input_focus_reply(c->get(), xcb_get_input_focus(c->get()), nullptr));  // the restack is done
}

QString qwebchannel_source() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Whether the primary button is held now. A window-manager move or resize begun without it
// follows the pointer until the next click, so a press that is already over (a quick click,
// a press synthesised by DevTools) must not start one. Not knowing counts as held: Qt decides.
bool primary_button_held() {
  auto c = x11::XcbConnection::open();
  if (!c) return true;
  x11::XcbReply<xcb_query_pointer_reply_t> r(
      xcb_query_pointer_reply(c->get(), xcb_query_pointer(c->get(), c->root()), nullptr));
  if (!r) return true;
  return (r->mask & XCB_BUTTON_MASK_1) != 0;
}

Qt::Edges edges_of(ResizeEdge e) {
  switch (e) {
    case ResizeEdge::Top: return Qt::TopEdge;
    case ResizeEdge::Bottom: return Qt::BottomEdge;
    case ResizeEdge::Left: return Qt::LeftEdge;
    case ResizeEdge::Right: return Qt::RightEdge;
    case ResizeEdge::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case ResizeEdge::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case ResizeEdge::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case ResizeEdge::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
  }
  return Qt::BottomEdge;
}

}  // namespace

QtShell::QtShell(AppConfig config, MediaRequestHandler media)
    : config_(std::move(config)), media_(std::move(media)), main_thread_(std::this_thread::get_id()) {
  icon_ = QIcon(QString::fromStdString(config_.icon_resource));
  if (icon_.isNull() || icon_.availableSizes().isEmpty()) {
    icon_ = QIcon();
    LOG_WARN("brivel_lib::shell",
             "failed to load the default window icon from the application icon resource: " + config_.icon_resource);
  } else {
    QApplication::setWindowIcon(icon_);
  }
}

QtShell::~QtShell() = default;

Status QtShell::create_windows() {
  profile_ = QWebEngineProfile::defaultProfile();
  profile_->installUrlSchemeHandler("app", new AppSchemeHandler(this));
  profile_->installUrlSchemeHandler("media", new MediaSchemeHandler(media_, this));

  QWebEngineScript channel_script;
  channel_script.setName(QStringLiteral("qwebchannel"));
  channel_script.setSourceCode(qwebchannel_source());
  if (channel_script.sourceCode().isEmpty()) return err("qwebchannel.js 缺失");
  channel_script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  channel_script.setWorldId(QWebEngineScript::MainWorld);
  channel_script.setRunsOnSubFrames(false);

  auto loaded = std::make_shared<std::set<std::string>>();
  const size_t total = config_.windows.size();
  for (const WindowConfig& wc : config_.windows) {
    auto* w = new ShellWindow(wc, profile_);
    auto* bridge = new PageBridge(wc.label, this, w->page(), w);
    auto* channel = new QWebChannel(w->page());
    channel->registerObject(QStringLiteral("brivel"), bridge);
    w->page()->setWebChannel(channel);
    w->page()->scripts().insert(channel_script);
    const std::string label = wc.label;
    connect(w->page(), &QWebEnginePage::loadFinished, this, [label, loaded, total](bool ok) {
      if (!ok) {
        LOG_WARN("brivel_lib::shell", "页面加载失败", {{"window", label}});
        return;
      }
      LOG_DEBUG("brivel_lib::shell", "页面已加载", {{"window", label}});
      // One line when every page is up, so a person at the terminal sees the app is ready.
      if (loaded->insert(label).second && loaded->size() == total)
        LOG_INFO("brivel_lib::shell", "页面已全部加载", {{"pages", std::to_string(total)}});
    });
    w->page()->load(QUrl(QStringLiteral("app://localhost") + QString::fromStdString(wc.page)));
    windows_.push_back(w);
    by_label_[wc.label] = w;
    bridges_.push_back(bridge);
  }
  for (const char* label : {kAnnotationWindow, kRecorderWindow})
    if (ShellWindow* w = window(label)) connect(w, &ShellWindow::placed, this, &QtShell::leave_bar_its_clicks);
  // The library's activation, and a press anywhere in it (its web view takes the events, so
  // the application sees them first): the user turning to it.
  qApp->installEventFilter(this);
  for (ShellWindow* w : windows_)
    if (w->config().visible) w->show();
  return {};
}

bool QtShell::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::MouseButtonPress || type == QEvent::WindowActivate) && watched->isWidgetType()) {
    ShellWindow* library = window(kLibraryWindow);
    auto* widget = static_cast<QWidget*>(watched);
    // An activation counts only when the app itself turned to the library: the window manager
    // also hands the focus back to it when another of our windows hides, which is not the user.
    const bool turned_to = type == QEvent::WindowActivate ? widget == library && std::exchange(library_asked_for_, false)
                                                           : widget->window() == library;
    if (library && turned_to) keep_bar_off_library();
  }
  return QObject::eventFilter(watched, event);
}

// While no recording runs, the always-on-top bar would sit over the library's own controls
// (at 1.5x the library fills the screen): the library turning active, or a press in it, puts
// the bar below. Showing the bar (position_recorder_window) and starting a recording put it
// back on top.
void QtShell::keep_bar_off_library() {
  ShellWindow* library = window(kLibraryWindow);
  ShellWindow* bar = window(kRecorderWindow);
  if (!library || !bar || !bar->isVisible() || recording_runs_.load()) return;
  if (QWindow* h = bar->windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, false);
  stack_below(kRecorderWindow, kLibraryWindow);
}

void QtShell::note_turn_to(const std::string& label) {
  if (label == kLibraryWindow) library_asked_for_ = true;
  if (label == kRecorderWindow) library_asked_for_ = false;
}

void QtShell::note_recorder_state(const PageJson& payload) {
  if (!payload.is_object() || !payload.contains("phase") || !payload["phase"].is_string()) return;
  const std::string phase = payload["phase"].get<std::string>();
  const bool runs = phase == "recording" || phase == "paused";
  if (runs && !recording_runs_.exchange(true)) set_always_on_top(kRecorderWindow, true);
  if (!runs) recording_runs_.store(false);
}

void QtShell::leave_bar_its_clicks() {
  ShellWindow* overlay = window(kAnnotationWindow);
  if (!overlay || !overlay->isVisible()) return;
  ShellWindow* bar = window(kRecorderWindow);
  // Qt's own idea of both places: already the one asked for while the window manager is still
  // mapping the overlay, and updated by it when the bar is dragged.
  std::optional<std::vector<PhysicalRect>> rects;
  if (bar && bar->isVisible()) {
    const PhysicalRect area = to_physical(overlay->geometry(), overlay->screen());
    PhysicalRect hole = to_physical(bar->frameGeometry(), bar->screen());
    hole.x -= area.x;
    hole.y -= area.y;
    rects = windows::rects_around(area.width, area.height, hole);
  }
  if (Status s = x11::set_input_shape(static_cast<xcb_window_t>(overlay->winId()), rects); !s)
    LOG_WARN("brivel_lib::shell", "标注窗口未能给录制条让出点击区域", {{"error", s.error()}});
}

void QtShell::dispatch(const std::string& label, const std::string& command, nlohmann::json args,
                       CommandReply reply) {
  if (!handler_) {
    reply(err("命令尚未实现: " + command));
    return;
  }
  handler_(label, command, std::move(args), std::move(reply));
}

ShellWindow* QtShell::window(const std::string& label) const {
  auto it = by_label_.find(label);
  return it == by_label_.end() ? nullptr : it->second;
}

Status QtShell::emit_event(const std::string& event, const PageJson& payload) {
  if (event == "recorder://state") note_recorder_state(payload);
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  bool post = false;
  {
    std::lock_guard lk(events_mutex_);
    events_.push_back({event, std::move(text)});
    post = !std::exchange(delivery_posted_, true);
  }
  if (post) QMetaObject::invokeMethod(this, [this] { deliver_events(); }, Qt::QueuedConnection);
  return {};
}

void QtShell::deliver_events() {
  std::deque<QueuedEvent> batch;
  {
    std::lock_guard lk(events_mutex_);
    batch.swap(events_);
    delivery_posted_ = false;
  }
  for (const auto& e : batch) {
    const QString name = QString::fromStdString(e.name), payload = QString::fromStdString(e.payload);
    for (PageBridge* b : bridges_) emit b->eventEmitted(name, payload);
  }
}

void QtShell::post_to_main(std::function<void()> task) {
  QMetaObject::invokeMethod(this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtShell::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // The timer starts on the main thread, whose event loop runs it.
  post_to_main([this, delay, task = std::move(task)] { QTimer::singleShot(delay, this, task); });
}

void QtShell::exit_app(int code) {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void QtShell::with_window(const std::string& label, std::function<void(ShellWindow&)> fn) {
  auto run = [this, label, fn = std::move(fn)] {
    if (ShellWindow* w = window(label)) fn(*w);
  };
  if (on_main_thread()) run();
  else post_to_main(std::move(run));
}

template <class R>
R QtShell::query(std::function<R()> fn) {
  if (on_main_thread()) return fn();
  std::promise<R> done;
  std::future<R> result = done.get_future();
  post_to_main([&done, &fn] { done.set_value(fn()); });
  return result.get();
}

Status QtShell::show_window(const std::string& label) {
  if (!window_exists(label)) return err("窗口不存在: " + label);
  with_window(label, [this, label](ShellWindow& w) {
    note_turn_to(label);
    w.show();
  });
  return {};
}
void QtShell::hide_window(const std::string& label) {
  with_window(label, [](ShellWindow& w) {
    // A window the user dragged has only the window manager's word for its place; made Qt's
    // own, it goes into the next map's position hint, so the window comes back where it was
    // rather than where the window manager would place a new one.
    if (QWindow* h = w.windowHandle(); h && w.isVisible()) h->setFramePosition(h->framePosition());
    w.hide();
  });
}
void QtShell::unminimize_window(const std::string& label) {
  with_window(label, [](ShellWindow& w) {
    if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
  });
}
void QtShell::focus_window(const std::string& label) {
  with_window(label, [this, label](ShellWindow& w) {
    note_turn_to(label);
    w.raise();
    w.activateWindow();
  });
}

bool QtShell::window_visible(const std::string& label) {
  return query<bool>([this, label] {
    ShellWindow* w = window(label);
    return w && w->isVisible();
  });
}

bool QtShell::window_exists(const std::string& label) {
  return by_label_.count(label) > 0;  // the registry is fixed once the windows exist
}

std::optional<PhysicalRect> QtShell::window_rect(const std::string& label) {
  return query<std::optional<PhysicalRect>>([this, label]() -> std::optional<PhysicalRect> {
    ShellWindow* w = window(label);
    if (!w) return std::nullopt;
    return to_physical(w->frameGeometry(), w->screen());
  });
}

void QtShell::set_window_position(const std::string& label, int32_t x, int32_t y) {
  with_window(label, [x, y](ShellWindow& w) {
    QScreen* s = screen_at_physical(x, y);
    const double dpr = s ? s->devicePixelRatio() : 1.0;
    const QPoint o = s ? s->geometry().topLeft() : QPoint();
    w.move(o.x() + static_cast<int>(std::lround((x - o.x()) / dpr)),
           o.y() + static_cast<int>(std::lround((y - o.y()) / dpr)));
  });
}

void QtShell::set_window_size(const std::string& label, uint32_t width, uint32_t height) {
  with_window(label, [width, height](ShellWindow& w) {
    const double dpr = w.screen() ? w.screen()->devicePixelRatio() : 1.0;
    const QSize size(static_cast<int>(std::lround(width / dpr)), static_cast<int>(std::lround(height / dpr)));
    if (w.minimumSize() == w.maximumSize()) w.setFixedSize(size);  // not resizable by the user
    else w.resize(size);
  });
}

void QtShell::set_always_on_top(const std::string& label, bool on_top) {
  with_window(label, [on_top](ShellWindow& w) {
    if (QWindow* h = w.windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, on_top);
  });
}

void QtShell::set_ignore_cursor_events(const std::string& label, bool ignore) {
  with_window(label, [this, ignore](ShellWindow& w) {
    // Under a window manager the input shape alone is not enough: the window must also be
    // left unmanaged, which the widget applies by re-showing the window.
    Qt::WindowFlags flags = w.windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, ignore);
    flags.setFlag(Qt::X11BypassWindowManagerHint, ignore);
    if (flags == w.windowFlags()) return;
    const bool was_visible = w.isVisible();
    const QRect geometry = w.geometry();
    w.setWindowFlags(flags);  // hides the window
    if (exclusions_->contains(w.config().label))  // the native window may have been made anew
      exclusions_->set(w.config().label, static_cast<xcb_window_t>(w.winId()));
    if (was_visible) {
      w.setGeometry(geometry);
      w.show();
    }
    if (!ignore || !was_visible) return;
    // The window manager settles within moments; look a few times whether it took the window away.
    QPointer<ShellWindow> guard(&w);
    for (int ms : {150, 500, 1200, 2500}) {
      QTimer::singleShot(ms, &w, [guard] {
        ShellWindow* win = guard.data();
        if (win == nullptr) return;
        if (win->isVisible() && win->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
          remap_if_withdrawn(static_cast<xcb_window_t>(win->winId()));
      });
    }
  });
}

Status QtShell::start_dragging(const std::string& label) {
  ShellWindow* w = on_main_thread() ? window(label) : nullptr;
  if (!w || !w->windowHandle()) return err("窗口不存在: " + label);
  if (!primary_button_held()) return {};  // the press is over: nothing to follow
  if (!w->windowHandle()->startSystemMove()) return err("无法开始移动窗口");
  return {};
}

Status QtShell::start_resize_dragging(const std::string& label, ResizeEdge edge) {
  ShellWindow* w = on_main_thread() ? window(label) : nullptr;
  if (!w || !w->windowHandle()) return err("窗口不存在: " + label);
  if (!primary_button_held()) return {};
  if (!w->windowHandle()->startSystemResize(edges_of(edge))) return err("无法开始调整窗口大小");
  return {};
}

Status QtShell::set_input_region(const std::string& label,
                                 const std::optional<std::vector<windows::LogicalRect>>& rects) {
  ShellWindow* w = on_main_thread() ? window(label) : nullptr;
  if (!w || !w->windowHandle()) return err("窗口不存在: " + label);
  std::optional<std::vector<PhysicalRect>> pixels;
  if (rects) {
    const double dpr = w->windowHandle()->devicePixelRatio();
    const auto width = static_cast<uint32_t>(std::lround(w->width() * dpr));
    const auto height = static_cast<uint32_t>(std::lround(w->height() * dpr));
    pixels = windows::input_rects_in_pixels(*rects, dpr, width, height);
  }
  return x11::set_input_shape(static_cast<xcb_window_t>(w->winId()), pixels);
}

std::optional<MonitorGeometry> QtShell::current_monitor(const std::string& label) {
  if (monitors_) {
    // The monitor layer's rectangles, work areas and scale: the same ones the area pick and
    // the capture use, so the bar lands on the monitor the rest of the app means.
    auto rect = window_rect(label);
    if (!rect) return std::nullopt;
    auto list = monitors_->list_monitors();
    if (!list) {
      LOG_DEBUG("brivel_lib::shell", "无法读取显示器: " + list.error());
      return std::nullopt;
    }
    return windows::monitor_of_window(*list, *rect);
  }
  return query<std::optional<MonitorGeometry>>([this, label]() -> std::optional<MonitorGeometry> {
    ShellWindow* w = window(label);
    QScreen* s = w ? w->screen() : nullptr;
    if (!s) return std::nullopt;
    MonitorGeometry m;
    m.rect = to_physical(s->geometry(), s);
    m.work_area = to_physical(s->availableGeometry(), s);
    m.scale = s->devicePixelRatio();
    return m;
  });
}

Result<std::string> QtShell::window_url(const std::string& label) {
  return query<Result<std::string>>([this, label]() -> Result<std::string> {
    ShellWindow* w = window(label);
    if (!w) return err("窗口不存在: " + label);
    const QUrl url = w->page()->url();
    if (url.isEmpty()) return err("页面尚无地址: " + label);
    return url.toString().toStdString();
  });
}

Status QtShell::set_capture_excluded(const std::string& label, bool excluded) {
  return query<Status>([this, label, excluded]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return err("窗口不存在: " + label);
    if (!excluded) {
      exclusions_->clear(label);
      return {};
    }
    // The desktop's screen cast shows every window: nothing can be left out of it.
    if (portal::is_wayland_session()) return err("Wayland 桌面的屏幕共享无法排除窗口");
    auto c = x11::XcbConnection::open();
    if (!c) return std::move(c).take_error();
    BRIVEL_TRY(x11::check_capture_exclusion_support(*c));
    exclusions_->set(label, static_cast<xcb_window_t>(w->winId()));
    return {};
  });
}

bool QtShell::compositing_manager_running() {
  auto c = x11::XcbConnection::open();
  if (!c) {
    LOG_DEBUG("brivel_lib::shell", "无法查询合成管理器: " + c.error());
    return false;
  }
  return x11::compositing_manager_present(*c);
}

void QtShell::stack_below(const std::string& label, const std::string& sibling) {
  with_window(label, [this, sibling](ShellWindow& w) {
    // The sibling was shown a moment ago: its window manager maps and raises it within moments,
    // so the restack is repeated while both stay shown.
    QPointer<ShellWindow> guard(&w);
    QPointer<ShellWindow> above(window(sibling));
    for (int ms : {0, 150, 500, 1200}) {
      QTimer::singleShot(ms, &w, [guard, above] {
        ShellWindow* below = guard.data();
        ShellWindow* top = above.data();
        if (below == nullptr || top == nullptr || !below->isVisible() || !top->isVisible()) return;
        restack_below(static_cast<xcb_window_t>(below->winId()), static_cast<xcb_window_t>(top->winId()));
      });
    }
  });
}

bool QtShell::has_default_icon() { return !icon_.isNull(); }

Status QtShell::create_tray(TraySpec spec) {
  if (icon_.isNull()) return err("应用图标缺失");
  tray_menu_ = new QMenu();
  for (const auto& item : spec.items) {
    QAction* a = tray_menu_->addAction(QString::fromStdString(item.text));
    connect(a, &QAction::triggered, this, [cb = spec.on_menu_item, id = item.id] {
      if (cb) cb(id);
    });
  }
  tray_ = new QSystemTrayIcon(icon_, this);
  tray_->setObjectName(QString::fromStdString(spec.id));
  tray_->setToolTip(QString::fromStdString(spec.tooltip));
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [cb = spec.on_icon_event](QSystemTrayIcon::ActivationReason r) {
    if (!cb) return;
    TrayIconEvent e;
    switch (r) {
      case QSystemTrayIcon::Trigger:
        e = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true};
        break;
      case QSystemTrayIcon::DoubleClick:
        e = {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left, true};
        break;
      case QSystemTrayIcon::MiddleClick:
        e = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, true};
        break;
      case QSystemTrayIcon::Context:
        e = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, true};
        break;
      default:
        e = {TrayIconEvent::Kind::Other, TrayIconEvent::Button::None, true};
    }
    cb(e);
  });
  tray_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    LOG_DEBUG("brivel_lib::shell", "系统托盘暂不可用，托盘出现后图标会显示");
  return {};
}

Status QtShell::register_global_shortcut(const GlobalShortcut& shortcut, std::function<void(KeyState)> handler) {
  return keys_.add(shortcut, std::move(handler));
}

}  // namespace brivel::platform
