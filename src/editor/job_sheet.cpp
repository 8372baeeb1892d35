/*
 * Runs a job's pages either as a wizard or as tabs over one shared JobEditing. Page changes
 * started by the user go through GoTo, which asks Leave whether the current page may be left and
 * then lets Show load and display the next one. The wizard stores pages as it goes, while the tabs
 * hold everything back until accept. m_current is the page the sheet regards as open, and
 * m_switching tells the sheet's own tab changes from the user's.
 */
#include "editor/job_sheet.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "editor/job_action_page.h"
#include "editor/job_file_restore_page.h"
#include "editor/job_file_settings_page.h"
#include "editor/job_files_page.h"
#include "editor/job_location_page.h"
#include "editor/job_main_page.h"
#include "editor/job_restore_settings_page.h"
#include "editor/job_schedule_page.h"
#include "editor/job_sync_settings_page.h"

// The parent widget owns the pages; the vector only points at them. A restore job gets six pages
// and a synchronize job five, while an unknown type gets the name page alone. Property mode
// records a page as an index into this order, so moving a page changes what a recorded index
// means.
std::vector<CJobPage*> MakeJobPages(int nJobType, JobEditing& editing, QWidget* parent) {
  // The pages of each type in their order; every type begins with its name and ends with its
  // schedule and the programs and mail around a run.
  std::vector<CJobPage*> pages{new CJobMain(editing, parent)};
  switch (nJobType) {
    case JOB_BACKUP:
      pages.push_back(new CJobFiles(editing, parent));
      pages.push_back(new CJobLocation(editing, parent));
      pages.push_back(new CJobFileSettings(editing, editing.help, parent));
      break;
    case JOB_RESTORE:
      pages.push_back(new CJobLocation(editing, parent));
      pages.push_back(new CJobFileRestore(editing, parent));
      pages.push_back(new CJobFileResetting(editing, parent));
      break;
    case JOB_SYNCHRONIZE:
      pages.push_back(new CJobLocation(editing, parent));
      pages.push_back(new CJobSyncSettings(editing, parent));
      break;
    default:
      return pages;
  }
  pages.push_back(new CJobSchedule(editing, parent));
  pages.push_back(new CJobAction(editing, parent));
  return pages;
}

