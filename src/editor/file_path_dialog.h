// The "Folder & File Path" dialog: where one restored file (or every file of one backed-up
// folder) goes. It shows where the file lies in the backup and lets the user change where it is
// restored to.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class Prompter;
class QLineEdit;

class CFilePathDlg : public QDialog {
  Q_OBJECT
 public:
  enum class Mode { File, Folder };
  // `restoreAs` and `storedAs` are shown decoded. `help` opens the help at a context number.
  CFilePathDlg(Mode mode, const QString& restoreAs, const QString& storedAs, Prompter& prompter,
               std::function<void(int context)> help, QWidget* parent = nullptr);

  // After OK: the "Restore as" text, without leading and trailing blanks.
  QString RestoreAs() const;
  void accept() override;

 private:
  void Browse();

  Mode m_mode;
  Prompter& m_prompter;
  QLineEdit* m_restoreAs = nullptr;
};
