/*
 * Starts a monitor cast through the desktop portal and hands back a PipeWire descriptor together
 * with the stream's node. start_monitor_cast reads the offer first, then creates a session whose
 * handle every later step needs: SelectSources, Start and OpenPipeWireRemote. The steps that
 * answer by signal go through request(), which subscribes before it sends and then runs an event
 * loop in the calling thread until the answer or a timer ends it. Once a session exists, a failed
 * step closes it. The restore token passes from one cast to the next under m_.
 */
#include "platform/portal/screencast_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/portal/portal_request.h"

namespace brivel::portal {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
constexpr int kCallTimeoutMs = 5000;

std::string text(const QString& s) { return s.toStdString(); }

// Atomic, so casts started from different threads never share a token. With pid 4200 the first
// cast takes brivel4200_1 as its session token and brivel4200_2 as the handle_token of
// CreateSession.
QString next_token() {
  static std::atomic<unsigned> counter{0};
  return QStringLiteral("brivel%1_%2").arg(::getpid()).arg(++counter);
}

// The Request object a call with `token` answers on (the portal's documented path scheme).
QString request_path(const QDBusConnection& bus, const QString& token) {
  // The unique name ":1.42" loses its colon and has its dot replaced, giving "1_42"; token
  // brivel4200_2 is then answered on .../request/1_42/brivel4200_2.
  QString sender = bus.baseService().mid(1).replace('.', '_');
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

std::string answer_error(const char* step, uint code) {
  if (code == 1) return std::string(step) + " 被取消（桌面的共享对话框被关闭）";
  return std::string(step) + " 失败（门户的回答 " + std::to_string(code) + "）";
}

// Calls `method` with a fresh handle_token and waits for the Request's answer.
Result<QVariantMap> request(QDBusConnection bus, const char* method, QList<QVariant> args, QVariantMap options,
                            int timeout_ms) {
  // The same token must go into both the options and the watched path, or the answer would arrive
  // on an object nobody listens to.
  const QString token = next_token();
  options.insert(QStringLiteral("handle_token"), token);
  PortalRequest pending(bus, request_path(bus, token));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QString::fromLatin1(method));
  // The options map is the last argument of these portal methods, so callers pass only what comes
  // before it.
  args.append(options);
  call.setArguments(args);
  // This reply only acknowledges the call and has its own 5 s limit; the real result is the signal
  // awaited below. A Start with the default limit can therefore block for up to about 125 s.
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage)
    return err(std::string(method) + ": " + text(reply.errorName()) + " " + text(reply.errorMessage()));
  auto answer = pending.wait(timeout_ms);
  if (!answer) return err(std::string(method) + " 没有在时限内得到门户的回答");
  if (answer->code != 0) return err(answer_error(method, answer->code));
  return answer->results;
}

// Accepts the handle as an object path or as a plain string. A missing key arrives as an invalid
// variant and gives an empty string, which start_monitor_cast takes as no session.
QString object_path_text(const QVariant& v) {
  if (v.canConvert<QDBusObjectPath>() && v.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return v.value<QDBusObjectPath>().path();
  return v.toString();
}

// Reads an (ii) structure, which Qt leaves as an unread QDBusArgument inside a property map. A
// property that is absent fails the conversion test and gives none.
std::optional<std::pair<int, int>> int_pair(const QVariant& v) {
  if (!v.canConvert<QDBusArgument>()) return std::nullopt;
  const QDBusArgument arg = v.value<QDBusArgument>();
  int a = 0, b = 0;
  arg.beginStructure();
  arg >> a >> b;
  arg.endStructure();
  return std::make_pair(a, b);
}

// The first stream of Start's "streams" (a(ua{sv})).
Result<PortalStream> first_stream(const QVariantMap& results) {
  auto it = results.find(QStringLiteral("streams"));
  if (it == results.end() || !it->canConvert<QDBusArgument>()) return err("门户没有给出任何画面流");
  const QDBusArgument arg = it->value<QDBusArgument>();
  PortalStream out;
  bool found = false;
  arg.beginArray();
  while (!arg.atEnd()) {
    uint node = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> node >> props;
    arg.endStructure();
    // Reading is what advances the argument, so later streams are still consumed above and then
    // ignored; skipping the read would keep the loop from reaching the end.
    if (found) continue;
    found = true;
    out.node = node;
    auto pos = int_pair(props.value(QStringLiteral("position")));
    auto size = int_pair(props.value(QStringLiteral("size")));
    // The area is set only when both parts came and the size is positive, so the unsigned casts
    // cannot wrap. Position (1920, 0) with size (2560, 1440) gives a rect; size (0, 0) leaves it
    // empty, though the stream is still returned.
    if (pos && size && size->first > 0 && size->second > 0)
      out.rect = PhysicalRect{pos->first, pos->second, static_cast<uint32_t>(size->first),
                                       static_cast<uint32_t>(size->second)};
  }
  arg.endArray();
  if (!found) return err("门户没有给出任何画面流");
  return out;
}

}  // namespace

PortalRequest::PortalRequest(QDBusConnection bus, QString path) : bus_(std::move(bus)), path_(std::move(path)) {
  bus_.connect(kService, path_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
               SLOT(onResponse(uint, QVariantMap)));
}

PortalRequest::~PortalRequest() {
  bus_.disconnect(kService, path_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
}

std::optional<PortalRequest::Answer> PortalRequest::wait(int timeout_ms) {
  // An answer that was already delivered must be returned here: a quit() made before exec() has no
  // effect, and the loop would run until the timer fires.
  if (answer_) return answer_;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop_, &QEventLoop::quit);
  timer.start(timeout_ms);
  // Ends on the timer's quit or on onResponse's. After a timeout answer_ is still empty, which is
  // how the caller tells the two apart.
  loop_.exec();
  return answer_;
}

