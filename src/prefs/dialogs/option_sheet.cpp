/*
 * Holds the three pages in tabs and moves their values into the shared options record. Leaving a
 * page, by a change of tab or by OK, goes through LeavePage: check, store under the lock, then
 * outside effects. m_current is the last page accepted as showing, and m_returning marks tab
 * changes made by the sheet itself. Cancel does not take back what pages left earlier have stored.
 */
#include "prefs/dialogs/option_sheet.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <mutex>

#include "prefs/autostart_entry.h"
#include "prefs/dialogs/option_email_page.h"
#include "prefs/dialogs/option_general_page.h"
#include "prefs/dialogs/option_log_page.h"
#include "store/options_lock.h"

OptionSheetSettings DefaultOptionSheetSettings() {
  OptionSheetSettings settings;
  // Needs a running QCoreApplication. The mail timeout keeps the default of its struct.
  settings.programPath = QCoreApplication::applicationFilePath();
  settings.autostartFolder = QString::fromStdString(AutostartFolder());
  return settings;
}

COptionSheet::COptionSheet(Prompter& prompter, OptionsRecord& options, const OptionSheetSettings& settings,
                           QWidget* parent)
    : QDialog(parent), m_options(options) {
  setWindowTitle(QStringLiteral("Preferences"));
  setObjectName(QStringLiteral("preferences"));
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName(QStringLiteral("pages"));
  m_email = new COptionEmail(prompter, options, settings.mailTimeout, m_tabs);
  // The order is shared by the captions below, the tab indexes and the stored nLastOptionsPage, so
  // a page has to be moved in all of them together.
  m_pages = {new COptionGeneral(prompter, settings.programPath, settings.autostartFolder, m_tabs),
             new COptionLog(prompter, m_tabs), m_email};
  const char* captions[] = {"General", "Logs", "Email"};
  for (size_t i = 0; i < m_pages.size(); ++i) {
    m_pages[i]->Load(options);
    m_tabs->addTab(m_pages[i], QString::fromLatin1(captions[i]));
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &COptionSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &COptionSheet::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs, 1);
  layout->addWidget(buttons);

  const int start = options.nLastOptionsPage;
  // A stored index outside the pages, such as -1 or 3, opens the first one.
  m_current = start >= 0 && start < static_cast<int>(m_pages.size()) ? start : 0;
  m_tabs->setCurrentIndex(m_current);
  // Connected last, so that adding the tabs and choosing the first one do not count as leaving a
  // page.
  connect(m_tabs, &QTabWidget::currentChanged, this, &COptionSheet::PageChanged);
  resize(sizeHint().expandedTo(QSize(460, 420)));
}

bool COptionSheet::LeavePage(int index) {
  COptionPage* page = m_pages[index];
  if (!page->Validate()) return false;
  {
    std::lock_guard<std::mutex> lock(OptionsLock());
    page->Store(m_options);
  }
  // Runs after the lock is released, since it may write files and show a message.
  page->AfterStore(m_options);
  return true;
}

void COptionSheet::PageChanged(int index) {
  if (m_returning) return;
  const int left = m_current;
  // The page that was left is shown again while its message is up, and stays when it refuses.
  m_returning = true;
  // Qt reports the change after it has happened. Going from 0 to 2, the tabs first return to 0,
  // page 0 is checked and stored, and only then do m_current and the tabs become 2. If it refuses,
  // both stay at 0. The flag keeps these two moves from entering this slot again.
  m_tabs->setCurrentIndex(left);
  m_returning = false;
  if (!LeavePage(left)) return;
  m_current = index;
  m_returning = true;
  m_tabs->setCurrentIndex(index);
  m_returning = false;
}

void COptionSheet::accept() {
  // Only the page showing is left to store; each page left before was stored on the way.
  if (!LeavePage(m_current)) return;
  {
    std::lock_guard<std::mutex> lock(OptionsLock());
    m_options.nLastOptionsPage = m_current;
  }
  QDialog::accept();
}