CJobSheet::CJobSheet(JobEditing& editing, int startPage, QWidget* parent)
    : QDialog(parent), m_editing(editing), m_wizard(editing.settings.nJobId == 0) {
  setWindowTitle(QStringLiteral("Job Properties"));
  setObjectName(QStringLiteral("jobSheet"));
  auto* layout = new QVBoxLayout(this);
  if (m_wizard) {
    m_stack = new QStackedWidget(this);
    m_pages = MakeJobPages(editing.settings.nJobType, editing, m_stack);
    for (CJobPage* page : m_pages) m_stack->addWidget(page);
    layout->addWidget(m_stack, 1);
    m_back = new QPushButton(QStringLiteral("< &Back"), this);
    m_next = new QPushButton(QStringLiteral("&Next >"), this);
    m_finish = new QPushButton(QStringLiteral("&Finish"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_back->setObjectName(QStringLiteral("back"));
    m_next->setObjectName(QStringLiteral("next"));
    m_finish->setObjectName(QStringLiteral("finish"));
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_back);
    row->addWidget(m_next);
    row->addWidget(m_finish);
    row->addSpacing(12);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(m_back, &QPushButton::clicked, this, [this] { GoTo(m_current - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { GoTo(m_current + 1); });
    connect(m_finish, &QPushButton::clicked, this, &CJobSheet::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    Show(0);
  } else {
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pages"));
    // Every tab in sight: the sheet grows to its tab bar rather than scrolling it.
    m_tabs->setUsesScrollButtons(false);
    m_pages = MakeJobPages(editing.settings.nJobType, editing, m_tabs);
    // A tab's text takes "&" for a mnemonic: "Folders & Files" must show its "&" as it stands.
    for (CJobPage* page : m_pages)
      m_tabs->addTab(page, QString(page->Caption()).replace(QLatin1Char('&'), QLatin1String("&&")));
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CJobSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // An index that does not fit this job type falls back to the first page: 5 is valid for a
    // backup's six pages but becomes 0 for a synchronize's five.
    Show(startPage >= 0 && startPage < PageCount() ? startPage : 0);
    // Connected only now, because adding the first tab and the Show above also change the current
    // tab, and those changes must not go through GoTo.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
      if (!m_switching) GoTo(index);
    });
  }
  resize(sizeHint().expandedTo(QSize(520, 440)));
  // The size must be set before this, since rect() gives the sheet's own middle. With a parent
  // centred on (800, 500) and a 520 by 440 sheet, whose middle is (259, 219), the corner goes to
  // (541, 281).
  if (parent) move(parent->geometry().center() - rect().center());
}

// Tab mode has no wizard buttons, and their pointers are null there, so it returns at once. On
// page 4 of a five-page wizard, BACK | NEXT turns into BACK | FINISH: Next is hidden, and Finish
// is shown and becomes the default button.
void CJobSheet::ApplyWizardButtons(int buttons) {
  if (!m_wizard || buttons == WIZARD_KEEP) return;
  // The last page finishes, also while the pages of a type are not all there.
  if (m_current == PageCount() - 1) buttons = (buttons & WIZARD_BACK) | WIZARD_FINISH;
  m_back->setVisible(true);
  m_back->setEnabled(buttons & WIZARD_BACK);
  m_next->setVisible(!(buttons & WIZARD_FINISH));
  m_next->setEnabled(buttons & WIZARD_NEXT);
  m_finish->setVisible(buttons & WIZARD_FINISH);
  (buttons & WIZARD_FINISH ? m_finish : m_next)->setDefault(true);
}

// The index must be valid, as it is not checked here. The page is loaded before it comes into view
// and before it is asked for its buttons.
void CJobSheet::Show(int index) {
  m_current = index;
  CJobPage* page = m_pages[index];
  page->EnsureLoaded();
  // setCurrentIndex emits currentChanged before it returns; the flag keeps that signal from
  // calling GoTo again.
  m_switching = true;
  if (m_stack) m_stack->setCurrentIndex(index);
  if (m_tabs) m_tabs->setCurrentIndex(index);
  m_switching = false;
  ApplyWizardButtons(page->WizardButtons());
}

// Returns false, with nothing stored, when the page refuses. With tabs a successful leave stores
// nothing either, so Cancel drops the edits; in the wizard, m_editing already holds the pages left
// before a Cancel.
bool CJobSheet::Leave(int index, bool finishing) {
  CJobPage* page = m_pages[index];
  if (!page->Validate()) return false;
  // In the wizard a page stores when it is left, except one that stores only on Finish.
  if (m_wizard && (page->StoresWhenLeft() || finishing)) page->Store();
  return true;
}

// With tabs, the tab bar has already moved when this runs, so a refusal must call Show to bring
// the old tab back. Asking for the page already open also returns false.
bool CJobSheet::GoTo(int index) {
  if (index < 0 || index >= PageCount() || index == m_current) {
    if (m_tabs) Show(m_current);
    return false;
  }
  if (!Leave(m_current, false)) {
    Show(m_current);  // a refused tab change stays on the page
    return false;
  }
  Show(index);
  return true;
}

// Only the open page is validated here, because the others had to pass Validate when they were
// left.
void CJobSheet::accept() {
  if (!Leave(m_current, true)) return;
  if (!m_wizard) {
    // A page that was never loaded is skipped, since its controls do not show the record and
    // storing them would overwrite good values.
    for (CJobPage* page : m_pages)
      if (page->Loaded()) page->Store();
    m_editing.settings.nLastPage = m_current;
  }
  QDialog::accept();
}
