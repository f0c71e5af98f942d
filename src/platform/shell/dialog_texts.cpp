/*
 * Wraps a command handler so that one extra command reports the texts of the dialogs on screen;
 * other commands pass through untouched. The answer is gathered from live widgets and given before
 * the call returns, so it has to run on the main thread.
 */
#include "platform/shell/dialog_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>

namespace brivel::platform {
namespace {

PageJson texts_of(QDialog& dialog) {
  nlohmann::json labels = nlohmann::json::array(), buttons = nlohmann::json::array();
  // findChildren() searches all levels below the dialog; hidden and empty labels are left out.
  for (QLabel* label : dialog.findChildren<QLabel*>())
    if (label->isVisible() && !label->text().isEmpty()) labels.push_back(label->text().toStdString());
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
    if (button->isVisible() && !button->text().isEmpty()) buttons.push_back(button->text().toStdString());
  PageJson answer = {{"title", dialog.windowTitle().toStdString()}, {"labels", labels}, {"buttons", buttons}};
  // Only a QFileDialog gets a "folder" key; for other dialogs it is absent, not empty.
  if (auto* files = qobject_cast<QFileDialog*>(&dialog)) answer["folder"] = files->directory().absolutePath().toStdString();
  return answer;
}

}  // namespace

CommandHandler with_dialog_texts_command(CommandHandler inner) {
  return [inner = std::move(inner)](const std::string& label, const std::string& command, nlohmann::json args,
                                    CommandReply reply) {
    if (command != "__dialog_texts") return inner(label, command, std::move(args), std::move(reply));
    PageJson shown = PageJson::array();
    // With no visible dialog the reply is an empty array, not an error.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) shown.push_back(texts_of(*dialog));
    reply(std::move(shown));
  };
}

}  // namespace brivel::platform
