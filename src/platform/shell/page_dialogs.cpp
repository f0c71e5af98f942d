/*
 * Builds modal message boxes for page prompts and filters a web view's context menu. Both prompts
 * get a box from one shared builder, add their buttons, then run it in a nested event loop until
 * it closes.
 */
#include "platform/shell/page_dialogs.h"

#include <memory>

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineView>

#include "platform/shell/dialog_stacking.h"

namespace brivel::platform {
namespace {

// Qt's own boxes are titled with the page address, have English buttons and show the text
// as rich text ("A & B" reads "A &amp; B"); these keep the text as it was given.
QMessageBox* make_box(QWidget* owner, const QString& text) {
  // A null owner gives a parentless box with an empty title.
  QWidget* window = owner ? owner->window() : nullptr;
  auto* box = new QMessageBox(window);
  // The callers hold the box in a unique_ptr, so closing it must not delete it too.
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->setWindowTitle(window ? window->windowTitle() : QString());
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setIcon(QMessageBox::NoIcon);
  box->setWindowModality(Qt::WindowModal);
  open_above_overlays(*box);
  return box;
}

}  // namespace

bool ask_confirm(QWidget* owner, const QString& text) {
  std::unique_ptr<QMessageBox> box(make_box(owner, text));
  QPushButton* ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(cancel);
  box->exec();
  // With custom buttons exec() returns an opaque value, so the clicked button is compared instead,
  // while the box still owns it.
  return box->clickedButton() == ok;
}

void show_alert(QWidget* owner, const QString& text) {
  std::unique_ptr<QMessageBox> box(make_box(owner, text));
  QPushButton* ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->exec();
}

void limit_context_menu_to_editable(QWebEngineView* view) {
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view, &QWidget::customContextMenuRequested, view, [view](const QPoint& pos) {
    QWebEngineContextMenuRequest* request = view->lastContextMenuRequest();
    // Under the custom policy the view shows nothing itself, so returning here means no menu.
    if (!request || !request->isContentEditable()) return;
    QMenu* menu = view->createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view->mapToGlobal(pos));
  });
}

}  // namespace brivel::platform
