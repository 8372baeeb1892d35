// The program's one top-level window: the job list, the selected job's files and log, the commands.
#pragma once

#include <QMainWindow>

class CMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainWindow(QWidget* parent = nullptr);
};
