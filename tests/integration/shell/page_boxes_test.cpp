// The web view's boxes and menus in the shell's own library window: window.confirm and
// window.alert as Chinese boxes of that window, no prompt, and the view's menu only where
// text is edited.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

#include <cstdlib>
#include <optional>
#include <thread>

#include "app/app_config.h"
#include "integration/shell/in_process_shell.h"
#include "integration/windows/page_calls.h"
#include "platform/shell/qt_shell.h"
#include "platform/shell/shell_window.h"

namespace brivel::testing {
namespace {

using platform::QtShell;

// One application, shell and library page serve all the tests here, since a process can hold just
// one QApplication. What a test adds to the page is still there for the next one.
class PageBoxes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const InProcessShell started = start_shell_in_process("brivel-page-boxes-test");
    app = started.app;
    shell = started.shell;
    ASSERT_NE(shell, nullptr);
    (void)shell->show_window("library");
    library = shell->window("library");
    // The library page itself, not the empty document before it, has loaded.
    ASSERT_TRUE(spin_events_until([] {
      return run_js("document.readyState === 'complete' && document.getElementById('root') !== null") == "true";
    }));
  }

  // Runs `js` in the library page and gives its value as text (the event loop keeps running).
  static std::optional<std::string> run_js(const std::string& js, int ms = 20000) {
    // `js` has to be an expression, because it is wrapped in String(...). The wrapping turns every
    // outcome into distinct text: true gives "true", an alert's missing value "undefined", a
    // refused prompt "null". The empty optional is left for one case, no answer within `ms`.
    std::optional<std::string> result;
    library->page()->runJavaScript(QString::fromStdString("String(" + js + ")"),
                                   [&](const QVariant& v) { result = v.toString().toStdString(); });
    spin_events_until([&] { return result.has_value(); }, ms);
    return result;
  }

  static QApplication* app;
  static QtShell* shell;
  static platform::ShellWindow* library;
};
QApplication* PageBoxes::app = nullptr;
QtShell* PageBoxes::shell = nullptr;
platform::ShellWindow* PageBoxes::library = nullptr;

// Copies of what the box showed, since the box closes once it is answered. The format starts as
// AutoText, so PlainText can come only from the box itself.
struct BoxSeen {
  std::string title, text;
  Qt::TextFormat format = Qt::AutoText;
  std::vector<std::string> buttons;
  std::string default_button, escape_button;
  bool owned_by_library = false;
};

// Reads the first modal box that opens and answers it with `key`.
void answer_next_box(QWidget* library, Qt::Key key, BoxSeen& seen) {
  // Returns before any box exists: the caller starts the script afterwards, and the timer fires
  // while the event loop spins inside run_js. `seen` is held by reference and has to live until
  // the box has been answered.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, library, key, &seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopped before the key is sent, so one call answers one box and the timer cannot fire again
    // on it. deleteLater is needed because this code runs inside the timer's own signal.
    poll->stop();
    poll->deleteLater();
    seen.title = box->windowTitle().toStdString();
    seen.text = box->text().toStdString();
    seen.format = box->textFormat();
    for (QAbstractButton* b : box->buttons()) seen.buttons.push_back(b->text().toStdString());
    // Without a default or escape button the name stays empty, and the comparison in the test
    // reports it.
    if (box->defaultButton()) seen.default_button = box->defaultButton()->text().toStdString();
    if (box->escapeButton()) seen.escape_button = box->escapeButton()->text().toStdString();
    seen.owned_by_library = box->parentWidget() == library;
    // The key goes to the box itself, not through the window system, so the answer does not depend
    // on which window has the keyboard focus.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(box, &press);
  });
  poll->start(20);
}

