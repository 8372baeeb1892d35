// The program's images, drawn for it as SVG files in src/app/ui/icons and built into the program.
#pragma once

#include <QIcon>
#include <QString>

// The image named `name` (the file icons/<name>.svg): the application icon "ostrana"; the
// commands "new_job", "run", "stop", "properties", "delete", "duplicate", "preferences", "help",
// "support", "tip", "about", "exit"; the file pane's "folder_included", "folder_included_subfolders",
// "folder_excluded", "folder_excluded_subfolders", "file_included", "file_excluded"; the log pane's
// "view", "select_all", "clear"; the sort arrows "sort_up", "sort_down".
inline QIcon ProgramIcon(const QString& name) { return QIcon(QStringLiteral(":/icons/") + name + QStringLiteral(".svg")); }
