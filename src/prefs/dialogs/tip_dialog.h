// The "Tip of the Day" dialog: one tip of "tips.txt" at a time, the next one at each opening. Its
// place in the file and its check box live in the tip profile (an INI file named after the
// executable in the user's configuration folder, section "Tip").
#pragma once

#include <QDialog>
#include <QString>

#include "prefs/tip_reader.h"

class Prompter;
class QCheckBox;
class QLabel;
class QPushButton;

// The tips file (GetTipsFile: the program folder's, else the one installed with the program).
QString DefaultTipsPath();
// The tip profile: <configuration folder>/<executable name>.ini.
QString DefaultTipProfilePath();

class CTipOfTheDayDlg : public QDialog {
  Q_OBJECT
 public:
  CTipOfTheDayDlg(Prompter& prompter, const QString& tipsPath, const QString& profilePath, QWidget* parent = nullptr);
  // Keeps the place after the tip shown ("FilePos") while the file is open.
  ~CTipOfTheDayDlg() override;

  QString TipText() const;
  // The box "&Show Tips on StartUp" shows the program's own preference (tips at start-up) instead
  // of the profile's "StartUp", so that the box and what the program does at start-up are one.
  void ShowBoxAs(bool showAtStartup);
  // After "&Close": the box as the user left it.
  bool ClosedWithClose() const { return m_closedWithClose; }
  bool ShowAtStartup() const;

 private:
  void ShowNextTip();
  void CloseWithBox();

  Prompter& m_prompter;
  QString m_profilePath;
  CTipReader m_reader;
  QLabel* m_tip = nullptr;
  QCheckBox* m_showAtStartup = nullptr;
  QPushButton* m_next = nullptr;
  bool m_closedWithClose = false;
};
