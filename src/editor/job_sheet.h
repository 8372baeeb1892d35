// The job sheet: the pages of a job's type, as a wizard for a new job (nJobId 0: Back, Next,
// Finish, Cancel; every page but the last stores when it is left) or as tabs for a stored one (OK,
// Cancel; OK stores every page that was shown and records the page showing in nLastPage). The
// caption is "Job Properties" in both. The caller stores the records after Finish or OK.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "editor/job_page.h"

class QPushButton;
class QStackedWidget;
class QTabWidget;

// The pages of a job type, in their order.
std::vector<CJobPage*> MakeJobPages(int nJobType, JobEditing& editing, QWidget* parent);

class CJobSheet : public QDialog {
  Q_OBJECT
 public:
  // Wizard mode when editing.settings.nJobId is 0; else property mode, opening on `startPage`.
  CJobSheet(JobEditing& editing, int startPage = 0, QWidget* parent = nullptr);

  bool WizardMode() const { return m_wizard; }
  int PageCount() const { return static_cast<int>(m_pages.size()); }
  int CurrentPage() const { return m_current; }
  CJobPage* Page(int index) const { return m_pages[index]; }
  // The wizard's buttons, for tests and for the pages' Activate.
  QPushButton* BackButton() const { return m_back; }
  QPushButton* NextButton() const { return m_next; }
  QPushButton* FinishButton() const { return m_finish; }

  // Goes to page `index` as Next/Back or a tab change would: the current page is validated (and
  // in the wizard stored) first. False when it refused.
  bool GoTo(int index);
  // OK (property mode) or Finish (wizard mode).
  void accept() override;

 private:
  void Show(int index);
  void ApplyWizardButtons(int buttons);
  // Validates page `index` and, in the wizard, stores it; `finishing` for Finish.
  bool Leave(int index, bool finishing);

  JobEditing& m_editing;
  bool m_wizard;
  std::vector<CJobPage*> m_pages;
  int m_current = 0;
  bool m_switching = false;
  QStackedWidget* m_stack = nullptr;
  QTabWidget* m_tabs = nullptr;
  QPushButton* m_back = nullptr;
  QPushButton* m_next = nullptr;
  QPushButton* m_finish = nullptr;
};
