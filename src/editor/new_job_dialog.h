// The "New Job" dialog: the name and the type of a job about to be made.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QButtonGroup;
class QLineEdit;

class CNewJobDlg : public QDialog {
  Q_OBJECT
 public:
  // `help` opens the help at a context number (131221 for this dialog); may be empty.
  CNewJobDlg(const QString& name, int nJobType, std::function<void(int context)> help, QWidget* parent = nullptr);

  QString Name() const;
  int JobType() const;

 private:
  QLineEdit* m_name = nullptr;
  QButtonGroup* m_types = nullptr;
};
