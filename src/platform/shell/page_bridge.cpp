/*
 * Connects a web page to the shell: commands come in with a call number and their results go back
 * through the answered() signal. invoke() and invokeText() differ only in how they build the
 * arguments; call() checks the page, dispatches the command and makes sure that one answer goes
 * out, on the main thread. Window dragging, resizing and the input region return their error text
 * directly, while popupMenu() answers later through menuClosed().
 */
#include "platform/shell/page_bridge.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QWebEnginePage>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/args_text.h"
#include "export/frame_timings.h"
#include "log/log.h"
#include "platform/shell/export_probe.h"
#include "platform/shell/qt_shell.h"

namespace brivel::platform {
namespace {

// Ignores case, so "topleft" matches TopLeft; an unknown name gives nullopt.
std::optional<ResizeEdge> parse_edge(const QString& s) {
  static const std::pair<const char*, ResizeEdge> kEdges[] = {
      {"Top", ResizeEdge::Top},         {"Bottom", ResizeEdge::Bottom},
      {"Left", ResizeEdge::Left},       {"Right", ResizeEdge::Right},
      {"TopLeft", ResizeEdge::TopLeft}, {"TopRight", ResizeEdge::TopRight},
      {"BottomLeft", ResizeEdge::BottomLeft}, {"BottomRight", ResizeEdge::BottomRight},
  };
  for (const auto& [name, edge] : kEdges)
    if (s.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return edge;
  return std::nullopt;
}

}  // namespace

PageBridge::PageBridge(std::string label, QtShell* shell, QWebEnginePage* page, QWidget* window)
    : label_(std::move(label)), shell_(shell), page_(page), window_(window) {}

// Looks at the page's current address on each call, so a page that has navigated elsewhere no
// longer passes.
bool PageBridge::from_own_page() const { return page_ && page_->url().scheme() == QLatin1String("app"); }

void PageBridge::invoke(int callId, const QString& command, const QString& argsJson) {
  // Handed over as a function, so the text is parsed only after call() has accepted the page. It
  // runs before call() returns, which keeps the captured references valid.
  call(callId, command, [&argsJson] { return commands::parse_args_text(argsJson.toStdString()); });
}

// Takes one long text as a plain string, which spares the page from wrapping it in JSON and this
// side from parsing it.
void PageBridge::invokeText(int callId, const QString& command, const QString& key, const QString& text) {
  call(callId, command, [&key, &text] {
    nlohmann::json args = nlohmann::json::object();
    args[key.toStdString()] = text.toStdString();
    return args;
  });
}

void PageBridge::call(int callId, const QString& command, const std::function<nlohmann::json()>& read_args) {
  // The answer may come after the window has closed; the guarded pointer is then null and no
  // signal is emitted.
  QPointer<PageBridge> self(this);
  // Shared by all copies of `reply`, and atomic because a command may answer from another thread.
  auto answered_once = std::make_shared<std::atomic<bool>>(false);
  QtShell* shell = shell_;
  ExportProbe* probe = ExportProbe::active();  // the export benchmark's, else null
  if (probe) probe->call_entered(command);
  CommandReply reply = [self, callId, answered_once, shell, probe, command](Result<PageJson> r) {
    if (answered_once->exchange(true)) return;  // a second answer is dropped
    bool ok = r.ok();
    // Invalid UTF-8 is replaced, because dump() would otherwise throw and the page would get no
    // answer.
    std::string text = ok ? r->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          : nlohmann::json(r.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The guarded pointer is tested inside the posted call, on the main thread. The probe is told
    // even when the bridge is gone, so its timer still stops.
    shell->post_to_main([self, callId, ok, text = std::move(text), probe, command] {
      if (self) emit self->answered(callId, ok, QString::fromStdString(text));
      if (probe) probe->call_answered(command);
    });
  };
  if (!from_own_page()) {
    reply(err("页面来源无效"));
    return;
  }
  const double parse_start = probe ? exporting::steady_ms_now() : 0;
  nlohmann::json args = read_args();
  // Text that is not JSON reaches the command as null arguments.
  if (args.is_discarded()) args = nullptr;
  if (probe && command == QLatin1String("write_export_frame"))
    exporting::FrameTimings::active()->add(exporting::FrameStep::Parse, exporting::steady_ms_now() - parse_start);
  try {
    // `reply` is passed as a copy, so the handlers below can still use it. If the command answered
    // before it threw, the second answer is dropped.
    shell_->dispatch(label_, command.toStdString(), std::move(args), reply);
  } catch (const std::exception& e) {
    reply(err(e.what()));
  } catch (...) {
    reply(err("命令异常结束"));
  }
}

QString PageBridge::startDragging() {
  Status s = shell_->start_dragging(label_);
  // An empty string means success to the page, here and in the two methods below.
  return s ? QString() : QString::fromStdString(s.error());
}

QString PageBridge::startResizeDragging(const QString& edge) {
  auto e = parse_edge(edge);
  if (!e) return QStringLiteral("未知的窗口边缘: ") + edge;
  Status s = shell_->start_resize_dragging(label_, *e);
  return s ? QString() : QString::fromStdString(s.error());
}

QString PageBridge::setInputRegion(const QString& rectsJson) {
  nlohmann::json value = nlohmann::json::parse(rectsJson.toStdString(), nullptr, false);
  // Unparsable text is replaced by a JSON string, so the region parser gets an ordinary value
  // instead of a discarded one.
  auto rects = windows::parse_input_region(value.is_discarded() ? nlohmann::json("invalid") : value);
  if (!rects) return QString::fromStdString(rects.error());
  Status s = shell_->set_input_region(label_, *rects);
  return s ? QString() : QString::fromStdString(s.error());
}

void PageBridge::popupMenu(int callId, const QString& itemsJson, double x, double y) {
  nlohmann::json items = nlohmann::json::parse(itemsJson.toStdString(), nullptr, false);
  // Still answered, with an empty id as when nothing is chosen, so the page is not left waiting.
  if (!window_ || !items.is_array()) {
    emit menuClosed(callId, QString());
    return;
  }
  auto* menu = new QMenu(window_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Shared with the callbacks, because the menu deletes itself on closing and may be gone before
  // the answer is sent. It stays empty if no item is chosen.
  auto chosen = std::make_shared<QString>();
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    QString id = QString::fromStdString(item.value("id", std::string()));
    QAction* a = menu->addAction(QString::fromStdString(item.value("text", std::string())));
    connect(a, &QAction::triggered, menu, [chosen, id] { *chosen = id; });
  }
  QPointer<PageBridge> self(this);
  // The chosen item's triggered() comes after aboutToHide(), so answer on the next turn.
  connect(menu, &QMenu::aboutToHide, this, [self, callId, chosen] {
    QTimer::singleShot(0, self, [self, callId, chosen] {
      if (self) emit self->menuClosed(callId, *chosen);
    });
  });
  // The position is relative to the window and cut to whole pixels, 10.7 to 10. popup() returns at
  // once, so the answer has to come from the signal above.
  menu->popup(window_->mapToGlobal(QPoint(static_cast<int>(x), static_cast<int>(y))));
}

}  // namespace brivel::platform
