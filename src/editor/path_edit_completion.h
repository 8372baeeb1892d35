// Completion of file-system paths in the editor's path edits, as the user types. The names are
// listed by Qt's file-system model on a thread of its own, so a slow folder never holds up the
// window.
#pragma once

class QLineEdit;

enum class CompletedPaths { Folders, FilesAndFolders };

// Gives `edit` a completer over the file system; hidden names are offered too.
void CompleteFileSystemPaths(QLineEdit* edit, CompletedPaths kind);
