#include "editor/path_edit_completion.h"

#include <QCompleter>
#include <QFileSystemModel>
#include <QLineEdit>

void CompleteFileSystemPaths(QLineEdit* edit, CompletedPaths kind) {
  auto* completer = new QCompleter(edit);
  auto* model = new QFileSystemModel(completer);
  QDir::Filters filter = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden;
  if (kind == CompletedPaths::FilesAndFolders) filter |= QDir::Files;
  model->setFilter(filter);
  model->setRootPath(QString());
  completer->setModel(model);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  edit->setCompleter(completer);
}