void PortalRequest::onResponse(uint code, const QVariantMap& results) {
  answer_ = Answer{code, results};
  loop_.quit();
}

// The argument is a bit mask: 7 contains 4 and gives metadata, while 3 (hidden and embedded) gives
// hidden.
uint32_t choose_cursor_mode(uint32_t available) {
  return (available & kCursorMetadata) ? kCursorMetadata : kCursorHidden;
}

bool is_wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // Either variable is enough, and an empty WAYLAND_DISPLAY counts as unset.
  return (type && std::string(type) == "wayland") || (display && *display);
}

Result<PortalOffer> ScreenCastPortal::offer() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return err("无法连接 D-Bus 会话总线");
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("GetAll"));
  call.setArguments({kScreenCast});
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    // A frontend without a ScreenCast backend has no such interface.
    const bool no_interface = reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs") ||
                              reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
    return err(std::string(no_interface ? "桌面门户没有屏幕共享接口: " : "桌面门户不可用: ") +
               text(reply.errorName()) + " " + text(reply.errorMessage()));
  }
  if (reply.arguments().isEmpty()) return err("桌面门户没有回答屏幕共享的属性");
  QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().first());
  PortalOffer offer;
  // A property missing from the map reads as 0, so an incomplete answer ends in the error below
  // instead of a half-filled offer.
  offer.version = props.value(QStringLiteral("version")).toUInt();
  offer.source_types = props.value(QStringLiteral("AvailableSourceTypes")).toUInt();
  offer.cursor_modes = props.value(QStringLiteral("AvailableCursorModes")).toUInt();
  // A frontend without a ScreenCast backend has no such properties.
  if (offer.version == 0 || !(offer.source_types & kSourceMonitor)) return err("桌面门户没有可用的屏幕共享后端");
  return offer;
}

Result<PortalStream> ScreenCastPortal::start_monitor_cast(int choose_timeout_ms) {
  // Checked before anything is created, so an unusable portal fails without leaving a session or
  // showing a dialog.
  BRIVEL_TRY_ASSIGN(PortalOffer available, offer());
  QDBusConnection bus = QDBusConnection::sessionBus();

  QVariantMap create_options{{QStringLiteral("session_handle_token"), next_token()}};
  BRIVEL_TRY_ASSIGN(QVariantMap created, request(bus, "CreateSession", {}, create_options, kCallTimeoutMs));
  const QString session = object_path_text(created.value(QStringLiteral("session_handle")));
  if (session.isEmpty()) return err("门户没有给出会话");
  // From here on the session exists on the portal's side, so each error return must go through
  // this to close it.
  auto fail = [&](Error e) -> Error {
    close_session(text(session));
    return e;
  };

  const uint32_t cursor_mode = choose_cursor_mode(available.cursor_modes);
  QVariantMap select{{QStringLiteral("types"), QVariant::fromValue(kSourceMonitor)},
                     {QStringLiteral("multiple"), false},
                     {QStringLiteral("cursor_mode"), QVariant::fromValue(cursor_mode)}};
  // The persistence options came with version 4 of the interface. The lock ends with this block
  // and is not held over the blocking calls, so forget_choice never waits for a user at the
  // chooser.
  if (available.version >= 4) {
    select.insert(QStringLiteral("persist_mode"), QVariant::fromValue(uint32_t{1}));  // while the app runs
    std::lock_guard lock(m_);
    if (!restore_token_.empty()) select.insert(QStringLiteral("restore_token"), QString::fromStdString(restore_token_));
  }
  const QVariant session_arg = QVariant::fromValue(QDBusObjectPath(session));
  if (auto s = request(bus, "SelectSources", {session_arg}, select, kCallTimeoutMs); !s)
    return fail(std::move(s).take_error());
  // The empty string is the parent window: the dialog is attached to none. This is the step that
  // may wait for the user, hence the caller's longer limit.
  auto started = request(bus, "Start", {session_arg, QString()}, {}, choose_timeout_ms);
  if (!started) return fail(std::move(started).take_error());
  auto stream = first_stream(*started);
  if (!stream) return fail(std::move(stream).take_error());
  // The newest token replaces the remembered one; an answer without a token leaves it as it was.
  if (QString token = started->value(QStringLiteral("restore_token")).toString(); !token.isEmpty()) {
    std::lock_guard lock(m_);
    restore_token_ = text(token);
  }

  // This method returns the descriptor in its own reply and has no Request object, so it is called
  // directly and not through request().
  QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
  open.setArguments({session_arg, QVariantMap{}});
  QDBusMessage reply = bus.call(open, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
    return fail(err("无法打开 PipeWire 连接: " + text(reply.errorMessage())));
  auto fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
  if (!fd.isValid()) return fail(err("门户给出的 PipeWire 连接无效"));
  // The descriptor object closes its own copy.
  stream->fd = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (stream->fd < 0) return fail(err("无法复制 PipeWire 连接"));
  stream->cursor_mode = cursor_mode;
  stream->session = text(session);
  return stream;
}

void ScreenCastPortal::close_session(const std::string& session) {
  // A default PortalStream has an empty session, so passing one here does nothing.
  if (session.empty()) return;
  QDBusMessage close = QDBusMessage::createMethodCall(kService, QString::fromStdString(session),
                                                      QStringLiteral("org.freedesktop.portal.Session"),
                                                      QStringLiteral("Close"));
  QDBusConnection::sessionBus().call(close, QDBus::NoBlock);
}

// Clears only the token held in memory; a cast already running goes on, and the next SelectSources
// is sent without a restore_token.
void ScreenCastPortal::forget_choice() {
  std::lock_guard lock(m_);
  restore_token_.clear();
}

}  // namespace brivel::portal
