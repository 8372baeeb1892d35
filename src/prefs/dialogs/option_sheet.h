// The "Preferences" sheet over the program's options record: General, Logs and Email. Each page
// stores its values into the record whenever it is left after its checks pass (on a change of tab,
// and on OK for the page showing); OK also records the page showing in nLastOptionsPage. The sheet
// writes no file: after OK the caller saves the options record.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <vector>

#include "store/job_records.h"

class COptionPage;
class COptionEmail;
class Prompter;
class QTabWidget;

struct OptionSheetSettings {
  // What the log-on autostart entry starts, and the folder it lies in.
  QString programPath;
  QString autostartFolder;
  // How long the test mail waits for each answer of the server.
  std::chrono::milliseconds mailTimeout{30000};
};
// The running executable and the user's autostart folder.
OptionSheetSettings DefaultOptionSheetSettings();

class COptionSheet : public QDialog {
  Q_OBJECT
 public:
  // `options` is changed in place, under OptionsLock, as pages are left.
  COptionSheet(Prompter& prompter, OptionsRecord& options, const OptionSheetSettings& settings,
               QWidget* parent = nullptr);

  QTabWidget* Tabs() const { return m_tabs; }
  COptionEmail* EmailPage() const { return m_email; }

  void accept() override;

 private:
  void PageChanged(int index);
  // Validates and stores page `index`; false (the page made current again) when it refused.
  bool LeavePage(int index);

  OptionsRecord& m_options;
  QTabWidget* m_tabs = nullptr;
  COptionEmail* m_email = nullptr;
  std::vector<COptionPage*> m_pages;
  int m_current = 0;
  bool m_returning = false;
};
