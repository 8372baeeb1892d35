/*
 * Shows message boxes and file dialogs modally through Qt: each call blocks in a nested event loop
 * until the user has answered. Tell and Ask translate the Prompter enums into Qt's with the two
 * helpers below, and Ask translates the pressed button back. The file dialog calls hand their
 * arguments straight on.
 */
#include <QFileDialog>
#include <QMessageBox>

#include "app/ui/prompter.h"

namespace {

QMessageBox::Icon BoxIcon(Prompter::Icon icon) {
  switch (icon) {
    case Prompter::Icon::Warning: return QMessageBox::Warning;
    case Prompter::Icon::Error: return QMessageBox::Critical;
    case Prompter::Icon::Question: return QMessageBox::Question;
    case Prompter::Icon::None: return QMessageBox::NoIcon;
    // The default leaves the switch and is returned below, which lets a compiler warn about an
    // enumerator without a case.
    case Prompter::Icon::Information: break;
  }
  return QMessageBox::Information;
}

QMessageBox::StandardButton BoxButton(Prompter::Answer answer) {
  switch (answer) {
    case Prompter::Answer::Yes: return QMessageBox::Yes;
    case Prompter::Answer::No: return QMessageBox::No;
    case Prompter::Answer::Cancel: return QMessageBox::Cancel;
    case Prompter::Answer::Ok: break;
  }
  return QMessageBox::Ok;
}

}  // namespace

void QtPrompter::Tell(QWidget* parent, const QString& text, Icon icon) {
  QMessageBox box(BoxIcon(icon), QStringLiteral("Ostrana"), text, QMessageBox::Ok, parent);
  box.exec();
}

Prompter::Answer QtPrompter::Ask(QWidget* parent, const QString& text, Buttons buttons, Answer preferred, Icon icon) {
  QMessageBox::StandardButtons shown = QMessageBox::Yes | QMessageBox::No;
  if (buttons == Buttons::YesNoCancel) shown |= QMessageBox::Cancel;
  QMessageBox box(BoxIcon(icon), QStringLiteral("Ostrana"), text, shown, parent);
  box.setDefaultButton(BoxButton(preferred));
  // Esc and the box's close button count as this button. It must be one of those shown, hence No
  // when there is no Cancel.
  box.setEscapeButton(buttons == Buttons::YesNoCancel ? QMessageBox::Cancel : QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Cancel arrives here; so would anything else exec() returns, which never counts as a Yes.
    default: return buttons == Buttons::YesNoCancel ? Answer::Cancel : Answer::No;
  }
}

QString QtPrompter::SaveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, folder, filter);
}

QString QtPrompter::OpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString QtPrompter::FolderName(QWidget* parent, const QString& title, const QString& folder) {
  return QFileDialog::getExistingDirectory(parent, title, folder);
}
