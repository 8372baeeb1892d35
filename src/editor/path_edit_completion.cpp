#include "editor/path_edit_completion.h"

#include <QCompleter>
#include <QFileSystemModel>
#include <QLineEdit>

namespace {

// The folder part of a typed path: up to its last "/" ("/" itself for a name in the root), or
// empty when nothing names a folder yet.
QString TypedFolder(const QString& text) {
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QString();
  return slash == 0 ? QStringLiteral("/") : text.left(slash);
}

}  // namespace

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
  // The model lists a folder the first time it is asked for it, in the background; the completer
  // does not look again by itself. So the folder being typed in is asked for at each change, and
  // the names are offered once it has been listed.
  QObject::connect(edit, &QLineEdit::textEdited, model, [model](const QString& text) {
    const QString folder = TypedFolder(text);
    if (!folder.isEmpty()) model->index(folder);
  });
  QObject::connect(model, &QFileSystemModel::directoryLoaded, edit, [edit, completer](const QString& path) {
    if (!edit->hasFocus() || TypedFolder(edit->text()) != path) return;
    completer->setCompletionPrefix(edit->text());
    if (completer->completionCount() > 0) completer->complete();
  });
}