TEST_F(PageBoxes, ConfirmAndAlertAreChineseBoxesOfThePagesWindow) {
  struct Case {
    const char* js;
    Qt::Key key;
    const char* answer;
    std::vector<std::string> buttons;
    const char* escape;
  };
  // Escape presses the escape button, so confirm gives false; Return presses the default one, so
  // it gives true. An alert has a single button, which is both default and escape, and its script
  // value is undefined either way.
  const Case cases[] = {
      {"confirm('A & B <b>c</b>')", Qt::Key_Escape, "false", {"确定", "取消"}, "取消"},
      {"confirm('A & B <b>c</b>')", Qt::Key_Return, "true", {"确定", "取消"}, "取消"},
      {"alert('A & B <b>c</b>')", Qt::Key_Return, "undefined", {"确定"}, "确定"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.js) + " answered with key " + std::to_string(c.key));
    BoxSeen seen;
    answer_next_box(library, c.key, seen);
    EXPECT_EQ(run_js(c.js), c.answer);
    EXPECT_EQ(seen.title, library->windowTitle().toStdString());
    // The tags and the ampersand have to come through as typed. Read as rich text, the box would
    // show a bold c in place of the markup.
    EXPECT_EQ(seen.text, "A & B <b>c</b>");
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.default_button, "确定");
    EXPECT_EQ(seen.escape_button, c.escape);
    EXPECT_TRUE(seen.owned_by_library);
  }
}

TEST_F(PageBoxes, PromptIsRefusedWithoutABox) {
  bool boxed = false;
  // A box that did open would hold up the script, so the watcher notes it and closes it, and the
  // test fails on `boxed` without waiting for the time limit.
  auto* watch = new QTimer;
  QObject::connect(watch, &QTimer::timeout, watch, [&boxed] {
    if (auto* box = QApplication::activeModalWidget()) {
      boxed = true;
      box->close();
    }
  });
  watch->start(20);
  EXPECT_EQ(run_js("prompt('名称', '默认')"), "null");
  // Deleted before `boxed` goes out of scope, as the timer's handler writes to it.
  delete watch;
  EXPECT_FALSE(boxed);
}

// Counts the menus that open anywhere in the application.
class MenuCounter : public QObject {
 public:
  int shown = 0;
  QMenu* last = nullptr;

 protected:
  // Installed on the application, the filter sees the events of every object in the main thread.
  // It returns false so that the menus still open as usual.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* menu = qobject_cast<QMenu*>(o)) {
        ++shown;
        last = menu;
      }
    return false;
  }
};

TEST_F(PageBoxes, TheViewsOwnMenuOpensOnlyOnEditableTargets) {
  // Both probes are fixed at left 40 and measure 300 by 60, so their centres lie at x = 40 + 150 =
  // 190, and y = 40 + 30 = 70 for the field and 140 + 30 = 170 for the plain text. The clicks
  // below use these points.
  ASSERT_EQ(run_js("(() => { const f = document.createElement('input'); f.id = 'probe-field';"
                   " const d = document.createElement('div'); d.id = 'probe-plain'; d.textContent = '文字';"
                   " for (const [e, top] of [[f, 40], [d, 140]]) Object.assign(e.style, { position: 'fixed',"
                   " left: '40px', top: top + 'px', width: '300px', height: '60px', zIndex: 99, background: '#888' });"
                   " document.body.append(f, d); return true; })()"),
            "true");
  X11Probe x;
  // The clicks come from the X server's pointer, so the window has to be on screen before they are
  // sent.
  ASSERT_TRUE(spin_events_until([&] { return x.viewable(static_cast<xcb_window_t>(library->winId())); }));
  const QPoint field = library->view()->mapToGlobal(QPoint(190, 70));
  const QPoint plain = library->view()->mapToGlobal(QPoint(190, 170));
  MenuCounter menus;
  app->installEventFilter(&menus);

  // Plain text first, then the field: had the plain right-click opened a menu, two would open.
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(plain.x()), std::to_string(plain.y()), "click", "3"}), 0);
  ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(field.x()), std::to_string(field.y()), "click", "3"}), 0);
  ASSERT_TRUE(spin_events_until([&] { return menus.shown > 0; }));
  // Checked as soon as the first menu is seen; the Paste and Reload checks then tell which of the
  // two clicks opened it.
  EXPECT_EQ(menus.shown, 1);
  ASSERT_NE(menus.last, nullptr);
  // The field's menu offers pasting; a menu of the plain text would offer Reload.
  const auto actions = menus.last->actions();
  // The page hands out one QAction object per web action, so the menu entries are compared by
  // identity and not by their translated text.
  EXPECT_TRUE(actions.contains(library->page()->action(QWebEnginePage::Paste)));
  EXPECT_FALSE(actions.contains(library->page()->action(QWebEnginePage::Reload)));
  menus.last->close();
  app->removeEventFilter(&menus);
}

}  // namespace
}  // namespace brivel::testing
